#pragma once

// What the SFTP window tests share: a remote browser store whose connections run the real OpenSSH
// sftp-server over pipes on a folder of the test (a connect can be held at its start, to see the connecting
// screen, and the last server's process id is kept, to end it), a real edit store on a private folder, a
// local store on another folder, and the workspace view over them in a window of a fixed size.
// Screenshots go next to the test executable.

#include "Support/TemporaryDirectory.h"
#include "Support/SSH/SFTPTestPeers.h"
#include "Support/SSH/SFTPTestRoot.h"
#include "Support/Hosts/HostSheetFixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QThreadPool>

#include "Kelvary/Services/SFTP/Browser/LocalFileBrowserStore.h"
#include "Kelvary/Services/SFTP/Browser/SFTPRemoteBrowserStore.h"
#include "Kelvary/Services/SFTP/Client/SFTPClient.h"
#include "Kelvary/Services/SFTP/Editing/SFTPExternalEditStore.h"
#include "Kelvary/Services/SFTP/Connection/SFTPProcessSession.h"
#include "Kelvary/Services/SFTP/Staging/SFTPUploadStagingStore.h"
#include "Kelvary/Views/SFTP/Browser/SFTPWorkspaceView.h"

namespace UITest {

inline void writeFile(const std::string& path, const std::string& contents)
{
    std::ofstream(path, std::ios::binary) << contents;
}

class SFTPWindowTest : public ::testing::Test {
protected:
    static constexpr const char* trust = "trust-digest";

    void SetUp() override
    {
        if (!TestPeers::SftpServerProcess::isInstalled()) FAIL() << "sftp-server is not installed (package openssh-sftp-server)";
        SFTPTest::root();
        base = std::filesystem::canonical(scratch.path()).string();
        remote = base + "/remote";
        local = base + "/local";
        std::filesystem::create_directories(remote);
        std::filesystem::create_directories(local);
        edits = std::make_unique<Kelvary::SFTPExternalEditStore>(base + "/SFTP Edits");
        edits->setVerificationPause([] {});
        host.name = "Build Lab";
        host.hostname = "127.0.0.1";
        host.port = 2222;
    }

    void TearDown() override
    {
        view.reset();
        release();
        store.reset();
        QThreadPool::globalInstance()->waitForDone();
        QApplication::processEvents();
        edits.reset();
        useLightPalette();
    }

    void makeStore()
    {
        Kelvary::SFTPRemoteBrowserStore::Options options;
        options.editStore = edits.get();
        options.editingTrust = [](const Kelvary::SFTPConnectionTarget&)
            -> Kelvary::Result<std::string, Kelvary::SFTPEditFailure> { return std::string(trust); };
        options.uptime = uptime.clock();
        options.uploadStaging = uploadStaging;
        options.connector = [this](const Kelvary::HostProfile&, const std::string&, Kelvary::SFTPCancellation* cancellation)
            -> Kelvary::Result<std::unique_ptr<Kelvary::SFTPClient>, Kelvary::SFTPError> {
            while (hold->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            auto configuration = SFTPTest::sftpServer(remote, clock);
            configuration.cancellation = cancellation;
            auto session = Kelvary::SFTPProcessSession::start(std::move(configuration));
            if (!session) return Kelvary::fail(session.error());
            serverProcess->store(session.value()->childProcessID());
            return Kelvary::SFTPClient::handshake(std::move(session.value()));
        };
        store = std::make_unique<Kelvary::SFTPRemoteBrowserStore>(std::move(options));
    }

    // The view in a window of `size`; the host selector is a stand-in that connects to `host` on request.
    void makeView(QSize size = QSize(1200, 760), Kelvary::SFTPWorkspaceEnvironment environment = {})
    {
        if (!store) makeStore();
        if (!environment.pane.hostSelector) {
            environment.pane.hostSelector = [this](Kelvary::SFTPPaneEnvironment::Connect connect, QWidget* parent) {
                selectorConnect = std::move(connect);
                auto* label = new QLabel(QStringLiteral("主機選擇"), parent);
                label->setAlignment(Qt::AlignCenter);
                return label;
            };
        }
        if (!environment.makeLocalStore) {
            environment.makeLocalStore = [this] { return std::make_unique<Kelvary::LocalFileBrowserStore>(local, nullptr); };
        }
        view = std::make_unique<Kelvary::SFTPWorkspaceView>(*store, [this] { ++closes; }, std::move(environment));
        view->resize(size);
        view->show();
        QApplication::processEvents();
    }

    void connect()
    {
        store->connect(host, "tester");
        ASSERT_TRUE(waitUntil([&] { return store->state() != Kelvary::SFTPRemoteBrowserStore::State::connecting; }));
        ASSERT_EQ(store->state(), Kelvary::SFTPRemoteBrowserStore::State::connected) << store->errorMessage().value_or("");
    }

    void release() { hold->store(false); }

    Kelvary::SFTPDirectoryEntry entry(const std::string& name)
    {
        for (const auto& listed : store->entries()) {
            if (listed.name == name) return listed;
        }
        ADD_FAILURE() << "no entry " << name;
        return {};
    }

    int rowOf(const std::string& name)
    {
        const auto& visible = store->visibleEntries();
        for (std::size_t i = 0; i < visible.size(); ++i) {
            if (visible[i].name == name) return static_cast<int>(i);
        }
        ADD_FAILURE() << "no row " << name;
        return -1;
    }

    TestSupport::TemporaryDirectory scratch;
    std::string base;
    std::string remote;
    std::string local;
    SFTPTest::ManualClock clock;
    SFTPTest::ManualClock uptime;
    std::shared_ptr<std::atomic<bool>> hold = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<pid_t>> serverProcess = std::make_shared<std::atomic<pid_t>>(-1);
    // Where the store keeps its uploads' staging records, when set before the store is made.
    Kelvary::SFTPUploadStagingStore* uploadStaging = nullptr;
    std::unique_ptr<Kelvary::SFTPExternalEditStore> edits;
    std::unique_ptr<Kelvary::SFTPRemoteBrowserStore> store;
    std::unique_ptr<Kelvary::SFTPWorkspaceView> view;
    Kelvary::SFTPPaneEnvironment::Connect selectorConnect;
    Kelvary::HostProfile host;
    int closes = 0;
};

} // namespace UITest
