#pragma once

// The environment of every ssh, local-shell and serial child: the terminal's own variables, the locale, and a
// short list of the user's variables copied from this process. Nothing else of the process environment
// reaches a child. Pure functions, callable from any thread.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace Kelvary::SSHEnvironmentBuilder {

using Environment = std::map<std::string, std::string>;

// Every Debian system has this locale; it stands in when the process has no LANG.
inline constexpr std::string_view fallbackLanguage = "C.UTF-8";

// This process's environment by name.
Environment processEnvironment();

// "NAME=value" texts in a fixed order: TERM, COLORTERM, LANG, then USER, LOGNAME, HOME, PATH, LC_CTYPE and
// SSH_AUTH_SOCK, each only when set and free of line feeds and NUL characters. For a child in a pseudo-terminal.
std::vector<std::string> environment(const Environment& process);

// The same variables by name, for a child started with pipes.
Environment environmentDictionary(const Environment& process);

} // namespace Kelvary::SSHEnvironmentBuilder
