// Test labels: ui peer
// The actions of an edit work's row against the real edit store and a remote browser store on sftp-server,
// under a private Xvfb: "本機副本" asks a stand-in file manager on a private session bus (dbus-run-session,
// python3-dbus) to show the working copy, or the work's folder once the copy is gone, and opens the folder
// with gio when no file manager answers; the conflict and stop questions are answered with real keys and
// clicks (xdotool).

#include "Support/FileEnvironment.h"
#include "Support/Desktop/PrivateSessionBus.h"
#include "Support/SSH/SFTPPaneFixture.h"
#include "Support/View/EventLoopWait.h"
#include "Support/View/X11TestEnvironment.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include "Kelvary/Platform/Desktop/DesktopLauncher.h"
#include "Kelvary/Views/SFTP/Editing/SFTPEditWorkActions.h"

using namespace Kelvary;
using namespace SFTPPaneTest;

namespace {

using X11Environment = OndrelViewTest::X11TestEnvironment<QApplication>;
using OndrelViewTest::pumpUntil;
using OndrelViewTest::runAndWait;
// The variable is there only so that its initializer runs before main and registers the X server
// environment for this file's tests.
const auto* const sFTPEditWorkActionsX11X11Environment = OndrelTest::addFileEnvironment(__FILE__, new X11Environment("1024x768x24"));

// The stand-in file manager on a bus of its own, which this process then uses as its session bus.
class FileManagerBus {
public:
    bool start(std::string& failure)
    {
        log_ = folder_.file("shown.log");
        // The stand-in prints the bus address once it owns the name.
        if (!bus_.start("exec /usr/bin/python3 \"$CORVANE_STANDIN\" \"$CORVANE_SHOWN_LOG\"",
                        {"CORVANE_STANDIN=" + std::string(CORVANE_TEST_DATA_DIR) + "/file_manager_standin.py",
                         "CORVANE_SHOWN_LOG=" + log_},
                        failure))
            return false;
        // Process-wide and not put back by stop(): once the private bus has ended, the variable
        // still names it and not the session bus of whoever runs the tests.
        setenv("DBUS_SESSION_BUS_ADDRESS", bus_.busAddress().c_str(), 1);
        return true;
    }

    // Ends the stand-in, and with it the bus.
    void stop() { bus_.stop(); }

    // One JSON line per ShowItems call, as the stand-in writes it.
    std::string shown() const { return readFile(log_); }

private:
    TestSupport::TemporaryDirectory folder_;
    TestSupport::PrivateSessionBus bus_;
    std::string log_;
};

FileManagerBus* bus = nullptr;
// Keeps the reason from the suite's set-up so that SetUp can print it in the test that fails.
std::string busFailure;

class SFTPEditWorkActionsX11Test : public ::testing::Test {
protected:
    // Does not fail by itself: it leaves the bus null, and the assertion in SetUp turns that into
    // a failure of each test.
    static void SetUpTestSuite()
    {
        // command is a shell builtin, so the lookup has to go through sh.
        if (runAndWait({"sh", "-c", "command -v dbus-run-session >/dev/null"}) != 0) return;
        bus = new FileManagerBus;
        if (!bus->start(busFailure)) {
            delete bus;
            bus = nullptr;
        }
    }

    // Deleting null is harmless when the bus never started; clearing the pointer lets a repeated
    // run of the suite begin from the same state.
    static void TearDownTestSuite()
    {
        delete bus;
        bus = nullptr;
    }

    // FAIL and ASSERT return from SetUp at once, and GoogleTest then skips the test body, so a
    // body can rely on a display, xdotool, sftp-server, the bus object and started stores.
    void SetUp() override
    {
        if (X11Environment::display.empty() || !qApp) FAIL() << "Xvfb did not start (package xvfb)";
        if (runAndWait({"sh", "-c", "command -v xdotool >/dev/null"}) != 0) FAIL() << "xdotool is missing (package xdotool)";
        if (!TestPeers::SftpServerProcess::isInstalled()) FAIL() << "sftp-server is not installed (package openssh-sftp-server)";
        ASSERT_NE(bus, nullptr) << busFailure;
        stores.start();
        // A fatal failure inside start() returns from start() only, so it has to be looked for
        // here before the stores are used.
        if (HasFatalFailure()) return;
        actions = std::make_unique<SFTPEditWorkActions>(*stores.remoteStore, *stores.editStore, nullptr);
    }

    // Drops the actions first, while the two stores they were built on still exist.
    void TearDown() override { actions.reset(); }

    // A work of the remote store's connection, with its working copy.
    SFTPEditWork makeWork(const std::string& remotePath)
    {
        // Present only while the remote store is connected, so a work has to be made before a test
        // disconnects.
        const auto target = stores.remoteStore->editingTarget();
        EXPECT_TRUE(target.has_value());
        SFTPEditRevision baseline;
        // The digests are fillers that only have to differ: b for the baseline here, c for a
        // changed remote file and d for an unsent local change in the tests below.
        baseline.digest = std::string(64, 'b');
        auto created = stores.editStore->createWork(UUID::random(), *target, "Lab", remotePath, std::string(64, 'a'),
                                                    baseline, stores.remoteStore->editConnection());
        EXPECT_TRUE(static_cast<bool>(created));
        // A copy of the work at this moment. Later update() calls change the store's work and not
        // this one, which is why the tests read the state through stateOf().
        const SFTPEditWork work = created.value();
        // Accepts a folder that already exists, so it does not matter whether the store has made
        // it.
        std::filesystem::create_directories(std::filesystem::path(stores.editStore->localURL(work)).parent_path());
        writeFile(stores.editStore->localURL(work), "working copy\n");
        return work;
    }

    // Answers the next alert from outside: `answer` gets the alert once it is shown, then its keys or clicks
    // go through xdotool. The alert's text, informative text and the buttons in their order, left to right.
    struct Alert {
        QString text;
        QString informative;
        QStringList buttons;
        // Empty when the alert has no default button.
        QString defaultButton;
    };
    // Has to be called before the action that opens the alert, because that action returns only
    // once the alert is answered. The timer then fires inside the alert's own event loop. A call
    // whose alert never comes keeps polling and would answer a later one, so each call belongs to
    // exactly one expected alert.
    void answerNextAlert(std::function<void(QMessageBox&)> answer)
    {
        // Shared between the timer's handler and last_, so the recorded texts outlive both the
        // alert and the timer.
        auto seen = std::make_shared<Alert>();
        auto* poll = new QTimer(qApp);
        poll->setInterval(20);
        QObject::connect(poll, &QTimer::timeout, poll, [poll, seen, answer] {
            auto* alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // Waits for the alert to be the active window too: xdotool sends a key to whatever
            // window has the focus, and a key sent earlier would miss the alert.
            if (!alert || !alert->isVisible() || !alert->isActiveWindow()) return;
            // Stopped before the answer, so that events handled during the answer cannot make the
            // timer answer the same alert twice. The timer is emitting the signal that runs this
            // code, hence deleteLater() and not delete.
            poll->stop();
            poll->deleteLater();
            seen->text = alert->text();
            seen->informative = alert->informativeText();
            auto buttons = alert->buttons();
            // The order of buttons() need not be the order on screen, so the buttons are sorted by
            // the global x of their left edge.
            std::sort(buttons.begin(), buttons.end(), [](QAbstractButton* a, QAbstractButton* b) {
                return a->mapToGlobal(QPoint()).x() < b->mapToGlobal(QPoint()).x();
            });
            for (auto* button : buttons) seen->buttons << button->text();
            if (alert->defaultButton()) seen->defaultButton = alert->defaultButton()->text();
            answer(*alert);
        });
        poll->start();
        // Replaced by every call, so expectations on last_ have to come before the next
        // answerNextAlert().
        last_ = seen;
    }

    static void pressKey(const char* key) { runAndWait({"xdotool", "key", key}); }

    static void clickButton(QMessageBox& alert, const QString& label)
    {
        // Compares the whole label. If none matches, nothing is clicked and the alert stays open.
        for (auto* button : alert.buttons()) {
            if (button->text() != label) continue;
            // xdotool moves the pointer in screen coordinates, so the button's centre is mapped
            // from the button to the screen first.
            const QPoint at = button->mapToGlobal(button->rect().center());
            runAndWait({"xdotool", "mousemove", std::to_string(at.x()), std::to_string(at.y())});
            runAndWait({"xdotool", "click", "1"});
        }
    }

    // The id has to be that of a work still in the store, since the result of the lookup is
    // dereferenced directly.
    SFTPEditWork::State stateOf(const UUID& id) { return stores.editStore->work(id)->state; }

    Stores stores;
    std::unique_ptr<SFTPEditWorkActions> actions;
    std::shared_ptr<Alert> last_;
};

} // namespace

// Compares the whole log of the shared bus, so it has to run before any other test that reaches
// the file manager and before the one that stops the bus. GoogleTest's default order, the order of
// definition, gives that.
TEST_F(SFTPEditWorkActionsX11Test, LocalCopyIsShownByTheFileManagerOrItsFolderOnceItIsGone)
{
    // The space in the name makes the URI differ from the plain path, so a missing
    // percent-encoding would show.
    const SFTPEditWork work = makeWork("/srv/site config.conf");
    const std::string copy = stores.editStore->localURL(work);
    const auto uri = [](const std::string& path) {
        return QUrl::fromLocalFile(QString::fromStdString(path)).toString(QUrl::FullyEncoded).toStdString();
    };
    actions->revealLocalCopy(work);
    const auto shownLine = [](const std::string& uri) { return "{\"uris\": [\"" + uri + "\"], \"startup\": \"\"}\n"; };
    // The log is written by another process, so the event loop is pumped until the line arrives.
    ASSERT_TRUE(pumpUntil([&] { return !bus->shown().empty(); })) << "no ShowItems call";
    EXPECT_EQ(bus->shown(), shownLine(uri(copy)));
    // Checks the expectation itself: without it, a helper that did not encode the space would go
    // unnoticed here.
    EXPECT_NE(uri(copy).find("site%20config.conf"), std::string::npos);

    // With the copy gone, the same call on the same work has to fall back to the work's folder.
    std::filesystem::remove(copy);
    actions->revealLocalCopy(work);
    const std::string folder = stores.editStore->workFolder(work.id);
    EXPECT_EQ(folder, (stores.edits / work.id.uuidString()).string());
    // True from the second line on: with no newline both searches give npos, with one they give
    // the same position, and only two or more make them differ.
    ASSERT_TRUE(pumpUntil([&] { return bus->shown().find('\n') != bus->shown().rfind('\n'); }));
    EXPECT_EQ(bus->shown(), shownLine(uri(copy)) + shownLine(uri(folder)));
}

TEST_F(SFTPEditWorkActionsX11Test, WithoutAFileManagerTheFolderIsOpened)
{
    const SFTPEditWork work = makeWork("/srv/app.conf");
    // A gio of our own records what it was asked to open; the bus and its file manager go away.
    const std::string tools = stores.scratch.file("tools");
    std::filesystem::create_directory(tools);
    const std::string opened = stores.scratch.file("opened.log");
    // Writes each argument followed by a bar, then a newline: the arguments open and /x become
    // "open|/x|". The newline comes last, so its presence means the record is complete. The log's
    // path stands in single quotes and so must not contain one.
    writeFile(tools + "/gio", "#!/bin/sh\nprintf '%s|' \"$@\" >> '" + opened + "'\necho >> '" + opened + "'\n");
    std::filesystem::permissions(tools + "/gio", std::filesystem::perms::owner_all);
    bus->stop();
    // The lambda owns the launcher, which runs the recording gio in place of the system's. Done is
    // called right after the launch with no error, without waiting for gio to write, so the log
    // has to be polled below.
    actions->setOpener(SFTPDesktopOpener{[launcher = DesktopLauncher(DesktopLauncher::processEnvironment(), tools + "/gio")](
                                             const std::filesystem::path& item, const std::optional<std::string>&,
                                             SFTPDesktopOpener::Done done) {
        launcher.open(item.string());
        done(std::nullopt);
    }});
    actions->revealLocalCopy(work);
    ASSERT_TRUE(pumpUntil([&] { return readFile(opened).find('\n') != std::string::npos; }));
    // The working copy still exists here, yet its parent folder is what gets opened, since nobody
    // is there to select the file.
    EXPECT_EQ(readFile(opened), "open|" + std::filesystem::path(stores.editStore->localURL(work)).parent_path().string() + "|\n");
}

TEST_F(SFTPEditWorkActionsX11Test, ConflictIsConfirmedOnlyWithItsSecondButton)
{
    const SFTPEditWork work = makeWork("/srv/conflict.txt");
    auto& runtime = stores.editStore->resetRuntime(work.id);
    // The runtime gets the remote store's present connection and generation along with the
    // conflicting revision; the assertion below makes sure that this state can be confirmed before
    // any alert is opened.
    runtime.connection = stores.remoteStore->editConnection();
    runtime.generation = stores.remoteStore->editingGeneration();
    SFTPEditRevision remote;
    remote.digest = std::string(64, 'c');
    runtime.conflict = remote;
    stores.editStore->update(work.id, [](SFTPEditWork& changed) { changed.state = SFTPEditWork::State::conflict; });
    ASSERT_TRUE(stores.editStore->canConfirmConflict(work.id));
    // The work as a row would have drawn it. It serves both calls, because the cancelled question
    // leaves the store's work in conflict.
    const SFTPEditWork drawn = *stores.editStore->work(work.id);

    // Return presses the default button, which is the cancelling one, so a hasty Return cannot
    // overwrite the remote file.
    answerNextAlert([](QMessageBox&) { pressKey("Return"); });
    actions->confirmConflict(drawn);
    EXPECT_EQ(last_->text, QStringLiteral("以本機副本覆蓋遠端變更？"));
    EXPECT_EQ(last_->informative, QStringLiteral("Lab · ") + QString::fromStdString(drawn.target.username) +
                                      QStringLiteral("@127.0.0.1:22\n/srv/conflict.txt\n\n") +
                                      QStringLiteral("遠端內容已改變。覆蓋後將使用本機已儲存的內容；取消會保留本機副本並暫停回存。"));
    EXPECT_EQ(last_->defaultButton, QStringLiteral("取消"));
    EXPECT_TRUE(last_->buttons.contains(QStringLiteral("覆蓋遠端變更")));
    EXPECT_EQ(stateOf(work.id), SFTPEditWork::State::conflict);

    answerNextAlert([](QMessageBox& alert) { clickButton(alert, QStringLiteral("覆蓋遠端變更")); });
    actions->confirmConflict(drawn);
    EXPECT_EQ(stateOf(work.id), SFTPEditWork::State::watching);
    // Confirming makes the remote revision that was in conflict (digest c) the new baseline in
    // place of b.
    EXPECT_EQ(stores.editStore->work(work.id)->baseline, remote);
}

TEST_F(SFTPEditWorkActionsX11Test, StopAsksOnlyWhenChangesAreUnsent)
{
    const SFTPEditWork sent = makeWork("/srv/sent.txt");
    stores.editStore->update(sent.id, [](SFTPEditWork& changed) {
        // The latest digest equals the baseline (both b), so nothing is unsent although the work
        // is paused.
        changed.latestDigest = changed.baseline.digest;
        changed.state = SFTPEditWork::State::paused;
    });
    ASSERT_FALSE(stores.editStore->work(sent.id)->hasUnsavedChanges());
    // No answer is prepared: the work has to be stopped by the call itself, without a question.
    actions->stop(*stores.editStore->work(sent.id));
    EXPECT_EQ(stateOf(sent.id), SFTPEditWork::State::stopped);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    const SFTPEditWork unsent = makeWork("/srv/unsent.txt");
    stores.editStore->update(unsent.id, [](SFTPEditWork& changed) {
        // d differs from the baseline b, which makes the change unsent and brings up the question.
        changed.latestDigest = std::string(64, 'd');
        changed.state = SFTPEditWork::State::failed;
    });
    const SFTPEditWork drawn = *stores.editStore->work(unsent.id);
    ASSERT_TRUE(drawn.hasUnsavedChanges());
    answerNextAlert([](QMessageBox&) { pressKey("Escape"); });
    actions->stop(drawn);
    EXPECT_EQ(last_->text, QStringLiteral("停止回存並保留本機副本？"));
    EXPECT_EQ(last_->informative, QStringLiteral("unsent.txt") + QStringLiteral(" 尚有未確認回存的變更。停止後不再傳送後續儲存，已開始的最後替換可能完成。"));
    EXPECT_EQ(last_->defaultButton, QStringLiteral("返回"));
    EXPECT_EQ(stateOf(unsent.id), SFTPEditWork::State::failed);

    // Escape and Return both have to go back: the first dismisses the alert, the second presses
    // its default button. The work stays failed until the stop button itself is clicked.
    answerNextAlert([](QMessageBox&) { pressKey("Return"); });
    actions->stop(drawn);
    EXPECT_EQ(stateOf(unsent.id), SFTPEditWork::State::failed);

    answerNextAlert([](QMessageBox& alert) { clickButton(alert, QStringLiteral("停止回存")); });
    actions->stop(drawn);
    EXPECT_EQ(stateOf(unsent.id), SFTPEditWork::State::stopped);
}

TEST_F(SFTPEditWorkActionsX11Test, ResumeGoesThroughTheRemoteStore)
{
    const SFTPEditWork work = makeWork("/srv/resume.txt");
    stores.editStore->update(work.id, [](SFTPEditWork& changed) { changed.state = SFTPEditWork::State::failed; });
    stores.remoteStore->disconnect();
    // The target has to be gone before the work is resumed, or the remote store could still take
    // the work as belonging to its connection.
    ASSERT_TRUE(pumpUntil([&] { return !stores.remoteStore->editingTarget().has_value(); }));
    actions->resume(*stores.editStore->work(work.id));
    // The error turns up on the remote store although resume was called on the actions, which
    // shows the path the request takes.
    EXPECT_EQ(stores.remoteStore->errorMessage(), std::optional<std::string>(errorDescription(SFTPEditError::differentConnection)));
}
