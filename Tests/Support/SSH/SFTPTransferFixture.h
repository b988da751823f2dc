#pragma once

// What the transfer tests share: a remote root served by the real sftp-server over pipes, a separate local
// folder, the listing entry of a remote item, a recorded progress, and trees compared by sha256sum.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Kelvary/Services/SFTP/Client/SFTPClient.h"
#include "Support/SSH/SFTPTestPeers.h"
#include "Support/TemporaryDirectory.h"

namespace SFTPTest {

namespace fs = std::filesystem;

using Progress = std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>>;

class TransferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!TestPeers::SftpServerProcess::isInstalled()) FAIL() << "sftp-server is not installed (package openssh-sftp-server)";
        const std::string base = fs::canonical(scratch.path()).string();
        remote = base + "/remote";
        local = base + "/local";
        fs::create_directory(remote);
        fs::create_directory(local);
    }

    std::unique_ptr<Kelvary::SFTPClient> connect(const std::vector<std::string>& extra = {})
    {
        return clientOver(sftpServer(remote, clock, extra));
    }

    // The entry as the remote pane lists it.
    static std::optional<Kelvary::SFTPDirectoryEntry> entryFor(Kelvary::SFTPClient& client, const std::string& folder,
                                                               const std::string& name)
    {
        std::lock_guard lock(client.operationLock());
        auto entries = client.listDirectoryUnlocked(folder);
        if (!entries) return std::nullopt;
        for (auto& entry : *entries) {
            if (entry.name == name) return entry;
        }
        return std::nullopt;
    }

    // sftp-server behind the relay (Tests/Data/sftp_relay.py), which acts just before the `count`-th request
    // of type `trigger`: {"stop"} or {"touch", PATH}.
    std::unique_ptr<Kelvary::SFTPClient> connectThroughRelay(int trigger, int count, const std::vector<std::string>& action,
                                                             const std::vector<std::string>& serverArguments = {})
    {
        std::vector<std::string> options = {"--before", std::to_string(trigger), std::to_string(count)};
        options.insert(options.end(), action.begin(), action.end());
        return connectThroughRelay(options, serverArguments);
    }

    // The same with the relay's own options ("--before ...", "--hold TYPE", "--shorten-reads BYTES").
    std::unique_ptr<Kelvary::SFTPClient> connectThroughRelay(const std::vector<std::string>& relayOptions,
                                                             const std::vector<std::string>& serverArguments = {})
    {
        return clientOver(throughRelay(relayOptions, serverArguments));
    }

    Kelvary::SFTPProcessSession::Configuration throughRelay(const std::vector<std::string>& relayOptions,
                                                            const std::vector<std::string>& serverArguments = {})
    {
        auto configuration = sftpServer(remote, clock, serverArguments);
        std::vector<std::string> arguments = {std::string(CORVANE_TEST_DATA_DIR) + "/sftp_relay.py", "--log", relayLog,
                                              "--pid", relayPid};
        arguments.insert(arguments.end(), relayOptions.begin(), relayOptions.end());
        arguments.push_back("--");
        arguments.push_back(configuration.executable);
        arguments.insert(arguments.end(), configuration.arguments.begin(), configuration.arguments.end());
        configuration.executable = "/usr/bin/python3";
        configuration.arguments = arguments;
        return configuration;
    }

    // Once the relay has passed `count` requests of that type (it logs each after acting on it).
    bool relayed(int type, std::size_t count = 1) const
    {
        return eventually([&] { return requestsOfType(readFile(relayLog), type).size() >= count; });
    }

    // SIGCONT for the server the relay stopped.
    void resumeServer() const
    {
        const pid_t pid = static_cast<pid_t>(std::stol(readFile(relayPid)));
        ::kill(pid, SIGCONT);
    }

    Kelvary::SFTPClient::TransferProgress recorder()
    {
        return [this](std::uint64_t completed, std::optional<std::uint64_t> total) { progress.emplace_back(completed, total); };
    }

    static void writeFile(const std::string& path, const std::string& contents)
    {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << contents;
    }

    static std::string pattern(std::size_t size, char seed = 'a')
    {
        std::string text(size, ' ');
        for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(seed + (i * 7 + i / 251) % 26);
        return text;
    }

    // "sha256  ./relative/path" for every file below `root`, sorted, as sha256sum prints them.
    static std::string treeDigest(const std::string& root)
    {
        auto result = TestSupport::runCommand(
            {"sh", "-c", "cd \"$1\" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum", "sh", root});
        EXPECT_EQ(result.status, 0);
        return result.output;
    }

    static std::string sha256sum(const std::string& path)
    {
        auto result = TestSupport::runCommand({"sha256sum", path});
        EXPECT_EQ(result.status, 0);
        return result.output.substr(0, 64);
    }

    static mode_t modeOf(const std::string& path)
    {
        struct stat status {};
        EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
        return status.st_mode & 07777;
    }

    // Names in the folder that start with the prefix.
    static std::vector<std::string> namesStartingWith(const std::string& folder, const std::string& prefix)
    {
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(folder)) {
            const std::string name = item.path().filename().string();
            if (name.rfind(prefix, 0) == 0) names.push_back(name);
        }
        return names;
    }

    TestSupport::TemporaryDirectory scratch;
    std::string remote;
    std::string local;
    ManualClock clock;
    Progress progress;
    std::string relayLog = scratch.file("relay.log");
    std::string relayPid = scratch.file("relay.pid");
};

} // namespace SFTPTest
