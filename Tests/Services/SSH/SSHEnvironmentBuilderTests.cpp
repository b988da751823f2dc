// Test labels: ssh
#include "Kelvary/Services/SSH/SSHEnvironmentBuilder.h"

#include "Support/ProcessHarness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Kelvary;

namespace {

using Lines = std::vector<std::string>;

// What a child printed, one element per line, without the terminal's carriage returns.
Lines linesOf(const std::string& output)
{
    // A line feed ends an element, so empty lines are kept, and a last line without one is kept
    // too: "A=1\r\nB=2" gives "A=1" and "B=2".
    Lines lines;
    std::string line;
    for (char c : output) {
        if (c == '\r') continue;
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

} // namespace

TEST(SSHEnvironmentBuilder, CopiesOnlyTheListedVariablesInTheirOrder)
{
    struct Case {
        const char* what;
        // The variables given to the builder as if they were the process's own. Their order here
        // has no effect on the result.
        SSHEnvironmentBuilder::Environment process;
        Lines expected;
    };
    // TERM and COLORTERM have fixed values, so "dumb" and "24bit" are not taken over. LANG falls
    // back to C.UTF-8 only when it is absent, not when it is empty. DISPLAY and LC_ALL are not on
    // the list. The PATH with a NUL is built with an explicit length of 6, since the string would
    // otherwise end at "/bin".
    const std::vector<Case> cases = {
        {"nothing set",
         {},
         {"TERM=xterm-256color", "COLORTERM=truecolor", "LANG=C.UTF-8"}},
        {"every variable, in another order, with others around them",
         {{"SSH_AUTH_SOCK", "/run/agent"}, {"PATH", "/usr/bin:/bin"}, {"LANG", "zh_TW.UTF-8"}, {"DISPLAY", ":0"},
          {"TERM", "dumb"}, {"COLORTERM", "24bit"}, {"HOME", "/home/a b"}, {"USER", "ann"}, {"LOGNAME", "ann"},
          {"LC_CTYPE", "zh_TW.UTF-8"}, {"LC_ALL", "C"}},
         {"TERM=xterm-256color", "COLORTERM=truecolor", "LANG=zh_TW.UTF-8", "USER=ann", "LOGNAME=ann",
          "HOME=/home/a b", "PATH=/usr/bin:/bin", "LC_CTYPE=zh_TW.UTF-8", "SSH_AUTH_SOCK=/run/agent"}},
        {"empty values are copied, an empty LANG too",
         {{"LANG", ""}, {"USER", ""}, {"LC_CTYPE", ""}},
         {"TERM=xterm-256color", "COLORTERM=truecolor", "LANG=", "USER=", "LC_CTYPE="}},
        {"a line feed or a NUL leaves that variable out",
         {{"USER", "ann"}, {"HOME", "/home/a\nb"}, {"PATH", std::string("/bin\0x", 6)}, {"LOGNAME", "ann"}},
         {"TERM=xterm-256color", "COLORTERM=truecolor", "LANG=C.UTF-8", "USER=ann", "LOGNAME=ann"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SSHEnvironmentBuilder::environment(c.process), c.expected) << c.what;
        SSHEnvironmentBuilder::Environment dictionary;
        // Splits at the first '=', so a value may contain that character and "LANG=" gives an
        // empty value. The dictionary must hold the same variables as the list.
        for (const auto& line : c.expected) dictionary.emplace(line.substr(0, line.find('=')), line.substr(line.find('=') + 1));
        EXPECT_EQ(SSHEnvironmentBuilder::environmentDictionary(c.process), dictionary) << c.what;
    }
}

TEST(SSHEnvironmentBuilder, ReadsThisProcessEnvironment)
{
    ::setenv("CORVANE_ENVIRONMENT_PROBE", "a=b", 1);
    // The copy is taken while the probe is set and checked after it is unset. The probe is not on
    // the builder's list, so its presence shows that no filter applies at this stage, and its
    // value shows that only the first '=' separates name from value.
    const auto process = SSHEnvironmentBuilder::processEnvironment();
    ::unsetenv("CORVANE_ENVIRONMENT_PROBE");
    ASSERT_EQ(process.count("CORVANE_ENVIRONMENT_PROBE"), 1u);
    EXPECT_EQ(process.at("CORVANE_ENVIRONMENT_PROBE"), "a=b");
}

TEST(SSHEnvironmentBuilder, IsTheWholeEnvironmentOfAChildInAPty)
{
    const SSHEnvironmentBuilder::Environment process = {
        {"USER", "ann"}, {"LOGNAME", "ann"}, {"HOME", "/home/ann\nevil"}, {"PATH", "/usr/bin:/bin"},
        {"SSH_AUTH_SOCK", "/tmp/agent.1"}, {"DISPLAY", ":0"}, {"LD_PRELOAD", "/tmp/x.so"}};
    // HOME is dropped for its line feed, DISPLAY and LD_PRELOAD because they are not listed.
    const Lines built = SSHEnvironmentBuilder::environment(process);
    ASSERT_EQ(built, (Lines{"TERM=xterm-256color", "COLORTERM=truecolor", "LANG=C.UTF-8", "USER=ann", "LOGNAME=ann",
                            "PATH=/usr/bin:/bin", "SSH_AUTH_SOCK=/tmp/agent.1"}));

    OndrelTest::ProcessHarness harness(OndrelTest::TestLoop::Clock::Real);
    // Without arguments, env prints the environment it received. Comparing that with the built
    // list, order included, shows that starting the child in a pty neither adds a variable nor
    // passes on the test process's own.
    ASSERT_TRUE(harness.start("/usr/bin/env", {}, built));
    ASSERT_TRUE(harness.waitForExit());
    EXPECT_EQ(linesOf(harness.recorder->output), built);
}
