#pragma once

// The one way this application starts a child program with pipes: every child is known to this process by a
// pidfd as well as its process identifier, and signals go through the pidfd, so a child that was reaped can
// never be confused with a later process that got the same identifier. Every child starts with default
// signal dispositions, an empty signal mask, no descriptor of ours beyond its three standard streams (the
// rest closed with close_range) and exactly the environment it is given; it leads a session of its own (no
// controlling terminal, one process group to end). Each standard stream is a pipe to us or the null device;
// our ends are close-on-exec. Whoever ends up holding the `ChildProcess` reaps it: its destructor kills
// (SIGKILL) and reaps a child that is still there.

#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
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
    // Where one of the child's standard streams goes.
    enum class Stream { pipe, nullDevice };

    struct Launch {
        std::string executable; // an absolute path; PATH is not searched
        std::vector<std::string> arguments; // after the program name
        std::map<std::string, std::string> environment; // exactly what the child gets
        // The program name the child sees (its zeroth argument); `executable` when empty.
        std::string programName = {};
        Stream input = Stream::pipe;
        Stream output = Stream::pipe;
        Stream error = Stream::pipe;
        // Off only for a child that opens a terminal device by name without O_NOCTTY (stty -F does): as the
        // leader of a new session it would take that device as its controlling terminal, and its exit would
        // hang the line up. It leads a process group of its own instead, in this process's session.
        bool newSession = true;
        // Our pipe ends made non-blocking; the child's ends stay blocking, as any program
        // expects of its standard streams.
        bool nonBlocking = false;
    };

    // Our ends of the child's three standard streams; empty for a stream on the null device.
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
    // Sends a signal to the child's whole process group, which it leads: what it started (an askpass, a
    // proxy command) goes with it. Safe until the child is reaped, as its zombie keeps the group's number
    // from being given to anyone else; false once reaped or when the signal was refused.
    bool signalGroup(int signal) const;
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

// How reading what a non-blocking descriptor had ready ended.
enum class ReadReady {
    drained, // nothing more is ready for now
    ended,   // end of file
    stopped, // the taker asked to stop
    failed,  // a read error other than an interruption
};

// Reads what is ready on a non-blocking descriptor, handing each piece to `take` as it comes, until nothing
// more is ready, the stream ends, a read fails or `take` returns false; an interrupted read is tried again.
ReadReady readReady(int descriptor, const std::function<bool(std::string_view)>& take);

} // namespace Kelvary
