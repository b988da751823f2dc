// Test labels: ui peer
// The SFTP pane pieces under real X11 input: xdotool moves and clicks the pointer and types through the
// XTEST extension of a private Xvfb. Header clicks choose and turn the sort, typing fills the search field
// and its clear button empties it, an entry of the path bar's "…" menu reports its folder, and the pointer
// over a file row changes that row's background.

#include "Support/FileEnvironment.h"
#include "Support/View/EventLoopWait.h"
#include "Support/View/X11TestEnvironment.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "Kelvary/Models/SFTP/SFTPDirectoryEntry.h"
#include "Kelvary/Views/Appearance/AppVisualTheme.h"
#include "Kelvary/Views/SFTP/SFTPBreadcrumbTrail.h"
#include "Kelvary/Views/SFTP/SFTPFileList.h"
#include "Kelvary/Views/SFTP/SFTPFileListHeader.h"
#include "Kelvary/Views/SFTP/SFTPFileSearchField.h"

using namespace Kelvary;

namespace {

using X11Environment = OndrelViewTest::X11TestEnvironment<QApplication>;
using OndrelViewTest::pumpFor;
using OndrelViewTest::pumpUntil;
using OndrelViewTest::runAndWait;
using OndrelViewTest::xdotool;
// Drives four SFTP widgets stacked in one shown window with pointer and key input from an outside
// program, then checks the signals, state and pixels that follow. The fixture builds the window
// and its sample data anew for each test. A test turns a widget-local point into screen
// coordinates, sends the input and pumps the event loop until the expected state appears, because
// the input reaches Qt as ordinary events handled only while the loop runs. The environment
// registered here supplies the display name and the application, which SetUp checks first.
const auto* const sFTPWorkspaceViewsX11X11Environment = OndrelTest::addFileEnvironment(__FILE__, new X11Environment);

class SFTPWorkspaceViewsX11Test : public ::testing::Test {
protected:
    // A fatal failure in here keeps the test body from running, but TearDown still runs, possibly
    // with no window built.
    void SetUp() override
    {
        if (X11Environment::display.empty() || !qApp) FAIL() << "Xvfb did not start (package xvfb)";
        if (runAndWait({"sh", "-c", "command -v xdotool >/dev/null"}) != 0) FAIL() << "xdotool is missing (package xdotool)";
        // xdotool types through the server's keyboard map, so a fixed layout keeps the typed
        // characters predictable, including the shifted capital in the search test.
        ASSERT_EQ(runAndWait({"setxkbmap", "-display", X11Environment::display, "-layout", "us"}), 0);
        window = std::make_unique<QWidget>();
        auto* column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        search = new SFTPFileSearchField(window.get());
        trail = new SFTPBreadcrumbTrail(window.get());
        header = new SFTPFileListHeader(window.get());
        list = new SFTPFileListView(window.get());
        column->addWidget(search);
        column->addWidget(trail);
        column->addWidget(header);
        column->addWidget(list, 1);
        // Seven components in all: the root, then six folders whose paths grow as "/home",
        // "/home/alice" and so on. Their total length is what forces the trail to leave some out
        // at the window's width.
        std::vector<SFTPBreadcrumbComponent> path = {{"/", "/"}};
        QString folder;
        for (const char* part : {"home", "alice", "projects", "clients", "2025", "a-rather-long-final-folder"}) {
            folder += u'/' + QString::fromUtf8(part);
            path.push_back({QString::fromUtf8(part), folder});
        }
        trail->setComponents(path);
        std::vector<SFTPFileRowContent> rows;
        std::vector<std::string> names = {"src", "README.TXT", "notes.txt", "build.log"};
        // Brings the list to 24 rows, so the hover test's wheel step has something to scroll.
        for (int i = 0; i < 20; ++i) names.push_back("file-" + std::to_string(i) + ".dat");
        for (const auto& name : names) {
            SFTPDirectoryEntry entry;
            entry.name = name;
            // Octal mode: 0100000 marks a regular file and 0644 is rw-r--r--. Each row, "src"
            // included, is therefore a plain file.
            entry.attributes.permissions = 0100644;
            entry.attributes.size = 100;
            rows.push_back(SFTPFileRowText::remoteFileRow(entry));
        }
        list->rows().setRows(rows);
        // The width of 400 keeps the path bar short of room, and the offset of 40 keeps the window
        // clear of the corner where TearDown parks the pointer.
        window->setGeometry(40, 40, 400, 420);
        window->show();
        window->activateWindow();
        // The trail must have settled on a candidate before a test reads it; a negative value
        // means it has not chosen one yet.
        ASSERT_TRUE(pumpUntil([&] { return window->isVisible() && trail->shownCandidate() >= 0; }));
        pumpFor(std::chrono::milliseconds(200));
    }

    void TearDown() override
    {
        // Deletes the child widgets too, so the raw pointers below are dead from here on. Parking
        // the pointer afterwards keeps the next test's window from opening beneath it and starting
        // out hovered.
        window.reset();
        if (!X11Environment::display.empty()) xdotool({"mousemove", "0", "0"});
    }

    // Takes a point in the widget's own coordinates, since xdotool wants screen positions. A
    // failed assertion ends this helper only; the calling test carries on.
    void moveTo(const QWidget* widget, QPoint local)
    {
        const QPoint global = widget->mapToGlobal(local);
        ASSERT_EQ(xdotool({"mousemove", std::to_string(global.x()), std::to_string(global.y())}), 0);
    }

    void click(const QWidget* widget, QPoint local)
    {
        moveTo(widget, local);
        ASSERT_EQ(xdotool({"click", "1"}), 0);
    }

    void click(const QWidget* widget)
    {
        click(widget, widget->rect().center());
    }

    // Owns the four widgets below through Qt's parent links; they must not be deleted separately.
    std::unique_ptr<QWidget> window;
    SFTPFileSearchField* search = nullptr;
    SFTPBreadcrumbTrail* trail = nullptr;
    SFTPFileListHeader* header = nullptr;
    SFTPFileListView* list = nullptr;
};

} // namespace

TEST_F(SFTPWorkspaceViewsX11Test, HeaderClicksToggleAndSwitchTheSort)
{
    QSignalSpy changes(header, &SFTPFileListHeader::sortingChanged);
    // The order matters, as each step starts from the sort the previous one left. Clicking the
    // current column flips its direction, while moving to another column starts with that column's
    // own default.
    const struct {
        SFTPListColumn clicked;
        bool ascending;
    } steps[] = {
        {SFTPListColumn::modified, false}, // dates start newest first
        {SFTPListColumn::modified, true},
        {SFTPListColumn::size, false}, // sizes start largest first
        {SFTPListColumn::name, true},
        {SFTPListColumn::name, false},
    };
    for (const auto& step : steps) {
        // Counting from before the click makes the wait depend on a new signal rather than one
        // left from an earlier step.
        const int before = static_cast<int>(changes.count());
        click(header->cell(step.clicked));
        ASSERT_TRUE(pumpUntil([&] { return changes.count() > before; })) << rawValue(step.clicked);
        EXPECT_EQ(header->sorting().column, step.clicked);
        EXPECT_EQ(header->sorting().ascending, step.ascending) << rawValue(step.clicked);
    }
}

TEST_F(SFTPWorkspaceViewsX11Test, TypingFiltersAndTheClearButtonEmptiesTheField)
{
    QSignalSpy changes(search, &SFTPFileSearchField::queryChanged);
    click(search->textField());
    ASSERT_TRUE(pumpUntil([&] { return search->textField()->hasFocus(); })) << "the field never got the focus";
    // The leading space and the capital check that the query keeps the text exactly as typed,
    // neither trimmed nor lowercased.
    ASSERT_EQ(xdotool({"type", "--delay", "20", " Txt"}), 0);
    ASSERT_TRUE(pumpUntil([&] { return search->query() == QStringLiteral(" Txt"); })) << search->query().toStdString();
    // Typing can emit several signals, so only the last one is compared with the full text.
    EXPECT_EQ(changes.last().at(0).toString(), QStringLiteral(" Txt"));
    ASSERT_TRUE(search->clearButton()->isVisible());
    click(search->clearButton());
    ASSERT_TRUE(pumpUntil([&] { return search->query().isEmpty(); }));
    EXPECT_FALSE(search->clearButton()->isVisible());
    EXPECT_EQ(changes.last().at(0).toString(), QString());
}

TEST_F(SFTPWorkspaceViewsX11Test, AnEntryOfTheOmittedMenuOpensItsFolder)
{
    ASSERT_GT(trail->shownCandidate(), 0) << "the window is meant to be too narrow for the whole path";
    QToolButton* omitted = trail->omittedButton();
    ASSERT_NE(omitted, nullptr);
    QSignalSpy navigations(trail, &SFTPBreadcrumbTrail::navigate);
    QMenu* menu = omitted->menu();
    const auto actions = menu->actions();
    // The second entry is used below, so the menu needs at least two.
    ASSERT_GE(actions.size(), 2);
    const QString wanted = actions[1]->text();
    // The button runs the menu in a loop of its own, so the entry is clicked from inside that loop.
    bool opened = false;
    QTimer poll;
    poll.setInterval(20);
    // The handler pumps events itself, which could let the timer fire again inside it; the flag
    // and the stop keep the entry from being clicked twice.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!menu->isVisible() || opened) return;
        opened = true;
        poll.stop();
        pumpFor(std::chrono::milliseconds(150));
        const QPoint global = menu->mapToGlobal(menu->actionGeometry(actions[1]).center());
        xdotool({"mousemove", std::to_string(global.x()), std::to_string(global.y())});
        pumpFor(std::chrono::milliseconds(100));
        xdotool({"click", "1"});
    });
    // Must start before the click: once the menu's loop runs, this function does not advance until
    // the menu closes, and only the timer can close it.
    poll.start();
    click(omitted);
    ASSERT_TRUE(pumpUntil([&] { return navigations.count() == 1; })) << "no folder was chosen";
    EXPECT_TRUE(opened);
    EXPECT_FALSE(menu->isVisible());
    // The slash in front demands a whole folder name, so a longer name with the same ending would
    // not match.
    EXPECT_TRUE(navigations.last().at(0).toString().endsWith(u'/' + wanted)) << navigations.last().at(0).toString().toStdString();
}

TEST_F(SFTPWorkspaceViewsX11Test, HoveringARowChangesItsBackground)
{
    const int row = 2;
    // The middle of the row, 2.5 row heights down the viewport. The probe sits 3 pixels in from
    // the row's top left corner, to read background rather than text.
    const QPoint inside(200, row * SFTPFileColumns::rowHeight + SFTPFileColumns::rowHeight / 2);
    const QPoint probe(3, row * SFTPFileColumns::rowHeight + 3);
    // Renders the viewport afresh instead of reading the screen, so windows lying above it cannot
    // affect the colour.
    auto background = [&] { return list->viewport()->grab().toImage().pixelColor(probe).rgb(); };
    const QRgb plain = AppVisualTheme::raisedSurface.resolved(*list).rgb();
    const QRgb hover = AppVisualTheme::hoverSurface.resolved(*list).rgb();
    EXPECT_EQ(background(), plain);
    moveTo(list->viewport(), inside);
    ASSERT_TRUE(pumpUntil([&] { return list->hoveredRow() == row; })) << "no hover arrived";
    ASSERT_TRUE(pumpUntil([&] { return background() == hover; })) << "the row did not take the hover colour";
    // Wheeling the list under a resting pointer moves the hover to the row now under it.
    ASSERT_EQ(xdotool({"click", "5"}), 0);
    // Button 5 is a wheel step down. How many rows that moves is left open, so any later row is
    // accepted and the next check ties it to the point under the pointer.
    ASSERT_TRUE(pumpUntil([&] { return list->hoveredRow() > row; })) << "the hover stayed on a row that scrolled away";
    const int now = list->hoveredRow();
    EXPECT_EQ(list->indexAt(inside).row(), now);
    moveTo(window.get(), QPoint(200, 10)); // onto the search field, off the list
    ASSERT_TRUE(pumpUntil([&] { return list->hoveredRow() == -1; }));
    // The list stays scrolled, so the probe now falls on another row; it must be plain too,
    // because no row is hovered.
    ASSERT_TRUE(pumpUntil([&] { return list->viewport()->grab().toImage().pixelColor(probe).rgb() == plain; }));
}
