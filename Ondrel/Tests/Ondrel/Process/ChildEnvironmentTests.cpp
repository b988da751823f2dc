// Test labels: ondrel
#include "Ondrel/Process/ChildEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace {

// Sets or clears our own environment for one test and puts it back afterwards.
class EnvironmentScope {
public:
    explicit EnvironmentScope(const std::map<std::string, std::optional<std::string>>& values)
    {
        // Each old value is saved before its variable is changed. A name mapped to nullopt is
        // cleared for the scope's lifetime.
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            // The value is copied because the pointer from getenv may not survive the setenv or
            // unsetenv that follows.
            saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
            apply(name, value);
        }
    }
    ~EnvironmentScope()
    {
        for (const auto& [name, value] : saved)
            apply(name, value);
    }

private:
    static void apply(const std::string& name, const std::optional<std::string>& value)
    {
        // An empty string still sets the variable, to an empty value; only nullopt removes it.
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    std::map<std::string, std::optional<std::string>> saved;
};

const std::vector<std::string> identityNames = {"LOGNAME", "USER", "DISPLAY", "LC_CTYPE", "HOME", "LANG"};

}  // namespace

TEST(ChildEnvironment, BareEnvironmentFallsBackToAUtf8Locale)
{
    // All six names are cleared, so the expected lists do not depend on the account or desktop the
    // tests run under.
    std::map<std::string, std::optional<std::string>> none;
    for (const auto& name : identityNames)
        none[name] = std::nullopt;
    EnvironmentScope scope(none);

    // With no terminal name given, TERM falls back to xterm-256color, and passing false leaves
    // COLORTERM out.
    EXPECT_EQ(Ondrel::getEnvironmentVariables(std::nullopt, false),
              (std::vector<std::string> {"TERM=xterm-256color", "LANG=C.UTF-8"}));
    EXPECT_EQ(Ondrel::getEnvironmentVariables("vt100", true),
              (std::vector<std::string> {"TERM=vt100", "COLORTERM=truecolor", "LANG=C.UTF-8"}));
}

TEST(ChildEnvironment, CopiesOurIdentityOnceEachInAFixedOrder)
{
    // LANG is set here, so its value replaces the C.UTF-8 fallback in the third place and is not
    // repeated among the copied names after it. The comparison is of whole vectors, so a duplicate
    // or a changed order fails.
    EnvironmentScope scope({{"LOGNAME", "ada"},
                            {"USER", "ada"},
                            {"DISPLAY", ":1"},
                            {"LC_CTYPE", "zh_TW.UTF-8"},
                            {"HOME", "/home/ada"},
                            {"LANG", "zh_TW.UTF-8"}});
    EXPECT_EQ(Ondrel::getEnvironmentVariables("xterm-256color", true),
              (std::vector<std::string> {"TERM=xterm-256color", "COLORTERM=truecolor", "LANG=zh_TW.UTF-8",
                                         "LOGNAME=ada", "USER=ada", "DISPLAY=:1", "LC_CTYPE=zh_TW.UTF-8",
                                         "HOME=/home/ada"}));
}
