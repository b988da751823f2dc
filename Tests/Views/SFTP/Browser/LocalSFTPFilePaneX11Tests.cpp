// Test labels: ui peer
// The local pane under real X11 input on a private Xvfb, xdotool driving the pointer and keys through XTEST:
// Ctrl-click toggles rows in and out of the selection, a plain click keeps one and a double click enters a
// folder; a drag of remote items, made by the real remote store over the real sftp-server, from a widget of
// this process downloads them into the pane's folder and the list shows them; the same payload dragged by a
// second X client (a child of this executable) is refused, since any program on the display can offer any
// format. Copies reach the remote folder, and bookmarks wait while the overwrite question is open.

#include "Support/FileEnvironment.h"
#include "Support/TemporaryDirectory.h"
#include "Support/SSH/SFTPTestPeers.h"
#include "Support/View/EventLoopWait.h"
#include "Support/View/X11TestEnvironment.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QDrag>
#include <QImage>
#include <QMimeData>
#include <QMouseEvent>
#include <QThreadPool>
#include <QTimer>

#include "Kelvary/Models/SFTP/Browser/SFTPDragPayload.h"
#include "Kelvary/Services/SFTP/Browser/LocalFileBrowserStore.h"
#include "Kelvary/Services/SFTP/Browser/SFTPRemoteBrowserStore.h"
#include "Kelvary/Services/SFTP/Connection/SFTPProcessSession.h"
#include "Kelvary/Views/SFTP/SFTPFileList.h"
#include "Kelvary/Views/SFTP/Browser/LocalSFTPFilePane.h"

using namespace Kelvary;

// Feeds injected pointer and key events to the pane and checks the outcome in the stores and on
// disk. SetUp gives each test fresh folders, two stores and a pane over them, and waits for the
// first listing; tests that need the server then call connectRemote. Row names are turned into
// screen coordinates for xdotool, and the widgets see the input only while the GUI thread handles
// events, so checks follow a pump. Drags come from a background shell process, which has to be
// reaped while the test goes on pumping.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using X11Environment = OndrelViewTest::X11TestEnvironment<QApplication>;
using OndrelViewTest::pumpFor;
using OndrelViewTest::pumpUntil;
using OndrelViewTest::runAndWait;
using OndrelViewTest::xdotool;
// The pointer exists only so that the registration runs during static initialisation. The screen
// must hold the pane (x from 0 to 640) and the drag source beside it (from x 700) without overlap.
const auto* const localSFTPFilePaneX11X11Environment = OndrelTest::addFileEnvironment(__FILE__, new X11Environment("1024x768x24"));

// A widget of this process that drags the remote store's payload of one entry when pressed.
class RemoteRowSource : public QWidget {
public:
    explicit RemoteRowSource(std::function<std::string()> payload) : payload_(std::move(payload)) {}
    int drags = 0;

protected:
    void mousePressEvent(QMouseEvent*) override
    {
        ++drags;
        // Neither object is freed here: the drag takes ownership of the mime data, and Qt disposes
        // of the drag after exec.
        auto* mime = new QMimeData;
        // The payload is asked for at the press, not when the widget is built, so it describes the
        // store as it is when the drag starts.
        mime->setData(QString::fromLatin1(SFTPRemoteDragPayload::mimeType), QByteArray::fromStdString(payload_()));
        auto* drag = new QDrag(this);
        drag->setMimeData(mime);
        // Blocks in a nested event loop until the button is released, so this handler returns only
        // once the drop has been decided. The pane, living in the same process, gets its drag
        // events from that loop.
        drag->exec(Qt::CopyAction);
    }

private:
    std::function<std::string()> payload_;
};

// Runs a program without waiting for it; reaped by `finished`.
pid_t spawn(const std::vector<std::string>& args, char** environment = environ)
{
    // The pointers borrow the strings in `args`, which outlive the call; the array has to end in a
    // null pointer. A program that cannot be started gives -1.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environment) != 0) return -1;
    return pid;
}

bool finished(pid_t pid)
{
    int status = 0;
    // waitpid returns 0 while the child runs and its pid once it has been reaped. A pid of -1 from
    // a failed spawn counts as finished, so nobody waits for it. After a true result the pid is
    // spent: asking again would yield false, because there is no child left to reap.
    return pid <= 0 || waitpid(pid, &status, WNOHANG) == pid;
}

class LocalPaneX11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (X11Environment::display.empty() || !qApp) FAIL() << "Xvfb did not start (package xvfb)";
        if (runAndWait({"sh", "-c", "command -v xdotool >/dev/null"}) != 0) FAIL() << "xdotool is missing (package xdotool)";
        if (!TestPeers::SftpServerProcess::isInstalled()) FAIL() << "sftp-server is not installed (package openssh-sftp-server)";
        // Resolves symbolic links in the temporary path, because the tests build paths from this
        // prefix and compare them as plain strings, for example with currentURL().
        base = fs::canonical(scratch.path()).string();
        remoteRoot = base + "/remote";
        folder = base + "/local";
        fs::create_directories(remoteRoot);
        fs::create_directories(folder + "/src");
        // Each file contains its own name, so a copy can be recognised by content: a.txt holds
        // "a.txt".
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) std::ofstream(folder + "/" + name) << name;
        std::ofstream(remoteRoot + "/report.txt") << "quarterly figures\n";

        SFTPRemoteBrowserStore::Options options;
        // Ignores the host and login it is given and talks to an sftp-server process over
        // remoteRoot, so no network connection is opened for the address in connectRemote. The
        // store's cancellation is passed on to the session, and a failed start is returned as the
        // store's error. It uses the fixture's remoteRoot and clock, which must outlive the store.
        options.connector = [this](const HostProfile&, const std::string&, SFTPCancellation* cancellation)
            -> Result<std::unique_ptr<SFTPClient>, SFTPError> {
            auto configuration = SFTPTest::sftpServer(remoteRoot, clock);
            configuration.cancellation = cancellation;
            auto session = SFTPProcessSession::start(std::move(configuration));
            if (!session) return fail(session.error());
            return SFTPClient::handshake(std::move(session.value()));
        };
        remote = std::make_unique<SFTPRemoteBrowserStore>(std::move(options));
        local = std::make_unique<LocalFileBrowserStore>(folder, nullptr);
        pane = std::make_unique<LocalSFTPFilePane>(*local, *remote, [] {});
        pane->setGeometry(0, 0, 640, 560);
        pane->show();
        // A fatal failure here makes GoogleTest skip the test body, so the tests can rely on a
        // visible pane with a complete first listing.
        ASSERT_TRUE(pumpUntil([&] { return pane->isVisible() && local->hasLoadedDirectory() && !local->isLoading(); }));
        pumpFor(std::chrono::milliseconds(200));
    }

    // Runs even when SetUp failed, hence the checks on the helper and the display.
    void TearDown() override
    {
        if (helper > 0) {
            ::kill(helper, SIGKILL);
            int status = 0;
            // Waits without WNOHANG, since a killed child stays a zombie until it is reaped.
            waitpid(helper, &status, 0);
        }
        // Button and key state lives in the X server, which outlasts a single test. A test that
        // stopped in the middle of a drag or a Ctrl-click would otherwise hand a held button or
        // key to the next one.
        if (!X11Environment::display.empty()) {
            xdotool({"mouseup", "1"});
            xdotool({"keyup", "ctrl"});
        }
        // The source's payload callback reads the remote store and the pane refers to both stores,
        // so these two go first. The thread pool is drained last, before the fixture's members and
        // the scratch folder disappear.
        source.reset();
        pane.reset();
        local.reset();
        remote.reset();
        QThreadPool::globalInstance()->waitForDone();
    }

    void connectRemote()
    {
        HostProfile host;
        host.name = "Lab";
        host.hostname = "127.0.0.1";
        remote->connect(host, "tester");
        // Waits for the end of the attempt rather than for success, so that a refused connection
        // fails at once with the store's message instead of running into the timeout.
        ASSERT_TRUE(pumpUntil([&] { return remote->state() != SFTPRemoteBrowserStore::State::connecting; }));
        ASSERT_EQ(remote->state(), SFTPRemoteBrowserStore::State::connected) << remote->errorMessage().value_or("");
        // Being connected does not yet mean being listed. Waiting for a non-empty list works
        // because SetUp put report.txt into the remote folder.
        ASSERT_TRUE(pumpUntil([&] { return !remote->entries().empty(); }));
    }

    QPoint rowCentre(const std::string& name) const
    {
        const int row = pane->rowOf(folder + "/" + name);
        // Not an ASSERT, because those need a function returning void; an unknown name is reported
        // and the function still returns a point.
        EXPECT_GE(row, 0) << name;
        auto* list = pane->fileList();
        const QRect rect = list->visualRect(list->rows().index(row));
        // visualRect is relative to the viewport, while xdotool needs screen coordinates. The row
        // has to be scrolled into view for the point to hit it.
        return list->viewport()->mapToGlobal(rect.center());
    }

    void click(QPoint global, bool control)
    {
        ASSERT_EQ(xdotool({"mousemove", std::to_string(global.x()), std::to_string(global.y())}), 0);
        if (control) {
            ASSERT_EQ(xdotool({"keydown", "ctrl"}), 0);
        }
        ASSERT_EQ(xdotool({"click", "1"}), 0);
        if (control) {
            ASSERT_EQ(xdotool({"keyup", "ctrl"}), 0);
        }
        // xdotool's exit only says that the events were sent; this gives the pane time to handle
        // them before the selection is read.
        pumpFor(std::chrono::milliseconds(150));
    }

    std::set<std::string> selectedNames() const
    {
        // A set, so the tests compare which rows are selected and not the order of selection.
        std::set<std::string> names;
        for (const auto& path : local->selectedURLs()) names.insert(fs::path(path).filename().string());
        return names;
    }

    // Presses at `from` and drags to `to` in small steps, in the background: the drag's own event loop runs
    // the GUI thread meanwhile.
    pid_t dragInBackground(QPoint from, QPoint to)
    {
        // The steps are joined with &&, so a failing xdotool call ends the script, possibly with
        // the button still down; TearDown releases it. The sleeps add up to about 2.3 seconds.
        std::string script = "xdotool mousemove " + std::to_string(from.x()) + " " + std::to_string(from.y())
                           + " && sleep 0.3 && xdotool mousedown 1 && sleep 0.4";
        for (int step = 1; step <= 8; ++step) {
            // Multiplies before dividing, so rounding happens once and step 8 lands exactly on
            // `to`. From (780,110) to (300,350), step 1 is (720,140) and step 4 is (540,230).
            const QPoint at = from + (to - from) * step / 8;
            script += " && xdotool mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " && sleep 0.1";
        }
        // One more small move over the target, then a pause, so the pane gets a further motion
        // event and time to answer before the release.
        script += " && sleep 0.4 && xdotool mousemove " + std::to_string(to.x() + 3) + " " + std::to_string(to.y())
                + " && sleep 0.4 && xdotool mouseup 1";
        return spawn({"sh", "-c", script});
    }

    // Watches the pane for a drop target while a drag runs (the drag's loop runs timers too).
    void watchDropTarget()
    {
        watcher = std::make_unique<QTimer>();
        QObject::connect(watcher.get(), &QTimer::timeout, [this] {
            // The flag latches: the pane drops its highlight when the drag ends, so the test could
            // not see it afterwards. It also limits the screenshot to the first sighting.
            if (!pane->isDropTargeted() || sawDropTarget) return;
            sawDropTarget = true;
            const QImage image = pane->grab().toImage();
            image.save(QCoreApplication::applicationDirPath() + QStringLiteral("/sftp-local-pane-drop-target.png"));
        });
        watcher->start(30);
    }

    // Members are destroyed in reverse order, so the folder and the clock, declared first, outlive
    // the stores that use them.
    TestSupport::TemporaryDirectory scratch;
    SFTPTest::ManualClock clock;
    std::string base, remoteRoot, folder;
    std::unique_ptr<SFTPRemoteBrowserStore> remote;
    std::unique_ptr<LocalFileBrowserStore> local;
    std::unique_ptr<LocalSFTPFilePane> pane;
    std::unique_ptr<RemoteRowSource> source;
    std::unique_ptr<QTimer> watcher;
    bool sawDropTarget = false;
    // The child that TearDown kills, or -1 for none. A test sets it back to -1 once the child is
    // reaped, since the system may give the number to another process.
    pid_t helper = -1;
};

TEST_F(LocalPaneX11Test, ControlClickTogglesRowsAndAPlainClickKeepsOne)
{
    click(rowCentre("a.txt"), false);
    EXPECT_EQ(selectedNames(), (std::set<std::string>{"a.txt"}));
    click(rowCentre("c.txt"), true);
    EXPECT_EQ(selectedNames(), (std::set<std::string>{"a.txt", "c.txt"}));
    // Ctrl on a selected row takes out that row alone; c.txt stays.
    click(rowCentre("a.txt"), true);
    EXPECT_EQ(selectedNames(), (std::set<std::string>{"c.txt"}));
    click(rowCentre("src"), true);
    EXPECT_EQ(selectedNames(), (std::set<std::string>{"c.txt", "src"}));
    click(rowCentre("b.txt"), false);
    EXPECT_EQ(selectedNames(), (std::set<std::string>{"b.txt"}));
    // The list's own selection shows the store's.
    EXPECT_EQ(pane->fileList()->selectionModel()->selectedIndexes().size(), 1);

    // A double click enters a folder.
    const QPoint folderRow = rowCentre("src");
    ASSERT_EQ(xdotool({"mousemove", std::to_string(folderRow.x()), std::to_string(folderRow.y())}), 0);
    // Both clicks come from one xdotool call, 80 ms apart, close enough for Qt to join them into a
    // double click.
    ASSERT_EQ(xdotool({"click", "--repeat", "2", "--delay", "80", "1"}), 0);
    EXPECT_TRUE(pumpUntil([&] { return !local->isLoading() && local->currentURL() == folder + "/src"; }));
}

TEST_F(LocalPaneX11Test, RemoteItemsDraggedInThisProcessDownloadAndTheListShowsThem)
{
    connectRemote();
    SFTPDirectoryEntry report;
    for (const auto& entry : remote->entries()) {
        if (entry.name == "report.txt") report = entry;
    }
    // If the listing had no such entry, `report` would still be blank, and the test stops here.
    ASSERT_EQ(report.name, "report.txt");
    source = std::make_unique<RemoteRowSource>([&] { return dragData(remote->dragPayload(report)); });
    source->setGeometry(700, 60, 180, 100);
    source->show();
    ASSERT_TRUE(pumpUntil([&] { return source->isVisible(); }));
    pumpFor(std::chrono::milliseconds(300));
    watchDropTarget();

    const QPoint target = pane->fileList()->viewport()->mapToGlobal(pane->fileList()->viewport()->rect().center());
    helper = dragInBackground(source->mapToGlobal(source->rect().center()), target);
    ASSERT_GT(helper, 0);
    // This pumping is what lets the drag happen: the press is delivered inside it, and the nested
    // drag loop runs until the script releases the button.
    ASSERT_TRUE(pumpUntil([&] { return finished(helper); }, std::chrono::seconds(30)));
    helper = -1;
    EXPECT_EQ(source->drags, 1);
    EXPECT_TRUE(sawDropTarget);
    // Waits for both the file and its row, because the list can only show the file some time after
    // it exists.
    ASSERT_TRUE(pumpUntil([&] { return fs::exists(folder + "/report.txt") && pane->rowOf(folder + "/report.txt") >= 0; },
                          std::chrono::seconds(30)));
    EXPECT_EQ(TestSupport::readFile(folder + "/report.txt"), "quarterly figures\n");
    EXPECT_FALSE(pane->isDropTargeted());
}

TEST_F(LocalPaneX11Test, TheSamePayloadFromAnotherProgramIsRefused)
{
    connectRemote();
    SFTPDirectoryEntry report;
    for (const auto& entry : remote->entries()) {
        if (entry.name == "report.txt") report = entry;
    }
    ASSERT_EQ(report.name, "report.txt");
    watchDropTarget();

    // The second client gets a payload that names this very connection and folder, and a file besides.
    const std::string result = base + "/foreign-result";
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry) variables.emplace_back(*entry);
    variables.push_back("DISPLAY=" + X11Environment::display);
    variables.push_back(std::string("CORVANE_FOREIGN_DRAG_FORMAT=") + SFTPRemoteDragPayload::mimeType);
    // Built by the real store for the current connection, so a refusal cannot be put down to a
    // malformed or outdated payload.
    variables.push_back("CORVANE_FOREIGN_DRAG_DATA=" + dragData(remote->dragPayload(report)));
    variables.push_back("CORVANE_FOREIGN_DRAG_FILE=" + folder + "/a.txt");
    variables.push_back("CORVANE_FOREIGN_DRAG_RESULT=" + result);
    variables.push_back("CORVANE_FOREIGN_DRAG_X=700");
    variables.push_back("CORVANE_FOREIGN_DRAG_Y=60");
    std::vector<char*> environment;
    // Pointers are collected only after the last push_back, since a growing vector moves its
    // strings and would leave earlier pointers dangling.
    for (auto& variable : variables) environment.push_back(variable.data());
    environment.push_back(nullptr);
    // Starts this same executable again, filtered down to the one test that acts as the foreign
    // client.
    helper = spawn({fs::read_symlink("/proc/self/exe").string(),
                    "--gtest_filter=SFTPForeignDragSource.DragsTheGivenDataAsAnotherProgram"},
                   environment.data());
    ASSERT_GT(helper, 0);
    ASSERT_TRUE(pumpUntil([&] { return fs::exists(result + ".ready"); }, std::chrono::seconds(60)));

    const QPoint target = pane->fileList()->viewport()->mapToGlobal(pane->fileList()->viewport()->rect().center());
    // The centre of the child's window: it sits at (700,60) and measures 160 by 100, so 700 + 80
    // and 60 + 50. This script has its own pid because `helper` is the client that must stay
    // alive.
    const pid_t drag = dragInBackground(QPoint(780, 110), target);
    ASSERT_TRUE(pumpUntil([&] { return finished(drag); }, std::chrono::seconds(30)));
    ASSERT_TRUE(pumpUntil([&] { return fs::exists(result); }, std::chrono::seconds(30)));
    EXPECT_EQ(TestSupport::readFile(result), "ignored\n");
    // Leaves time for a wrongly accepted drop to show up as a transfer or a file before its
    // absence is checked.
    pumpFor(std::chrono::milliseconds(500));
    EXPECT_FALSE(sawDropTarget);
    EXPECT_TRUE(remote->transferItems().empty());
    EXPECT_FALSE(fs::exists(folder + "/report.txt"));
    int status = 0;
    waitpid(helper, &status, 0);
    helper = -1;
    // The child's own assertions count too: it exits with 0 only if its test did not fail.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(LocalPaneX11Test, CopiesGoToTheRemoteFolderAndBookmarksWaitWhileTheRemoteSideIsBusy)
{
    EXPECT_TRUE(pane->canNavigate());
    local->setSelectedURLs({folder + "/a.txt"});
    pane->fillActionsMenu();
    QAction* copy = nullptr;
    for (QAction* action : pane->actionsMenu()->actions()) {
        if (action->text() == QString::fromUtf8("複製到遠端目錄")) copy = action;
    }
    ASSERT_NE(copy, nullptr);
    // The action is listed without a connection, but cannot be used.
    EXPECT_FALSE(copy->isEnabled());

    connectRemote();
    pane->fillActionsMenu();
    for (QAction* action : pane->actionsMenu()->actions()) {
        // Looked up again after refilling, since the menu may hold new action objects.
        if (action->text() == QString::fromUtf8("複製到遠端目錄")) copy = action;
    }
    ASSERT_TRUE(copy->isEnabled());
    copy->trigger();
    // The name can appear before the upload is complete, so the transfer has to be over before the
    // content is read.
    ASSERT_TRUE(pumpUntil([&] { return fs::exists(remoteRoot + "/a.txt") && !remote->hasActiveTransfers(); }));
    EXPECT_EQ(TestSupport::readFile(remoteRoot + "/a.txt"), "a.txt");

    // The same copy again asks first; until it is answered no bookmark opens.
    remote->reload();
    // Two entries, report.txt and the uploaded a.txt: the store's listing must know the copy
    // before the second attempt.
    ASSERT_TRUE(pumpUntil([&] { return remote->entries().size() == 2; }));
    copy = nullptr;
    pane->fillActionsMenu();
    for (QAction* action : pane->actionsMenu()->actions()) {
        if (action->text() == QString::fromUtf8("複製到遠端目錄")) copy = action;
    }
    copy->trigger();
    ASSERT_TRUE(pumpUntil([&] { return remote->overwriteRequest().has_value(); }));
    EXPECT_FALSE(pane->canNavigate());
    remote->cancelOverwrite();
    // Cancelling answers the question, which frees navigation again.
    EXPECT_TRUE(pumpUntil([&] { return pane->canNavigate(); }));
}

} // namespace
