#include "Ondrel/Process/LocalProcess.h"

#include "Ondrel/Parser/ParserProfile.h"
#include "Ondrel/Process/ChildEnvironment.h"
#include "Ondrel/Process/Pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <utility>
#include <mutex>

namespace Ondrel {

namespace {

// How much of `size` bytes of output the next background piece takes: at most `backgroundPieceBytes`, and no
// further than its `backgroundPieceLines`-th line feed.
std::size_t backgroundPieceLength(const std::uint8_t* bytes, std::size_t size)
{
    const std::size_t limit = std::min(size, LocalProcess::backgroundPieceBytes);
    std::size_t at = 0;
    for (std::size_t lines = 0; lines < LocalProcess::backgroundPieceLines; lines++) {
        const void* found = std::memchr(bytes + at, '\n', limit - at);
        if (!found)
            return limit;
        at = std::size_t(static_cast<const std::uint8_t*>(found) - bytes) + 1;
        if (at >= limit)
            return limit;
    }
    return at;
}

// glibc 2.36 declares the pidfd calls without C linkage for C++, so they are reached directly.
int openPidfd(pid_t pid)
{
    return int(::syscall(SYS_pidfd_open, pid, 0));
}

int signalPidfd(int pidfd, int signal)
{
    return int(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

void closeIfOpen(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool writeAll(int fd, const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

// Opens the dump folder, making it 0700 when missing and tightening one of ours that is wider; a
// folder that belongs to someone else is refused. Returns the descriptor or -1 with errno set.
int openDumpFolder(const std::string& path)
{
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return -1;
    int dirFd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return -1;
    struct stat st {};
    if (::fstat(dirFd, &st) != 0 || st.st_uid != ::geteuid()) {
        ::close(dirFd);
        errno = EACCES;
        return -1;
    }
    if ((st.st_mode & 07777) != 0700 && ::fchmod(dirFd, 0700) != 0) {
        int error = errno;
        ::close(dirFd);
        errno = error;
        return -1;
    }
    return dirFd;
}

// Returns 0 or the errno of the failing step.
int writeDump(const std::string& folder, const std::string& name, const std::vector<std::uint8_t>& bytes)
{
    int dirFd = openDumpFolder(folder);
    if (dirFd < 0)
        return errno;
    int error = 0;
    if (::unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT)
        error = errno;
    int fd = error ? -1 : ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (!error && fd < 0)
        error = errno;
    if (fd >= 0) {
        if (!writeAll(fd, bytes.data(), bytes.size()))
            error = errno;
        if (::close(fd) != 0 && !error)
            error = errno;
    }
    ::close(dirFd);
    return error;
}

}  // namespace

// State that outlives one run of a child: the owner's settings and counters, reachable from work queued
// on the executor after the owner has gone.
struct LocalProcess::Shared {
    std::shared_ptr<Executor> executor;

    mutable std::mutex mutex;
    LocalProcess* owner = nullptr;
    std::weak_ptr<LocalProcessDelegate> delegate;
    std::optional<std::string> loggingDir;
    int logFileCounter = 0;

    std::atomic<bool> debugIO {false};
    std::atomic<std::uint64_t> timeSliceNs {LocalProcess::pendingTimeSliceNs};
    std::atomic<int> sendCount {0};
    std::atomic<std::uint64_t> total {0};
    std::atomic<std::uint64_t> totalRead {0};

    std::shared_ptr<LocalProcessDelegate> lockDelegate() const
    {
        std::lock_guard lock(mutex);
        return delegate.lock();
    }
};

// One run of one child: its descriptors, the output waiting for the executor and the input waiting for
// the child. The I/O thread owns the reading and writing; the executor delivers.
struct LocalProcess::Session : std::enable_shared_from_this<LocalProcess::Session> {
    struct PendingWrite {
        int tag = 0;
        std::vector<std::uint8_t> bytes;
        std::size_t offset = 0;
    };

    Session(std::shared_ptr<Shared> shared, pid_t pid, int master, int pidfd, int wakeFd)
        : shared(std::move(shared)), pid(pid), master(master), childfd(master), pidfd(pidfd), wakeFd(wakeFd)
    {
    }

    ~Session()
    {
        closeMaster();
        closeIfOpen(pidfd);
        closeIfOpen(wakeFd);
        closeIfOpen(queuedFd);
    }

    const std::shared_ptr<Shared> shared;
    const pid_t pid;

    std::atomic<int> master;     // closed by whoever exchanges it for -1 once the I/O thread is done with it
    std::atomic<int> childfd;    // what the owner sees: -1 once the stream has ended
    int pidfd;
    int wakeFd;

    std::atomic<bool> running {true};
    std::atomic<bool> abandoned {false};
    std::atomic<bool> terminateRequested {false};
    std::atomic<bool> finished {false};

    mutable std::mutex pendingLock;
    std::vector<std::vector<std::uint8_t>> pendingChunks;
    std::size_t pendingChunkIndex = 0;
    // Bytes of the chunk at `pendingChunkIndex` already handed out in background pieces.
    std::size_t pendingChunkOffset = 0;
    bool pendingScheduled = false;
    std::size_t pendingBytes = 0;
    bool readSuspendedForBackpressure = false;
    std::optional<std::optional<std::int32_t>> exitReport;
    // While the executor's thread waits in `readOnCaller`, output the I/O thread queues is signalled here
    // (made on the first wait).
    bool callerWaiting = false;
    int queuedFd = -1;
    // Reads queued since the start, and how many there were when input was last sent: output queued
    // after a send but before the caller began to wait is the answer it waits for.
    std::uint64_t queuedReads = 0;
    std::uint64_t queuedReadsAtSend = 0;

    std::mutex writeLock;
    std::deque<PendingWrite> writes;
    // Held while reading from the terminal and queueing what was read, by the I/O thread and by the executor's
    // thread reading an echo itself: the output is queued in the order it was read.
    std::mutex readLock;

    void closeMaster()
    {
        // Not while a write of the caller's thread may be using the descriptor.
        std::lock_guard lock(writeLock);
        int fd = master.exchange(-1);
        if (fd >= 0)
            ::close(fd);
    }

    void wake() const
    {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wakeFd, &one, sizeof one);
    }

    // For a child that ignores its hangup and SIGTERM; harmless once it has ended, since the pidfd
    // names this child and no other process that gets its pid later.
    void kill()
    {
        if (!finished && pidfd >= 0)
            signalPidfd(pidfd, SIGKILL);
    }

    void abandon(bool terminateChild)
    {
        if (terminateChild)
            terminateRequested = true;
        abandoned = true;
        running = false;
        childfd = -1;
        wake();
    }

    void enqueueSend(std::span<const std::uint8_t> data)
    {
        int tag = shared->sendCount.fetch_add(1);
        {
            std::lock_guard lock(pendingLock);
            queuedReadsAtSend = queuedReads;
        }
        if (shared->debugIO)
            std::printf("[SEND-%d] Queuing bytes=%zu\n", tag, data.size());
        {
            std::lock_guard lock(writeLock);
            std::size_t written = 0;
            // In order: only when nothing waits for the I/O thread.
            if (writes.empty())
                written = writeNow(data);
            if (written == data.size()) {
                auto completed = shared->total.fetch_add(data.size()) + data.size();
                if (shared->debugIO)
                    std::printf("[SEND-%d] completed bytes=%llu\n", tag, static_cast<unsigned long long>(completed));
                return;
            }
            writes.push_back({tag, std::vector<std::uint8_t>(data.begin(), data.end()), written});
        }
        wake();
    }

    // Writes what the terminal takes without waiting, under `writeLock`; how many bytes that was. Errors
    // are left to the I/O thread, which meets them again and reports them.
    std::size_t writeNow(std::span<const std::uint8_t> data)
    {
        const int fd = master.load();
        if (fd < 0)
            return 0;
        const ParserProfile::Scope profile("Process.Write", "ProcessProfile", data.size());
        std::size_t written = 0;
        while (written < data.size()) {
            ssize_t n = ::write(fd, data.data() + written, data.size() - written);
            if (n > 0) {
                written += std::size_t(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            break;
        }
        return written;
    }

    // What `deliverOutputWithin` reads on the executor's thread, waiting up to `limit` for output: whether
    // any output waits for delivery now.
    bool readOnCaller(std::chrono::microseconds limit);

    void run();
    void flushWrites();
    void dropWrites(const char* why);
    bool readOnce(std::vector<std::uint8_t>& buffer);
    void handleChunk(std::vector<std::uint8_t> chunk);
    bool enqueueReceivedData(std::vector<std::uint8_t> chunk);
    void postExit(std::optional<std::int32_t> status);
    void finishAbandoned(bool reaped);
    // Hands the queued output to the delegate for one time slice. `onCaller`: called by `deliverOutputWithin`
    // from inside some other work of the executor's thread, which the end of the child is not reported into.
    static void drainReceivedData(const std::weak_ptr<Session>& weakSession, bool onCaller = false);
};

void LocalProcess::Session::flushWrites()
{
    int fd = master.load();
    std::lock_guard lock(writeLock);
    while (!writes.empty()) {
        PendingWrite& w = writes.front();
        const ParserProfile::Scope profile("Process.Write", "ProcessProfile", w.bytes.size() - w.offset);
        while (w.offset < w.bytes.size()) {
            ssize_t n = ::write(fd, w.bytes.data() + w.offset, w.bytes.size() - w.offset);
            if (n > 0) {
                w.offset += std::size_t(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            int error = n < 0 ? errno : EIO;
            std::printf("Error writing data to the child, errno=%d\n", error);
            // The terminal is gone for writing: nothing queued after this can arrive either.
            std::size_t lost = 0;
            for (const auto& pending : writes)
                lost += pending.bytes.size() - pending.offset;
            std::printf("Dropped %zu bytes of input for the child\n", lost);
            writes.clear();
            return;
        }
        auto completed = shared->total.fetch_add(w.bytes.size()) + w.bytes.size();
        if (shared->debugIO)
            std::printf("[SEND-%d] completed bytes=%llu\n", w.tag, static_cast<unsigned long long>(completed));
        writes.pop_front();
    }
}

void LocalProcess::Session::dropWrites(const char* why)
{
    std::lock_guard lock(writeLock);
    std::size_t lost = 0;
    for (const auto& pending : writes)
        lost += pending.bytes.size() - pending.offset;
    if (lost > 0)
        std::printf("Dropped %zu bytes of input for the child: %s\n", lost, why);
    writes.clear();
}

bool LocalProcess::Session::enqueueReceivedData(std::vector<std::uint8_t> chunk)
{
    bool schedule = false;
    bool mayContinue = true;
    {
        std::lock_guard lock(pendingLock);
        pendingBytes += chunk.size();
        ++queuedReads;
        if (chunk.size() <= deliveryPieceBytes) {
            pendingChunks.push_back(std::move(chunk));
        } else {
            for (std::size_t at = 0; at < chunk.size(); at += deliveryPieceBytes) {
                const auto from = chunk.begin() + std::ptrdiff_t(at);
                pendingChunks.emplace_back(from, from + std::ptrdiff_t(std::min(deliveryPieceBytes, chunk.size() - at)));
            }
        }
        if (callerWaiting) {
            std::uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(queuedFd, &one, sizeof one);
        }
        if (pendingBytes >= pendingHighWaterBytes)
            readSuspendedForBackpressure = true;
        mayContinue = pendingBytes < pendingHighWaterBytes;
        if (!pendingScheduled) {
            pendingScheduled = true;
            schedule = true;
        }
    }
    if (schedule) {
        std::weak_ptr<Session> weak = weak_from_this();
        shared->executor->post([weak] { drainReceivedData(weak); });
    }
    return mayContinue;
}

void LocalProcess::Session::handleChunk(std::vector<std::uint8_t> chunk)
{
    if (shared->debugIO) {
        auto totalRead = shared->totalRead.fetch_add(chunk.size()) + chunk.size();
        std::printf("[READ] count=%zu received from host total=%llu\n", chunk.size(),
                    static_cast<unsigned long long>(totalRead));
    }

    std::optional<std::string> folder;
    int counter = 0;
    {
        std::lock_guard lock(shared->mutex);
        folder = shared->loggingDir;
        counter = shared->logFileCounter;
    }
    if (folder) {
        std::string name = "log-" + std::to_string(counter);
        if (int error = writeDump(*folder, name, chunk)) {
            std::printf("Got error while logging data dump to %s/%s: %s\n", folder->c_str(), name.c_str(),
                        std::strerror(error));
        } else {
            std::lock_guard lock(shared->mutex);
            if (shared->logFileCounter == counter)
                ++shared->logFileCounter;
        }
    }

    enqueueReceivedData(std::move(chunk));
}

// Reads what the terminal has ready, up to one read size, as one chunk: the terminal hands out at most a
// few kilobytes per read, and gathering them keeps the chunks, and the work per chunk on the executor, few.
// Returns false once the stream has ended: end of file, or EIO, which is what the master reports once
// every holder of the terminal's other side has closed it.
bool LocalProcess::Session::readOnce(std::vector<std::uint8_t>& buffer)
{
    std::lock_guard readGuard(readLock);
    const int fd = master.load();
    std::size_t filled = 0;
    bool ended = false;
    while (filled < buffer.size()) {
        ssize_t n = ::read(fd, buffer.data() + filled, buffer.size() - filled);
        if (n > 0) {
            filled += std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            if (n < 0 && errno != EIO)
                std::printf("Error reading from the child, errno=%d\n", errno);
            ended = true;
        }
        break;
    }
    if (filled > 0) {
        const ParserProfile::Scope profile("Process.Read", "ProcessProfile", filled);
        handleChunk(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + std::ptrdiff_t(filled)));
    }
    return !ended;
}

void LocalProcess::Session::postExit(std::optional<std::int32_t> status)
{
    bool schedule = false;
    {
        std::lock_guard lock(pendingLock);
        exitReport = status;
        if (!pendingScheduled) {
            pendingScheduled = true;
            schedule = true;
        }
    }
    if (schedule) {
        std::weak_ptr<Session> weak = weak_from_this();
        shared->executor->post([weak] { drainReceivedData(weak); });
    }
}

namespace {

// Returns the raw wait status, or nothing when the child could not be reaped (someone else reaped it,
// for instance because SIGCHLD is ignored in this process).
std::optional<std::int32_t> reap(pid_t pid)
{
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, 0);
        if (r == pid)
            return status;
        if (r < 0 && errno == EINTR)
            continue;
        std::printf("Could not reap child %d, errno=%d\n", int(pid), errno);
        return std::nullopt;
    }
}

void waitReadable(int fd)
{
    pollfd p {fd, POLLIN, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
}

}  // namespace

void LocalProcess::Session::finishAbandoned(bool reaped)
{
    dropWrites("the connection was closed");
    closeMaster();
    if (reaped)
        return;
    if (terminateRequested)
        signalPidfd(pidfd, SIGTERM);
    waitReadable(pidfd);
    reap(pid);
}

void LocalProcess::Session::run()
{
    // A write to a terminal nobody holds any more must fail with an error here, never end the app.
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, nullptr);

    std::vector<std::uint8_t> buffer(readSize);
    bool streamEnded = false;
    // A run without a pidfd belongs to a child that was gone before one could be opened: its status is lost.
    bool reaped = pidfd < 0;
    std::optional<std::int32_t> status;

    for (;;) {
        if (abandoned) {
            finishAbandoned(reaped);
            break;
        }
        if (reaped && streamEnded) {
            running = false;
            childfd = -1;
            dropWrites("the child has ended");
            postExit(status);
            break;
        }

        bool hasWrites = false;
        {
            std::lock_guard lock(writeLock);
            hasWrites = !writes.empty();
        }
        if (hasWrites && !streamEnded) {
            flushWrites();
            std::lock_guard lock(writeLock);
            hasWrites = !writes.empty();
        }
        bool suspended = false;
        {
            std::lock_guard lock(pendingLock);
            suspended = readSuspendedForBackpressure;
        }

        pollfd fds[3];
        nfds_t count = 0;
        fds[count++] = {wakeFd, POLLIN, 0};
        int masterIndex = -1;
        short masterEvents = short((suspended ? 0 : POLLIN) | (hasWrites ? POLLOUT : 0));
        if (!streamEnded && masterEvents != 0) {
            masterIndex = int(count);
            fds[count++] = {master.load(), masterEvents, 0};
        }
        int pidIndex = -1;
        if (!reaped) {
            pidIndex = int(count);
            fds[count++] = {pidfd, POLLIN, 0};
        }
        // Once the child is gone, whatever it left in the terminal is still read; if something else keeps
        // the terminal open, a quiet spell ends the stream.
        int timeout = (reaped && !streamEnded && !suspended) ? exitDrainQuietMs : -1;

        int ready = ::poll(fds, count, timeout);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            std::printf("Error waiting for the child, errno=%d\n", errno);
            streamEnded = true;
            continue;
        }
        if (ready == 0) {
            streamEnded = true;
            continue;
        }
        if (fds[0].revents & POLLIN) {
            std::uint64_t value = 0;
            [[maybe_unused]] auto n = ::read(wakeFd, &value, sizeof value);
        }
        if (abandoned)
            continue;
        if (pidIndex >= 0 && (fds[pidIndex].revents & POLLIN)) {
            status = reap(pid);
            reaped = true;
        }
        if (masterIndex >= 0) {
            short revents = fds[masterIndex].revents;
            if ((revents & POLLOUT) && hasWrites)
                flushWrites();
            if (!suspended && (revents & (POLLIN | POLLHUP | POLLERR))) {
                if (!readOnce(buffer)) {
                    streamEnded = true;
                    running = false;
                    childfd = -1;
                }
            }
        }
    }
    finished = true;
}

void LocalProcess::Session::drainReceivedData(const std::weak_ptr<Session>& weakSession, bool onCaller)
{
    auto session = weakSession.lock();
    if (!session)
        return;
    Shared& shared = *session->shared;
    const std::uint64_t start = shared.executor->now();

    for (;;) {
        // The owner let go of this run (it may have done so from inside the last delivery).
        if (session->abandoned)
            return;
        std::vector<std::uint8_t> chunk;
        bool resume = false;
        {
            std::unique_lock lock(session->pendingLock);
            if (session->pendingChunkIndex >= session->pendingChunks.size()) {
                if (onCaller && session->exitReport) {
                    // The end is reported from the executor's own turn, not from inside the caller's.
                    lock.unlock();
                    shared.executor->post([weakSession] { drainReceivedData(weakSession); });
                    return;
                }
                session->pendingChunks.clear();
                session->pendingChunkIndex = 0;
                session->pendingChunkOffset = 0;
                session->pendingBytes = 0;
                session->pendingScheduled = false;
                auto exitReport = std::exchange(session->exitReport, std::nullopt);
                lock.unlock();
                if (exitReport && !session->abandoned) {
                    // The I/O thread has finished with the terminal; the descriptor goes with the report.
                    session->closeMaster();
                    LocalProcess* owner = nullptr;
                    {
                        std::lock_guard sharedLock(shared.mutex);
                        owner = shared.owner;
                    }
                    auto delegate = shared.lockDelegate();
                    if (owner && delegate)
                        delegate->processTerminated(*owner, *exitReport);
                }
                return;
            }
            std::vector<std::uint8_t>& next = session->pendingChunks[session->pendingChunkIndex];
            const bool background =
                shared.timeSliceNs.load(std::memory_order_relaxed) == LocalProcess::backgroundTimeSliceNs;
            const std::size_t offset = session->pendingChunkOffset;
            const std::size_t piece = background ? backgroundPieceLength(next.data() + offset, next.size() - offset)
                                                 : next.size() - offset;
            if (offset + piece < next.size()) {
                // Pieces queued while the terminal was in front are handed out in the background's size; the
                // rest of the chunk stays where it is.
                chunk.assign(next.begin() + std::ptrdiff_t(offset), next.begin() + std::ptrdiff_t(offset + piece));
                session->pendingChunkOffset = offset + piece;
            } else {
                std::size_t taken = session->pendingChunkIndex++;
                session->pendingChunkOffset = 0;
                if (offset == 0)
                    chunk = std::move(next);
                else
                    chunk.assign(next.begin() + std::ptrdiff_t(offset), next.end());
                if (taken + 1 >= pendingChunkFlushThreshold) {
                    session->pendingChunks.erase(session->pendingChunks.begin(),
                                                 session->pendingChunks.begin() +
                                                     std::ptrdiff_t(session->pendingChunkIndex));
                    session->pendingChunkIndex = 0;
                }
            }
            session->pendingBytes -= chunk.size();
            if (session->readSuspendedForBackpressure && session->pendingBytes <= pendingLowWaterBytes) {
                session->readSuspendedForBackpressure = false;
                resume = true;
            }
        }
        if (resume)
            session->wake();

        if (!session->abandoned) {
            const ParserProfile::Scope profile("Process.Deliver", "ProcessProfile", chunk.size());
            if (auto delegate = shared.lockDelegate())
                delegate->dataReceived(chunk);
        }

        const std::uint64_t slice = shared.timeSliceNs.load(std::memory_order_relaxed);
        const std::uint64_t elapsed = shared.executor->now() - start;
        const bool typing = slice == LocalProcess::backgroundTimeSliceNs && elapsed >= backgroundTypingTimeSliceNs &&
                            shared.executor->userInputWithin(typingWindowNs);
        if (elapsed >= slice || typing) {
            if (typing)
                shared.executor->postAfter(backgroundPauseWhileTyping, [weakSession] { drainReceivedData(weakSession); });
            else
                shared.executor->post([weakSession] { drainReceivedData(weakSession); });
            return;
        }
    }
}

bool LocalProcess::Session::readOnCaller(std::chrono::microseconds limit)
{
    const int fd = master.load();
    if (fd < 0 || abandoned)
        return false;
    int queued = -1;
    {
        std::lock_guard lock(pendingLock);
        // The I/O thread does not read until the queue is delivered: it is delivered now.
        if (readSuspendedForBackpressure)
            return pendingChunkIndex < pendingChunks.size();
        // The I/O thread may have queued the answer before this caller began to wait: nothing would wake
        // the wait below for it.
        if (queuedReads != queuedReadsAtSend && pendingChunkIndex < pendingChunks.size()) {
            queuedReadsAtSend = queuedReads;
            return true;
        }
        if (queuedFd < 0)
            queuedFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (queuedFd < 0)
            return false;
        callerWaiting = true;
        queued = queuedFd;
    }
    // Output comes either from the terminal, or from the queue if the I/O thread read it first.
    pollfd ready[2] {{fd, POLLIN, 0}, {queued, POLLIN, 0}};
    const timespec wait {time_t(limit.count() / 1'000'000), long(limit.count() % 1'000'000) * 1000};
    int polled = 0;
    while ((polled = ::ppoll(ready, 2, &wait, nullptr)) < 0 && errno == EINTR) {
    }
    {
        std::lock_guard lock(pendingLock);
        callerWaiting = false;
        std::uint64_t count = 0;
        [[maybe_unused]] auto n = ::read(queued, &count, sizeof count);
    }
    if (polled > 0 && (ready[0].revents & POLLIN)) {
        // When the I/O thread is reading it, its read is queued once the lock is free.
        std::lock_guard readGuard(readLock);
        std::uint8_t buffer[deliveryPieceBytes];
        ssize_t n = 0;
        while ((n = ::read(fd, buffer, sizeof buffer)) < 0 && errno == EINTR) {
        }
        // Nothing (the I/O thread took it), the end of the stream or an error: the I/O thread sees to the
        // last two.
        if (n > 0) {
            const ParserProfile::Scope profile("Process.Read", "ProcessProfile", std::size_t(n));
            handleChunk(std::vector<std::uint8_t>(buffer, buffer + n));
        }
    }
    std::lock_guard lock(pendingLock);
    return pendingChunkIndex < pendingChunks.size();
}

bool LocalProcess::deliverOutputWithin(std::chrono::microseconds limit)
{
    if (!session || !session->running || session->abandoned)
        return false;
    if (!session->readOnCaller(limit))
        return false;
    Session::drainReceivedData(session, true);
    return true;
}

void LocalProcess::setBackground(bool background)
{
    shared->timeSliceNs = background ? backgroundTimeSliceNs : pendingTimeSliceNs;
}

bool LocalProcess::background() const
{
    return shared->timeSliceNs == backgroundTimeSliceNs;
}

void LocalProcess::noteUserInput()
{
    if (shared->executor)
        shared->executor->noteUserInput();
}

LocalProcess::LocalProcess(std::weak_ptr<LocalProcessDelegate> delegate, std::shared_ptr<Executor> executor)
    : shared(std::make_shared<Shared>())
{
    shared->executor = std::move(executor);
    shared->owner = this;
    shared->delegate = std::move(delegate);
}

LocalProcess::~LocalProcess()
{
    {
        std::lock_guard lock(shared->mutex);
        shared->owner = nullptr;
    }
    retireSession(false);
}

void LocalProcess::retireSession(bool terminateChild)
{
    if (!session)
        return;
    if (session->finished) {
        if (ioThread.joinable())
            ioThread.join();
        // The exit report may still be queued; the descriptor is not needed for it.
        session->closeMaster();
        session->abandoned = true;
    } else {
        session->abandon(terminateChild);
        // The thread reaps the child and ends by itself; it holds its own reference to the session. A
        // child that ignores the hangup would keep the thread waiting for ever: it gets a grace period.
        std::weak_ptr<Session> weak = session;
        shared->executor->postAfter(terminationGracePeriod, [weak] {
            if (auto abandoned = weak.lock())
                abandoned->kill();
        });
        if (ioThread.joinable())
            ioThread.detach();
    }
    std::lock_guard lock(sessionMutex);
    session.reset();
}

bool LocalProcess::startProcess(const std::string& executable, const std::vector<std::string>& args,
                                const std::optional<std::vector<std::string>>& environment,
                                const std::optional<std::string>& execName,
                                const std::optional<std::string>& currentDirectory)
{
    if (running())
        return false;

    winsize size {};
    if (auto d = shared->lockDelegate())
        size = d->getWindowSize();

    std::vector<std::string> argv;
    argv.reserve(args.size() + 1);
    argv.push_back(execName.value_or(executable));
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = environment ? *environment : getEnvironmentVariables("xterm-256color", true);

    // A run whose exit is still queued, or a terminated one still being reaped, gives way.
    retireSession(false);

    auto reportFailure = [this](int error) {
        std::weak_ptr<Shared> weak = shared;
        shared->executor->post([weak, error] {
            auto s = weak.lock();
            if (!s)
                return;
            LocalProcess* owner = nullptr;
            {
                std::lock_guard lock(s->mutex);
                owner = s->owner;
            }
            auto delegate = s->lockDelegate();
            if (owner && delegate)
                delegate->processStartFailed(*owner, error);
        });
        return false;
    };

    auto spawned = PseudoTerminalHelpers::forkAndExec(executable, argv, env, currentDirectory, size);
    if (!spawned.child)
        return reportFailure(spawned.error);
    const PtyChild child = *spawned.child;

    int pidfd = openPidfd(child.pid);
    int pidfdError = errno;
    // With SIGCHLD ignored the kernel may reap a child that ends at once before its pidfd exists. The start
    // still succeeded; the run reports an exit without a status.
    bool alreadyGone = pidfd < 0 && pidfdError == ESRCH;
    int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    int wakeError = errno;
    int flags = ::fcntl(child.masterFd, F_GETFL);
    bool nonBlocking = flags >= 0 && ::fcntl(child.masterFd, F_SETFL, flags | O_NONBLOCK) == 0;
    int flagsError = errno;
    if ((pidfd < 0 && !alreadyGone) || wakeFd < 0 || !nonBlocking) {
        int error = pidfd < 0 ? pidfdError : wakeFd < 0 ? wakeError : flagsError;
        ::kill(child.pid, SIGKILL);
        reap(child.pid);
        int master = child.masterFd;
        closeIfOpen(master);
        closeIfOpen(pidfd);
        closeIfOpen(wakeFd);
        return reportFailure(error);
    }

    shellPid_ = child.pid;
    {
        std::lock_guard lock(sessionMutex);
        session = std::make_shared<Session>(shared, child.pid, child.masterFd, pidfd, wakeFd);
    }
    ioThread = std::thread([s = session] { s->run(); });
    return true;
}

void LocalProcess::send(std::span<const std::uint8_t> data)
{
    std::shared_ptr<Session> current;
    {
        std::lock_guard lock(sessionMutex);
        current = session;
    }
    if (!current || !current->running || current->abandoned)
        return;
    current->enqueueSend(data);
}

void LocalProcess::terminate()
{
    retireSession(true);
}

void LocalProcess::setHostLogging(const std::optional<std::string>& directory)
{
    std::lock_guard lock(shared->mutex);
    shared->loggingDir = directory;
}

std::optional<std::string> LocalProcess::loggingDir() const
{
    std::lock_guard lock(shared->mutex);
    return shared->loggingDir;
}

bool LocalProcess::running() const
{
    return session && session->running && !session->abandoned;
}

int LocalProcess::childfd() const
{
    return session ? session->childfd.load() : -1;
}

bool LocalProcess::debugIO() const
{
    return shared->debugIO;
}

void LocalProcess::setDebugIO(bool on)
{
    shared->debugIO = on;
}

std::weak_ptr<LocalProcessDelegate> LocalProcess::delegate() const
{
    std::lock_guard lock(shared->mutex);
    return shared->delegate;
}

void LocalProcess::setDelegate(std::weak_ptr<LocalProcessDelegate> delegate)
{
    std::lock_guard lock(shared->mutex);
    shared->delegate = std::move(delegate);
}

int LocalProcess::sendCount() const
{
    return shared->sendCount;
}

std::uint64_t LocalProcess::total() const
{
    return shared->total;
}

std::uint64_t LocalProcess::totalRead() const
{
    return shared->totalRead;
}

LocalProcess::PendingState LocalProcess::pendingState() const
{
    if (!session)
        return {};
    std::lock_guard lock(session->pendingLock);
    return {session->pendingBytes, session->readSuspendedForBackpressure};
}

}  // namespace Ondrel
