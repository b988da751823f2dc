/*
 * Runs one thread per monitor that waits in poll on two descriptors: an eventfd that other threads
 * write to after queuing a task, and the inotify descriptor. A batch of events raises an epoch and
 * schedules scan, scan makes a first copy and schedules recheck, and recheck makes the second copy
 * and reports, retries or discards. Each of these steps carries the epoch it was made for and
 * gives up once that has moved on, so a new change need not cancel pending steps. Public calls hop
 * onto the thread through sync, so the watch state needs no lock.
 */
#include "Kelvary/Services/SFTP/Editing/SFTPEditFileMonitor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <pthread.h>

#include "Kelvary/Platform/Crypto/Crypto.h"
#include "Kelvary/Platform/Files/FileDescriptor.h"
#include "Kelvary/Platform/Formats/UUID.h"

namespace Kelvary {

namespace {

constexpr std::uint32_t folderEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
// Opens and reads are left out, so the monitor's own copying raises no event here; a mode change
// does, through IN_ATTRIB.
constexpr std::uint32_t fileEvents = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW;

// Works on the text alone, without looking at the disk: "/a/./b//" becomes "/a/b/" and then
// "/a/b", while "/" keeps its single slash. Paths are compared as strings below, so both sides
// must have passed through here.
std::string standardized(const std::string& path)
{
    std::string normal = std::filesystem::path(path).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

// Normalises first because the parent of "/a/b/" would otherwise come out as "/a/b" instead of
// "/a".
std::string parentOf(const std::string& path)
{
    return std::filesystem::path(standardized(path)).parent_path().string();
}

std::string lastComponent(const std::string& path)
{
    return std::filesystem::path(standardized(path)).filename().string();
}

// The folder reached without any symbolic link on the way.
bool resolvesToItself(const std::string& path)
{
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) == nullptr) return false;
    return standardized(buffer) == standardized(path);
}

bool sameTime(const timespec& lhs, const timespec& rhs)
{
    return lhs.tv_sec == rhs.tv_sec && lhs.tv_nsec == rhs.tv_nsec;
}

void removeFolder(const std::string& folder)
{
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

} // namespace

// The thread's closure holds one shared reference and the monitor another, so tasks may capture a
// bare this: the State outlives the loop that runs them.
struct SFTPEditFileMonitor::State : std::enable_shared_from_this<SFTPEditFileMonitor::State> {
    using Clock = std::chrono::steady_clock;

    // Shared between threads.
    SFTPTransferCancellation cancellation;
    // Guards tasks and exiting, and is never held while a task runs.
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
    bool exiting = false;
    FileDescriptor wake;
    std::thread thread;
    std::shared_ptr<SFTPEditMonitorTimer> timer;

    // The monitor's thread only.
    FileDescriptor inotify;
    int folderWatch = -1;
    int fileWatch = -1;
    std::int64_t epoch = 0;
    bool stopped = false;
    std::string lastDigest;
    bool initialScan = true;
    std::string file;
    std::string snapshotRoot;
    Report changed;
    std::multimap<Clock::time_point, std::function<void()>> deadlines;
    // First copies waiting for their recheck. They live here and not in the scheduled closure so
    // that stopping can still remove them.
    std::map<std::uint64_t, SFTPEditSnapshot> firstCaptures;
    std::uint64_t captureSerial = 0;

    bool onThread() const { return std::this_thread::get_id() == thread.get_id(); }

    // After exiting is set the task is dropped, since the loop won't take another batch.
    void post(std::function<void()> task)
    {
        {
            std::lock_guard lock(mutex);
            if (exiting) return;
            tasks.push_back(std::move(task));
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t written = ::write(wake.get(), &one, sizeof one);
    }

    template <typename Work>
    void sync(Work work)
    {
        // Waiting for its own queue would block the thread forever, so a call made on it runs at
        // once.
        if (onThread()) {
            work();
            return;
        }
        std::promise<void> done;
        auto finished = done.get_future();
        bool posted = false;
        {
            std::lock_guard lock(mutex);
            if (!exiting) {
                tasks.push_back([&] {
                    work();
                    done.set_value();
                });
                posted = true;
            }
        }
        if (!posted) return;
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t written = ::write(wake.get(), &one, sizeof one);
        finished.wait();
    }

    void after(std::chrono::milliseconds delay, std::function<void()> task)
    {
        if (timer) {
            // A weak reference, so a timer that still holds the closure doesn't keep a finished
            // monitor's State alive.
            std::weak_ptr<State> weak = weak_from_this();
            timer->schedule(delay, [weak, task = std::move(task)]() mutable {
                if (auto state = weak.lock()) state->post(std::move(task));
            });
        } else {
            deadlines.emplace(Clock::now() + delay, std::move(task));
        }
    }

    void run()
    {
        pthread_setname_np(pthread_self(), "SFTP.edit-mon");
        for (;;) {
            std::deque<std::function<void()>> ready;
            {
                std::lock_guard lock(mutex);
                if (exiting) break;
                ready.swap(tasks);
            }
            for (auto& task : ready) task();
            runDue();

            int timeout = -1;
            if (!deadlines.empty()) {
                // Rounded up: with 0.4 ms left, rounding down would give 0 and poll would return
                // at once, over and over, until the deadline passed.
                const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadlines.begin()->first - Clock::now());
                timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, wait.count()));
            }
            pollfd fds[2] = {{wake.get(), POLLIN, 0}, {inotify.isOpen() ? inotify.get() : -1, POLLIN, 0}};
            const int count = ::poll(fds, 2, timeout);
            if (count < 0 && errno != EINTR) break;
            if (count > 0 && (fds[0].revents & POLLIN)) {
                std::uint64_t value = 0;
                [[maybe_unused]] ssize_t drained = ::read(wake.get(), &value, sizeof value);
            }
            if (count > 0 && (fds[1].revents & POLLIN)) readEvents();
        }
        // The re-checks that will never run still own their first copies.
        dropFirstCaptures();
    }

    void runDue()
    {
        while (!deadlines.empty() && deadlines.begin()->first <= Clock::now()) {
            // Moved out and erased before it runs, because the task may add deadlines or, through
            // a stop, clear the whole map.
            auto task = std::move(deadlines.begin()->second);
            deadlines.erase(deadlines.begin());
            task();
        }
    }

    void readEvents()
    {
        if (!inotify.isOpen()) return;
        alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
        bool any = false;
        for (;;) {
            const ssize_t count = ::read(inotify.get(), buffer, sizeof buffer);
            if (count <= 0) break;
            for (ssize_t offset = 0; offset < count;) {
                const auto* item = reinterpret_cast<const inotify_event*>(buffer + offset);
                // A watch going away (ours, on re-binding) is no change of the file.
                if (!(item->mask & IN_IGNORED)) any = true;
                offset += static_cast<ssize_t>(sizeof(inotify_event) + item->len);
            }
        }
        // One call for the whole batch, whatever names the events carry. Once the first report is
        // made, a change to a neighbouring file costs a scan that the digest comparison in recheck
        // filters out.
        if (any) event();
    }

    void bindFile()
    {
        struct stat status {};
        int watch = -1;
        // A symbolic link or a missing file gets no watch; the folder watch then announces the
        // name when it appears again.
        if (::lstat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
            watch = ::inotify_add_watch(inotify.get(), file.c_str(), fileEvents);
        }
        // The same inode keeps its watch descriptor: removing the "old" one would remove the new one.
        if (fileWatch >= 0 && fileWatch != watch) ::inotify_rm_watch(inotify.get(), fileWatch);
        fileWatch = watch;
    }

    void event()
    {
        if (stopped) return;
        // Raising the epoch voids whatever scan or recheck is pending, so the wait starts over:
        // with events at 0 and 300 ms, the scan runs at about 700 ms.
        ++epoch;
        bindFile();
        const std::int64_t version = epoch;
        after(settleDelay, [this, version] { scan(version, 0); });
    }

    void scan(std::int64_t version, int attempt)
    {
        if (stopped || epoch != version) return;
        auto first = capture(file, snapshotRoot, &cancellation);
        if (!first) {
            retry(version, attempt);
            return;
        }
        const std::uint64_t key = ++captureSerial;
        firstCaptures.emplace(key, std::move(first.value()));
        after(recheckDelay, [this, key, version, attempt] { recheck(key, version, attempt); });
    }

    void recheck(std::uint64_t key, std::int64_t version, int attempt)
    {
        auto found = firstCaptures.find(key);
        if (found == firstCaptures.end()) return;
        const SFTPEditSnapshot first = std::move(found->second);
        // From here the first copy is no longer in the map, so each way out has to remove it
        // itself.
        firstCaptures.erase(found);
        if (stopped || epoch != version) {
            first.remove();
            return;
        }
        auto second = capture(file, snapshotRoot, &cancellation);
        if (!second) {
            retry(version, attempt);
            first.remove();
            return;
        }
        if (second->digest != first.digest) {
            second->remove();
            retry(version, attempt);
            first.remove();
            return;
        }
        if (second->digest != lastDigest || initialScan) {
            initialScan = false;
            lastDigest = second->digest;
            // The receiver takes over the second copy, while the first one, with the same bytes,
            // is removed below.
            changed(std::move(second.value()));
        } else {
            second->remove();
        }
        first.remove();
    }

    // Attempts count from 0, so attempt 5 still scans but its failure is reported: if each copy
    // fails at once, scans run at about 400, 900, 1400, 1900, 2400 and 2900 ms after the change.
    void retry(std::int64_t version, int attempt)
    {
        if (stopped || epoch != version) return;
        if (attempt < lastAttempt) {
            after(retryDelay, [this, version, attempt] { scan(version, attempt + 1); });
        } else {
            changed(fail(SFTPEditError::unstableFile));
        }
    }

    // Closing the descriptor and clearing the deadlines ends the pending work; the flag and the
    // raised epoch stop steps that an external timer posts later. A second call finds nothing left
    // to do, which lets the destructor call stop again.
    void stopOnThread()
    {
        stopped = true;
        ++epoch;
        if (inotify.isOpen()) {
            if (fileWatch >= 0) ::inotify_rm_watch(inotify.get(), fileWatch);
            if (folderWatch >= 0) ::inotify_rm_watch(inotify.get(), folderWatch);
        }
        fileWatch = -1;
        folderWatch = -1;
        inotify.reset();
        deadlines.clear();
        dropFirstCaptures();
    }

    void dropFirstCaptures()
    {
        for (auto& [key, snapshot] : firstCaptures) snapshot.remove();
        firstCaptures.clear();
    }
};

Result<std::unique_ptr<SFTPEditFileMonitor>, SFTPEditError>
SFTPEditFileMonitor::start(std::string file, std::string snapshotRoot, std::string baseline, Report changed,
                           std::shared_ptr<SFTPEditMonitorTimer> timer)
{
    auto state = std::make_shared<State>();
    state->file = standardized(file);
    // Must not be the watched folder itself: each new snapshot folder would raise IN_CREATE there
    // and restart the wait.
    state->snapshotRoot = standardized(snapshotRoot);
    state->lastDigest = std::move(baseline);
    state->changed = std::move(changed);
    state->timer = std::move(timer);
    state->wake = FileDescriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    state->inotify = FileDescriptor(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (!state->wake.isOpen() || !state->inotify.isOpen()) return fail(SFTPEditError::unstableFile);
    state->folderWatch = ::inotify_add_watch(state->inotify.get(), parentOf(state->file).c_str(), folderEvents);
    if (state->folderWatch < 0) return fail(SFTPEditError::unstableFile);

    state->thread = std::thread([state] { state->run(); });
    std::unique_ptr<SFTPEditFileMonitor> monitor(new SFTPEditFileMonitor(state));
    // The start counts as a change, so there is always an initial scan.
    state->sync([&] {
        state->bindFile();
        state->event();
    });
    return monitor;
}

SFTPEditFileMonitor::SFTPEditFileMonitor(std::shared_ptr<State> state) : state_(std::move(state)) {}

SFTPEditFileMonitor::~SFTPEditFileMonitor()
{
    // Must come before exiting is set, because sync queues nothing once that flag is up.
    stop();
    {
        std::lock_guard lock(state_->mutex);
        state_->exiting = true;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(state_->wake.get(), &one, sizeof one);
    if (state_->onThread())
        state_->thread.detach();
    else if (state_->thread.joinable())
        state_->thread.join();
}

void SFTPEditFileMonitor::stop()
{
    // Before the hop, so that a copy running on the thread ends at its next chunk instead of being waited for.
    state_->cancellation.cancel();
    state_->sync([state = state_.get()] { state->stopOnThread(); });
}

// Events are read first so that the epoch is up to date when due steps run and outdated ones give
// up. A change read here isn't reported within the call, since its scan still has to settle.
void SFTPEditFileMonitor::processPendingEvents()
{
    state_->sync([state = state_.get()] {
        state->readEvents();
        state->runDue();
    });
}

// Expects an absolute path. Folders made on the way get the private mode, but an existing parent
// keeps its own; the last folder is set explicitly because the umask may have narrowed mkdir's
// mode and an existing folder may be wider.
Result<void, SFTPEditFailure> SFTPEditFileMonitor::privateDirectory(const std::string& path)
{
    const std::string target = standardized(path);
    std::string prefix;
    for (const auto& component : std::filesystem::path(target)) {
        const std::string part = component.string();
        if (part == "/") {
            prefix = "/";
            continue;
        }
        prefix = prefix.empty() || prefix == "/" ? prefix + part : prefix + "/" + part;
        if (::mkdir(prefix.c_str(), PrivateFile::folderMode) != 0 && errno != EEXIST) {
            return fail(SFTPEditFailure(FileError::fromErrno("建立資料夾", prefix, errno)));
        }
    }
    if (!resolvesToItself(target)) return fail(SFTPEditFailure(SFTPEditError::unstableFile));
    // Through a descriptor of the folder itself: the mode must not land on whatever a swapped-in link names.
    FileDescriptor folder(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.isOpen()) return fail(SFTPEditFailure(FileError::fromErrno("設定權限", target, errno)));
    if (::fchmod(folder.get(), PrivateFile::folderMode) != 0) {
        return fail(SFTPEditFailure(FileError::fromErrno("設定權限", target, errno)));
    }
    return {};
}

Result<SFTPEditSnapshot, SFTPEditFailure> SFTPEditFileMonitor::capture(const std::string& fileArgument,
                                                                      const std::string& root,
                                                                      SFTPTransferCancellation* cancellation)
{
    const std::string file = standardized(fileArgument);
    const auto cancelled = [&] { return cancellation != nullptr && cancellation->isCancelled(); };
    if (cancelled()) return fail(SFTPEditFailure(SFTPConnectionError::cancelled()));

    // O_NONBLOCK keeps a FIFO from blocking the open, and O_NOFOLLOW refuses a link in the last
    // component; links further up are caught by the parent check.
    FileDescriptor source(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (!source.isOpen()) return fail(SFTPEditFailure(SFTPEditError::unstableFile));
    struct stat status {};
    if (::fstat(source.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return fail(SFTPEditFailure(SFTPEditError::unstableFile));
    }
    if (!resolvesToItself(parentOf(file))) return fail(SFTPEditFailure(SFTPEditError::unstableFile));
    // Changed only when needed: with the file watched, each fchmod would raise IN_ATTRIB and
    // restart the scan.
    if ((status.st_mode & 0777) != 0600 && ::fchmod(source.get(), 0600) != 0) {
        return fail(SFTPEditFailure(SFTPEditError::unstableFile));
    }
    // Taken after the fchmod, which moves the ctime compared at the end.
    struct stat reference {};
    if (::fstat(source.get(), &reference) != 0) return fail(SFTPEditFailure(SFTPEditError::unstableFile));
    const int flags = ::fcntl(source.get(), F_GETFL);
    if (flags >= 0) ::fcntl(source.get(), F_SETFL, flags & ~O_NONBLOCK);

    if (auto made = privateDirectory(root); !made) return fail(made.error());
    const std::string folder = standardized(root) + "/" + UUID::random().uuidString();
    if (auto made = privateDirectory(folder); !made) return fail(made.error());
    const std::string destination = folder + "/" + lastComponent(file);

    // Removes this copy's folder but leaves the root. The errno in the argument is read before the
    // call, so the removal can't overwrite it.
    const auto failed = [&](SFTPEditFailure failure) -> Result<SFTPEditSnapshot, SFTPEditFailure> {
        removeFolder(folder);
        return fail(std::move(failure));
    };
    FileDescriptor copy(
        ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, PrivateFile::fileMode));
    if (!copy.isOpen()) return failed(FileError::fromErrno("寫入", destination, errno));

    Crypto::SHA256Stream hash;
    std::uint64_t copied = 0;
    std::vector<std::uint8_t> buffer(chunkSize);
    for (;;) {
        const ssize_t count = ::read(source.get(), buffer.data(), buffer.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            return failed(FileError::fromErrno("讀取", file, errno));
        }
        if (count == 0) break;
        if (cancelled()) return failed(SFTPConnectionError::cancelled());
        const ByteView chunk(buffer.data(), static_cast<std::size_t>(count));
        // The hash and the copy take the same buffer, so the digest describes the bytes written
        // even if the file changes meanwhile.
        hash.update(chunk);
        copied += chunk.size();
        for (std::size_t offset = 0; offset < chunk.size();) {
            const ssize_t written = ::write(copy.get(), chunk.data() + offset, chunk.size() - offset);
            if (written < 0) {
                if (errno == EINTR) continue;
                return failed(FileError::fromErrno("寫入", destination, errno));
            }
            offset += static_cast<std::size_t>(written);
        }
    }

    struct stat second {};
    struct stat atPath {};
    // The path must still name the opened inode, which fails when an editor renames a new file
    // over it. Size and times must be as before and the byte count must equal the size: a
    // 150000-byte file that grows during the copy is refused. The ctime also catches a write whose
    // mtime was set back. An empty file passes with a count of 0.
    const bool consistent = ::fstat(source.get(), &second) == 0 && ::lstat(file.c_str(), &atPath) == 0 &&
                            atPath.st_dev == reference.st_dev && atPath.st_ino == reference.st_ino &&
                            reference.st_size >= 0 && reference.st_size == second.st_size &&
                            static_cast<std::uint64_t>(reference.st_size) == copied &&
                            sameTime(reference.st_mtim, second.st_mtim) && sameTime(reference.st_ctim, second.st_ctim);
    if (!consistent) return failed(SFTPEditError::unstableFile);
    if (::fsync(copy.get()) != 0) return failed(FileError::fromErrno("寫入", destination, errno));
    return SFTPEditSnapshot{destination, hash.finishHex(), copied};
}

} // namespace Kelvary
