// Test labels: ui peer
// Drags between the two SFTP file lists and from another X client, under a private Xvfb with real pointer
// input (xdotool) and the real stores, the remote one on sftp-server: a local row dropped on the remote list
// is uploaded, a remote row dropped on the local list is downloaded and the local list read again, a row
// dropped on its own list is refused; a second client's uri-list uploads each named local file once, and its
// copy of the private payload format is refused. The overwrite question over the window gives the held-back
// upload up on Escape, and the queue goes on with the next transfer.

#include "Support/FileEnvironment.h"
#include "Support/Hosts/HostSheetFixture.h"
#include "Support/SSH/SFTPPaneFixture.h"
#include "Support/View/EventLoopWait.h"
#include "Support/View/X11TestEnvironment.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>

#include "Kelvary/Views/SFTP/SFTPDragAndDrop.h"
#include "Kelvary/Views/SFTP/SFTPFileList.h"
#include "Kelvary/Views/SFTP/SFTPFileRowText.h"
#include "Kelvary/Views/SFTP/SFTPOverwriteConfirmationSheet.h"
#include "Kelvary/Views/SFTP/Browser/LocalSFTPFilePane.h"
#include "Kelvary/Views/SFTP/Browser/RemoteSFTPFilePane.h"
#include "Kelvary/Views/SFTP/Browser/SFTPWorkspaceView.h"

using namespace Kelvary;
using namespace SFTPPaneTest;

namespace {

using X11Environment = OndrelViewTest::X11TestEnvironment<QApplication>;
using OndrelViewTest::pumpFor;
using OndrelViewTest::pumpUntil;
using OndrelViewTest::runAndWait;
using OndrelViewTest::xdotool;
// The constant is there so that the registration runs during static initialisation, before the
// tests start. The 1024x768 screen holds the whole test window: 980x600 placed at 40,40 ends at
// 1020 and 640, so each row and drop point lies where the pointer can reach it.
const auto* const sFTPPaneDragX11X11Environment = OndrelTest::addFileEnvironment(__FILE__, new X11Environment("1024x768x24"));

// SetUp fills both folders, starts the stores and shows a workspace over them; drag() and
// foreignDrop() then supply the two kinds of input, and the tests judge by files, listings and
// transfer items. Rows are addressed by their index in the stores' visible entries, which works
// once SetUp has seen the row counts agree.
class SFTPPaneDragX11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // FAIL returns from SetUp, so a machine without one of these programs reports a failure
        // that names the package and does not pass or skip unnoticed.
        if (X11Environment::display.empty() || !qApp) FAIL() << "Xvfb did not start (package xvfb)";
        if (runAndWait({"sh", "-c", "command -v xdotool >/dev/null"}) != 0) FAIL() << "xdotool is missing (package xdotool)";
        if (!TestPeers::SftpServerProcess::isInstalled()) FAIL() << "sftp-server is not installed (package openssh-sftp-server)";
        // Each folder has a second file beside the one that is dragged. The tests check that it
        // did not travel along, which tells a one-row drag from a transfer of the whole folder.
        writeFile(stores.local / "up.txt", "uploaded by a drag\n");
        writeFile(stores.local / "second.txt", "another local file\n");
        writeFile(stores.remote / "down.txt", "downloaded by a drag\n");
        writeFile(stores.remote / "remote-second.txt", "another remote file\n");
        stores.start();
        // A fatal assertion inside start() leaves only start() itself, so the failure has to be
        // asked for here before the window is built on stores that did not come up.
        if (HasFatalFailure()) return;

        SFTPWorkspaceEnvironment environment;
        // The factory returns a plain QWidget, but what it creates is a LocalSFTPFilePane. The
        // static_cast to that type further down relies on this.
        environment.localPane = [](LocalFileBrowserStore& local, SFTPRemoteBrowserStore& remote,
                                   std::function<void()> onClose, QWidget* parent) -> QWidget* {
            return new LocalSFTPFilePane(local, remote, std::move(onClose), {}, parent);
        };
        // Moves the fixture's local store out, so this answers with the real store once. From then
        // on the fixture reads it through local_.
        environment.makeLocalStore = [this] { return std::move(stores.localStore); };
        auto view = std::make_unique<SFTPWorkspaceView>(*stores.remoteStore, [] {}, std::move(environment));
        workspace = view.get();
        window = std::move(view);
        window->setGeometry(40, 40, 980, 600);
        window->show();
        localList = static_cast<LocalSFTPFilePane*>(workspace->localPane())->fileList();
        remoteList = workspace->remotePane()->fileList();
        // rowCentre() asks the views for row rectangles, which means something only when the lists
        // are shown and the models have caught up with the stores. Without this wait a drag could
        // start on empty space.
        ASSERT_TRUE(pumpUntil([&] { return localList->isVisible() && remoteList->isVisible() &&
                                           localList->model()->rowCount() == int(stores.local_->visibleEntries().size()) &&
                                           remoteList->model()->rowCount() == int(stores.remoteStore->visibleEntries().size()); }));
        window->activateWindow();
        ASSERT_TRUE(pumpUntil([&] { return window->isVisible(); }));
        pumpFor(std::chrono::milliseconds(200));
    }

    void TearDown() override
    {
        // The view works on the remote store by reference and on what the stores started, so it
        // goes first while they still live. TearDown also runs after a failed SetUp, where
        // resetting the empty pointer does nothing.
        window.reset();
        // The corner lies outside the window's place at 40,40, so the next test's window does not
        // open under the pointer. Without a display there is no pointer to move.
        if (!X11Environment::display.empty()) xdotool({"mousemove", "0", "0"});
    }

    QPoint rowCentre(SFTPFileListView* list, int row)
    {
        // visualRect() is in viewport coordinates, so the viewport and not the list has to map the
        // point; the list's own frame or header would shift it.
        const QRect rect = list->visualRect(list->model()->index(row, 0));
        return list->viewport()->mapToGlobal(rect.center());
    }

    // The index into visibleEntries() doubles as the model row. -1 means the name is not listed,
    // and a caller has to rule that out before asking for the row's centre.
    int localRow(const std::string& name)
    {
        const auto& entries = stores.local_->visibleEntries();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].url.filename() == name) return static_cast<int>(i);
        }
        return -1;
    }

    int remoteRow(const std::string& name)
    {
        const auto& entries = stores.remoteStore->visibleEntries();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].name == name) return static_cast<int>(i);
        }
        return -1;
    }

    // Presses at `from`, moves in steps to `to` and releases there. The drag runs its own event loop inside
    // the GUI thread, so the pointer is moved from another thread while this one turns the loop.
    void drag(QPoint from, QPoint to)
    {
        // Set by the mover thread and read by the GUI thread, hence atomic. It turns true after
        // the release and a last short sleep, so the loop below keeps handling events until the
        // drop has been delivered.
        std::atomic<bool> done = false;
        std::thread mover([&] {
            const auto step = [](QPoint point) {
                xdotool({"mousemove", std::to_string(point.x()), std::to_string(point.y())});
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
            };
            step(from);
            xdotool({"mousedown", "1"});
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            // Qt starts a drag only after the pointer has travelled some distance with the button
            // down, so one jump would not do. From x 100 to x 500 the steps are 150, 200 and so on
            // up to 500, each followed by 40 ms.
            for (int i = 1; i <= 8; ++i) step(from + (to - from) * i / 8);
            // Two more small moves around the target give it fresh motion events after the drag
            // has arrived, so it has answered for this very position before the button is
            // released.
            step(to + QPoint(2, 2));
            step(to);
            xdotool({"mouseup", "1"});
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            done = true;
        });
        pumpUntil([&] { return done.load(); }, std::chrono::seconds(30));
        // The thread holds references to locals of this function and has to end before they do,
        // even when the wait above ran into its limit.
        mover.join();
        pumpFor(std::chrono::milliseconds(200));
    }

    // The other X client's drop onto the remote list; its log.
    std::string foreignDrop(const std::vector<std::pair<std::string, std::string>>& offers)
    {
        const std::string log = stores.scratch.file("xdnd.log");
        // Removes the log of an earlier drop, so what is read at the end was written by this
        // client.
        std::filesystem::remove(log);
        std::vector<std::string> command = {"/usr/bin/python3", std::string(CORVANE_TEST_DATA_DIR) + "/xdnd_source.py", "--window",
                                            std::to_string(window->winId()), "--log", log};
        const QPoint at = remoteList->viewport()->mapToGlobal(remoteList->viewport()->rect().center());
        command.insert(command.end(), {"--x", std::to_string(at.x()), "--y", std::to_string(at.y())});
        int index = 0;
        // Each offer's bytes go through a file of their own, offer-0, offer-1 and so on; the
        // command line carries just the type and the path, and line ends in the data stay as they
        // are.
        for (const auto& [type, data] : offers) {
            const std::string file = stores.scratch.file("offer-" + std::to_string(index++));
            writeFile(file, data);
            command.insert(command.end(), {"--offer", type, file});
        }
        // -1 stands for a client that is still running. It runs from a second thread because the
        // drop target has to answer its XDND messages: waiting for it in the GUI thread would
        // leave both sides waiting for each other.
        std::atomic<int> status = -1;
        std::thread client([&] { status = runAndWait(command); });
        pumpUntil([&] { return status.load() != -1; }, std::chrono::seconds(30));
        client.join();
        EXPECT_EQ(status.load(), 0) << readFile(log);
        pumpFor(std::chrono::milliseconds(200));
        return readFile(log);
    }

    std::size_t uploads() const
    {
        std::size_t count = 0;
        // The comparison adds 0 or 1 for each item. Items count whatever their state, so a
        // finished, failed or waiting upload shows up here too.
        for (const auto& item : stores.remoteStore->transferItems()) count += item.direction() == SFTPTransferDirection::upload;
        return count;
    }

    // Declared ahead of the window, so it is destroyed after it, also when TearDown has not reset
    // the window.
    Stores stores;
    std::unique_ptr<QWidget> window;
    SFTPWorkspaceView* workspace = nullptr;
    SFTPFileListView* localList = nullptr;
    SFTPFileListView* remoteList = nullptr;
};

} // namespace

TEST_F(SFTPPaneDragX11Test, LocalRowOnTheRemoteListUploadsIt)
{
    const int row = localRow("up.txt");
    ASSERT_GE(row, 0);
    drag(rowCentre(localList, row), remoteList->viewport()->mapToGlobal(remoteList->viewport()->rect().center()));
    ASSERT_TRUE(pumpUntil([&] { return readFile(stores.remote / "up.txt") == "uploaded by a drag\n"; }));
    // The file's contents prove the upload; the remote listing catches up separately, so it gets a
    // wait of its own.
    ASSERT_TRUE(pumpUntil([&] { return stores.remoteLists("up.txt"); }));
    EXPECT_EQ(uploads(), 1u);
    EXPECT_FALSE(std::filesystem::exists(stores.remote / "second.txt"));
}

TEST_F(SFTPPaneDragX11Test, RemoteRowOnTheLocalListDownloadsItAndReadsTheLocalFolderAgain)
{
    const int row = remoteRow("down.txt");
    ASSERT_GE(row, 0);
    // Rules out that the file was listed from the start. Its appearance after the drag then shows
    // that the local folder was read again.
    ASSERT_FALSE(stores.localLists("down.txt"));
    drag(rowCentre(remoteList, row), localList->viewport()->mapToGlobal(localList->viewport()->rect().center()));
    ASSERT_TRUE(pumpUntil([&] { return stores.localLists("down.txt"); }));
    EXPECT_EQ(readFile(stores.local / "down.txt"), "downloaded by a drag\n");
    EXPECT_FALSE(std::filesystem::exists(stores.local / "remote-second.txt"));
}

TEST_F(SFTPPaneDragX11Test, ARowDroppedOnItsOwnListIsRefused)
{
    // The drop point is 60 pixels below the centre of another row, so the pointer moves far enough
    // to start a real drag and yet stays with the list it came from.
    drag(rowCentre(localList, localRow("up.txt")), rowCentre(localList, localRow("second.txt")) + QPoint(0, 60));
    drag(rowCentre(remoteList, remoteRow("down.txt")), rowCentre(remoteList, remoteRow("remote-second.txt")) + QPoint(0, 60));
    // Nothing signals that a transfer did not begin, so a wrongly accepted drop is given 300 ms to
    // show itself before its absence is checked.
    pumpFor(std::chrono::milliseconds(300));
    EXPECT_TRUE(stores.remoteStore->transferItems().empty());
    EXPECT_FALSE(std::filesystem::exists(stores.remote / "up.txt"));
    EXPECT_FALSE(std::filesystem::exists(stores.local / "down.txt"));
}

TEST_F(SFTPPaneDragX11Test, AnotherClientsFileListUploadsEachLocalFileOnce)
{
    const std::string folder = QUrl::fromLocalFile(QString::fromStdString(stores.local.string())).toString().toStdString();
    writeFile(stores.local / "from other app.txt", "dropped from elsewhere\n");
    // Four lines of which one upload should come: a comment, the file's URL, the same file again
    // through "/./", and a web address that names no local file. The %20 has to be decoded to find
    // the file with blanks in its name.
    const std::string list = "# a comment line\r\n" + folder + "/from%20other%20app.txt\r\n" + folder +
                             "/./from%20other%20app.txt\r\nhttps://example.com/from%20other%20app.txt\r\n";
    const std::string log = foreignDrop({{"text/uri-list", list}});
    EXPECT_NE(log.find("status accept"), std::string::npos) << log;
    EXPECT_NE(log.find("sent text/uri-list"), std::string::npos) << log;
    ASSERT_TRUE(pumpUntil([&] { return readFile(stores.remote / "from other app.txt") == "dropped from elsewhere\n"; }));
    ASSERT_TRUE(pumpUntil([&] { return stores.remoteLists("from other app.txt"); }));
    EXPECT_EQ(uploads(), 1u);
}

TEST_F(SFTPPaneDragX11Test, AnotherClientsPrivatePayloadIsRefused)
{
    // Built with the same dragData() form and naming a file that exists, so neither a malformed
    // payload nor a missing file explains the refusal.
    const std::string payload = dragData(SFTPLocalDragPayload{{(stores.local / "up.txt").string()}});
    const std::string log = foreignDrop({{SFTPLocalDragPayload::mimeType, payload}});
    EXPECT_NE(log.find("status refuse"), std::string::npos) << log;
    // Without "sent" in the log the client handed no data over: the drop was turned down by the
    // offer, before any payload was read.
    EXPECT_EQ(log.find("sent"), std::string::npos) << log;
    pumpFor(std::chrono::milliseconds(300));
    EXPECT_TRUE(stores.remoteStore->transferItems().empty());
    EXPECT_FALSE(std::filesystem::exists(stores.remote / "up.txt"));
}

TEST_F(SFTPPaneDragX11Test, EscapeOnTheOverwriteQuestionGivesTheUploadUpAndTheQueueGoesOn)
{
    std::vector<std::filesystem::path> files;
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt", "f.txt", "g.txt"}) {
        writeFile(stores.local / name, "new\n");
        writeFile(stores.remote / name, "old\n");
        files.push_back(stores.local / name);
    }
    // The files were written behind the store's back, so it has to list the folder again before
    // the test relies on their names.
    stores.remoteStore->reload();
    ASSERT_TRUE(pumpUntil([&] { return stores.remoteLists("g.txt"); }));
    // One download runs and one waits in the queue when the question comes up; the waiting one stays
    // behind the question.
    const auto entry = [&](const char* name) { return stores.remoteStore->visibleEntries()[remoteRow(name)]; };
    stores.remoteStore->download(std::vector<SFTPDirectoryEntry>{entry("down.txt")}, stores.local, [] {});
    stores.remoteStore->download(std::vector<SFTPDirectoryEntry>{entry("remote-second.txt")}, stores.local, [] {});
    stores.remoteStore->upload(files);
    // Checked without turning the event loop, so upload() itself has to raise the question before
    // it returns.
    ASSERT_TRUE(stores.remoteStore->overwriteRequest().has_value());
    ASSERT_TRUE(pumpUntil([] { return qobject_cast<SFTPOverwriteConfirmationSheet*>(QApplication::activeModalWidget()) && QApplication::activeModalWidget()->isVisible(); }));
    auto* sheet = qobject_cast<SFTPOverwriteConfirmationSheet*>(QApplication::activeModalWidget());
    EXPECT_EQ(sheet->request().names.size(), 7u);
    ASSERT_TRUE(pumpUntil([&] { return readFile(stores.local / "down.txt") == "downloaded by a drag\n"; }));
    // With the first download finished its place is free. The second one still not starting within
    // 300 ms shows that the open question holds the queue.
    pumpFor(std::chrono::milliseconds(300));
    EXPECT_FALSE(std::filesystem::exists(stores.local / "remote-second.txt"));
    UITest::screenshots(*sheet, "sftp", "overwrite-sheet-over-window");

    // xdotool sends the key to the window that has the focus, so the sheet has to be the active
    // one before Escape is pressed.
    sheet->activateWindow();
    ASSERT_TRUE(pumpUntil([&] { return sheet->isActiveWindow(); }));
    ASSERT_EQ(xdotool({"key", "Escape"}), 0);
    ASSERT_TRUE(pumpUntil([&] { return !stores.remoteStore->overwriteRequest().has_value(); }));
    // This download was held until now; its arrival shows that giving up the upload released the
    // queue and did not drop what waited in it.
    ASSERT_TRUE(pumpUntil([&] { return readFile(stores.local / "remote-second.txt") == "another remote file\n"; }));
    ASSERT_TRUE(pumpUntil([] { return QApplication::activeModalWidget() == nullptr; }));
    for (const auto& file : files) EXPECT_EQ(readFile(stores.remote / file.filename()), "old\n") << file;
    EXPECT_EQ(uploads(), 0u);
}
