#pragma once

// One running ssh child that carries the SFTP subsystem, seen as a pipe of length-framed packets: whole
// requests are written to its standard input and whole replies read from its standard output, every wait
// bounded by a deadline, while its standard error is drained without pause into a bounded copy for
// messages. Every wait is a poll slice of at most 100 ms, so `close()` or the connection's cancel token,
// from any thread, stops a waiting worker within one slice. Closing sends SIGTERM to the child, SIGKILL one
// second later if it is still there, and reaps it; it also closes the connection log. The SFTP client owns
// its one session and is its only user; nothing here knows SFTP beyond the 4-byte length prefix.
//
// Deadlines are read on an injected monotonic clock in seconds: each write or packet read is bounded by the
// earlier of the response time-out from its start and the initialization deadline, which the client clears
// once its first listing has succeeded.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Kelvary/Models/SFTP/SFTPUptimeClock.h"
#include "Kelvary/Platform/Formats/Bytes.h"
#include "Kelvary/Platform/Processes/ChildProcess.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Services/SFTP/Client/SFTPCancellation.h"
#include "Kelvary/Services/SFTP/Connection/SFTPConnectionLog.h"
#include "Kelvary/Services/SFTP/Client/SFTPError.h"
#include "Kelvary/Services/SFTP/Connection/SFTPStderrCollector.h"

namespace Kelvary {

class SFTPProcessSession : public std::enable_shared_from_this<SFTPProcessSession> {
public:
    static constexpr double defaultResponseTimeout = 30.0;
    static constexpr double defaultInitializationTimeout = 30.0;
    static constexpr int maximumPollSliceMilliseconds = 100;
    static constexpr std::size_t readBufferLimit = 65536;
    static constexpr int pipeCapacity = 1 << 20;
    static constexpr std::chrono::milliseconds killDelay{1000};
    static constexpr std::chrono::milliseconds finalErrorOutputWait{1000};
    // Why an established connection closed, in our words: ssh's last log lines then tell of its login, not of
    // the end.
    static constexpr const char* endedConnectionMessage = "與伺服器的連線已中斷。";

    struct Configuration {
        std::string executable;
        std::vector<std::string> arguments;
        // Exactly the child's environment.
        std::map<std::string, std::string> environment;
        // Cancelling it closes the session; it must outlive the session's start.
        SFTPCancellation* cancellation = nullptr;
        double responseTimeout = defaultResponseTimeout;
        double initializationTimeout = defaultInitializationTimeout;
        // Closed together with the session; the first source of failure texts.
        std::shared_ptr<SFTPConnectionLog> connectionLog;
        SFTPUptimeClock clock = systemUptimeClock();
    };

    // A running session. Fails with the launch error (a FileError naming the executable), with EIO when the
    // pipes could not be set up, or with `cancelled` when the token was cancelled already (the child was
    // started and is closed at once then).
    static Result<std::shared_ptr<SFTPProcessSession>, SFTPError> start(Configuration configuration);

    // Closes the session, then its pipe descriptors.
    ~SFTPProcessSession();
    SFTPProcessSession(const SFTPProcessSession&) = delete;
    SFTPProcessSession& operator=(const SFTPProcessSession&) = delete;

    // Writes every byte of one framed request.
    Result<void, SFTPError> write(ByteView bytes);
    // One reply without its length prefix. A length of 0 is malformed; one above 16 MiB is refused as too
    // large and closes the session, whose stream could never be read in step again.
    Result<Bytes, SFTPError> readPacket();
    // Exactly `count` bytes of the child's output, by the absolute `deadline` (clock seconds).
    Result<Bytes, SFTPError> readExactly(std::size_t count, double deadline);
    // Until `fd` is ready for `events` (poll flags). Past the deadline the session is closed (`timedOut`).
    Result<void, SFTPError> waitFor(int fd, short events, double deadline);

    // Idempotent, from any thread.
    void close();
    bool isClosed() const;
    // False once the session is closed or the child has ended.
    bool isChildRunning() const;
    // Ends the initialization phase: from now on only the per-call response time-out bounds a wait.
    void finishInitialization();
    // The connection log's failure text when it has one, else the trimmed error output of the child.
    std::string diagnosticMessage() const;
    // The bound of the next write or packet read, fixed once per call.
    double deadline() const;
    // The session's clock: the one its deadlines are read on.
    double now() const { return clock_(); }

    SFTPConnectionLog* connectionLog() const { return connectionLog_.get(); }
    const SFTPStderrCollector& errorOutput() const { return stderr_; }
    // The child's process identifier (tests look at it in /proc).
    pid_t childProcessID() const { return childPID_; }

private:
    explicit SFTPProcessSession(Configuration& configuration);
    Result<void, SFTPError> launch(Configuration& configuration);
    void drainErrorOutput();
    // The error of a child that closed its end of a pipe. While connecting, ssh writes why just before it
    // exits, so the drain gets a moment to read the last of its error output first; once the connection is
    // established (its initialization finished) the error says so in our words.
    SFTPError connectionClosedError();
    bool isEstablished() const;

    const SFTPUptimeClock clock_;
    const double responseTimeout_;
    const std::shared_ptr<SFTPConnectionLog> connectionLog_;
    SFTPStderrCollector stderr_;

    mutable std::mutex stateLock_;
    bool isClosed_ = false;
    std::optional<double> initializationDeadline_;
    std::optional<ChildProcess> child_; // handed to the reaper on close
    pid_t childPID_ = -1;

    UniqueDescriptor input_;  // the child's standard input
    UniqueDescriptor output_; // the child's standard output
    UniqueDescriptor error_;  // the child's standard error, read only by the drain
    UniqueDescriptor stopDrain_; // eventfd that ends the drain
    std::thread drain_;
    std::mutex drainLock_;
    std::condition_variable drainEnded_;
    bool drainFinished_ = false;
};

} // namespace Kelvary
