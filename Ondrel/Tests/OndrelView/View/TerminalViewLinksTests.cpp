// Test labels: view
// Links in the terminal view: hyperlink payloads, the link under the pointer while Ctrl is held, the
// preview of a target that the text does not show, what a click opens in each highlight mode, and the
// careful default opening. Real programs supply the links at the end: `ls --hyperlink=always` and a gcc
// error line, opened with Ctrl+click and caught with QDesktopServices::setUrlHandler.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QCursor>
#include <QDesktopServices>
#include <QLabel>
#include <QObject>
#include <QTest>
#include <QThread>
#include <QUrl>

#include "OndrelView/View/LocalProcessTerminalView.h"
#include "Support/FileEnvironment.h"
#include "Support/View/FixedFontEnvironment.h"
#include "Support/View/EventLoopWait.h"
#include "Support/View/ViewTestHarness.h"

// Collects the URLs the desktop is asked to open.
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    // URLs in the order they arrived. The catcher is a fixture member and gtest builds a new
    // fixture for each test, so a test starts with none, but within a test they pile up until it
    // clears them.
    std::vector<QUrl> opened;

public slots:
    // QDesktopServices finds this slot through the string "open" given to setUrlHandler, so a
    // change of its name or its QUrl parameter still compiles and fails at run time.
    void open(const QUrl& url) { opened.push_back(url); }
};

namespace {

using OndrelViewTest::pumpUntil;

using namespace Ondrel;
using OndrelViewTest::ViewTestHarness;
namespace fs = std::filesystem;

// Registered during static initialization, so it is in place before main() starts the tests.
const auto* terminalViewLinksFixedFonts = OndrelTest::addFileEnvironment(__FILE__, new OndrelViewTest::FixedFontEnvironment);

// The screen text of a row.
std::string rowText(TerminalView& view, int64_t row) {
    Terminal& t = view.getTerminal();
    // A row without a line gives an empty text, so a search in it finds nothing.
    BufferLineRef line = t.getLine(row);
    std::string text;
    if (!line) return text;
    for (int64_t col = 0; col < std::min<int64_t>(line->count(), t.cols); ++col) {
        const CharData& cell = (*line)[col];
        // The right half of a wide character has width 0 and no text of its own. Skipping it keeps
        // the two-cell character once in the text, while a never written cell (code 0) becomes a
        // space so that later columns keep their place.
        if (cell.width == 0) continue;
        text += cell.code == 0 ? std::string(" ") : t.getCharacterText(cell);
    }
    return text;
}

// The screen cell where `needle` first appears.
std::optional<std::pair<int64_t, int64_t>> findOnScreen(TerminalView& view, const std::string& needle) {
    // Searches from the top row down and returns (column, row), both from zero. The column is a
    // byte offset into rowText, so it equals the screen column when the cells before the match
    // each hold one single-byte character, as in the ASCII output used here.
    for (int64_t row = 0; row < view.getTerminal().rows; ++row) {
        const auto col = rowText(view, row).find(needle);
        if (col != std::string::npos) return std::make_pair(int64_t(col), row);
    }
    return std::nullopt;
}

// Gives each test its own temporary folder and sends the listed URL schemes to the catcher, so
// that a link opened by the view is recorded and does not start a desktop program.
class TerminalViewLinks : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the real name over the X characters, so this must be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/ondrel-links-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        // Resolves symbolic links in the temporary path, because tests compare this folder as text
        // with paths that come back from the view.
        folder = fs::canonical(pattern);
        for (const char* scheme : {"http", "https", "mailto", "file", "ftp", "ssh"}) {
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &catcher, "open");
        }
    }
    void TearDown() override {
        // The handlers are registered for the whole process and point at a member of this fixture.
        // Left in place, they would outlive the catcher and reach into the next test.
        for (const char* scheme : {"http", "https", "mailto", "file", "ftp", "ssh"}) {
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        }
        // With an error code remove_all reports a failure here and does not throw one out of the
        // teardown.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    void writeFile(const fs::path& path, const std::string& text, fs::perms perms = fs::perms::owner_read |
                                                                                     fs::perms::owner_write) {
        fs::create_directories(path.parent_path());
        // The stream is a temporary that closes at the end of this statement, so the text is on
        // disk before the permissions change. Those replace the whole mode, whatever the umask
        // was; owner_all is how tests make an executable.
        std::ofstream(path) << text;
        fs::permissions(path, perms);
    }

    fs::path folder;
    UrlCatcher catcher;
};

TEST_F(TerminalViewLinks, HyperlinkPayloadsSplitIntoTheUriAndItsParameters) {
    using Params = TerminalView::LinkParams;
    struct Case {
        std::string payload;
        std::optional<std::pair<std::string, Params>> expected;
    };
    // The first semicolon ends the parameters, so later ones belong to the URI, as in "a;b=c".
    // Parameters are split at colons: "a=b=c" has two equals signs and is dropped, empty pieces
    // are skipped, and of two values for k the later one, 2, stays. Without a semicolon there is
    // no payload to split.
    const std::vector<Case> cases = {
        {"id=42:title=x;https://example.com/a", std::make_pair("https://example.com/a", Params{{"id", "42"}, {"title", "x"}})},
        {";https://example.com/a;b=c", std::make_pair("https://example.com/a;b=c", Params{})},
        {"a=b=c:k=v;u", std::make_pair("u", Params{{"k", "v"}})},
        {"::k=1::k=2:;", std::make_pair("", Params{{"k", "2"}})},
        {"no separator", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(TerminalView::urlAndParamsFrom(c.payload), c.expected) << c.payload;
}

TEST_F(TerminalViewLinks, CtrlShowsTheHoveredLinkAndPreviewsATargetTheTextHides) {
    ViewTestHarness h(60, 6);
    // "click here" fills cells 0 to 9 and " and " cells 10 to 14. The plain URL has 23 characters
    // and so fills cells 15 to 37.
    h.view().feed("\x1b]8;id=1;https://example.com/hidden\x1b\\click here\x1b]8;;\x1b\\ and https://plain.example/x\r\n");
    TerminalView& v = h.view();
    EXPECT_EQ(v.linkHighlightMode(), LinkHighlightMode::hoverWithModifier);

    h.move(h.cellPoint(2, 0), Qt::NoButton);
    EXPECT_FALSE(v.linkHighlightRange().has_value()) << "without Ctrl nothing is shown";
    EXPECT_EQ(v.urlPreview(), nullptr);

    // Pressing Ctrl looks at the link under the pointer at once.
    QCursor::setPos(v.mapToGlobal(h.cellPoint(2, 0)).toPoint());
    // A key event carries no pointer position, so the cursor has to be over the link before this
    // press for the view to find it without a mouse move.
    QTest::keyPress(&v, Qt::Key_Control, Qt::ControlModifier);
    EXPECT_TRUE(v.commandActive());
    EXPECT_TRUE(v.hasMouseTracking());
    ASSERT_TRUE(v.linkHighlightRange().has_value());
    ASSERT_EQ(v.linkHighlightRange()->size(), 1u);
    // The end of a range is exclusive: ten characters from column 0 give {0, 10}, and the plain
    // URL below gives {15, 38}.
    EXPECT_EQ(v.linkHighlightRange()->front().range, (LinkMatch::Range{0, 10}));
    ASSERT_NE(v.urlPreview(), nullptr);
    EXPECT_EQ(v.urlPreview()->text(), "https://example.com/hidden");
    // QRect::bottom() is top + height - 1, so a label touching the lower edge ends at height() -
    // 1, not at height().
    EXPECT_EQ(v.urlPreview()->geometry().bottom(), v.height() - 1) << "in the lower-left corner";
    EXPECT_EQ(v.lastReportedLink(), std::optional<std::string>("https://example.com/hidden"));

    // A plain URL shows itself: the preview keeps the last target until Ctrl is let go.
    h.move(h.cellPoint(20, 0), Qt::NoButton, Qt::ControlModifier);
    EXPECT_EQ(v.linkHighlightRange()->front().range, (LinkMatch::Range{15, 38}));
    EXPECT_EQ(v.urlPreview()->text(), "https://example.com/hidden");
    EXPECT_EQ(v.lastReportedLink(), std::optional<std::string>("https://plain.example/x"));

    v.linkReporting = LinkReporting::explicit_;
    // Moves one cell along inside the same plain URL, so the new reporting mode is applied to a
    // fresh mouse event while the highlighted link stays the same.
    h.move(h.cellPoint(21, 0), Qt::NoButton, Qt::ControlModifier);
    EXPECT_EQ(v.lastReportedLink(), std::nullopt) << "plain links are not recorded";
    EXPECT_TRUE(v.linkHighlightRange().has_value()) << "but still underlined";

    // Letting go of Ctrl undoes everything the press started: the active state, the highlight, the
    // preview and the mouse tracking.
    QTest::keyRelease(&v, Qt::Key_Control, Qt::ControlModifier);
    EXPECT_FALSE(v.commandActive());
    EXPECT_FALSE(v.linkHighlightRange().has_value());
    EXPECT_EQ(v.urlPreview(), nullptr);
    EXPECT_FALSE(v.hasMouseTracking());
}

TEST_F(TerminalViewLinks, WhatAClickOpensDependsOnTheHighlightMode) {
    ViewTestHarness h(60, 6);
    h.view().feed("\x1b]8;;https://example.com/osc\x1b\\osc link\x1b]8;;\x1b\\ https://example.com/plain");
    TerminalView& v = h.view();
    // "osc link" covers cells 0 to 7 and the plain URL begins at cell 9, so columns 2 and 15 lie
    // well inside their links.
    const QPointF explicitLink = h.cellPoint(2, 0);
    const QPointF plainLink = h.cellPoint(15, 0);
    // Returns the first URL that this one click opened, or an empty string for none. Clearing the
    // catcher first keeps earlier results out, and the wait sets the click apart from the one
    // before it.
    auto clickOpens = [&](QPointF at, Qt::KeyboardModifiers modifiers) {
        catcher.opened.clear();
        h.wait(1000);
        h.click(at, Qt::LeftButton, modifiers);
        return catcher.opened.empty() ? std::string() : catcher.opened.front().toString().toStdString();
    };
    EXPECT_EQ(clickOpens(explicitLink, {}), "");
    EXPECT_EQ(clickOpens(explicitLink, Qt::ControlModifier), "https://example.com/osc");
    EXPECT_EQ(clickOpens(plainLink, Qt::ControlModifier), "https://example.com/plain");

    v.setLinkHighlightMode(LinkHighlightMode::always);
    EXPECT_EQ(clickOpens(explicitLink, {}), "https://example.com/osc");
    EXPECT_EQ(clickOpens(plainLink, Qt::ControlModifier), "") << "implicit links never open in this mode";

    v.setLinkHighlightMode(LinkHighlightMode::alwaysWithModifier);
    EXPECT_EQ(clickOpens(explicitLink, {}), "");
    EXPECT_EQ(clickOpens(explicitLink, Qt::ControlModifier), "https://example.com/osc");

    v.setLinkHighlightMode(LinkHighlightMode::hover);
    // In this mode a link reacts to the bare pointer, so the view needs move events even with no
    // button or key held.
    EXPECT_TRUE(v.hasMouseTracking());
    EXPECT_EQ(clickOpens(plainLink, {}), "https://example.com/plain");

    // A click that ends a selection drag opens nothing.
    catcher.opened.clear();
    h.wait(1000);
    // The drag is released over the explicit link in hover mode, where a plain click opens a link
    // without Ctrl. The selection is therefore what holds the opening back.
    h.press(h.cellPoint(0, 0));
    h.move(explicitLink);
    h.release(explicitLink);
    EXPECT_TRUE(catcher.opened.empty());
    EXPECT_TRUE(v.selectionActive());

    // While the program has the mouse, the press is reported and the release that opens the link is not.
    v.setLinkHighlightMode(LinkHighlightMode::hoverWithModifier);
    v.feed("\x1b[?1000h");
    // Empties the recorder, so that the check below sees nothing but the bytes caused by this
    // click.
    h.recorder().take();
    EXPECT_EQ(clickOpens(explicitLink, Qt::ControlModifier), "https://example.com/osc");
    // The report is one press: button byte 48, from left button 0 plus 16 for Ctrl plus the offset
    // 32, then column 2 and row 0, each with 33 added because the protocol counts from 1. A
    // reported release would add a second sequence and fail the comparison.
    EXPECT_EQ(h.recorder().take(), std::string("\x1b[M") + char(16 + 32) + char(2 + 33) + char(0 + 33));
}

TEST_F(TerminalViewLinks, AWideCharactersRightHalfCarriesItsLinksPayload) {
    ViewTestHarness h(40, 4);
    // Two characters of three UTF-8 bytes and two cells each: the first covers columns 0 and 1,
    // the second 2 and 3. Columns 1 and 3 are thus the right halves.
    h.view().feed("\x1b]8;;https://example.com/wide\x1b\\\xe4\xb8\xad\xe6\x96\x87\x1b]8;;\x1b\\");
    EXPECT_EQ(h.view().payloadString(Position(1, 0)), std::optional<std::string>(";https://example.com/wide"));
    EXPECT_EQ(h.view().payloadString(Position(3, 0)), std::optional<std::string>(";https://example.com/wide"));
    // A column left of the screen is answered as if it were the first one, while the empty row
    // below has no payload at all.
    EXPECT_EQ(h.view().payloadString(Position(-5, 0)), std::optional<std::string>(";https://example.com/wide"));
    EXPECT_EQ(h.view().payloadString(Position(0, 3)), std::nullopt);
    h.click(h.cellPoint(1, 0), Qt::LeftButton, Qt::ControlModifier);
    ASSERT_EQ(catcher.opened.size(), 1u);
    EXPECT_EQ(catcher.opened[0].toString(), "https://example.com/wide");
}

TEST_F(TerminalViewLinks, DefaultLinkUrlsResolvePathsOnlyWhereTheyExist) {
    writeFile(folder / "home/notes.txt", "n");
    writeFile(folder / "work/src/file.c", "int x;");
    const std::string previousHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    // "~" is resolved through HOME, which belongs to the whole process. The old value is therefore
    // saved first and written back after the checks, which are all EXPECTs and cannot leave the
    // test early.
    setenv("HOME", (folder / "home").c_str(), 1);
    const std::optional<std::string> work = (folder / "work").string();
    // Turns a missing result into the word "absent", so that links which resolve and links which
    // do not can both be compared as strings.
    auto resolved = [&](const std::string& link, bool local = true) {
        const auto url = TerminalView::defaultLinkURL(link, work, local);
        return url ? url->toString().toStdString() : std::string("absent");
    };
    const std::string base = "file://" + folder.string();
    EXPECT_EQ(resolved("~/notes.txt"), base + "/home/notes.txt");
    EXPECT_EQ(resolved("src/file.c"), base + "/work/src/file.c");
    // A trailing line number, or line and column, is cut off before the file is looked up, so ":3"
    // and ":3:5" both lead to the bare file. The missing file further down stays absent even with
    // its suffix removed.
    EXPECT_EQ(resolved("src/file.c:3"), base + "/work/src/file.c");
    EXPECT_EQ(resolved("src/file.c:3:5"), base + "/work/src/file.c");
    EXPECT_EQ(resolved(folder.string() + "/work/src/file.c:12:1"), base + "/work/src/file.c");
    EXPECT_EQ(resolved("src/missing.c:3"), "absent");
    EXPECT_EQ(resolved("https://example.com/x?y=1"), "https://example.com/x?y=1");
    EXPECT_EQ(resolved("src/file.c:3:5", false), "absent") << "a remote session's paths are not this machine's";
    EXPECT_EQ(TerminalView::defaultLinkURL("src/file.c", std::nullopt, true), std::nullopt)
        << "no session directory: a relative path is not taken from the application's own directory";
    setenv("HOME", previousHome.c_str(), 1);
}

TEST_F(TerminalViewLinks, OpeningIsDirectOnlyForWebAndMailAndSafeLocalFiles) {
    using Opening = TerminalView::LinkOpening;
    writeFile(folder / "doc.txt", "d");
    writeFile(folder / "tool.sh", "#!/bin/sh\n", fs::perms::owner_all);
    fs::create_directories(folder / "dir");
    auto file = [&](const std::string& name) { return QUrl::fromLocalFile(QString::fromStdString((folder / name).string())); };
    struct Case {
        QUrl url;
        bool local;
        Opening expected;
    };
    // Web and mail links open even from a session that is not local, and other schemes ask. A file
    // URL opens when the session is local, the host is not a foreign one and the target exists and
    // is not an executable file. A directory still opens, although directories normally carry
    // execute bits.
    const std::vector<Case> cases = {
        {QUrl("https://example.com"), false, Opening::open},
        {QUrl("http://example.com"), false, Opening::open},
        {QUrl("mailto:someone@example.com"), false, Opening::open},
        {QUrl("ftp://example.com/f"), true, Opening::ask},
        {QUrl("ssh://host"), true, Opening::ask},
        {QUrl("x-custom:run"), true, Opening::ask},
        {file("doc.txt"), true, Opening::open},
        {file("dir"), true, Opening::open},
        {file("doc.txt"), false, Opening::refuse},
        {file("tool.sh"), true, Opening::refuse},
        {file("missing"), true, Opening::refuse},
        {QUrl("file://elsewhere.example" + QString::fromStdString((folder / "doc.txt").string())), true, Opening::refuse},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TerminalView::linkOpening(c.url, c.local), c.expected) << c.url.toString().toStdString();
    }

    // Another scheme is opened only when the user agrees.
    ViewTestHarness h(40, 4);
    std::vector<QUrl> asked;
    bool agree = false;
    // The callback reads agree by reference, so changing the variable later changes the answer
    // without installing it again.
    h.view().askToOpenLink = [&](const QUrl& url) {
        asked.push_back(url);
        return agree;
    };
    h.view().openDefaultLink("ftp://example.com/f");
    // The question was put once and answered with no, so nothing may have reached the desktop.
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_TRUE(catcher.opened.empty());
    agree = true;
    h.view().openDefaultLink("ftp://example.com/f");
    ASSERT_EQ(catcher.opened.size(), 1u);
    h.view().openDefaultLink("https://example.com/direct");
    // The two questions are the two ftp attempts; the web link raises the number of opened URLs
    // but not this one.
    EXPECT_EQ(asked.size(), 2u) << "web links are not asked about";
    EXPECT_EQ(catcher.opened.size(), 2u);
}

// `ls --hyperlink=always` marks every name with a file URL that carries this machine's host name.
TEST_F(TerminalViewLinks, CtrlClickOnLsHyperlinksOpensTheFileButNeverAnExecutable) {
    writeFile(folder / "readme.txt", "r");
    writeFile(folder / "launch.sh", "#!/bin/sh\n", fs::perms::owner_all);
    LocalProcessTerminalView view;
    view.isLocalSession = true;
    view.resize(900, 300);
    view.show();
    QCoreApplication::processEvents();
    // The sleep keeps the program running after ls has finished, so the view still has a live
    // process while the clicks are made.
    view.startProcess("/bin/sh", {"-c", "cd '" + folder.string() + "' && ls --hyperlink=always -1 && sleep 30"},
                      std::vector<std::string>{"TERM=xterm-256color", "LANG=C.UTF-8", "PATH=/usr/bin:/bin"});
    // ls sorts launch.sh before readme.txt, so once the latter is on screen both names are, and
    // the searches below can be dereferenced.
    ASSERT_TRUE(pumpUntil([&] { return findOnScreen(view, "readme.txt").has_value(); }));
    const auto cell = *view.cellDimension();
    auto point = [&](std::pair<int64_t, int64_t> at) {
        // Aims at the middle of the name's second character. With cells of 10 by 20 pixels, a name
        // at column 0 of row 1 is clicked at (15, 30).
        return QPoint(int((double(at.first) + 1.5) * cell.width()), int((double(at.second) + 0.5) * cell.height()));
    };

    QTest::mouseClick(&view, Qt::LeftButton, Qt::ControlModifier, point(*findOnScreen(view, "readme.txt")));
    ASSERT_EQ(catcher.opened.size(), 1u);
    // fromLocalFile builds a URL without a host, so equality also shows that the host name ls
    // wrote into the link was removed before opening.
    EXPECT_EQ(catcher.opened[0], QUrl::fromLocalFile(QString::fromStdString((folder / "readme.txt").string())));

    QTest::mouseClick(&view, Qt::LeftButton, Qt::ControlModifier, point(*findOnScreen(view, "launch.sh")));
    EXPECT_EQ(catcher.opened.size(), 1u) << "an executable is never opened";

    // The same click on the same file opened it a moment ago; this flag is the one thing that
    // changed.
    view.isLocalSession = false;
    QTest::mouseClick(&view, Qt::LeftButton, Qt::ControlModifier, point(*findOnScreen(view, "readme.txt")));
    EXPECT_EQ(catcher.opened.size(), 1u) << "a file link of a remote session is not opened here";
    view.terminate();
}

// gcc names the file relative to the directory the shell reported through OSC 7.
TEST_F(TerminalViewLinks, CtrlClickOnAGccErrorOpensTheSourceFileInTheSessionsDirectory) {
    // The undeclared call stands on the third line after four spaces, which is why gcc reports it
    // at 3:5.
    writeFile(folder / "project/src/file.c", "int main(void) {\n    int a = 1;\n    nosuch();\n}\n");
    LocalProcessTerminalView view;
    view.isLocalSession = true;
    view.allowsClipboardRead = true;  // the trust that lets the program report its directory
    view.resize(1200, 400);
    view.show();
    QCoreApplication::processEvents();
    // The cd comes first because $PWD in the OSC 7 report is expanded afterwards. Colours and URLs
    // are switched off so gcc prints plain text and the link has to be recognised from the path
    // itself. gcc fails on this source, so a semicolon and not && leads to the sleep.
    const std::string script = "cd '" + (folder / "project").string() +
                               "' && printf '\\033]7;file://%s%s\\033\\\\' \"$(uname -n)\" \"$PWD\" && "
                               "gcc -fsyntax-only -fdiagnostics-color=never -fdiagnostics-urls=never "
                               "-Werror=implicit-function-declaration src/file.c; sleep 30";
    view.startProcess("/bin/sh", {"-c", script},
                      std::vector<std::string>{"TERM=xterm-256color", "LANG=C", "PATH=/usr/bin:/bin"});
    ASSERT_TRUE(pumpUntil([&] { return findOnScreen(view, "src/file.c:3:5:").has_value(); }))
        << rowText(view, 0) << "\n" << rowText(view, 1);
    // The relative path in the error line can be resolved only against this directory, so the
    // click below makes sense only once the report was accepted.
    ASSERT_TRUE(view.getTerminal().hostCurrentDirectory.has_value());
    ASSERT_NE(fs::current_path(), folder / "project") << "the test itself runs elsewhere";

    const auto at = *findOnScreen(view, "src/file.c:3:5:");
    const auto cell = *view.cellDimension();
    // Hits the middle of the fifth character, the "f" of "file.c", which is inside the path and
    // clear of the line and column numbers.
    const QPoint point(int((double(at.first) + 4.5) * cell.width()), int((double(at.second) + 0.5) * cell.height()));
    QTest::mouseClick(&view, Qt::LeftButton, Qt::ControlModifier, point);
    ASSERT_EQ(catcher.opened.size(), 1u);
    EXPECT_EQ(catcher.opened[0], QUrl::fromLocalFile(QString::fromStdString((folder / "project/src/file.c").string())));

    // While Ctrl is held over it, the preview names the file it leads to.
    QTest::keyPress(&view, Qt::Key_Control, Qt::ControlModifier);
    // Built by hand to carry Ctrl with no button pressed, and sent directly, so the view has
    // handled it when sendEvent returns.
    QMouseEvent hover(QEvent::MouseMove, QPointF(point), view.mapToGlobal(QPointF(point)), Qt::NoButton, Qt::NoButton,
                      Qt::ControlModifier);
    QCoreApplication::sendEvent(&view, &hover);
    ASSERT_NE(view.urlPreview(), nullptr);
    EXPECT_EQ(view.urlPreview()->text().toStdString(), (folder / "project/src/file.c").string());
    view.terminate();
}

}  // namespace

#include "TerminalViewLinksTests.moc"
