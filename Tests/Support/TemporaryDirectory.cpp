/*
 * Gives tests a scratch folder, child processes with piped input and output, and whole-file reads
 * and writes. The functions share no state beyond the process environment and signal handling. A
 * command is run strictly in order: spawn, write all input, close it, read until end of file, then
 * reap. Failures show as a default or empty result, except in the folder's constructor, which
 * throws.
 */
#include "Support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace TestSupport {

TemporaryDirectory::TemporaryDirectory()
{
    const char* base = std::getenv("TMPDIR");
    // An unset and an empty TMPDIR both fall back to /tmp. mkdtemp overwrites the six X's in this
    // string, so afterwards it holds the real folder name.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/corvane-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory()
{
    // The error_code overloads keep this destructor from throwing when something cannot be opened
    // or removed.
    std::error_code error;
    // Tests tighten permissions on purpose; open them again so that removal can descend.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        // The owner's bits are added before the iterator steps into the directory. Links are
        // skipped because changing permissions follows them, possibly out of the scratch folder.
        if (it->is_directory(error) && !it->is_symlink(error)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, error);
        }
    }
    std::filesystem::remove_all(path_, error);
}

CommandResult runCommand(const std::vector<std::string>& argv, const std::string& input)
{
    CommandResult result;
    int in[2];
    int out[2];
    // Close-on-exec keeps the child from inheriting spare pipe ends; holding in[1] itself, it
    // would never see its input end. The copies dup2 makes as 0 and 1 lack the flag and survive.
    if (pipe2(in, O_CLOEXEC) != 0) return result;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> args;
    // The pointers borrow from argv, which outlives the spawn; argv must hold at least the
    // program's name.
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends; with out[1] still open here, the read loop below would
    // never reach end of file.
    close(in[0]);
    close(out[1]);
    if (spawned != 0) {
        close(in[1]);
        close(out[0]);
        // Said at once, by name: a program missing on a fresh system otherwise shows only as an empty output.
        ADD_FAILURE() << "could not start " << argv.front() << ": " << std::strerror(spawned)
                      << (spawned == ENOENT ? " (scripts/setup installs every program the tests run)" : "");
        return result;
    }
    // Inputs in these tests are small enough to fit in the pipe before the child reads them.
    signal(SIGPIPE, SIG_IGN);
    // With SIGPIPE ignored, a child that exits without reading makes write fail, which ends the
    // loop instead of the test process.
    std::size_t written = 0;
    while (written < input.size()) {
        ssize_t n = write(in[1], input.data() + written, input.size() - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    close(in[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) {
        result.output.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // An exit with code 3 gives 3; death by a signal gives -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string readFile(const std::string& path)
{
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // End of file and any error but EINTR both stop here, keeping what was read so far.
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

bool executableExists(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string paths = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= paths.size()) {
        std::size_t end = paths.find(':', start);
        // For "/usr/bin:/bin" the entries start at 0 and 9; the last ends at the size, 13, so
        // start becomes 14 and the loop stops.
        if (end == std::string::npos) end = paths.size();
        std::string candidate = paths.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

} // namespace TestSupport
