/*
 * Builds the "NAME=value" strings for a child process, from fixed terminal settings and a few
 * variables of the current environment.
 */
#include "Ondrel/ChildEnvironment.h"

#include <cstdlib>

namespace Ondrel {

std::vector<std::string> defaultChildEnvironment(const std::optional<std::string>& termName, bool trueColor)
{
    std::vector<std::string> result;
    result.push_back("TERM=" + termName.value_or("xterm-256color"));
    if (trueColor)
        result.emplace_back("COLORTERM=truecolor");

    const char* lang = std::getenv("LANG");
    // An empty LANG is treated like an unset one, whereas the names below are passed on even when
    // empty.
    result.push_back(std::string("LANG=") + (lang && *lang ? lang : "C.UTF-8"));

    for (const char* name : {"LOGNAME", "USER", "DISPLAY", "LC_CTYPE", "HOME"}) {
        if (const char* value = std::getenv(name))
            result.push_back(std::string(name) + "=" + value);
    }
    return result;
}

}  // namespace Ondrel
