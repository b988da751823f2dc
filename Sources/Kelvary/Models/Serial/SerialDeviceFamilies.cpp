/*
 * Judges a device path by its text alone, first against the fixed patterns, then against a
 * process-wide list of added ones. A scoped extension appends its escaped path to that list when
 * built and takes one entry out when destroyed. Every access to the list holds the table's mutex.
 */
#include "Kelvary/Models/Serial/SerialDeviceFamilies.h"

#include <fnmatch.h>

#include <algorithm>
#include <mutex>

namespace Kelvary::SerialDeviceFamilies {

namespace {

struct Table {
    std::mutex mutex;
    std::vector<std::string> added;
};

Table& table()
{
    // Built on first use. An extension calls this in its constructor, so even a static one is
    // destroyed before the table is.
    static Table instance;
    return instance;
}

bool matches(const std::string& pattern, const std::string& path)
{
    return ::fnmatch(pattern.c_str(), path.c_str(), FNM_PATHNAME | FNM_PERIOD) == 0;
}

// The path as a pattern that matches only itself.
std::string escapedPattern(std::string_view path)
{
    std::string pattern;
    for (char c : path) {
        // A backslash makes the next character literal: `/tmp/a*` becomes `/tmp/a\*` and no longer
        // matches `/tmp/ab`.
        if (c == '*' || c == '?' || c == '[' || c == '\\') pattern.push_back('\\');
        pattern.push_back(c);
    }
    return pattern;
}

} // namespace

bool accepts(std::string_view path)
{
    // fnmatch reads up to the first NUL: a path with one would be judged by its prefix alone.
    if (path.find('\0') != std::string_view::npos) return false;
    const std::string text(path);
    for (std::string_view pattern : standardPatterns) {
        if (matches(std::string(pattern), text)) return true;
    }
    Table& shared = table();
    std::lock_guard lock(shared.mutex);
    return std::any_of(shared.added.begin(), shared.added.end(),
                       [&](const std::string& pattern) { return matches(pattern, text); });
}

std::vector<std::string> patterns()
{
    std::vector<std::string> result(standardPatterns.begin(), standardPatterns.end());
    Table& shared = table();
    std::lock_guard lock(shared.mutex);
    result.insert(result.end(), shared.added.begin(), shared.added.end());
    return result;
}

ScopedExtension::ScopedExtension(std::string exactPath) : pattern_(escapedPattern(exactPath))
{
    Table& shared = table();
    std::lock_guard lock(shared.mutex);
    shared.added.push_back(pattern_);
}

ScopedExtension::~ScopedExtension()
{
    Table& shared = table();
    std::lock_guard lock(shared.mutex);
    // The same path added twice has two entries; removing just one keeps it accepted until the
    // other extension ends.
    auto found = std::find(shared.added.begin(), shared.added.end(), pattern_);
    if (found != shared.added.end()) shared.added.erase(found);
}

} // namespace Kelvary::SerialDeviceFamilies
