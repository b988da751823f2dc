// The environment a program started in a terminal gets when its starter gives none: the terminal's
// name and colour capability, a UTF-8 locale, and the few identity variables of our own environment
// that programs expect to find.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Ondrel {

// NAME=value entries in a fixed order: TERM (default "xterm-256color"; a name holding control characters
// also falls back to it, so it cannot smuggle in another variable), COLORTERM=truecolor when `trueColor`,
// LANG (ours when set and not empty, else C.UTF-8), then LOGNAME, USER, DISPLAY, LC_CTYPE and HOME when
// they are set here.
std::vector<std::string> getEnvironmentVariables(const std::optional<std::string>& termName, bool trueColor);

}  // namespace Ondrel
