/*
 * Lets a program find servers that belong to its test run, through a JSON file named after the
 * run's process id. `write()` stores the state, and `published()` works out the file from two
 * environment variables, loads it with `read()` and gives nothing when it is malformed, of another
 * run or left by a dead keeper.
 */
#include "peers/SharedCloudEmulators.h"

#include "Support/TemporaryDirectory.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace TestPeers {

std::string SharedCloudEmulators::stateFile(const std::string& folder, pid_t run)
{
    return folder + "/cloud-emulators-" + std::to_string(run) + ".json";
}

// A keeper of 0 or less is refused before kill(), which would take it as a process group. Signal 0
// only tests for the process, and an error other than ESRCH still counts as alive.
std::optional<SharedCloudEmulators> SharedCloudEmulators::published()
{
    const char* folder = std::getenv(folderVariable);
    if (folder == nullptr || *folder == '\0') return std::nullopt;
    // Without the run variable the parent process counts as the run.
    pid_t run = ::getppid();
    if (const char* named = std::getenv(runVariable); named != nullptr && *named != '\0') {
        run = static_cast<pid_t>(std::strtol(named, nullptr, 10));
    }
    std::optional<SharedCloudEmulators> state = read(stateFile(folder, run));
    if (state && state->run != run) return std::nullopt;
    // A keeper that is gone left its file behind when its run was killed: nothing runs there any more.
    if (!state || state->keeper <= 0 || (::kill(state->keeper, 0) != 0 && errno == ESRCH)) return std::nullopt;
    return state;
}

std::optional<SharedCloudEmulators> SharedCloudEmulators::read(const std::string& file)
{
    // With exceptions off, bad JSON gives a discarded value, which is not an object; `at()` and
    // `get()` below still throw for a missing key or a wrong type.
    const nlohmann::json parsed = nlohmann::json::parse(TestSupport::readFile(file), nullptr, false);
    if (!parsed.is_object()) return std::nullopt;
    SharedCloudEmulators state;
    try {
        state.keeper = parsed.at("keeper").get<pid_t>();
        state.run = parsed.at("run").get<pid_t>();
        state.firestorePort = parsed.at("firestorePort").get<std::uint16_t>();
        state.authPort = parsed.at("authPort").get<std::uint16_t>();
        state.authProjectID = parsed.at("authProjectID").get<std::string>();
        state.accountLock = parsed.at("accountLock").get<std::string>();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    return state;
}

bool SharedCloudEmulators::write(const std::string& file) const
{
    const nlohmann::json state = {{"keeper", keeper},           {"run", run},
                                  {"firestorePort", firestorePort}, {"authPort", authPort},
                                  {"authProjectID", authProjectID}, {"accountLock", accountLock}};
    const std::string text = state.dump(2) + "\n";
    // Written beside the target and renamed over it, so a reader finds the old file or the whole
    // new one. A short write or a failed fsync() leaves the target as it was.
    const std::string temporary = file + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    ::close(fd);
    return written && std::rename(temporary.c_str(), file.c_str()) == 0;
}

} // namespace TestPeers
