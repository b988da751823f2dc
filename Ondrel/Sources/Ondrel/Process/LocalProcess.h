// Runs one child program in a pseudo-terminal and connects it to a delegate: the child's output is
// read on a thread of the process host and handed to the delegate on the owner's executor in paced
// slices, the owner's input is written back in order, and the child's exit is reported once every byte
// it wrote has been delivered. Create, drive and destroy a process on the executor's thread; `send`
// may be called from any thread.
#pragma once

#include "Ondrel/Executor.h"

#include <sys/ioctl.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace Ondrel {

class LocalProcess;

class LocalProcessDelegate {
public:
    virtual ~LocalProcessDelegate() = default;

    // The child has ended and was reaped. `exitCode` is the raw wait status (not decoded); it is
    // absent only when the child could not be reaped, which is never reported as a clean exit.
    virtual void processTerminated(LocalProcess& source, std::optional<std::int32_t> exitCode) = 0;

    // A chunk of the child's output, in order.
    virtual void dataReceived(std::span<const std::uint8_t> slice) = 0;

    // Asked synchronously inside `startProcess` for the size the pseudo-terminal starts with.
    virtual winsize getWindowSize() = 0;

    // The child could not be started; `errorNumber` is the errno of the step that failed (ENOENT for
    // a program that does not exist, for example). No exit report follows.
    virtual void processStartFailed(LocalProcess& source, int errorNumber) = 0;
};

class LocalProcess {
public:
    static constexpr std::size_t readSize = 131072;
    static constexpr std::size_t pendingChunkFlushThreshold = 32;
    static constexpr std::uint64_t pendingTimeSliceNs = 4'000'000;
    // The time slice of a terminal nobody looks at (see `setBackground`): a key for the one in front waits
    // for at most about this long, plus one piece.
    static constexpr std::uint64_t backgroundTimeSliceNs = 250'000;
    // Output is handed to the delegate in pieces of at most this many bytes, each of which the delegate's
    // parser takes about a millisecond for at worst: a long read never holds the executor longer.
    static constexpr std::size_t deliveryPieceBytes = 4096;
    // The pieces of a terminal in the background, a small part of its slice: at most this many bytes, and no
    // more lines than `backgroundPieceLines`, since a line feed into a full history costs far more than a
    // printed character (a kilobyte of `yes` is 341 lines).
    static constexpr std::size_t backgroundPieceBytes = 1024;
    static constexpr std::size_t backgroundPieceLines = 128;
    // While the user types (a key within `typingWindowNs`, see `noteUserInput`), a terminal in the background
    // pauses this long after each slice: the executor's thread sleeps in between and wakes at once for the
    // next key, instead of being found busy with output nobody looks at. Its program waits meanwhile (the
    // queue fills and reading stops) and goes on at full speed once the typing stops.
    static constexpr std::chrono::milliseconds backgroundPauseWhileTyping {1};
    // A background slice while the user types: a key that comes during one waits for at most about this long.
    static constexpr std::uint64_t backgroundTypingTimeSliceNs = 100'000;
    static constexpr std::uint64_t typingWindowNs = 1'000'000'000;
    static constexpr std::size_t pendingHighWaterBytes = 4 * 1024 * 1024;
    static constexpr std::size_t pendingLowWaterBytes = 1024 * 1024;

    // How long the output is still read after the child has exited while something else keeps the
    // terminal open (a background job of the shell, for example) before the exit is reported.
    static constexpr int exitDrainQuietMs = 100;

    // How long a child that was let go of (the process object released, or `terminate`) may take to end
    // after its hangup or SIGTERM before it is killed; measured on the executor's clock.
    static constexpr std::chrono::seconds terminationGracePeriod {5};

    struct PendingState {
        std::size_t bytes = 0;
        bool readSuspendedForBackpressure = false;
    };

    LocalProcess(std::weak_ptr<LocalProcessDelegate> delegate, std::shared_ptr<Executor> executor);
    ~LocalProcess();
    LocalProcess(const LocalProcess&) = delete;
    LocalProcess& operator=(const LocalProcess&) = delete;

    // Starts the child unless one is running already. argv[0] is `execName` when given, else
    // `executable`, which is run as a path (no search). Without `environment` the child gets the
    // default terminal environment. Returns whether a child was started; a failure is also reported to
    // the delegate's `processStartFailed` on the executor.
    bool startProcess(const std::string& executable, const std::vector<std::string>& args = {},
                      const std::optional<std::vector<std::string>>& environment = std::nullopt,
                      const std::optional<std::string>& execName = std::nullopt,
                      const std::optional<std::string>& currentDirectory = std::nullopt);

    // Queues bytes for the child; ignored unless running. Writes complete in the order of the calls. With
    // nothing queued before them, the bytes are written at once on the calling thread as far as the terminal
    // takes them without waiting; the I/O thread writes the rest.
    void send(std::span<const std::uint8_t> data);

    // Waits up to `limit` on the calling thread, which must be the executor's, for output (the echo of a key
    // just sent, typically), and delivers it and whatever came before it at once, sparing the hand-offs to
    // the I/O thread and back. False when nothing came in time (the I/O thread then delivers it as usual).
    bool deliverOutputWithin(std::chrono::microseconds limit);

    // A terminal in the background (its view hidden) hands out its output in shorter slices of the
    // executor's time, so that the one in front gets its turn sooner.
    void setBackground(bool background);
    bool background() const;

    // The user typed into this terminal: every terminal on the same executor that is in the background
    // makes way for a while.
    void noteUserInput();

    // Ends the connection and sends the child SIGTERM. No exit report follows; the child is still
    // reaped in the background, and killed when it has not ended within the grace period.
    void terminate();

    // A folder that receives a raw copy of every chunk read ("log-<n>", mode 0600; the folder is made
    // or tightened to 0700). Absent switches the copies off.
    void setHostLogging(const std::optional<std::string>& directory);
    std::optional<std::string> loggingDir() const;

    bool running() const;
    int childfd() const;
    pid_t shellPid() const { return shellPid_; }

    bool debugIO() const;
    void setDebugIO(bool on);

    std::weak_ptr<LocalProcessDelegate> delegate() const;
    void setDelegate(std::weak_ptr<LocalProcessDelegate> delegate);

    int sendCount() const;
    std::uint64_t total() const;
    std::uint64_t totalRead() const;
    PendingState pendingState() const;

    struct Shared;
    struct Session;

private:
    void retireSession(bool terminateChild);

    std::shared_ptr<Shared> shared;
    // Written only on the owner's thread; `send` takes its copy under the mutex.
    mutable std::mutex sessionMutex;
    std::shared_ptr<Session> session;
    std::thread ioThread;
    pid_t shellPid_ = 0;
};

}  // namespace Ondrel
