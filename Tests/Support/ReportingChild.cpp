/*
 * Spawns a helper with its standard output on a pipe and blocks until a newline or the end of
 * output; the destructor then sends SIGTERM and waits, even when the helper started but printed
 * nothing.
 */
#include "Support/ReportingChild.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace TestSupport {

bool ReportingChild::start(const std::vector<std::string>& argv)
{
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    std::vector<char*> args;
    for (const auto& argument : argv) args.push_back(const_cast<char*>(argument.c_str()));
    args.push_back(nullptr);
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    // The parent's write end has to be closed by now, or a helper that exits silently would leave
    // the read loop waiting forever.
    if (spawned != 0) {
        ::close(pipeEnds[0]);
        // Keeps the destructor from signalling a process that was never started.
        pid = -1;
        return false;
    }
    char byte = 0;
    while (::read(pipeEnds[0], &byte, 1) == 1 && byte != '\n') firstLine.push_back(byte);
    ::close(pipeEnds[0]);
    return !firstLine.empty();
}

ReportingChild::~ReportingChild()
{
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

} // namespace TestSupport
