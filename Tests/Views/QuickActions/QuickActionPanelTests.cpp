// Test labels: ui
// The quick-action palette offscreen, over a real host store, real (unstarted) sessions and the real shortcut
// table: where the card sits and how it follows the window, when it refuses to open, the keys of the search
// field, the highlight, the endpoint hint, rows that vanish, the hand-over of a chosen row, the shortcut's
// auto-repeat and an input method's preedit (synthesized), the menu command, and screenshots of the card.

#include "Views/QuickActions/QuickActionPanelFixture.h"

#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QDialog>
#include <QInputMethodEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "Kelvary/Views/Hosts/HostPlatformBadge.h"

using namespace Kelvary;
using namespace UITest;

namespace {

// The initializer runs during static initialization, so the environment is registered before the
// first test starts. Nothing reads the pointer afterwards; it exists so that the call can stand at
// namespace scope.
const auto* const quickActionPanelViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

// Delivers the press synchronously, so its direct effects can be checked on the next line. The
// events carry no text, so a letter sent this way inserts nothing into a line edit, and no release
// follows.
void sendKey(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool autoRepeat = false)
{
    // Through the application, so that its event filters see the press as they see a real one.
    QKeyEvent override(QEvent::ShortcutOverride, key, modifiers, QString(), autoRepeat);
    QApplication::sendEvent(target, &override);
    QKeyEvent press(QEvent::KeyPress, key, modifiers, QString(), autoRepeat);
    QApplication::sendEvent(target, &press);
}

// The event has an empty commit string, so it changes just the composition. A non-empty preedit
// starts or replaces the composition, and an empty one ends it without inserting a character.
void setPreedit(QWidget* target, const QString& preedit)
{
    QInputMethodEvent event(preedit, {});
    QApplication::sendEvent(target, &event);
}

class PaletteOffscreenTest : public QuickActionPanelTest {
protected:
    // Goes through toggle(), so the palette must be closed and the window active beforehand;
    // called on an open palette it would close it. A failed ASSERT returns from this helper alone
    // and the calling test goes on.
    void open()
    {
        palette.toggle();
        ASSERT_TRUE(palette.panel());
        ASSERT_TRUE(waitUntil([&] { return palette.searchField() && palette.searchField()->hasFocus(); }));
    }

    // Replaces the whole query in one step instead of key by key. The tests read the results right
    // afterwards without turning the event loop, so filtering has to be finished within this call.
    void type(const QString& query) { palette.searchField()->setText(query); }

    // Flattens the rows in display order across the sections. Comparing the whole vector therefore
    // checks the order and the absence of extra rows as well as the matches.
    std::vector<std::string> titles() const
    {
        std::vector<std::string> result;
        for (const auto& row : palette.results()) result.push_back(row.title);
        return result;
    }

    void shoot(const std::string& name)
    {
        screenshots(*window, "quick-action-panel", name);
    }
};

} // namespace

TEST_F(PaletteOffscreenTest, TheCardSitsBelowTheTopAndFollowsTheWindowsSize)
{
    showWindow();
    open();
    EXPECT_TRUE(hasQuickActionPanel(window.get()));
    EXPECT_EQ(palette.panel()->parentWidget(), window.get());
    // In a window 1120 wide the card has its full width of 600 and is centred: (1120 - 600) / 2 =
    // 260. The top stays at 70.
    EXPECT_EQ(palette.panel()->cardGeometry(), QRect(260, 70, 600, 500));
    EXPECT_EQ(palette.panel()->content()->geometry().size(), QSize(600, 500));
    window->resize(500, 400);
    QApplication::processEvents();
    // Too small for the full card: the width is 500 less 20 on both sides, 460, and the height is
    // 400 - 70 - 290 = 40 short of the bottom edge. At a height of 700 the same margins would
    // leave 590, so there the limit of 500 applies.
    EXPECT_EQ(palette.panel()->cardGeometry(), QRect(20, 70, 460, 290));
    window->resize(1120, 700);
    QApplication::processEvents();
    EXPECT_EQ(palette.panel()->cardGeometry(), QRect(260, 70, 600, 500));
}

TEST_F(PaletteOffscreenTest, ItOpensOnlyOverTheActiveWindowWithNothingElsePending)
{
    // Not shown, so not the active window.
    palette.toggle();
    EXPECT_FALSE(palette.panel());
    showWindow();

    // The window is active by now, so this refusal can come from the callback alone. The flag is
    // restored before the next condition, which keeps the reasons for refusing apart.
    canOpen = false;
    palette.toggle();
    EXPECT_FALSE(palette.panel());
    canOpen = true;

    // The composition is in the terminal, since the palette has no search field while closed.
    // Opening now would take the focus away in the middle of a character.
    setPreedit(terminal, QStringLiteral("ㄋ"));
    ASSERT_TRUE(terminal->hasMarkedText());
    palette.toggle();
    EXPECT_FALSE(palette.panel()) << "an input method is composing";
    setPreedit(terminal, QString());
    ASSERT_FALSE(terminal->hasMarkedText());

    for (const Qt::WindowModality modality : {Qt::WindowModal, Qt::ApplicationModal}) {
        SCOPED_TRACE(modality);
        QDialog sheet(window.get());
        sheet.setWindowModality(modality);
        sheet.show();
        QApplication::processEvents();
        // Asks for the activation back from the dialog, so that the refusal tests the modal dialog
        // and not merely the fact that another window is active.
        window->activateWindow();
        QApplication::processEvents();
        palette.toggle();
        EXPECT_FALSE(palette.panel());
        sheet.hide();
    }
    // Opening works once the obstacles are gone, which shows that none of the refused attempts
    // left a state behind that blocks later ones.
    showWindow();
    palette.toggle();
    EXPECT_TRUE(palette.panel());
}

TEST_F(PaletteOffscreenTest, ToggleAndEscapeGiveTheTerminalItsFocusBack)
{
    showWindow();
    open();
    EXPECT_FALSE(terminal->hasFocus());
    palette.toggle();
    EXPECT_FALSE(palette.panel());
    EXPECT_FALSE(hasQuickActionPanel(window.get()));
    // The focus may come back on a later turn of the event loop, so it is waited for, while the
    // closing itself is checked at once.
    EXPECT_TRUE(waitUntil([&] { return terminal->hasFocus(); }));

    open();
    sendKey(palette.searchField(), Qt::Key_Escape);
    EXPECT_FALSE(palette.panel());
    EXPECT_TRUE(waitUntil([&] { return terminal->hasFocus(); }));

    // The "Esc" button.
    open();
    palette.panel()->findChild<QPushButton*>(QStringLiteral("closeButton"))->click();
    EXPECT_FALSE(palette.panel());
    EXPECT_TRUE(waitUntil([&] { return terminal->hasFocus(); }));
    // None of the three ways of closing counts as choosing the highlighted row.
    EXPECT_TRUE(performed.empty());
}

TEST_F(PaletteOffscreenTest, SectionsHeadersEmptyTextAndTheEndpointHint)
{
    sessions.add();
    // Saved before the palette opens, so the first list already has the platform. The lambda
    // copies the stored profile and changes one field, which leaves the rest of the host as the
    // fixture made it.
    ASSERT_TRUE(store->save([&] {
        HostProfile host = *store->profile(hostIDs["web-1"]);
        host.detectedPlatform = HostPlatform::ubuntu;
        return host;
    }()));
    showWindow();
    open();
    EXPECT_EQ(view()->headerTexts(), (QStringList{text("已開啟"), text("主機"), text("操作")}));
    EXPECT_FALSE(view()->emptyText());
    // The session, the six hosts (at most six without a query), every operation.
    EXPECT_EQ(palette.results().size(), 1u + 6u + 7u);
    ASSERT_TRUE(palette.selectedID());
    EXPECT_EQ(*palette.selectedID(), palette.results().front().id) << "the first row is highlighted";
    EXPECT_EQ(view()->footerShortcut()->text(), QStringLiteral("Ctrl+Shift+K"));
    QuickActionRow* badgeRow = view()->row(QuickActionDestination::host(hostIDs["web-1"]));
    ASSERT_TRUE(badgeRow);
    EXPECT_TRUE(badgeRow->findChild<HostPlatformBadge*>());
    EXPECT_TRUE(badgeRow->accessibleName().endsWith(text("，Ubuntu"))) << badgeRow->accessibleName().toStdString();
    QuickActionRow* operation = view()->row(QuickActionDestination::operation(QuickActionOperation::sftp));
    ASSERT_TRUE(operation);
    // The accessible name joins title, detail and section with a full-width comma. This operation
    // has no detail, so two commas stand side by side; dropping the empty part would change the
    // name.
    EXPECT_EQ(operation->accessibleName(), text("開啟 SFTP，，操作")) << "an empty detail still takes part";
    for (QuickActionRow* row : view()->rows()) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(row);
        ASSERT_TRUE(accessible);
        EXPECT_EQ(accessible->role(), QAccessible::ListItem);
        EXPECT_EQ(accessible->text(QAccessible::Name), row->accessibleName());
        // Compared for the unselected rows too, so a highlight that moves without clearing the old
        // row's accessible state would fail here.
        EXPECT_EQ(bool(accessible->state().selected), row->item().id == *palette.selectedID());
    }
    palette.move(+1);
    shoot("sections");

    // The query is both a match for a saved host and a complete endpoint, so it gives two rows.
    // The temporary connection fills in port 22, which the query leaves out.
    type(QStringLiteral("deploy@10.0.0.1"));
    EXPECT_EQ(view()->headerTexts(), (QStringList{text("主機"), text("臨時連線")}));
    EXPECT_EQ(titles(), (std::vector<std::string>{"web-1", "臨時連線：deploy@10.0.0.1:22"}));
    EXPECT_FALSE(palette.inputHint());
    shoot("endpoint");

    // These look like the start of an endpoint but cannot be used as one: no host, a space in the
    // host, or two @ signs. The hint is independent of the rows, and it serves as the empty text
    // just when no row matches.
    for (const char* query : {"ssh ", "ops@", "ops@bad host", "a@b@c"}) {
        SCOPED_TRACE(query);
        type(QString::fromUtf8(query));
        EXPECT_EQ(palette.inputHint(), std::string(QuickActionPanelController::endpointHint));
        if (palette.results().empty()) {
            EXPECT_EQ(view()->emptyText(), text(QuickActionPanelController::endpointHint));
        }
    }
    type(QStringLiteral("ssh "));
    shoot("endpoint-hint");
    type(QStringLiteral("nothing matches this"));
    EXPECT_FALSE(palette.inputHint());
    EXPECT_EQ(view()->emptyText(), text("找不到符合的主機、分頁或操作"));
    EXPECT_TRUE(view()->headerTexts().isEmpty());
    shoot("empty");
}

TEST_F(PaletteOffscreenTest, ArrowsWrapAndAStationaryPointerNeverTakesTheHighlight)
{
    QPoint pointer(5, 5);
    // Replaces the real pointer position with a local variable, so the test decides when the
    // pointer has moved. Offscreen there is no hand on a mouse to do it.
    palette.pointerLocation = [&] { return pointer; };
    showWindow();
    open();
    type(QStringLiteral("lab"));
    ASSERT_EQ(titles(), (std::vector<std::string>{"lab box"}));
    type(QStringLiteral("查看"));
    ASSERT_EQ(titles(), (std::vector<std::string>{"查看 Known Hosts", "查看 Logs"}));
    const auto first = palette.results()[0].id;
    const auto second = palette.results()[1].id;
    EXPECT_EQ(palette.selectedID(), first);
    // The revision rises by one for a highlight change that should scroll the list. The three
    // arrow keys below raise it by 3, and the accepted hover leaves it there.
    const int revision = palette.scrollSelectionRevision();
    sendKey(palette.searchField(), Qt::Key_Down);
    EXPECT_EQ(palette.selectedID(), second);
    sendKey(palette.searchField(), Qt::Key_Down);
    EXPECT_EQ(palette.selectedID(), first) << "down from the last row wraps";
    sendKey(palette.searchField(), Qt::Key_Up);
    EXPECT_EQ(palette.selectedID(), second) << "up from the first row wraps";
    EXPECT_EQ(palette.scrollSelectionRevision(), revision + 3);

    // A row can slide under a resting pointer when the list appears or scrolls, and that also
    // produces a hover. The location is still (5, 5), so the keyboard's choice stands; a move of
    // one pixel to (6, 5) is enough to hand over the highlight.
    palette.hover(first);
    EXPECT_EQ(palette.selectedID(), second) << "the pointer did not move";
    pointer = QPoint(6, 5);
    palette.hover(first);
    EXPECT_EQ(palette.selectedID(), first);
    EXPECT_EQ(palette.scrollSelectionRevision(), revision + 3) << "hovering never scrolls";

    // With nothing highlighted Down takes the first row and Up the last; an empty list ignores both.
    type(QStringLiteral("nothing matches this"));
    sendKey(palette.searchField(), Qt::Key_Down);
    sendKey(palette.searchField(), Qt::Key_Return);
    EXPECT_FALSE(palette.selectedID());
    EXPECT_TRUE(palette.panel());
    // Choosing a row is carried out on a later turn, so the loop has to run before an empty list
    // of performed actions proves anything.
    QApplication::processEvents();
    EXPECT_TRUE(performed.empty());
}

TEST_F(PaletteOffscreenTest, KeyboardScrollingKeepsTheHighlightedRowInView)
{
    // Six more rows make the content taller than the list, which the assertion on the scroll bar
    // confirms. Without an overflow the checks below would pass with no scrolling at all.
    for (int i = 0; i < 6; ++i) sessions.add();
    showWindow();
    open();
    QScrollBar* bar = view()->list()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    // Maps the row into viewport coordinates and asks for the whole rectangle, so a row cut off at
    // an edge does not count as in view.
    const auto inView = [&](const QuickActionDestination& id) {
        QWidget* row = view()->row(id);
        const QRect shown(row->mapTo(view()->list()->viewport(), QPoint(0, 0)), row->size());
        return view()->list()->viewport()->rect().contains(shown);
    };
    const auto last = palette.results().back().id;
    ASSERT_FALSE(inView(last));
    // Up from the first row wraps to the last, so a single key asks for the longest scroll down.
    // Down then wraps back and tests the way up.
    sendKey(palette.searchField(), Qt::Key_Up);
    QApplication::processEvents();
    EXPECT_EQ(palette.selectedID(), last);
    EXPECT_TRUE(inView(last)) << "the last row is scrolled into view";
    EXPECT_GT(bar->value(), 0);
    sendKey(palette.searchField(), Qt::Key_Down);
    QApplication::processEvents();
    EXPECT_TRUE(inView(palette.results().front().id));
}

TEST_F(PaletteOffscreenTest, AChosenRowIsPerformedOnceAfterThePaletteClosed)
{
    showWindow();
    open();
    type(QStringLiteral("loose"));
    ASSERT_EQ(titles(), (std::vector<std::string>{"loose"}));
    sendKey(palette.searchField(), Qt::Key_Return);
    EXPECT_FALSE(palette.panel());
    EXPECT_TRUE(performed.empty()) << "on a later turn";
    ASSERT_TRUE(waitUntil([&] { return !performed.empty(); }));
    // Gives a second, mistaken delivery the chance to arrive before the count is compared with
    // one.
    QApplication::processEvents();
    ASSERT_EQ(performed.size(), 1u);
    EXPECT_EQ(performed[0].destination, QuickActionDestination::host(hostIDs["loose"]));
    EXPECT_FALSE(performed[0].paletteOpen);
    EXPECT_TRUE(performed[0].windowActive);

    // A click on a row.
    performed.clear();
    open();
    QuickActionRow* row = view()->row(QuickActionDestination::operation(QuickActionOperation::logs));
    ASSERT_TRUE(row);
    // The operations are the last section, so the row may lie below the visible part of the list
    // until it is scrolled in.
    view()->list()->ensureWidgetVisible(row, 0, 0);
    QApplication::processEvents();
    QTest::mouseClick(row, Qt::LeftButton, Qt::NoModifier, row->rect().center());
    ASSERT_TRUE(waitUntil([&] { return !performed.empty(); }));
    EXPECT_EQ(performed[0].destination, QuickActionDestination::operation(QuickActionOperation::logs));
    EXPECT_FALSE(palette.panel());
}

TEST_F(PaletteOffscreenTest, ARowThatVanishedRefreshesTheListAndSaysSo)
{
    TerminalSession& session = sessions.add();
    // Copied up front, because the session is dropped further down and the reference must not be
    // used after that.
    const UUID id = session.id();
    palette.observe(*store, sessions);
    showWindow();
    open();
    ASSERT_EQ(palette.selectedID(), QuickActionDestination::session(id));
    QStringList announcements;
    QObject::connect(&palette, &QuickActionPanelController::announced, [&](const QString& said) { announcements << said; });

    // Gone between the display and the key press: nothing is performed, the rows are read again.
    sessions.owned.clear();
    sendKey(palette.searchField(), Qt::Key_Return);
    EXPECT_TRUE(palette.panel());
    EXPECT_EQ(announcements, QStringList{text("此項目已不存在，請重新選擇。")});
    EXPECT_EQ(view()->statusLabel()->text(), text("此項目已不存在，請重新選擇。"));
    EXPECT_FALSE(palette.selectedID());
    EXPECT_FALSE(view()->row(QuickActionDestination::session(id)));
    // The refresh leaves nothing highlighted on purpose of this check: a repeated Return must not
    // fall through to whichever row moved into the first place.
    sendKey(palette.searchField(), Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_TRUE(performed.empty());

    // A change notice of the manager refreshes an open palette on a later turn.
    sessions.add();
    palette.observe(*store, sessions);
    sessions.changed();
    ASSERT_TRUE(waitUntil([&] { return palette.results().front().section == QuickActionItem::Section::sessions; }));
    // And a host deleted meanwhile leaves the list.
    ASSERT_TRUE(store->deleteHost(*store->profile(hostIDs["loose"])));
    ASSERT_TRUE(waitUntil([&] { return !view()->row(QuickActionDestination::host(hostIDs["loose"])); }));
}

TEST_F(PaletteOffscreenTest, TheOwnShortcutClosesButItsAutoRepeatDoesNot)
{
    showWindow();
    open();
    // The last argument marks the press as an auto-repeat. Were it treated as a fresh press,
    // holding the shortcut a little too long would open the palette and close it again.
    sendKey(palette.searchField(), Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier, true);
    EXPECT_TRUE(palette.panel()) << "a held key that opened the palette";
    sendKey(palette.searchField(), Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(palette.panel());

    // Ctrl+Shift+W, exactly those two.
    open();
    sendKey(palette.searchField(), Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
    EXPECT_TRUE(palette.panel());
    sendKey(palette.searchField(), Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(palette.panel());
    EXPECT_TRUE(waitUntil([&] { return terminal->hasFocus(); }));
}

TEST_F(PaletteOffscreenTest, WhileAnInputMethodComposesItsKeysAreNotThePalettes)
{
    showWindow();
    open();
    // The query gives two rows, so the final Down is sure to change the highlight. With a single
    // row it would wrap onto itself and prove nothing.
    type(QStringLiteral("查看"));
    const auto highlighted = palette.selectedID();
    setPreedit(palette.searchField(), QStringLiteral("ㄘㄚˊ"));
    ASSERT_TRUE(palette.searchField()->hasMarkedText());
    for (const int key : {Qt::Key_Down, Qt::Key_Up, Qt::Key_Return, Qt::Key_Escape}) sendKey(palette.searchField(), key);
    sendKey(palette.searchField(), Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(palette.panel());
    EXPECT_EQ(palette.selectedID(), highlighted);
    setPreedit(palette.searchField(), QString());
    sendKey(palette.searchField(), Qt::Key_Down);
    EXPECT_NE(palette.selectedID(), highlighted);
}

TEST_F(PaletteOffscreenTest, PressesAimedAtTheWindowAreSwallowedAndAClickCloses)
{
    showWindow();
    open();
    int terminalPresses = 0;
    // Counts the input that still reaches the terminal and lets it pass. Application event filters
    // run before those of the object, so a press swallowed by an application filter is not
    // counted.
    struct Counter : QObject {
        int* count;
        explicit Counter(int* c) : count(c) {}
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::Wheel || event->type() == QEvent::KeyPress)
                ++*count;
            return false;
        }
    } counter(&terminalPresses);
    terminal->installEventFilter(&counter);

    sendKey(terminal, Qt::Key_A);
    QWheelEvent wheel(QPointF(10, 10), terminal->mapToGlobal(QPointF(10, 10)), {}, {0, -120}, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(terminal, &wheel);
    EXPECT_TRUE(palette.panel());
    // The point is left of the card, which starts at x = 260 in a window 1120 wide. The click
    // closes the palette but must not also act on the terminal beneath.
    QTest::mouseClick(terminal, Qt::LeftButton, Qt::NoModifier, QPoint(10, 600));
    EXPECT_EQ(terminalPresses, 0);
    ASSERT_TRUE(waitUntil([&] { return !palette.panel(); }));
    EXPECT_TRUE(waitUntil([&] { return terminal->hasFocus(); }));
}

TEST_F(PaletteOffscreenTest, DeactivationAndASheetCloseThePalette)
{
    showWindow();
    open();
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return !palette.panel(); }));
    EXPECT_NE(QApplication::activeWindow(), window.get()) << "the focus stays where the user sent it";

    showWindow();
    open();
    QDialog sheet(window.get());
    sheet.setWindowModality(Qt::WindowModal);
    sheet.show();
    // The refresh notices the modal sheet and closes the palette within the call, with no turn of
    // the event loop in between.
    palette.refresh();
    EXPECT_FALSE(palette.panel());
}

TEST_F(PaletteOffscreenTest, AfterDisposeNothingReachesTheController)
{
    showWindow();
    open();
    // Deleting the anchor is what disposes the palette. The controller lives on with its callbacks
    // back at their defaults: an empty source, and a canOpen that answers true. The pointer is
    // cleared because the object is gone.
    delete anchor;
    anchor = nullptr;
    EXPECT_FALSE(palette.panel());
    EXPECT_TRUE(palette.source().empty());
    EXPECT_TRUE(palette.canOpen());
    int refreshes = 0;
    QObject::connect(&palette, &QuickActionPanelController::resultsChanged, [&] { ++refreshes; });
    sessions.add();
    sessions.changed();
    QApplication::processEvents();
    EXPECT_EQ(refreshes, 0);
}

TEST_F(PaletteOffscreenTest, TheMenuCommandShowsTheShortcutAndFollowsTheActiveWindow)
{
    QuickActionCommands commands(*shortcuts);
    EXPECT_EQ(commands.action()->text(), text("快速操作…　Ctrl+Shift+K"));
    // The key combination is just part of the label. Giving it to the QAction as well would make
    // Qt handle the same keys a second time, beside the shortcut table.
    EXPECT_TRUE(commands.action()->shortcut().isEmpty());
    ASSERT_TRUE(shortcuts->assign(std::nullopt, AppShortcutAction::openQuickActions).ok());
    EXPECT_EQ(commands.action()->text(), text("快速操作…"));

    EXPECT_FALSE(commands.action()->isEnabled());
    // Ties the command to this window. It is enabled while the window is active, so it stays
    // disabled until showWindow() and goes off again when another window takes over.
    commands.publish(window.get(), [&] { palette.toggle(); });
    showWindow();
    EXPECT_TRUE(commands.action()->isEnabled());
    commands.action()->trigger();
    EXPECT_TRUE(palette.panel());
    commands.action()->trigger();
    EXPECT_FALSE(palette.panel());
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &other; }));
    EXPECT_FALSE(commands.action()->isEnabled());
}

TEST_F(PaletteOffscreenTest, AWindowClosedOrDestroyedUnderTheOpenPaletteTakesItAlong)
{
    showWindow();
    open();
    window->close();
    EXPECT_FALSE(palette.panel());

    showWindow();
    open();
    // Unlike close() above, this destroys the window while the palette is open. The terminal and
    // the anchor go with it, so the fixture's raw pointers are cleared.
    window.reset();
    terminal = nullptr;
    anchor = nullptr;
    QApplication::processEvents();
    EXPECT_FALSE(palette.panel());
    QWidget other;
    other.show();
    // Sends input to an unrelated window, which passes through the application's event filters. A
    // filter left over from the palette would now meet a window that no longer exists.
    QTest::keyClick(&other, Qt::Key_A);
    QTest::mouseClick(&other, Qt::LeftButton);
    EXPECT_TRUE(palette.source().empty()) << "the anchor went with the window";
}
