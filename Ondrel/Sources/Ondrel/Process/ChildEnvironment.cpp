/*
 * Assembles the child's environment as NAME=value strings, combining the caller's terminal
 * settings with values read from this process at the time of the call. Each value is copied into
 * its entry, so the result does not depend on later environment changes.
 */
#include "Ondrel/Process/ChildEnvironment.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>

namespace Ondrel {

namespace {

constexpr std::string_view defaultTermName = "xterm-256color";
constexpr std::string_view fallbackLang = "C.UTF-8";

bool isUsableTermName(std::string_view name) {
    return std::none_of(name.begin(), name.end(), [](char c) {
        // Where `char` is signed, a byte such as 0xC3 would be negative and compare below 0x20;
        // the cast lets UTF-8 bytes pass.
        auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

// A variable that is set but empty selects no locale, the same as an unset one.
std::optional<std::string_view> inheritedLang() {
    const char* value = std::getenv("LANG");
    if (value == nullptr || *value == '\0') return std::nullopt;
    // This view points into the environment's own storage, so it must be copied before LANG is
    // changed.
    return std::string_view(value);
}

std::string entry(std::string_view name, std::string_view value) {
    std::string result;
    result.reserve(name.size() + 1 + value.size());
    result.append(name);
    result.push_back('=');
    result.append(value);
    return result;
}

} // namespace

std::vector<std::string> getEnvironmentVariables(const std::optional<std::string>& termName, bool trueColor) {
    std::vector<std::string> environment;
    const bool usable = termName.has_value() && isUsableTermName(*termName);
    environment.push_back(entry("TERM", usable ? std::string_view(*termName) : defaultTermName));
    if (trueColor) environment.push_back("COLORTERM=truecolor");
    environment.push_back(entry("LANG", inheritedLang().value_or(fallbackLang)));

    static constexpr std::array<const char*, 5> inherited{"LOGNAME", "USER", "DISPLAY", "LC_CTYPE", "HOME"};
    for (const char* name : inherited) {
        // Unlike LANG, a variable that is set but empty is passed on, as `NAME=`.
        if (const char* value = std::getenv(name)) environment.push_back(entry(name, value));
    }
    return environment;
}

} // namespace Ondrel
