#pragma once

// What the SFTP session and client tests share: a clock the test moves, waits on conditions, and the two
// children a session runs here without ssh: the real OpenSSH sftp-server over pipes, and the python3
// stand-in (Tests/Data/sftp_standin.py) that logs every request it reads and answers what sftp-server never
// would.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Kelvary/Services/SFTP/Client/SFTPClient.h"
#include "Kelvary/Services/SFTP/Connection/SFTPProcessSession.h"
#include "Support/TemporaryDirectory.h"
#include "peers/SftpServerProcess.h"

namespace SFTPTest {

class ManualClock {
public:
    Kelvary::SFTPUptimeClock clock() const
    {
        auto now = now_;
        return [now] { return now->load(); };
    }
    void advance(double seconds) { now_->fetch_add(seconds); }
    double now() const { return now_->load(); }

private:
    std::shared_ptr<std::atomic<double>> now_ = std::make_shared<std::atomic<double>>(5000.0);
};

template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Gone from /proc means reaped: a zombie keeps its entry until its parent waits for it.
inline bool processGone(pid_t pid)
{
    return !std::filesystem::exists("/proc/" + std::to_string(pid));
}

using TestSupport::readFile;

// The children of every thread of this process, as the kernel lists them.
inline std::set<pid_t> childrenOfThisProcess()
{
    std::set<pid_t> children;
    std::error_code ignored;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ignored)) {
        std::ifstream list(task.path() / "children");
        pid_t pid;
        while (list >> pid) children.insert(pid);
    }
    return children;
}

// `sftp-server -e -l DEBUG3 -d ROOT EXTRA...`: every request it handles shows in its error output.
inline Kelvary::SFTPProcessSession::Configuration sftpServer(const std::string& root, const ManualClock& clock,
                                                              const std::vector<std::string>& extra = {})
{
    Kelvary::SFTPProcessSession::Configuration configuration;
    configuration.executable = TestPeers::SftpServerProcess::executable;
    configuration.arguments = {"-e", "-l", "DEBUG3", "-d", root};
    configuration.arguments.insert(configuration.arguments.end(), extra.begin(), extra.end());
    configuration.environment = {{"PATH", "/usr/bin:/bin"}};
    configuration.clock = clock.clock();
    return configuration;
}

// The stand-in running `scenario`, logging to `logPath` one "<type> <id>" line per request.
inline Kelvary::SFTPProcessSession::Configuration standIn(const std::string& logPath, const ManualClock& clock,
                                                           const std::vector<std::string>& scenario)
{
    Kelvary::SFTPProcessSession::Configuration configuration;
    configuration.executable = "/usr/bin/python3";
    configuration.arguments = {std::string(CORVANE_TEST_DATA_DIR) + "/sftp_standin.py", "--log", logPath};
    configuration.arguments.insert(configuration.arguments.end(), scenario.begin(), scenario.end());
    configuration.environment = {{"PATH", "/usr/bin:/bin"}};
    configuration.clock = clock.clock();
    return configuration;
}

// A connected client over a session started with `configuration`; a test failure and nothing otherwise.
inline std::unique_ptr<Kelvary::SFTPClient> clientOver(Kelvary::SFTPProcessSession::Configuration configuration)
{
    auto session = Kelvary::SFTPProcessSession::start(std::move(configuration));
    if (!session) {
        ADD_FAILURE() << session.error().localizedDescription();
        return nullptr;
    }
    auto client = Kelvary::SFTPClient::handshake(std::move(session.value()));
    if (!client) {
        ADD_FAILURE() << client.error().localizedDescription();
        return nullptr;
    }
    return std::move(client.value());
}

// The request lines of a stand-in log of that packet type.
inline std::vector<std::string> requestsOfType(const std::string& log, int type)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    const std::string prefix = std::to_string(type) + " ";
    while (start < log.size()) {
        const std::size_t end = log.find('\n', start);
        const std::string line = log.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (line.rfind(prefix, 0) == 0) lines.push_back(line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

} // namespace SFTPTest
