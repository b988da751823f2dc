#pragma once

// Real stores for the SFTP pane tests: a local browser store on a scratch folder and a remote browser store
// connected to the real OpenSSH sftp-server over pipes, rooted at another scratch folder, with an edit store
// of its own under a third.

#include <atomic>
#include <sys/types.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Kelvary/Services/SFTP/Browser/LocalFileBrowserStore.h"
#include "Kelvary/Services/SFTP/Browser/SFTPRemoteBrowserStore.h"
#include "Kelvary/Services/SFTP/Editing/SFTPExternalEditStore.h"
#include "Kelvary/Services/SFTP/Client/SFTPClient.h"
#include "Kelvary/Services/SFTP/Connection/SFTPProcessSession.h"
#include "Support/TemporaryDirectory.h"
#include "peers/SftpServerProcess.h"
#include "Support/View/EventLoopWait.h"

namespace SFTPPaneTest {

namespace fs = std::filesystem;

inline void writeFile(const fs::path& path, const std::string& contents)
{
    std::ofstream(path, std::ios::binary) << contents;
}

inline std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Stores {
    TestSupport::TemporaryDirectory scratch;
    fs::path local;
    fs::path remote;
    fs::path edits;
    std::unique_ptr<Kelvary::SFTPExternalEditStore> editStore;
    std::unique_ptr<Kelvary::LocalFileBrowserStore> localStore;
    // The local store, also once a view owns it.
    Kelvary::LocalFileBrowserStore* local_ = nullptr;
    std::unique_ptr<Kelvary::SFTPRemoteBrowserStore> remoteStore;
    // The sftp-server of the latest connection, so that a test can hold it still.
    std::shared_ptr<std::atomic<pid_t>> serverProcess = std::make_shared<std::atomic<pid_t>>(-1);

    Stores()
    {
        const fs::path base = fs::canonical(scratch.path());
        local = base / "local";
        remote = base / "remote";
        edits = base / "edits";
        fs::create_directory(local);
        fs::create_directory(remote);
        fs::create_directory(edits);
    }

    ~Stores()
    {
        remoteStore.reset();
        localStore.reset();
        editStore.reset();
    }

    // The remote store's options: its own edit store, and a connector that starts sftp-server on `remote`.
    Kelvary::SFTPRemoteBrowserStore::Options remoteOptions()
    {
        if (!editStore) editStore = std::make_unique<Kelvary::SFTPExternalEditStore>(edits.string());
        Kelvary::SFTPRemoteBrowserStore::Options options;
        options.editStore = editStore.get();
        options.editingTrust = [](const Kelvary::SFTPConnectionTarget&)
            -> Kelvary::Result<std::string, Kelvary::SFTPEditFailure> { return std::string(64, 'a'); };
        const std::string root = remote.string();
        options.connector = [root, serverProcess = serverProcess](const Kelvary::HostProfile&, const std::string&, Kelvary::SFTPCancellation* cancellation)
            -> Kelvary::Result<std::unique_ptr<Kelvary::SFTPClient>, Kelvary::SFTPError> {
            Kelvary::SFTPProcessSession::Configuration configuration;
            configuration.executable = TestPeers::SftpServerProcess::executable;
            configuration.arguments = {"-e", "-d", root};
            configuration.environment = {{"PATH", "/usr/bin:/bin"}};
            configuration.cancellation = cancellation;
            auto session = Kelvary::SFTPProcessSession::start(std::move(configuration));
            if (!session) return Kelvary::fail(session.error());
            serverProcess->store(session.value()->childProcessID());
            return Kelvary::SFTPClient::handshake(std::move(session.value()));
        };
        return options;
    }

    static Kelvary::HostProfile host()
    {
        Kelvary::HostProfile host;
        host.name = "Lab";
        host.hostname = "127.0.0.1";
        host.port = 22;
        return host;
    }

    // Starts both stores (files written before are listed) and waits for the connection and both listings.
    void start()
    {
        editStore = std::make_unique<Kelvary::SFTPExternalEditStore>(edits.string());
        localStore = std::make_unique<Kelvary::LocalFileBrowserStore>(local, nullptr);
        local_ = localStore.get();
        Kelvary::SFTPRemoteBrowserStore::Options options = remoteOptions();
        const std::string root = remote.string();
        remoteStore = std::make_unique<Kelvary::SFTPRemoteBrowserStore>(std::move(options));
        remoteStore->connect(host(), "tester");
        using State = Kelvary::SFTPRemoteBrowserStore::State;
        ASSERT_TRUE(OndrelViewTest::pumpUntil([&] { return remoteStore->state() != State::connecting; }));
        ASSERT_EQ(remoteStore->state(), State::connected) << remoteStore->errorMessage().value_or("");
        ASSERT_TRUE(OndrelViewTest::pumpUntil([&] {
            return remoteStore->currentPath() == root && !remoteStore->isFileOperationInProgress() &&
                   local_->hasLoadedDirectory() && !local_->isLoading();
        }));
    }

    bool remoteLists(const std::string& name) const
    {
        for (const auto& entry : remoteStore->visibleEntries()) {
            if (entry.name == name) return true;
        }
        return false;
    }

    bool localLists(const std::string& name) const
    {
        for (const auto& entry : local_->visibleEntries()) {
            if (entry.url.filename() == name) return true;
        }
        return false;
    }
};

} // namespace SFTPPaneTest
