#pragma once

// A child program started with its standard input, output and error on pipes, known to this process by a
// pidfd as well as its process identifier. Signals go through the pidfd only, so a child that was reaped
// can never be confused with a later process that got the same identifier. The child starts in a session of
// its own (no controlling terminal), with default signal dispositions, an empty signal mask and no
// descriptor of ours beyond its three pipes; our ends are close-on-exec. Whoever ends up holding the
// `ChildProcess` reaps it: its destructor kills (SIGKILL) and reaps a child that is still there.

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Kelvary/Platform/Result.h"

namespace Kelvary {

// One owned file descriptor, closed when the value goes away.
class UniqueDescriptor {
public:
    UniqueDescriptor() = default;
    explicit UniqueDescriptor(int fd) : fd_(fd) {}
    ~UniqueDescriptor() { reset(); }
    UniqueDescriptor(UniqueDescriptor&& other) noexcept : fd_(other.release()) {}
    UniqueDescriptor& operator=(UniqueDescriptor&& other) noexcept;
    UniqueDescriptor(const UniqueDescriptor&) = delete;
    UniqueDescriptor& operator=(const UniqueDescriptor&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

class ChildProcess {
public:
    struct Launch {
        std::string executable; // an absolute path; PATH is not searched
        std::vector<std::string> arguments; // after the program name, which is `executable`
        std::map<std::string, std::string> environment; // exactly what the child gets
    };

    // Our ends of the child's three standard streams.
    struct Pipes {
        UniqueDescriptor input;  // write end of the child's standard input
        UniqueDescriptor output; // read end of its standard output
        UniqueDescriptor error;  // read end of its standard error
    };

    struct Started;

    // The running child and our pipe ends, or the errno of the step that failed (a failed exec included);
    // nothing is left running or open then.
    static Result<Started, int> start(const Launch& launch);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    // Readable once the child has ended (also while it waits to be reaped).
    int pidfd() const { return pidfd_.get(); }

    // Whether the child has not ended yet; false once reaped.
    bool isRunning() const;
    // Sends a signal through the pidfd; false when the child is gone (or reaped) or the signal was refused.
    bool signal(int signal) const;
    // Reaps the child if it has ended; its wait status then, nothing while it still runs.
    std::optional<int> tryReap();
    // Waits for the child to end and reaps it; its wait status.
    int reap();
    bool reaped() const { return reaped_; }

private:
    ChildProcess(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
    void killAndReap();

    pid_t pid_ = -1;
    UniqueDescriptor pidfd_;
    bool reaped_ = false;
    std::optional<int> status_;
};

struct ChildProcess::Started {
    ChildProcess process;
    Pipes pipes;
};

} // namespace Kelvary
