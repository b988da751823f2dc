#include "Kelvary/Platform/Processes/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
// glibc 2.36 declares these without C linkage.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace Kelvary {

namespace {

std::vector<char*> cStrings(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

struct PipePair {
    UniqueDescriptor readEnd;
    UniqueDescriptor writeEnd;
};

int makePipe(PipePair& pair)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    pair.readEnd.reset(fds[0]);
    pair.writeEnd.reset(fds[1]);
    return 0;
}

// One end of a standard stream in the child: the descriptor to put there, or the null device.
struct ChildEnd {
    ChildProcess::Stream stream = ChildProcess::Stream::nullDevice;
    int fd = -1;
};

// posix_spawn's file actions and attributes, released on every path: the same set-up for every child.
class SpawnSetup {
public:
    SpawnSetup()
    {
        actionsReady_ = ::posix_spawn_file_actions_init(&actions) == 0;
        attributesReady_ = ::posix_spawnattr_init(&attributes) == 0;
    }
    ~SpawnSetup()
    {
        if (actionsReady_) ::posix_spawn_file_actions_destroy(&actions);
        if (attributesReady_) ::posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // 0 or the errno of the first step that failed.
    int prepare(ChildEnd input, ChildEnd output, ChildEnd error, bool newSession)
    {
        if (!actionsReady_ || !attributesReady_) return ENOMEM;
        if (int rc = place(input, 0, O_RDONLY)) return rc;
        if (int rc = place(output, 1, O_WRONLY)) return rc;
        if (int rc = place(error, 2, O_WRONLY)) return rc;
        // glibc closes the rest with close_range.
        if (int rc = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3)) return rc;
        sigset_t all;
        sigset_t none;
        ::sigfillset(&all);
        ::sigemptyset(&none);
        if (int rc = ::posix_spawnattr_setsigdefault(&attributes, &all)) return rc;
        if (int rc = ::posix_spawnattr_setsigmask(&attributes, &none)) return rc;
        short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
        if (newSession) {
            // A session of its own: the child can never open the terminal this application was started from.
            flags |= POSIX_SPAWN_SETSID;
        } else {
            if (int rc = ::posix_spawnattr_setpgroup(&attributes, 0)) return rc;
            flags |= POSIX_SPAWN_SETPGROUP;
        }
        return ::posix_spawnattr_setflags(&attributes, flags);
    }

    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};

private:
    int place(ChildEnd end, int target, int nullMode)
    {
        if (end.stream == ChildProcess::Stream::pipe) return ::posix_spawn_file_actions_adddup2(&actions, end.fd, target);
        return ::posix_spawn_file_actions_addopen(&actions, target, "/dev/null", nullMode, 0);
    }

    bool actionsReady_ = false;
    bool attributesReady_ = false;
};

// A pipe for a stream that is one; nothing for the null device.
int makePipeFor(ChildProcess::Stream stream, PipePair& pair)
{
    return stream == ChildProcess::Stream::pipe ? makePipe(pair) : 0;
}

// 0 or errno; a stream on the null device has no end of ours to change.
int addNonBlocking(const UniqueDescriptor& descriptor)
{
    if (!descriptor.valid()) return 0;
    const int flags = ::fcntl(descriptor.get(), F_GETFL);
    if (flags < 0 || ::fcntl(descriptor.get(), F_SETFL, flags | O_NONBLOCK) != 0) return errno;
    return 0;
}

// Our ends only: the child's ends are other open files of the same pipes, and stay blocking.
int makeOurEndsNonBlocking(const PipePair& input, const PipePair& output, const PipePair& error)
{
    if (int rc = addNonBlocking(input.writeEnd)) return rc;
    if (int rc = addNonBlocking(output.readEnd)) return rc;
    return addNonBlocking(error.readEnd);
}

} // namespace

UniqueDescriptor& UniqueDescriptor::operator=(UniqueDescriptor&& other) noexcept
{
    if (this != &other) reset(other.release());
    return *this;
}

int UniqueDescriptor::release()
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void UniqueDescriptor::reset(int fd)
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

Result<ChildProcess::Started, int> ChildProcess::start(const Launch& launch)
{
    PipePair input;
    PipePair output;
    PipePair error;
    if (int rc = makePipeFor(launch.input, input)) return fail(rc);
    if (int rc = makePipeFor(launch.output, output)) return fail(rc);
    if (int rc = makePipeFor(launch.error, error)) return fail(rc);
    if (launch.nonBlocking)
        if (int rc = makeOurEndsNonBlocking(input, output, error)) return fail(rc);

    SpawnSetup setup;
    if (int rc = setup.prepare({launch.input, input.readEnd.get()}, {launch.output, output.writeEnd.get()},
                               {launch.error, error.writeEnd.get()}, launch.newSession))
        return fail(rc);

    std::vector<std::string> argumentTexts = {launch.programName.empty() ? launch.executable : launch.programName};
    argumentTexts.insert(argumentTexts.end(), launch.arguments.begin(), launch.arguments.end());
    std::vector<std::string> environmentTexts;
    for (const auto& [name, value] : launch.environment) environmentTexts.push_back(name + "=" + value);
    auto argv = cStrings(argumentTexts);
    auto envp = cStrings(environmentTexts);

    pid_t pid = -1;
    // glibc reports a failed exec here, and reaps that child itself.
    if (int rc = ::posix_spawn(&pid, launch.executable.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data()))
        return fail(rc);

    // Nobody else reaps our children, so the identifier still names this child until we do.
    const int pidfd = ::pidfd_open(pid, 0);
    if (pidfd < 0) {
        const int rc = errno;
        (void)::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return fail(rc);
    }

    // The child's ends close here, so that our read ends see the end of file once the child is gone.
    Started started{ChildProcess(pid, pidfd), Pipes{}};
    started.pipes.input = std::move(input.writeEnd);
    started.pipes.output = std::move(output.readEnd);
    started.pipes.error = std::move(error.readEnd);
    return started;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), pidfd_(std::move(other.pidfd_)), reaped_(other.reaped_), status_(other.status_)
{
    other.pid_ = -1;
    other.reaped_ = true;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept
{
    if (this == &other) return *this;
    killAndReap();
    pid_ = other.pid_;
    pidfd_ = std::move(other.pidfd_);
    reaped_ = other.reaped_;
    status_ = other.status_;
    other.pid_ = -1;
    other.reaped_ = true;
    return *this;
}

ChildProcess::~ChildProcess()
{
    killAndReap();
}

bool ChildProcess::isRunning() const
{
    if (reaped_ || !pidfd_.valid()) return false;
    pollfd ended{pidfd_.get(), POLLIN, 0};
    return ::poll(&ended, 1, 0) == 0;
}

bool ChildProcess::signal(int signal) const
{
    if (reaped_ || !pidfd_.valid()) return false;
    return ::pidfd_send_signal(pidfd_.get(), signal, nullptr, 0) == 0;
}

bool ChildProcess::signalGroup(int signal) const
{
    if (reaped_ || pid_ <= 0) return false;
    return ::kill(-pid_, signal) == 0;
}

std::optional<int> ChildProcess::tryReap()
{
    if (reaped_) return status_;
    int status = 0;
    pid_t done;
    while ((done = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (done == 0) return std::nullopt;
    reaped_ = true;
    if (done == pid_) status_ = status;
    return status_.value_or(-1);
}

int ChildProcess::reap()
{
    if (reaped_) return status_.value_or(-1);
    int status = 0;
    pid_t done;
    while ((done = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    if (done == pid_) status_ = status;
    return status_.value_or(-1);
}

ReadReady readReady(int descriptor, const std::function<bool(std::string_view)>& take)
{
    std::array<char, 4096> buffer;
    while (true) {
        const ssize_t count = ::read(descriptor, buffer.data(), buffer.size());
        if (count > 0) {
            if (!take(std::string_view(buffer.data(), static_cast<std::size_t>(count)))) return ReadReady::stopped;
            continue;
        }
        if (count == 0) return ReadReady::ended;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return ReadReady::drained;
        return ReadReady::failed;
    }
}

void ChildProcess::killAndReap()
{
    if (reaped_ || pid_ <= 0) return;
    if (isRunning()) (void)signal(SIGKILL);
    (void)reap();
}

} // namespace Kelvary
