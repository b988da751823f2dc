/*
 * Opens the master of a new pseudo-terminal, unlocks its slave and sets the size, then has
 * posix_spawn attach the child to that slave. What the child does before its exec is collected
 * beforehand in a SpawnSetup, which must stay alive through the spawn. A failure on the way closes
 * the master and comes back as an errno value; on success the master passes to the caller. The two
 * ioctl wrappers at the end keep no state.
 */
#include "Ondrel/Process/Pty.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace Ondrel {

namespace {

// The pointers borrow from `strings`, which must stay unchanged while the array is in use. The
// closing null marks the end for exec, so an empty list still yields one entry.
std::vector<char*> cStringArray(const std::vector<std::string>& strings)
{
    std::vector<char*> result;
    result.reserve(strings.size() + 1);
    for (const auto& s : strings)
        result.push_back(const_cast<char*>(s.c_str()));
    result.push_back(nullptr);
    return result;
}

bool canEnterDirectory(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

class SpawnSetup {
public:
    SpawnSetup()
    {
        fileActionsReady = posix_spawn_file_actions_init(&fileActions) == 0;
        attributesReady = posix_spawnattr_init(&attributes) == 0;
    }
    ~SpawnSetup()
    {
        if (fileActionsReady)
            posix_spawn_file_actions_destroy(&fileActions);
        if (attributesReady)
            posix_spawnattr_destroy(&attributes);
    }
    // A copy would make two destructors destroy the same spawn objects.
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // Returns 0 or the errno of the first step that failed.
    int prepare(const char* slavePath, const std::optional<std::string>& currentDirectory)
    {
        if (!fileActionsReady || !attributesReady)
            return ENOMEM;
        // A chdir action that fails in the child would fail the whole spawn, so an unusable
        // directory is left out beforehand.
        if (currentDirectory && canEnterDirectory(*currentDirectory)) {
            if (int rc = posix_spawn_file_actions_addchdir_np(&fileActions, currentDirectory->c_str()))
                return rc;
        }
        // Opened without O_NOCTTY by the leader of a fresh session, the slave becomes its controlling
        // terminal.
        if (int rc = posix_spawn_file_actions_addopen(&fileActions, 0, slavePath, O_RDWR, 0))
            return rc;
        // The actions run in the order they were added: descriptor 0 is already the slave when it
        // is copied to 1 and 2.
        if (int rc = posix_spawn_file_actions_adddup2(&fileActions, 0, 1))
            return rc;
        if (int rc = posix_spawn_file_actions_adddup2(&fileActions, 0, 2))
            return rc;
        if (int rc = posix_spawn_file_actions_addclosefrom_np(&fileActions, 3))
            return rc;

        sigset_t all;
        sigset_t none;
        sigfillset(&all);
        sigemptyset(&none);
        // Ignored signals and the blocked mask survive an exec, so without these two sets the
        // child would inherit the host's.
        if (int rc = posix_spawnattr_setsigdefault(&attributes, &all))
            return rc;
        if (int rc = posix_spawnattr_setsigmask(&attributes, &none))
            return rc;
        // The signal sets take effect only with their flags, and SETSID makes the session that
        // opening the slave relies on.
        return posix_spawnattr_setflags(&attributes,
                                        POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }

    posix_spawn_file_actions_t fileActions {};
    posix_spawnattr_t attributes {};

private:
    bool fileActionsReady = false;
    bool attributesReady = false;
};

}  // namespace

PtySpawnResult PseudoTerminalHelpers::forkAndExec(const std::string& executable, const std::vector<std::string>& args,
                                                  const std::vector<std::string>& env,
                                                  const std::optional<std::string>& currentDirectory,
                                                  const winsize& desiredWindowSize)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        return {std::nullopt, errno};

    // `error` is passed by value, so the close cannot overwrite the errno being reported.
    auto fail = [master](int error) {
        ::close(master);
        return PtySpawnResult {std::nullopt, error};
    };

    if (grantpt(master) != 0 || unlockpt(master) != 0)
        return fail(errno);
    char slavePath[128];
    // ptsname_r returns the error number itself, unlike the calls around it that set errno.
    if (int rc = ptsname_r(master, slavePath, sizeof slavePath))
        return fail(rc);
    // Set before the spawn, so the child finds the right size from its first look.
    winsize size = desiredWindowSize;
    if (::ioctl(master, TIOCSWINSZ, &size) != 0)
        return fail(errno);

    SpawnSetup setup;
    if (int rc = setup.prepare(slavePath, currentDirectory))
        return fail(rc);

    auto argv = cStringArray(args);
    auto envp = cStringArray(env);
    pid_t pid = 0;
    // glibc's posix_spawn reports a failed exec here and reaps that child itself.
    if (int rc = posix_spawn(&pid, executable.c_str(), &setup.fileActions, &setup.attributes, argv.data(),
                             envp.data()))
        return fail(rc);
    return {PtyChild {pid, master}, 0};
}

int PseudoTerminalHelpers::setWinSize(int masterPtyDescriptor, const winsize& windowSize)
{
    winsize size = windowSize;
    return ::ioctl(masterPtyDescriptor, TIOCSWINSZ, &size);
}

PtyAvailableBytes PseudoTerminalHelpers::availableBytes(int fd)
{
    // Stays 0 when the ioctl fails; `status` tells that apart from an empty queue.
    int size = 0;
    int status = ::ioctl(fd, FIONREAD, &size);
    return {status, size};
}

}  // namespace Ondrel
