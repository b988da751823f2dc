/*
 * Joins two pseudo-terminals through a socat child and works the far end of the cable. The
 * constructor makes a private folder, spawns socat and polls until both links are usable, and then
 * opens the far end. Writing and waiting share that one non-blocking descriptor and sleep in
 * poll() slices of 50 ms. The destructor closes the descriptor, ends and reaps socat, and then
 * deletes the folder.
 */
#include "peers/SocatPtyPair.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <thread>

extern char** environ;

namespace TestPeers {

namespace {

bool exists(const std::string& path)
{
    // stat() follows the link, so a link whose pseudo-terminal is missing counts as not there yet.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// Waits for the child to end, and makes it end once the grace period is over.
void stopAndReap(pid_t pid)
{
    ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        const pid_t done = ::waitpid(pid, nullptr, WNOHANG);
        // An error other than EINTR, such as ECHILD, means there is no child left to wait for;
        // going on would send SIGKILL to a pid that may belong to another process.
        if (done == pid || (done < 0 && errno != EINTR)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

SocatPtyPair::SocatPtyPair(std::chrono::milliseconds limit)
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/corvane-serial-XXXXXX";
    // mkdtemp() replaces the X's in place, so `pattern` holds the real name afterwards. folder_ is
    // set only after that, so the destructor never deletes a path that was not created.
    if (!::mkdtemp(pattern.data())) return;
    folder_ = pattern;
    device_ = folder_ + "/device";
    peer_ = folder_ + "/peer";

    const std::string deviceAddress = "pty,raw,echo=0,link=" + device_;
    const std::string peerAddress = "pty,raw,echo=0,link=" + peer_;
    std::vector<char*> argv = {const_cast<char*>("socat"), const_cast<char*>(deviceAddress.c_str()),
                               const_cast<char*>(peerAddress.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Keeps the test program's other descriptors out of socat, which would otherwise hold them
    // open for as long as it runs.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    const int rc = ::posix_spawnp(&socat_, "socat", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        // After a failed spawn the pid is unspecified; -1 keeps the destructor from signalling a
        // stranger.
        socat_ = -1;
        return;
    }

    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline && !(exists(device_) && exists(peer_))) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!exists(device_) || !exists(peer_)) return;
    // O_NOCTTY keeps the terminal from becoming this process's controlling one. O_NONBLOCK lets
    // the loops below check their deadlines.
    peerFd_ = ::open(peer_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    ready_ = peerFd_ >= 0;
}

SocatPtyPair::~SocatPtyPair()
{
    if (peerFd_ >= 0) ::close(peerFd_);
    if (socat_ > 0) stopAndReap(socat_);
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

std::string SocatPtyPair::deviceNode() const
{
    char resolved[PATH_MAX];
    if (!::realpath(device_.c_str(), resolved)) return {};
    return resolved;
}

bool SocatPtyPair::writeToPeer(const std::string& bytes)
{
    std::size_t written = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (written < bytes.size()) {
        const ssize_t count = ::write(peerFd_, bytes.data() + written, bytes.size() - written);
        if (count > 0) {
            written += static_cast<std::size_t>(count);
            continue;
        }
        // EAGAIN means the terminal's buffer is full, so the loop waits for room. The deadline is
        // checked only after a write that moved nothing, so steady progress may run past 30
        // seconds.
        if (count < 0 && errno != EAGAIN && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        pollfd ready{peerFd_, POLLOUT, 0};
        ::poll(&ready, 1, 50);
    }
    return true;
}

bool SocatPtyPair::waitForPeerInput(const std::string& expected, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Searches everything read since construction, so a text split over two reads is found, and
    // one that arrived during an earlier call matches at once.
    while (peerInput_.find(expected) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        pollfd ready{peerFd_, POLLIN, 0};
        if (::poll(&ready, 1, 50) <= 0) continue;
        char buffer[4096];
        const ssize_t count = ::read(peerFd_, buffer, sizeof buffer);
        if (count > 0) peerInput_.append(buffer, static_cast<std::size_t>(count));
    }
    return true;
}

std::vector<pid_t> SocatPtyPair::deviceHolders() const
{
    namespace fs = std::filesystem;
    std::vector<pid_t> holders;
    const std::string node = deviceNode();
    if (node.empty()) return holders;
    // Processes come and go during the scan: every step takes an error code instead of throwing.
    std::error_code error;
    for (fs::directory_iterator process("/proc", error), end; !error && process != end; process.increment(error)) {
        const std::string name = process->path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (pid == socat_) continue;
        std::error_code listing;
        for (fs::directory_iterator fd(process->path() / "fd", listing); !listing && fd != end; fd.increment(listing)) {
            std::error_code reading;
            // The entries are links whose target is the open file, so they are compared with the
            // resolved node, not with the link in the folder. The break lists a process once even
            // if it has the device open twice.
            if (fs::read_symlink(fd->path(), reading) == node) {
                holders.push_back(pid);
                break;
            }
        }
    }
    return holders;
}

} // namespace TestPeers
