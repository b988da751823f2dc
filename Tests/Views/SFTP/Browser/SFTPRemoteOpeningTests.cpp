// Test labels: ui peer
// Remote files opened in local applications through the real gio, against a real sftp-server: write-back
// chosen opens the edit copy in the test desktop's recorder and then resumes the work; "僅開啟本機副本" opens a
// preview copy; a host switched while the question is open opens nothing; gio's own message reaches the
// alert. And "本機副本" of an edit row: a stand-in file manager on a private bus records the copy's URI;
// without one the recorder receives the copy's folder.

#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"
#include "Support/ReportingChild.h"
#include "Support/Desktop/DesktopRecorderFixture.h"
#include "Views/SFTP/Browser/SFTPWorkspaceWindowFixture.h"

#include <QPushButton>
#include <QUrl>

#include "Kelvary/Platform/Desktop/DesktopLauncher.h"
#include "Kelvary/Views/SFTP/Editing/SFTPEditWorkActions.h"
#include "Kelvary/Views/SFTP/Browser/SFTPTransferQueueBar.h"

using namespace Kelvary;
using UITest::text;
using State = SFTPRemoteBrowserStore::State;
using WriteBack = SFTPPaneEnvironment::WriteBack;

namespace {

const auto* const sFTPRemoteOpeningViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

class RemoteOpening : public UITest::SFTPWindowTest {
protected:
    void SetUp() override
    {
        UITest::SFTPWindowTest::SetUp();
        if (IsSkipped()) return;
        if (!std::filesystem::exists(DesktopLauncher::defaultExecutable)) FAIL() << "gio is missing (package libglib2.0-bin)";
        UITest::writeFile(remote + "/notes.txt", "remote notes\n");
        SFTPWorkspaceEnvironment environment;
        environment.pane.opener = SFTPDesktopOpener::through(launcher);
        environment.pane.askWriteBack = [this](QWidget*, const QString& informative) {
            ++questions;
            lastQuestion = informative;
            if (duringQuestion) duringQuestion();
            return answer;
        };
        environment.pane.chooseApplication = [this](QWidget*) -> std::optional<std::string> {
            ++pickers;
            return chosen;
        };
        makeView(QSize(1200, 760), std::move(environment));
        connect();
    }

    RemoteSFTPFilePane& pane() { return *view->remotePane(); }

    UITest::DesktopRecorder desktop;
    DesktopLauncher launcher{desktop.environment()};
    WriteBack answer = WriteBack::enable;
    std::function<void()> duringQuestion;
    std::optional<std::string> chosen;
    int questions = 0;
    int pickers = 0;
    QString lastQuestion;
};

TEST_F(RemoteOpening, WriteBackOpensTheEditCopyAndThenResumesIt)
{
    pane().openRemote(entry("notes.txt"), false);
    EXPECT_EQ(questions, 1);
    EXPECT_TRUE(lastQuestion.startsWith(text("Build Lab\n") + QString::fromStdString(remote) + text("/notes.txt\n\n")));
    ASSERT_TRUE(UITest::waitUntil([&] { return !edits->works().empty() && desktop.wasStarted(); }));
    const SFTPEditWork work = edits->works().front();
    EXPECT_EQ(desktop.recorded(), std::vector<std::string>{edits->localURL(work)});
    EXPECT_EQ(SFTPTest::readFile(edits->localURL(work)), "remote notes\n");
    // Write-back of the new work starts once the application has the file.
    ASSERT_TRUE(UITest::waitUntil([&] {
        auto current = edits->work(work.id);
        return current && current->state == SFTPEditWork::State::watching;
    })) << rawValue(edits->work(work.id)->state);

    // Under edit already: no question, and the copy is opened again as it is.
    desktop.forget();
    pane().openRemote(entry("notes.txt"), false);
    EXPECT_EQ(questions, 1);
    ASSERT_TRUE(UITest::waitUntil([&] { return desktop.wasStarted(); }));
    EXPECT_EQ(desktop.recorded(), std::vector<std::string>{edits->localURL(work)});
}

TEST_F(RemoteOpening, LocalCopyOnlyOpensAPreviewAndAChosenApplicationGetsIt)
{
    answer = WriteBack::localOnly;
    chosen = desktop.entry();
    pane().openRemote(entry("notes.txt"), true);
    EXPECT_EQ(pickers, 1);
    ASSERT_TRUE(UITest::waitUntil([&] { return desktop.wasStarted(); }));
    const auto recorded = desktop.recorded();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(std::filesystem::path(recorded.front()).filename(), "notes.txt");
    EXPECT_EQ(SFTPTest::readFile(recorded.front()), "remote notes\n");
    EXPECT_TRUE(edits->works().empty()) << "a preview copy is no edit work";

    // A cancelled picker asks nothing further.
    chosen.reset();
    pane().openRemote(entry("notes.txt"), true);
    EXPECT_EQ(pickers, 2);
    EXPECT_EQ(questions, 1);
}

TEST_F(RemoteOpening, NothingOpensWhenTheConnectionChangesDuringTheQuestion)
{
    duringQuestion = [this] {
        store->disconnect();
        store->connect(host, "tester");
    };
    const std::size_t transfers = store->transferItems().size();
    pane().openRemote(entry("notes.txt"), false);
    EXPECT_EQ(questions, 1);
    ASSERT_TRUE(UITest::waitUntil([&] { return store->state() == State::connected; }));
    QTest::qWait(300);
    EXPECT_EQ(store->transferItems().size(), transfers);
    EXPECT_TRUE(edits->works().empty());
    EXPECT_FALSE(desktop.wasStarted());

    // A link shows the regular-file text before any picker.
    std::filesystem::create_symlink("notes.txt", remote + "/link");
    store->reload();
    ASSERT_TRUE(UITest::waitUntil([&] { return store->state() == State::connected && store->entries().size() == 2; }));
    pane().openRemote(entry("link"), true);
    EXPECT_EQ(pickers, 0);
    EXPECT_EQ(store->errorMessage(), std::string(RemoteSFTPFilePane::notRegularFileMessage));
}

TEST_F(RemoteOpening, GioFailureReachesTheAlert)
{
    answer = WriteBack::localOnly;
    chosen = desktop.base() + "/data/applications/no-such-entry.desktop";
    pane().openRemote(entry("notes.txt"), true);
    ASSERT_TRUE(UITest::waitUntil([&] { return store->errorMessage().has_value(); }));
    EXPECT_FALSE(store->errorMessage()->empty());
    ASSERT_NE(view->remoteErrorAlert(), nullptr);
    EXPECT_EQ(view->remoteErrorAlert()->text(), text("SFTP 操作失敗"));
    EXPECT_FALSE(desktop.wasStarted());
}

// A private bus with, while `fileManager` runs, a stand-in FileManager1 that logs every ShowItems call.
class LocalCopyReveal : public RemoteOpening {
protected:
    void SetUp() override
    {
        RemoteOpening::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (::access("/usr/bin/dbus-daemon", X_OK) != 0) FAIL() << "dbus-daemon is missing (package dbus)";
        ASSERT_TRUE(bus.start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
                               "--address=unix:path=" + scratch.file("bus")}));
        log = scratch.file("show-items.log");
        answer = WriteBack::enable;
        pane().openRemote(entry("notes.txt"), false);
        ASSERT_TRUE(UITest::waitUntil([&] { return !edits->works().empty() && desktop.wasStarted(); }));
        desktop.forget();
        view->queueBar()->editActions()->setFileManagerBus(bus.firstLine);
    }

    QPushButton* reveal()
    {
        EXPECT_EQ(view->queueBar()->editRows().size(), 1u);
        return view->queueBar()->editRows().front()->revealButton();
    }

    TestSupport::ReportingChild bus;
    std::string log;
};

TEST_F(LocalCopyReveal, FileManagerShowsTheCopyElseTheFolderOpens)
{
    const SFTPEditWork work = edits->works().front();
    {
        TestSupport::ReportingChild fileManager;
        ASSERT_TRUE(fileManager.start({"/usr/bin/python3", std::string(CORVANE_TEST_DATA_DIR) + "/file_manager_standin.py",
                                       log, bus.firstLine}));
        ASSERT_EQ(fileManager.firstLine, bus.firstLine) << "python3-dbus and python3-gi are needed";
        reveal()->click();
        ASSERT_TRUE(UITest::waitUntil([&] { return std::filesystem::exists(log); }));
        const std::string expected =
            QUrl::fromLocalFile(QString::fromStdString(edits->localURL(work))).toString(QUrl::FullyEncoded).toStdString();
        EXPECT_EQ(SFTPTest::readFile(log), "{\"uris\": [\"" + expected + "\"], \"startup\": \"\"}\n");
        QTest::qWait(200);
        EXPECT_FALSE(desktop.wasStarted());
    }

    // No file manager on the bus: the copy's folder opens in the default application for folders.
    reveal()->click();
    ASSERT_TRUE(UITest::waitUntil([&] { return desktop.wasStarted(); }));
    EXPECT_EQ(desktop.recorded(),
              std::vector<std::string>{std::filesystem::path(edits->localURL(work)).parent_path().string()});

    // The copy gone: the work's own folder.
    desktop.forget();
    std::filesystem::remove(edits->localURL(work));
    reveal()->click();
    ASSERT_TRUE(UITest::waitUntil([&] { return desktop.wasStarted(); }));
    EXPECT_EQ(desktop.recorded(), std::vector<std::string>{edits->workFolder(work.id)});
    EXPECT_FALSE(store->errorMessage());
}

} // namespace
