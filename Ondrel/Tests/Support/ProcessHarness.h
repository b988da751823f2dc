// Runs a real child through a LocalProcess on a test loop and records what the delegate is told.
#pragma once

#include "Ondrel/Process/LocalProcess.h"
#include "Support/TestLoop.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace OndrelTest {

class ProcessRecorder : public Ondrel::LocalProcessDelegate {
public:
    void processTerminated(Ondrel::LocalProcess& source, std::optional<std::int32_t> exitCode) override;
    void dataReceived(std::span<const std::uint8_t> slice) override;
    winsize getWindowSize() override { return windowSize; }
    void processStartFailed(Ondrel::LocalProcess& source, int errorNumber) override;

    winsize windowSize {24, 80, 0, 0};
    std::string output;
    std::size_t chunks = 0;
    bool exited = false;
    std::optional<std::int32_t> exitCode;
    std::size_t outputSizeAtExit = 0;
    std::optional<int> startError;
    std::function<void(std::span<const std::uint8_t>)> onData;
};

struct ProcessHarness {
    explicit ProcessHarness(TestLoop::Clock clock = TestLoop::Clock::Virtual);

    bool start(const std::string& executable, const std::vector<std::string>& args = {},
               const std::optional<std::vector<std::string>>& environment = std::nullopt);
    void send(const std::string& text);

    bool waitForExit();
    bool waitForOutput(const std::string& text);

    std::shared_ptr<TestLoop> loop;
    std::shared_ptr<ProcessRecorder> recorder;
    std::unique_ptr<Ondrel::LocalProcess> process;
};

// True once no process with this pid exists any more, not even as a zombie; waits up to `limit`.
bool waitUntilGone(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(20));
// Our children that have exited and not been reaped.
std::vector<pid_t> zombieChildren();
// A fresh private folder under the system's temporary folder, removed with its contents on destruction.
struct TemporaryFolder {
    TemporaryFolder();
    ~TemporaryFolder();
    std::string path;
};

}  // namespace OndrelTest
