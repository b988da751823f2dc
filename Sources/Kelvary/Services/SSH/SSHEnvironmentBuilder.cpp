/*
 * Reduces a process environment to the few variables a child gets, in two shapes.
 * processEnvironment() supplies the map that the two builders take as their argument, so they
 * never read the global environment themselves. environmentDictionary() splits the list made by
 * environment(), which keeps the choice of variables in one place.
 */
#include "Kelvary/Services/SSH/SSHEnvironmentBuilder.h"

#include <array>

extern char** environ;

namespace Kelvary::SSHEnvironmentBuilder {

namespace {

constexpr std::array<std::string_view, 6> copiedVariables = {"USER", "LOGNAME", "HOME", "PATH", "LC_CTYPE",
                                                             "SSH_AUTH_SOCK"};

bool isCopyable(std::string_view value)
{
    // A value that fails drops its variable whole; nothing is trimmed or escaped.
    return value.find('\n') == std::string_view::npos && value.find('\0') == std::string_view::npos;
}

} // namespace

Environment processEnvironment()
{
    Environment variables;
    // `environ` itself can be null, for example after clearenv().
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text = *entry;
        // Only the first equals sign separates, so "A=b=c" gives the name "A" and the value "b=c".
        const auto equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        // The first definition is the one getenv() sees.
        variables.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return variables;
}

std::vector<std::string> environment(const Environment& process)
{
    std::vector<std::string> variables = {"TERM=xterm-256color", "COLORTERM=truecolor"};
    const auto language = process.find("LANG");
    // The fallback is for a missing LANG only; one set to nothing yields "LANG=".
    variables.push_back("LANG=" + (language != process.end() ? language->second : std::string(fallbackLanguage)));
    for (auto name : copiedVariables) {
        const auto found = process.find(std::string(name));
        if (found == process.end() || !isCopyable(found->second)) continue;
        variables.push_back(std::string(name) + "=" + found->second);
    }
    return variables;
}

Environment environmentDictionary(const Environment& process)
{
    Environment variables;
    for (const auto& entry : environment(process)) {
        const auto equals = entry.find('=');
        if (equals == std::string::npos) continue;
        variables.emplace(entry.substr(0, equals), entry.substr(equals + 1));
    }
    return variables;
}

} // namespace Kelvary::SSHEnvironmentBuilder
