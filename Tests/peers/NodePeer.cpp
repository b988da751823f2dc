/*
 * Runs a Node.js script as a child process for a test and controls it until it ends. The child
 * gets a folder of its own as working directory and HOME, writes its output to a log there, and
 * leads its own process group, so that signals reach the processes it starts as well. Waiting for
 * readiness means polling that log, while pausing, resuming and ending all signal the group. The
 * process id is the shared state: it is positive from a successful spawn until the child is
 * reaped, and the other calls do nothing or report false without it. Socket helpers at the end
 * pick a free loopback port and probe one.
 */
#include "peers/NodePeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

extern char** environ;

namespace TestPeers {

std::string NodePeer::modulesFolder()
{
    return std::string(CORVANE_SOURCE_DIR) + "/Tests/peers/node_modules";
}

std::string NodePeer::nodeProgram()
{
    // The file holds the path of one Node.js binary; trailing newlines and spaces would otherwise
    // become part of the path.
    std::string path = TestSupport::readFile(modulesFolder() + "/.corvane-node");
    while (!path.empty() && (path.back() == '\n' || path.back() == ' ')) path.pop_back();
    return path;
}

// Returns an empty string when the package can be used, otherwise the reason. start() does not ask
// this itself, so callers check first.
std::string NodePeer::missing(const std::string& package)
{
    const std::string node = nodeProgram();
    if (node.empty()) {
        return "the npm packages of Tests/peers are not installed: run scripts/setup, which installs npm " + package
            + " with Node.js 20.19 or later";
    }
    if (::access(node.c_str(), X_OK) != 0) {
        return node + ", the Node.js that Tests/peers was installed with, is gone: run scripts/setup for npm "
            + package;
    }
    if (!std::filesystem::exists(modulesFolder() + "/" + package + "/package.json")) {
        return "the npm package " + package + " is not installed in Tests/peers: run scripts/setup";
    }
    return {};
}

std::unique_ptr<NodePeer> NodePeer::start(const std::string& script, const std::vector<std::string>& arguments,
                                          const std::map<std::string, std::string>& environment, std::string* failure,
                                          const std::map<std::string, std::string>& files)
{
    std::unique_ptr<NodePeer> peer(new NodePeer());
    for (const auto& [name, contents] : files) TestSupport::writeFile(peer->folder() + "/" + name, contents);
    // Later assignments win: the inherited environment, then the fixed values, then the caller's.
    // A caller passing CI=false therefore overrides the "true" set here.
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    variables["HOME"] = peer->folder();
    variables["NO_UPDATE_NOTIFIER"] = "1";
    variables["CI"] = "true";
    for (const auto& [name, value] : environment) variables[name] = value;
    std::vector<std::string> texts;
    for (const auto& [name, value] : variables) texts.push_back(name + "=" + value);
    // These pointers refer into `texts`, which must neither grow nor go away before the spawn; the
    // same holds for argv and `argumentTexts`.
    std::vector<char*> envp;
    for (auto& text : texts) envp.push_back(text.data());
    envp.push_back(nullptr);

    const std::string node = nodeProgram();
    std::vector<std::string> argumentTexts = {node, script};
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& text : argumentTexts) argv.push_back(text.data());
    argv.push_back(nullptr);

    const std::string logPath = peer->folder() + "/peer.log";
    // The actions run in the order they are added: standard error duplicates descriptor 1, so the
    // log must already be open there.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
    ::posix_spawn_file_actions_addchdir_np(&actions, peer->folder().c_str());
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    // Ignored and blocked signals survive an exec, so they are reset for the child; otherwise it
    // could miss the SIGTERM of stop(). Process group 0 makes the child's pid its group id, which
    // every kill(-pid_) relies on.
    sigset_t all;
    sigset_t none;
    ::sigfillset(&all);
    ::sigemptyset(&none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setpgroup(&attributes, 0);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    const int spawned = ::posix_spawn(&peer->pid_, node.c_str(), &actions, &attributes, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    // posix_spawn returns the error number instead of setting errno.
    if (spawned != 0) {
        if (failure) *failure = "cannot start " + node + ": " + std::string(std::strerror(spawned));
        peer->pid_ = -1;
        return nullptr;
    }
    return peer;
}

NodePeer::~NodePeer()
{
    stop();
}

std::string NodePeer::log() const
{
    return TestSupport::readFile(folder() + "/peer.log");
}

bool NodePeer::waitForLog(const std::string& text, std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (log().find(text) != std::string::npos) return true;
        // The program may have written the text between the read above and its exit, so the log is
        // read once more.
        if (!isRunning()) return log().find(text) != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

bool NodePeer::isRunning() const
{
    if (pid_ <= 0) return false;
    siginfo_t info{};
    // WNOWAIT leaves an ended child unreaped, so its pid cannot be reused before stop() signals
    // the group. si_pid stays 0 while the child runs.
    if (::waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
    return info.si_pid == 0;
}

void NodePeer::pause()
{
    if (pid_ <= 0 || paused_) return;
    ::kill(-pid_, SIGSTOP);
    paused_ = true;
    // Returns once the program itself has stopped.
    for (int attempt = 0; attempt < 200; ++attempt) {
        const std::string stat = TestSupport::readFile("/proc/" + std::to_string(pid_) + "/stat");
        // The name in parentheses may itself contain ')', so the last one counts. In "42 (node) T
        // 1" it is at index 8 and the state at 10.
        const auto close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T') return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void NodePeer::resume()
{
    if (pid_ <= 0 || !paused_) return;
    ::kill(-pid_, SIGCONT);
    paused_ = false;
}

void NodePeer::stop()
{
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    // A stopped process acts on SIGTERM only once it is continued.
    if (paused_) ::kill(-pid_, SIGCONT);
    // Allows about five seconds (100 times 50 ms) for a voluntary exit before SIGKILL.
    for (int attempt = 0; attempt < 100; ++attempt) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // Children the program left behind in its group go with it.
            ::kill(-pid_, SIGKILL);
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

// Binding to port 0 lets the kernel choose, and getsockname reads the choice back. Nothing
// reserves the port after the close, so use it promptly.
std::uint16_t freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

bool isListening(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // The kernel completes the connection for a listening socket, so this is true even while the
    // server is paused.
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

} // namespace TestPeers
