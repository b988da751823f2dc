/*
 * Runs one ssh child and carries SFTP packets over its input and output pipes. Starting launches
 * the child and a thread that empties its error output, then ties the session to the cancellation
 * token. Reads and writes wait in short polls under a deadline, which the handshake tightens until
 * initialization is declared finished. Closing happens once, from whichever thread comes first: it
 * raises a flag that the waits look at, stops the error thread and hands the child to the reaper.
 */
#include "Kelvary/Services/SFTP/Connection/SFTPProcessSession.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>

#include "Kelvary/Platform/Processes/ChildReaper.h"
#include "Kelvary/Platform/Processes/SigpipeFreeWrite.h"
#include "Kelvary/Services/SFTP/Protocol/SFTPProtocolCodec.h"

namespace Kelvary {

namespace {

int pollSliceMilliseconds(double remainingSeconds)
{
    const double milliseconds = remainingSeconds * 1000.0;
    // Less than a millisecond would be cut to 0 and make the poll return at once, spinning until
    // the deadline; 0.0004 s therefore waits 1 ms.
    if (milliseconds < 1.0) return 1;
    return static_cast<int>(std::min<double>(milliseconds, SFTPProcessSession::maximumPollSliceMilliseconds));
}

} // namespace

Result<std::shared_ptr<SFTPProcessSession>, SFTPError> SFTPProcessSession::start(Configuration configuration)
{
    // The constructor moves the clock and the log out of `configuration`; the launch below uses
    // only the fields that are left.
    std::shared_ptr<SFTPProcessSession> session(new SFTPProcessSession(configuration));
    if (auto launched = session->launch(configuration); !launched) {
        // The child may already be running when a later launch step fails, so it still has to be
        // ended and reaped.
        session->close();
        return fail(launched.error());
    }
    if (configuration.cancellation != nullptr) {
        // Held weakly: the token never keeps a session alive.
        std::weak_ptr<SFTPProcessSession> weak = session;
        const bool registered = configuration.cancellation->setAction([weak] {
            if (auto alive = weak.lock()) alive->close();
        });
        // An action that could not be registered would never close the session, so the start ends
        // as cancelled. The check below also catches a cancellation that ran just after
        // registration.
        if (!registered) session->close();
    }
    if (session->isClosed()) return fail(SFTPConnectionError::cancelled());
    return session;
}

SFTPProcessSession::SFTPProcessSession(Configuration& configuration)
    : clock_(std::move(configuration.clock)),
      responseTimeout_(configuration.responseTimeout),
      connectionLog_(std::move(configuration.connectionLog))
{
    // Counted from before the launch, so the time taken to start the child is part of the limit.
    initializationDeadline_ = clock_() + configuration.initializationTimeout;
}

Result<void, SFTPError> SFTPProcessSession::launch(Configuration& configuration)
{
    ChildProcess::Launch child;
    child.executable = configuration.executable;
    child.arguments = configuration.arguments;
    child.environment = configuration.environment;
    // SIGPIPE has no descriptor flag on Linux: writes block it around themselves instead.
    child.nonBlocking = true;
    auto started = ChildProcess::start(child);
    if (!started) return fail(FileError::fromErrno("啟動", configuration.executable, started.error()));
    ChildProcess::Started& running = started.value();
    childPID_ = running.process.pid();
    {
        std::lock_guard guard(stateLock_);
        child_.emplace(std::move(running.process));
    }
    input_ = std::move(running.pipes.input);
    output_ = std::move(running.pipes.output);
    error_ = std::move(running.pipes.error);
    // Room for a window of requests and replies in each pipe, so that neither side waits on the other every
    // 64 KiB; a system that allows less keeps its default.
    for (const int pipe : {input_.get(), output_.get()}) (void)::fcntl(pipe, F_SETPIPE_SZ, pipeCapacity);

    // ssh writes the server's banner to its error output; left unread, a long one would stall it.
    stopDrain_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (stopDrain_.valid()) drain_ = std::thread([this] { drainErrorOutput(); });
    if (!drain_.joinable())
        return fail(FileError::fromErrno("設定", "ssh 的管線", EIO));
    return {};
}

SFTPProcessSession::~SFTPProcessSession()
{
    close();
    if (drain_.joinable()) drain_.join();
}

void SFTPProcessSession::drainErrorOutput()
{
    ::pthread_setname_np(::pthread_self(), "Corvane.sftp-err");
    // Marks the end on every return path, so a waiter for the last error output is woken however
    // the loop stops.
    struct Finished {
        SFTPProcessSession& session;
        ~Finished()
        {
            std::lock_guard guard(session.drainLock_);
            session.drainFinished_ = true;
            session.drainEnded_.notify_all();
        }
    } finished{*this};
    const auto keep = [this](std::string_view piece) {
        stderr_.append(byteView(piece));
        return true;
    };
    while (true) {
        // This poll has no timeout: only error output, the end of the pipe or the stop event wakes
        // it, so closing must signal the event before it joins this thread.
        pollfd watched[2] = {{error_.get(), POLLIN, 0}, {stopDrain_.get(), POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (watched[1].revents != 0 || (watched[0].revents & POLLNVAL) != 0) return;
        if (watched[0].revents == 0) continue;
        if (readReady(error_.get(), keep) != ReadReady::drained) return;
    }
}

void SFTPProcessSession::close()
{
    std::optional<ChildProcess> child;
    {
        // Only the first caller passes the flag. The child is taken out under the lock, but the
        // slow steps run after its release, so threads asking whether the session is closed are
        // not held up by the join.
        std::lock_guard guard(stateLock_);
        if (isClosed_) return;
        isClosed_ = true;
        child.swap(child_);
    }
    if (connectionLog_) connectionLog_->close();
    if (stopDrain_.valid()) {
        const std::uint64_t one = 1;
        (void)!::write(stopDrain_.get(), &one, sizeof one);
    }
    // A thread cannot join itself; a close on the error thread leaves the join to the destructor.
    if (drain_.joinable() && drain_.get_id() != std::this_thread::get_id()) drain_.join();
    if (!child) return;
    // The reaper sends SIGKILL if SIGTERM has not ended the child within the delay, and reaps it either way;
    // every signal goes through the pidfd, never to an identifier that may have been reused.
    if (child->isRunning()) (void)child->signal(SIGTERM);
    ChildReaper::shared().adopt(std::move(*child), killDelay);
}

bool SFTPProcessSession::isClosed() const
{
    std::lock_guard guard(stateLock_);
    return isClosed_;
}

bool SFTPProcessSession::isChildRunning() const
{
    std::lock_guard guard(stateLock_);
    return !isClosed_ && child_ && child_->isRunning();
}

void SFTPProcessSession::finishInitialization()
{
    std::lock_guard guard(stateLock_);
    initializationDeadline_.reset();
}

// The earlier of two limits. With a handshake limit at 100 and a response timeout of 30, a call at
// 80 gets 100, not 110; once initialization is finished it gets 110.
double SFTPProcessSession::deadline() const
{
    std::lock_guard guard(stateLock_);
    const double perCall = clock_() + responseTimeout_;
    return initializationDeadline_ ? std::min(*initializationDeadline_, perCall) : perCall;
}

bool SFTPProcessSession::isEstablished() const
{
    std::lock_guard guard(stateLock_);
    return !initializationDeadline_.has_value();
}

// Before the handshake is done, ssh's own words explain the failure, so this waits a limited time
// for the error thread to collect the last of them. Afterwards a fixed message is used without
// waiting.
SFTPError SFTPProcessSession::connectionClosedError()
{
    if (isEstablished()) return SFTPConnectionError::connectionClosed(endedConnectionMessage);
    {
        std::unique_lock guard(drainLock_);
        drainEnded_.wait_for(guard, finalErrorOutputWait, [this] { return drainFinished_; });
    }
    return SFTPConnectionError::connectionClosed(diagnosticMessage());
}

// The connection log comes first; the collected error output is used when there is no log or it
// explains nothing.
std::string SFTPProcessSession::diagnosticMessage() const
{
    if (connectionLog_) {
        std::string message = connectionLog_->failureMessage();
        if (!message.empty()) return message;
    }
    return stderr_.message();
}

// Closing does not touch the descriptor being polled, so the wait is cut into slices and a close
// from another thread is noticed at the next one. Running out of time closes the whole session,
// not just this call.
Result<void, SFTPError> SFTPProcessSession::waitFor(int fd, short events, double deadline)
{
    while (true) {
        if (isClosed()) return fail(SFTPConnectionError::cancelled());
        // Worked out anew on each round, so interrupted polls do not extend the deadline.
        const double remaining = deadline - clock_();
        if (remaining <= 0) {
            close();
            return fail(SFTPConnectionError::timedOut());
        }
        pollfd watched{fd, events, 0};
        const int ready = ::poll(&watched, 1, pollSliceMilliseconds(remaining));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return fail(connectionClosedError());
        }
        if (ready == 0) continue;
        if (isClosed()) return fail(SFTPConnectionError::cancelled());
        if ((watched.revents & (POLLERR | POLLNVAL)) != 0) return fail(connectionClosedError());
        // POLLHUP alone counts as ready: the read or write that follows reports the end.
        return {};
    }
}

Result<void, SFTPError> SFTPProcessSession::write(ByteView bytes)
{
    // One deadline covers the whole buffer, however many pieces it takes. If the pipe accepts 60
    // of 100 bytes, the next round offers the other 40 from offset 60.
    const double until = deadline();
    std::size_t written = 0;
    while (written < bytes.size()) {
        if (auto ready = waitFor(input_.get(), POLLOUT, until); !ready) return fail(ready.error());
        const ssize_t count = writeWithoutSigpipe(input_.get(), bytes.data() + written, bytes.size() - written);
        if (count > 0) {
            written += static_cast<std::size_t>(count);
            continue;
        }
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // Part of the bytes may already be in the pipe here, so the request cannot simply be sent
        // again.
        return fail(connectionClosedError());
    }
    return {};
}

Result<Bytes, SFTPError> SFTPProcessSession::readExactly(std::size_t count, double deadline)
{
    Bytes result;
    if (count == 0) return result;
    result.reserve(count);
    Bytes buffer(std::min(count, readBufferLimit));
    while (result.size() < count) {
        if (auto ready = waitFor(output_.get(), POLLIN, deadline); !ready) return fail(ready.error());
        // Never asks for more than is missing, since extra bytes would belong to the next packet
        // and be lost to it. With 3 of 4 prefix bytes read, it asks for 1.
        const std::size_t wanted = std::min(count - result.size(), buffer.size());
        const ssize_t got = ::read(output_.get(), buffer.data(), wanted);
        if (got > 0) {
            result.insert(result.end(), buffer.begin(), buffer.begin() + got);
            continue;
        }
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // A read of 0 is the end of the stream; the bytes gathered so far are dropped.
        return fail(connectionClosedError());
    }
    return result;
}

Result<Bytes, SFTPError> SFTPProcessSession::readPacket()
{
    // The length prefix and the body share one deadline, so a slow prefix leaves less time for the
    // body.
    const double until = deadline();
    auto prefix = readExactly(4, until);
    if (!prefix) return fail(prefix.error());
    auto length = SFTPProtocolCodec::parseReplyLength(*prefix);
    if (!length) {
        // The body of a refused length stays unread, and would be taken for the next length.
        if (length.error().kind() == SFTPProtocolError::Kind::packetTooLarge) close();
        return fail(length.error());
    }
    return readExactly(*length, until);
}

} // namespace Kelvary
