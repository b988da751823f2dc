// Test labels: workspace
// File drops on a pane, with Qt's drag events made by the test on the offscreen platform: the drag is aimed
// when it enters and lands only while the pane, its session and its input attempt are unchanged; every
// refusal leaves the terminal untouched. One drop goes into a python child with bracketed paste on.

#include "Kelvary/Views/Workspace/LoginAwareTerminalView.h"

#include "Kelvary/Services/Workspace/LocalTerminalFileDrop.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMainWindow>
#include <QMimeData>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"
#include "Support/TemporaryDirectory.h"
#include "Support/View/EventLoopWait.h"

using namespace Kelvary;
namespace fs = std::filesystem;

namespace {

// Sends hand-made Qt drag events to one terminal view and checks which drags end in an insertion.
// The payload builders write raw text/uri-list bytes, DropPane hosts the view and records what its
// insert closure receives, and drag() sends enter, move and drop in Qt's order, reporting how each
// was answered. The view asks the pane for its target through a closure, so a test can change the
// pane before the drag or between move and drop. The last test swaps the recording closure for one
// that sends path text to a python child and compares the bytes it read.
const auto* const fileDropTerminalViewViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

// Sets the bytes directly instead of going through setUrls, so that comment lines, relative items
// and overlong items reach the view unchanged. Drag events keep a bare pointer to the data, so the
// caller must hold the result until its drag is over.
std::unique_ptr<QMimeData> uriList(const QByteArray& list)
{
    auto data = std::make_unique<QMimeData>();
    data->setData(QStringLiteral("text/uri-list"), list);
    return data;
}

// Numbers start at 0, so fileItems(2) gives file-0 and file-1. Each item ends in CRLF, which lets
// a test append another line directly.
QByteArray fileItems(int count)
{
    QByteArray list;
    for (int i = 0; i < count; ++i) list += "file:///tmp/drop/file-" + QByteArray::number(i) + "\r\n";
    return list;
}

// A pane in a window, with the session's two closures standing in for the pane host's.
class DropPane {
public:
    DropPane()
    {
        window.resize(640, 400);
        view = new LoginAwareTerminalView(&window);
        window.setCentralWidget(view);
        // Qt delivers drag events only to widgets that accept drops; without this the refusal
        // tests would pass without reaching the view's own checks.
        view->setAcceptDrops(true);
        view->fileDropVisible = true;
        // Reads the field again at each call, so a change to `target` in the middle of a drag is
        // seen at the drop. An empty optional means there is nothing to drop on.
        view->fileDropTarget = [this]() -> std::optional<LocalTerminalFileDropTarget> { return target; };
        view->insertDroppedFiles = [this](const QList<QUrl>& urls, const LocalTerminalFileDropTarget& at) {
            inserted.push_back({urls, at});
            return true;
        };
        window.show();
    }

    // Enter, one move, then the drop; whether each was accepted.
    struct Outcome {
        bool entered = false;
        bool moved = false;
        bool dropped = false;
    };
    // All three events are sent synchronously, and a refused enter does not stop the later ones,
    // so a test can also show that a drop without an admitted drag does nothing.
    Outcome drag(const QMimeData& data, Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction,
                 const std::function<void()>& betweenMoveAndDrop = {})
    {
        const QPoint at(20, 20);
        Outcome outcome;
        QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &enter);
        // Acceptance counts only as a copy: a drag accepted as a move would tell its source that
        // it may remove the original.
        outcome.entered = enter.isAccepted() && enter.dropAction() == Qt::CopyAction;
        QDragMoveEvent move(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &move);
        outcome.moved = move.isAccepted();
        // Runs after the drag was admitted, so a change made here can be caught only by the check
        // at the drop.
        if (betweenMoveAndDrop) betweenMoveAndDrop();
        QDropEvent drop(QPointF(at), actions, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &drop);
        outcome.dropped = drop.isAccepted();
        return outcome;
    }

    QMainWindow window;
    // The window owns its central widget, so this pointer is never deleted here.
    LoginAwareTerminalView* view = nullptr;
    std::optional<LocalTerminalFileDropTarget> target = LocalTerminalFileDropTarget{UUID::random(), UUID::random()};
    struct Insertion {
        QList<QUrl> urls;
        LocalTerminalFileDropTarget target;
    };
    std::vector<Insertion> inserted;
};

TEST(FileDropTerminalView, ADragOfUpTo256FilesIsAdmittedAndInsertedForTheTargetFixedAtEntry)
{
    DropPane pane;
    // The list has 257 lines but 256 items. If the comment line were counted, the drag would pass
    // the limit that the 257-item case below shows.
    const auto data = uriList("# a comment line is no item\r\n" + fileItems(256));
    const auto outcome = pane.drag(*data);
    EXPECT_TRUE(outcome.entered);
    EXPECT_TRUE(outcome.moved);
    EXPECT_TRUE(outcome.dropped);
    ASSERT_EQ(pane.inserted.size(), 1u);
    EXPECT_EQ(pane.inserted[0].urls.size(), 256);
    EXPECT_EQ(pane.inserted[0].urls.front().toLocalFile(), QStringLiteral("/tmp/drop/file-0"));
    EXPECT_TRUE(pane.inserted[0].target == *pane.target);
    EXPECT_FALSE(pane.view->hasPendingDrop());
}

TEST(FileDropTerminalView, RefusedDragsInsertNothing)
{
    const QByteArray longItem = "file:///tmp/" + QByteArray(49152 - 12 + 1, 'a') + "\r\n";
    ASSERT_EQ(longItem.size() - 2, 49153);

    struct Case {
        const char* name;
        QByteArray list;
        std::function<void(DropPane&)> prepare;
        Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
        bool expectInserted = false;
    };
    // A single bad item refuses the whole list, as the web URL between valid files shows. Cases
    // with a `prepare` step have a valid list, so the changed pane alone explains the refusal.
    std::vector<Case> cases = {
        {"257 items", fileItems(257), {}},
        {"no items", "# only a comment\r\n", {}},
        {"a web URL among files", fileItems(2) + "https://example.org/file\r\n", {}},
        {"an item of 49153 bytes", longItem, {}},
        {"a relative item", "drop/file\r\n", {}},
        {"the pane is hidden", fileItems(1), [](DropPane& p) { p.view->fileDropVisible = false; }},
        {"a hidden ancestor", fileItems(1), [](DropPane& p) { p.window.hide(); }},
        {"the session cannot take input", fileItems(1), [](DropPane& p) { p.target.reset(); }},
        {"no copy offered", fileItems(1), {}, Qt::MoveAction | Qt::LinkAction},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        DropPane pane;
        // An empty std::function throws when called, and several cases leave this one empty.
        if (c.prepare) c.prepare(pane);
        const auto data = uriList(c.list);
        const auto outcome = pane.drag(*data, c.actions);
        EXPECT_EQ(outcome.entered, c.expectInserted);
        EXPECT_EQ(outcome.dropped, c.expectInserted);
        EXPECT_EQ(pane.inserted.size(), c.expectInserted ? 1u : 0u);
    }
}

TEST(FileDropTerminalView, ASheetAModalWindowOrANewAttemptDuringTheDragRefusesTheDrop)
{
    const auto data = uriList(fileItems(1));
    {
        DropPane pane;
        QDialog sheet(&pane.window);
        sheet.setWindowModality(Qt::WindowModal);
        const auto outcome = pane.drag(*data, Qt::CopyAction, [&] { sheet.show(); });
        EXPECT_TRUE(outcome.entered);
        EXPECT_FALSE(outcome.dropped) << "a sheet came up during the drag";
        EXPECT_TRUE(pane.inserted.empty());
        sheet.hide();
        // The same pane takes a complete new drag, so the earlier refusal left nothing behind that
        // blocks it.
        EXPECT_TRUE(pane.drag(*data).dropped) << "and went away";
    }
    {
        DropPane pane;
        QDialog modal;
        modal.setWindowModality(Qt::ApplicationModal);
        modal.show();
        // Makes sure Qt registered the modal window; otherwise the refusal below could have
        // another cause.
        ASSERT_NE(QApplication::activeModalWidget(), nullptr);
        EXPECT_FALSE(pane.drag(*data).entered);
        modal.hide();
    }
    {
        DropPane pane;
        // Only the attempt changes and the session stays the same, so the drop must compare the
        // whole target and not just the session.
        const auto outcome = pane.drag(*data, Qt::CopyAction, [&] { pane.target->attemptID = UUID::random(); });
        EXPECT_FALSE(outcome.dropped) << "the session reconnected during the drag";
        EXPECT_TRUE(pane.inserted.empty());
    }
    {
        // A drop of an earlier drag after a new one entered.
        DropPane pane;
        // The number identifies the drag: 7 is admitted and 6 plays the older one. Checking with 6
        // only answers no, while finishing with 6 also drops the pending drag without inserting.
        ASSERT_TRUE(pane.view->beginFileDrop(data.get(), 7));
        EXPECT_FALSE(pane.view->acceptsFileDrop(data.get(), 6));
        EXPECT_TRUE(pane.view->hasPendingDrop()) << "a failed check keeps the admitted drag";
        EXPECT_FALSE(pane.view->finishFileDrop(data.get(), 6));
        EXPECT_FALSE(pane.view->hasPendingDrop());
        EXPECT_TRUE(pane.inserted.empty());
    }
}

// The path text a child with bracketed paste on reads: one paste, quoted words, no line end.
TEST(FileDropTerminalView, DroppedPathsReachABracketedPasteChildAsOnePasteWithoutALineEnd)
{
    TestSupport::TemporaryDirectory directory;
    const fs::path log = fs::path(directory.path()) / "reads";
    const fs::path script = fs::path(directory.path()) / "child.py";
    // The child goes raw before it announces bracketed paste, so by the time the view sees the
    // mode, the tty no longer echoes or rewrites input. The unbuffered log can be read while the
    // child still runs.
    std::ofstream(script) << "import os, sys, tty\n"
                             "tty.setraw(0)\n"
                             "os.write(1, b'\\x1b[?2004hready\\r\\n')\n"
                             "with open(sys.argv[1], 'ab', buffering=0) as log:\n"
                             "    while True:\n"
                             "        data = os.read(0, 65536)\n"
                             "        if not data: break\n"
                             "        log.write(data)\n";
    DropPane pane;
    pane.view->insertDroppedFiles = [&](const QList<QUrl>& urls, const LocalTerminalFileDropTarget&) {
        const auto text = LocalTerminalFileDrop::text(urls);
        if (!text) return false;
        pane.view->sendDroppedPathText(*text);
        return true;
    };
    pane.view->startProcess("/usr/bin/python3", {"-u", script.string(), log.string()},
                            std::vector<std::string>{"TERM=xterm-256color", "LANG=C.UTF-8"});
    ASSERT_TRUE(OndrelViewTest::pumpUntil([&] { return pane.view->getTerminal().bracketedPasteMode; }));

    const auto data = uriList("file:///tmp/drop/a%20b\r\nfile:///tmp/drop/it's\r\n");
    EXPECT_TRUE(pane.drag(*data, Qt::CopyAction).dropped);
    // `%20` is decoded to a space and each path is put in single quotes. The apostrophe in `it's`
    // closes the quotes, is written as `\'` and opens them again, giving `'it'\''s'` for that
    // name.
    const std::string expected = "\x1b[200~'/tmp/drop/a b' '/tmp/drop/it'\\''s'\x1b[201~";
    // Reads the log from the start each time, because the pty may split one paste over several
    // reads. A log not yet created reads as empty and the wait goes on.
    const auto readAll = [&] {
        std::ifstream in(log, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_TRUE(OndrelViewTest::pumpUntil([&] { return readAll() == expected; })) << readAll();

    // Turns the mode off in the view alone; the child is not involved. The next text must then
    // arrive without paste markers.
    pane.view->feed(std::string_view("\x1b[?2004l"));
    pane.view->sendDroppedPathText("'/tmp/x'");
    EXPECT_TRUE(OndrelViewTest::pumpUntil([&] { return readAll() == expected + "'/tmp/x'"; })) << readAll();
    // The child is ended and waited for before the temporary directory holding its script and log
    // goes away.
    pane.view->terminate();
    OndrelViewTest::pumpUntil([&] { return !pane.view->process().running(); }, std::chrono::seconds(5));
}

} // namespace
