/*
 * Looks up the real user's passwd entry afresh on each call and picks one field from it, with a
 * fallback for the home folder and the shell.
 */
#include "Kelvary/Platform/Processes/UserAccount.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace Kelvary::UserAccount {

namespace {

// Reads the entry with the reentrant call: other threads may look up accounts at the same time.
template <typename Field>
std::string entryField(Field field)
{
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    // A missing entry is reported as success with a null result, so both are checked.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return {};
    // The field points into the local buffer, so it is copied into a string before returning.
    const char* value = field(*found);
    return value != nullptr ? std::string(value) : std::string();
}

} // namespace

std::string loginName()
{
    return entryField([](const passwd& entry) { return entry.pw_name; });
}

std::string homeDirectory()
{
    std::string home = entryField([](const passwd& entry) { return entry.pw_dir; });
    return home.empty() ? std::string("/") : home;
}

std::string loginShell()
{
    std::string shell = entryField([](const passwd& entry) { return entry.pw_shell; });
    if (shell.empty() || shell.front() != '/' || ::access(shell.c_str(), X_OK) != 0) return "/bin/sh";
    return shell;
}

} // namespace Kelvary::UserAccount
