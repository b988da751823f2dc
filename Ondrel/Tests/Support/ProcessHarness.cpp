#include "Support/ProcessHarness.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace OndrelTest {

void ProcessRecorder::processTerminated(Ondrel::LocalProcess&, std::optional<std::int32_t> code)
{
    exited = true;
    exitCode = code;
    outputSizeAtExit = output.size();
}

void ProcessRecorder::dataReceived(std::span<const std::uint8_t> slice)
{
    ++chunks;
    output.append(reinterpret_cast<const char*>(slice.data()), slice.size());
    if (onData)
        onData(slice);
}

void ProcessRecorder::processStartFailed(Ondrel::LocalProcess&, int errorNumber)
{
    startError = errorNumber;
}

ProcessHarness::ProcessHarness(TestLoop::Clock clock)
    : loop(std::make_shared<TestLoop>(clock)),
      recorder(std::make_shared<ProcessRecorder>()),
      process(std::make_unique<Ondrel::LocalProcess>(recorder, loop))
{
}

bool ProcessHarness::start(const std::string& executable, const std::vector<std::string>& args,
                           const std::optional<std::vector<std::string>>& environment)
{
    return process->startProcess(executable, args, environment);
}

void ProcessHarness::send(const std::string& text)
{
    process->send(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

bool ProcessHarness::waitForExit()
{
    auto r = recorder;
    return loop->runUntil([r] { return r->exited; });
}

bool ProcessHarness::waitForOutput(const std::string& text)
{
    auto r = recorder;
    return loop->runUntil([r, text] { return r->output.find(text) != std::string::npos; });
}

bool waitUntilGone(pid_t pid, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::kill(pid, 0) != 0 && errno == ESRCH)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

std::vector<pid_t> zombieChildren()
{
    std::vector<pid_t> result;
    const pid_t self = ::getpid();
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // pid (comm) state ppid ...; comm may hold spaces, so read after the last ')'.
        auto close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == self && state == 'Z')
            result.push_back(pid_t(std::stoi(name)));
    }
    return result;
}

TemporaryFolder::TemporaryFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "ondrel-test-XXXXXX").string();
    if (char* made = ::mkdtemp(pattern.data()))
        path = made;
}

TemporaryFolder::~TemporaryFolder()
{
    if (!path.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
}

}  // namespace OndrelTest
