// Pseudo-terminal operations of the process host: starting a program on the slave side of a new
// pseudo-terminal, and the window-size and pending-input queries on the master side.
#pragma once

#include <sys/ioctl.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace Ondrel {

struct PtyChild {
    pid_t pid = 0;
    int masterFd = -1;
};

// Either a started child or the errno of the step that failed.
struct PtySpawnResult {
    std::optional<PtyChild> child;
    int error = 0;
};

struct PtyAvailableBytes {
    int status = 0;
    int size = 0;
};

class PseudoTerminalHelpers {
public:
    // Runs `executable` (taken as a path, no search) with `args` as its argument vector unchanged and
    // `env` as its whole environment, in a new session whose controlling terminal is the new
    // pseudo-terminal. The child keeps only descriptors 0 to 2 and starts with every signal at its
    // default disposition and none blocked. A `currentDirectory` that cannot be entered is skipped and
    // the child starts in ours. The master descriptor is close-on-exec and blocking; the caller owns it
    // and must reap the child.
    static PtySpawnResult forkAndExec(const std::string& executable, const std::vector<std::string>& args,
                                      const std::vector<std::string>& env,
                                      const std::optional<std::string>& currentDirectory,
                                      const winsize& desiredWindowSize);

    // ioctl(TIOCSWINSZ); returns the ioctl's result.
    static int setWinSize(int masterPtyDescriptor, const winsize& windowSize);

    // ioctl(FIONREAD): the ioctl's result and the number of bytes ready to read.
    static PtyAvailableBytes availableBytes(int fd);
};

}  // namespace Ondrel
