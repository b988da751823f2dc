// Test labels: ui
// The host library page offscreen on a real host store: the header's title, breadcrumb, count and add menu
// for each selection; the grid's sections, empty states, clicks, double clicks and card menus; the move
// confirmation's buttons; the platform badge's marks, icons and measures; and light and dark screenshots of
// every look the page has.

#include "Support/Hosts/HostLibraryFixture.h"
#include "Support/Hosts/HostSheetFixture.h"

#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"
#include "Support/TemporaryDirectory.h"

#include "Kelvary/Services/KnownHosts/KnownHostsStore.h"
#include "Kelvary/Views/Hosts/HostLibraryCards.h"
#include "Kelvary/Views/Hosts/HostLibraryDragMonitor.h"
#include "Kelvary/Views/Hosts/HostLibraryGrid.h"
#include "Kelvary/Views/Hosts/HostLibraryState.h"
#include "Kelvary/Views/Hosts/HostLibraryView.h"
#include "Kelvary/Views/Hosts/HostPlatformBadge.h"
#include "Kelvary/Views/KnownHosts/KnownHostsView.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QEnterEvent>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

#include <filesystem>

#include <gtest/gtest.h>

using namespace Kelvary;
using namespace UITest;

namespace {

// Drives the whole host library page with simulated clicks, typed searches, menu actions and drag
// state, and checks what it shows and which callbacks it calls. The page's requests to the main
// window end in a list of strings, so both their order and their argument can be compared.
// Selection, search, drag and pending move live in the page and its state, and changes there have
// to reach the header, the grid and the confirmation box. Several checks run the event loop first,
// so that queued updates are done. The platform badge is tested by itself, from its measures and
// icon loading to its pixels.
const auto* const hostLibraryViewViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

// A separator has no text of its own, so it is written as "-". That way its place in the menu is
// part of the comparison.
QStringList actionTexts(QMenu& menu)
{
    QStringList texts;
    for (QAction* action : menu.actions()) texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

// Matches the whole text and gives nullptr when there is none. The test that uses it compares the
// menu's full list of texts beforehand.
QAction* actionNamed(QMenu& menu, const QString& text)
{
    for (QAction* action : menu.actions()) {
        if (action->text() == text) return action;
    }
    return nullptr;
}

// Each callback adds one line to the calls list, made of a verb and the host name or group name it
// was given. Nothing is really connected, edited or deleted, so the store keeps its hosts however
// many actions a test triggers.
class HostLibraryViewTest : public HostLibraryTest {
protected:
    // The base comes first because it provides the store that the page needs. The callbacks are
    // filled in before the page is made, as the page takes them in its constructor. Showing it and
    // running the event loop gives the cards their layout before a test clicks on them.
    void SetUp() override
    {
        HostLibraryTest::SetUp();
        knownHosts = std::make_unique<KnownHostsStore>(directory.file("known_hosts"));
        callbacks.onAddHost = [this](std::optional<UUID> group) { calls.push_back("addHost " + name(group)); };
        callbacks.onAddGroup = [this](std::optional<UUID> group) { calls.push_back("addGroup " + name(group)); };
        callbacks.onEditHost = [this](const HostProfile& h) { calls.push_back("edit " + h.hostname); };
        callbacks.onConnectHost = [this](const HostProfile& h) { calls.push_back("connect " + h.hostname); };
        callbacks.onConnectOtherAccount = [this](const HostProfile& h) { calls.push_back("other " + h.hostname); };
        callbacks.onOpenSFTP = [this](const HostProfile& h) { calls.push_back("sftp " + h.hostname); };
        callbacks.onDeleteHost = [this](const HostProfile& h) { calls.push_back("delete " + h.hostname); };
        callbacks.onRenameGroup = [this](const HostGroup& g) { calls.push_back("rename " + g.name); };
        callbacks.onDeleteGroup = [this](const HostGroup& g) { calls.push_back("deleteGroup " + g.name); };
        callbacks.onOpenLocalTerminal = [this] { calls.push_back("terminal"); };
        callbacks.onOpenSerial = [this] { calls.push_back("serial"); };
        page = std::make_unique<HostLibraryView>(*store, *knownHosts, callbacks);
        page->resize(1120, 700);
        page->show();
        QApplication::processEvents();
    }

    // Works backwards through the set-up: the page goes first, since it was built on both stores,
    // and the base's store goes last. The palette is set back to light so that the next test does
    // not start with dark colours.
    void TearDown() override
    {
        page.reset();
        knownHosts.reset();
        useLightPalette();
        HostLibraryTest::TearDown();
    }

    // Keeps three cases apart in the recorded calls: no group was passed, a known group, and an
    // identifier that the store does not know ("?").
    std::string name(const std::optional<UUID>& group) const
    {
        if (!group) return "none";
        auto found = store->group(group);
        return found ? found->name : "?";
    }

    HostLibraryGrid& grid() { return *page->grid(); }

    // The first pass delivers the events that start a fade, the wait of 180 ms outlasts its 120
    // ms, and the last pass handles what became due meanwhile. A shorter wait would catch colours
    // halfway in the screenshots.
    void settle()
    {
        QApplication::processEvents();
        QTest::qWait(180); // hover and highlight fade in over 0.12 s
        QApplication::processEvents();
    }

    // Members are destroyed in reverse order, so the folder declared first outlives the
    // known-hosts store whose file lies in it, and the page declared last goes before everything
    // it uses.
    TestSupport::TemporaryDirectory directory;
    std::unique_ptr<KnownHostsStore> knownHosts;
    HostLibraryCallbacks callbacks;
    std::vector<std::string> calls;
    std::unique_ptr<HostLibraryView> page;
};

} // namespace

TEST_F(HostLibraryViewTest, HeaderFollowsTheSelection)
{
    EXPECT_EQ(page->titleText(), "所有主機");
    EXPECT_FALSE(page->showsBreadcrumb());
    EXPECT_EQ(page->countText(), "6 台主機");
    // This reference is used again after the selection has changed, so the page has to keep one
    // menu and renew its actions rather than put a new menu on the button.
    QMenu& add = *page->addMenuButton()->menu();
    EXPECT_EQ(actionTexts(add), (QStringList{"新增主機", "新增群組"}));
    // On the page of all hosts neither action passes a group, which is recorded as "none". The
    // list is compared further down, together with the calls made from Edge.
    add.actions().at(0)->trigger();
    add.actions().at(1)->trigger();

    // Typing filters as it goes: the count follows.
    page->searchField()->setText(QStringLiteral("lab"));
    EXPECT_EQ(page->countText(), "1 台主機");
    // The search text survives a change of selection, so it is cleared here and does not narrow
    // the pages that follow.
    page->searchField()->clear();

    page->setSelection(HostLibrarySelection::ungrouped());
    EXPECT_EQ(page->titleText(), "未分類");
    EXPECT_FALSE(page->showsBreadcrumb());

    page->setSelection(HostLibrarySelection::group(prod.id));
    EXPECT_TRUE(page->showsBreadcrumb());
    EXPECT_EQ(page->titleText(), "所有主機 › Prod");

    page->setSelection(HostLibrarySelection::group(edge.id));
    EXPECT_EQ(page->titleText(), "所有主機 › Prod › Web › Edge");
    EXPECT_EQ(actionTexts(add), (QStringList{"新增主機", "新增子群組"}));
    // The same two positions now pass the selected group, so a new host or subgroup is meant for
    // Edge and not for the top level.
    add.actions().at(0)->trigger();
    add.actions().at(1)->trigger();
    EXPECT_EQ(calls, (std::vector<std::string>{"addHost none", "addGroup none", "addHost Edge", "addGroup Edge"}));

    // The first two groups are links back to them, the last is plain text.
    std::vector<QPushButton*> links;
    std::vector<QLabel*> texts;
    // Sorts the items by widget type: a button is a link and a label is plain text. Labels without
    // text are left out. For Edge that leaves three links (all hosts, Prod, Web) and one text.
    for (QWidget* item : page->breadcrumbItems()) {
        if (auto* link = qobject_cast<QPushButton*>(item)) links.push_back(link);
        else if (auto* label = qobject_cast<QLabel*>(item); label && !label->text().isEmpty()) texts.push_back(label);
    }
    // An assertion, because the lines below index into the list and must not run with fewer links.
    ASSERT_EQ(links.size(), 3u);
    EXPECT_EQ(links[1]->toolTip(), "回到 Prod");
    EXPECT_EQ(links[0]->toolTip(), "回到所有主機");
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0]->text(), "Edge");
    UITest::screenshots(*page, "host-library", "breadcrumb");

    HostLibrarySelection heard;
    QObject::connect(page.get(), &HostLibraryView::selectionChanged, [&](const HostLibrarySelection& s) { heard = s; });
    // The third link is Web. Both the page's selection and the emitted signal are checked, since a
    // listener outside the page learns of the change only through the signal.
    links[2]->click();
    EXPECT_EQ(page->selection(), HostLibrarySelection::group(web.id));
    EXPECT_EQ(heard, HostLibrarySelection::group(web.id));
    // The items are asked for again, because the click before changed the path and the pointers in
    // the old list belong to the former breadcrumb.
    qobject_cast<QPushButton*>(page->breadcrumbItems().at(0))->click();
    EXPECT_EQ(page->selection(), HostLibrarySelection::all());

    page->terminalButton()->click();
    page->serialButton()->click();
    EXPECT_EQ(calls.back(), "serial");
    EXPECT_EQ(calls.at(calls.size() - 2), "terminal");
}

TEST_F(HostLibraryViewTest, KnownHostsPageIsMadeAfreshAndReturnsToAllHosts)
{
    // Starts from a group and with a search, so the way back shows two different rules: the
    // selection becomes all hosts and not the former group, while the search text stays.
    page->setSelection(HostLibrarySelection::group(web.id));
    page->searchField()->setText(QStringLiteral("web"));
    page->knownHostsButton()->click();
    ASSERT_NE(page->knownHostsPage(), nullptr);
    EXPECT_TRUE(page->knownHostsPage()->isVisible());
    // Leaves a text behind in the known-hosts page's own search field. Its absence at the end
    // shows that the second visit did not reuse the page. The page is therefore asked for each
    // time and not kept in a pointer.
    page->knownHostsPage()->searchField()->setText(QStringLiteral("x"));
    page->knownHostsPage()->backButton()->click();
    QApplication::processEvents();
    EXPECT_EQ(page->selection(), HostLibrarySelection::all());
    EXPECT_EQ(page->searchField()->text(), "web") << "only the user clears the search";
    page->knownHostsButton()->click();
    EXPECT_EQ(page->knownHostsPage()->searchField()->text(), "");
}

TEST_F(HostLibraryViewTest, GridSectionsCardsAndEmptyStates)
{
    EXPECT_TRUE(grid().groupsSectionShown());
    ASSERT_EQ(grid().groupCards().size(), 2u);
    GroupCard* prodCard = grid().groupCard(prod.id);
    ASSERT_NE(prodCard, nullptr);
    // Three hosts: prod db directly in Prod, web-1 in Web and edge in Edge.
    EXPECT_EQ(prodCard->countText(), "3 台主機") << "a group counts the hosts of its subgroups";
    EXPECT_EQ(grid().hostCards().size(), 6u);
    HostCard* blank = grid().hostCard(hostIDs["blank.example.org"]);
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(blank->titleText(), "blank.example.org");
    // Without a login name the detail line is the host name alone, with no "@" before it; with a
    // blank name as well, title and detail are the same.
    EXPECT_EQ(blank->detailText(), "blank.example.org");
    EXPECT_EQ(grid().hostCard(hostIDs["web-1"])->detailText(), "deploy@10.0.0.1");

    // A click selects the group card and clears the host selection; a host click keeps the group card.
    store->setSelectedHostID(hostIDs["loose"]);
    QTest::mouseClick(prodCard, Qt::LeftButton);
    EXPECT_EQ(page->state().selectedGroupCardID(), prod.id);
    // A host was selected just before the click, so this checks that the click really cleared it.
    EXPECT_FALSE(store->selectedHostID());
    HostCard* loose = grid().hostCard(hostIDs["loose"]);
    QTest::mouseClick(loose, Qt::LeftButton);
    EXPECT_EQ(store->selectedHostID(), hostIDs["loose"]);
    EXPECT_EQ(page->state().selectedGroupCardID(), prod.id);
    // The cards are looked up again by identifier instead of through the pointers from before the
    // clicks, so the check does not depend on the grid keeping its widgets.
    EXPECT_TRUE(grid().groupCard(prod.id)->isSelected());
    EXPECT_TRUE(grid().hostCard(hostIDs["loose"])->isSelected());
    UITest::screenshots(*page, "host-library", "selected-cards");

    // A double click on a host connects (and selects); on a group it opens it.
    // A real double click: a click, then a second press that arrives as a double click, then its release.
    const auto doubleClick = [](QWidget* card) {
        // The helper sends the single click too, because that is what the card gets first. The
        // first click must only select: exactly one "connect" is expected below, not two.
        QTest::mouseClick(card, Qt::LeftButton);
        QTest::mouseDClick(card, Qt::LeftButton);
        QTest::mouseRelease(card, Qt::LeftButton);
    };
    doubleClick(grid().hostCard(hostIDs["web-1"]));
    EXPECT_EQ(calls, (std::vector<std::string>{"connect 10.0.0.1"}));
    EXPECT_EQ(store->selectedHostID(), hostIDs["web-1"]);
    doubleClick(grid().groupCard(prod.id));
    QApplication::processEvents();
    EXPECT_EQ(page->selection(), HostLibrarySelection::group(prod.id));
    EXPECT_FALSE(page->state().selectedGroupCardID()) << "opening a group clears the selected group card";

    // Assistive technology is offered the card's open or connect action by name; it does not select.
    calls.clear();
    // Cleared so that the check after the action means something: the double click above had left
    // web-1 selected.
    store->setSelectedHostID(std::nullopt);
    // The page has been on Prod since the double click. Its direct host prod db and its child
    // group Web therefore both have a card here.
    QAccessibleInterface* hostAccess = QAccessible::queryAccessibleInterface(grid().hostCard(hostIDs["prod db"]));
    ASSERT_NE(hostAccess, nullptr);
    ASSERT_NE(hostAccess->actionInterface(), nullptr);
    EXPECT_TRUE(hostAccess->actionInterface()->actionNames().contains(QStringLiteral("連線")));
    hostAccess->actionInterface()->doAction(QStringLiteral("連線"));
    EXPECT_EQ(calls, (std::vector<std::string>{"connect db.internal"}));
    EXPECT_FALSE(store->selectedHostID());
    QAccessibleInterface* groupAccess = QAccessible::queryAccessibleInterface(grid().groupCard(web.id));
    ASSERT_NE(groupAccess, nullptr);
    EXPECT_EQ(groupAccess->text(QAccessible::Name), "Web");
    // Opening by the accessible action ends in the same selection change as a double click on the
    // card.
    groupAccess->actionInterface()->doAction(QStringLiteral("開啟分類"));
    QApplication::processEvents();
    EXPECT_EQ(page->selection(), HostLibrarySelection::group(web.id));

    // Ungrouped: no groups section; the hosts section is always there.
    page->setSelection(HostLibrarySelection::ungrouped());
    QApplication::processEvents();
    EXPECT_FALSE(grid().groupsSectionShown());
    // Two hosts have no group, so the list is filled and the empty state stays away even without
    // any group cards.
    EXPECT_FALSE(grid().showsEmptyState());

    // An empty group offers to add a host to it; a search without a match offers nothing.
    const HostGroup empty = group("Empty");
    page->setSelection(HostLibrarySelection::group(empty.id));
    QApplication::processEvents();
    EXPECT_TRUE(grid().showsEmptyState());
    EXPECT_EQ(grid().emptyStateTitle(), "這個分類還沒有主機");
    // Asks isHidden and not isVisible: it tells whether the button itself was hidden, whatever the
    // state of the widgets around it.
    EXPECT_FALSE(grid().emptyStateAddButton()->isHidden());
    calls.clear();
    grid().emptyStateAddButton()->click();
    // The button passes the group whose page is open, so the new host is meant for the group the
    // user is looking at.
    EXPECT_EQ(calls, (std::vector<std::string>{"addHost Empty"}));
    UITest::screenshots(*page, "host-library", "empty-group");

    page->setSelection(HostLibrarySelection::all());
    page->searchField()->setText(QStringLiteral("no such host"));
    QApplication::processEvents();
    EXPECT_TRUE(grid().showsEmptyState());
    EXPECT_EQ(grid().emptyStateTitle(), "找不到主機");
    EXPECT_TRUE(grid().emptyStateAddButton()->isHidden());
    // No host matches, so no group has a matching host either, and the groups section goes along
    // with the host cards.
    EXPECT_FALSE(grid().groupsSectionShown());
    UITest::screenshots(*page, "host-library", "empty-search");
}

TEST_F(HostLibraryViewTest, CardMenusCallTheMainWindow)
{
    // Made without a parent, so no widget will delete the menu and the test has to own it.
    std::unique_ptr<QMenu> groupMenu(grid().makeGroupMenu(lab, nullptr));
    EXPECT_EQ(actionTexts(*groupMenu), (QStringList{"開啟分類", "新增子群組", "編輯群組", "刪除群組"}));
    actionNamed(*groupMenu, "新增子群組")->trigger();
    actionNamed(*groupMenu, "編輯群組")->trigger();
    actionNamed(*groupMenu, "刪除群組")->trigger();
    // Opening comes last because it alone changes the page's selection. It is the page's own work
    // and adds nothing to the calls list, which gets three lines from these four actions.
    actionNamed(*groupMenu, "開啟分類")->trigger();
    EXPECT_EQ(page->selection(), HostLibrarySelection::group(lab.id));

    // A copy of the profile, taken from the store before the menu is made.
    const HostProfile host = *store->profile(hostIDs["lab box"]);
    std::unique_ptr<QMenu> hostMenu(grid().makeHostMenu(host, nullptr));
    EXPECT_EQ(actionTexts(*hostMenu), (QStringList{"連線", "使用其他帳號連線", "開啟 SFTP", "-", "編輯", "刪除"}));
    // Triggers the separator as well, which must not call anything: six entries in the menu, five
    // lines in the list.
    for (QAction* action : hostMenu->actions()) action->trigger();
    EXPECT_EQ(calls, (std::vector<std::string>{"addGroup Lab", "rename Lab", "deleteGroup Lab", "connect lab.local",
                                               "other lab.local", "sftp lab.local", "edit lab.local", "delete lab.local"}));
}

TEST_F(HostLibraryViewTest, TheConfirmationMovesOnlyOnMove)
{
    // The proposal is made on the state, without any drag; the page has to notice it and open the
    // box. The test goes on while the box is open, so the box must not block in an event loop of
    // its own.
    page->state().prepareHostMove(hostIDs["edge"], lab.id);
    QApplication::processEvents();
    QMessageBox* box = page->moveConfirmation();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "移動主機到其他分類？");
    EXPECT_EQ(box->informativeText(), "將「edge」從「Prod / Web / Edge」移動到「Lab」。");
    UITest::screenshots(*box, "host-library", "move-confirmation");
    // The buttons are found by object name, "cancel" and "move", and not by their text. Renaming
    // these objects breaks the tests although the page looks the same.
    box->findChild<QPushButton*>(QStringLiteral("cancel"))->click();
    QApplication::processEvents();
    EXPECT_FALSE(page->state().pendingHostMove());
    EXPECT_EQ(groupOf("edge"), edge.id);

    // Dismissed without a button (Escape): nothing pending, nothing moved.
    page->state().prepareHostMove(hostIDs["edge"], lab.id);
    QApplication::processEvents();
    ASSERT_NE(page->moveConfirmation(), nullptr);
    // Closing the box in this way has to withdraw the proposal as well. If it stayed pending, the
    // state would refuse every new drag.
    page->moveConfirmation()->reject();
    QApplication::processEvents();
    EXPECT_FALSE(page->state().pendingHostMove());
    EXPECT_EQ(groupOf("edge"), edge.id);

    page->state().prepareHostMove(hostIDs["edge"], lab.id);
    QApplication::processEvents();
    page->moveConfirmation()->findChild<QPushButton*>(QStringLiteral("move"))->click();
    QApplication::processEvents();
    // After the answer the page gives no box any more, so a later proposal gets one of its own and
    // not a leftover.
    EXPECT_EQ(page->moveConfirmation(), nullptr);
    EXPECT_EQ(groupOf("edge"), lab.id);
}

TEST_F(HostLibraryViewTest, ScreenshotsOfHoverTargetGhostAndTerminalButton)
{
    // Three looks in one picture, each on a different card: web-1 selected, the Lab group selected
    // and loose under the pointer.
    store->setSelectedHostID(hostIDs["web-1"]);
    page->state().setSelectedGroupCardID(lab.id);
    HostCard* hovered = grid().hostCard(hostIDs["loose"]);
    ASSERT_NE(hovered, nullptr);
    const QPointF inside(20, 20);
    // No real pointer moves here, so the enter event is built by hand. It takes the same point
    // three times: in the card, in the window, which is the page itself, and on the screen.
    QEnterEvent enter(inside, hovered->mapTo(page.get(), inside), hovered->mapToGlobal(inside));
    QApplication::sendEvent(hovered, &enter);
    settle();
    EXPECT_TRUE(hovered->isHovered());
    UITest::screenshots(*page, "host-library", "hovered-card");

    // A drag of the edge host over the Lab card: highlighted, with the ghost under the pointer.
    grid().reportFrames();
    // Read after the grid has reported its frames, so the drag point is derived from the card as
    // it is laid out now.
    const QRectF labFrame = page->state().groupCardFrames().at(lab.id);
    // Off the centre by 40 and 10, which is still inside any card wider than 80 and higher than
    // 20. The drag goes straight into the state; the tracker with its press and threshold has no
    // part in it.
    page->state().changeHostDrag(hostIDs["edge"], labFrame.center() + QPointF(40, 10));
    settle();
    EXPECT_TRUE(grid().groupCard(lab.id)->isTargeted());
    EXPECT_FALSE(grid().groupCard(prod.id)->isTargeted()) << "its own group's parent is a target, but not under the pointer";
    EXPECT_TRUE(grid().ghost()->isVisible());
    EXPECT_EQ(grid().ghost()->titleText(), "edge");
    UITest::screenshots(*page, "host-library", "targeted-group-and-ghost");
    page->state().resetHostDrag();
    // The ghost has to be gone as soon as the reset returns, as no events are processed in
    // between.
    EXPECT_FALSE(grid().ghost()->isVisible());

    // The Terminal button: active window, inactive window, disabled.
    HostLibraryTerminalButton& terminal = *page->terminalButton();
    page->activateWindow();
    // The active window is set directly, so the button's look does not depend on a window manager
    // granting the activation.
    QApplication::setActiveWindow(page.get());
    QApplication::processEvents();
    EXPECT_TRUE(terminal.isProminent());
    UITest::screenshots(terminal, "host-library", "terminal-active");
    // A second window that can become active in place of the page. It is a local object and
    // disappears at the end of the test.
    QWidget other;
    other.resize(50, 50);
    other.show();
    QApplication::setActiveWindow(&other);
    QApplication::processEvents();
    EXPECT_FALSE(terminal.isProminent());
    UITest::screenshots(terminal, "host-library", "terminal-inactive");
    terminal.setEnabled(false);
    EXPECT_FALSE(terminal.isProminent());
    UITest::screenshots(terminal, "host-library", "terminal-disabled");
}

TEST(HostPlatformBadgeTest, MarksMeasuresAndTexts)
{
    // For size 40 the values are 0.24, 0.62 and 0.31 times the size: 9.6, 24.8 and 12.4.
    const auto measures = HostPlatformBadgeStyle::geometry(40);
    EXPECT_DOUBLE_EQ(measures.cornerRadius, 9.6);
    EXPECT_DOUBLE_EQ(measures.markFrame, 24.8);
    EXPECT_DOUBLE_EQ(measures.markFontSize, 12.4);

    // A mark has one or two capital letters and need not be unique: Amazon Linux and Alpine both
    // give "AL".
    EXPECT_EQ(HostPlatformBadgeStyle::mark(HostPlatform::amazonLinux), "AL");
    EXPECT_EQ(HostPlatformBadgeStyle::mark(HostPlatform::arista), "A");
    EXPECT_EQ(HostPlatformBadgeStyle::mark(HostPlatform::alpine), "AL");
    EXPECT_EQ(HostPlatformBadgeStyle::mark(HostPlatform::rockyLinux), "RO");
    EXPECT_EQ(HostPlatformBadgeStyle::mark(HostPlatform::openSUSE), "OP");
    // The icon name may differ from the platform's own, as with "apple" for macOS, so it cannot be
    // derived from it. Platforms without an icon give no name at all, rather than an empty one.
    EXPECT_EQ(HostPlatformBadgeStyle::iconResourceName(HostPlatform::macOS), "apple");
    EXPECT_EQ(HostPlatformBadgeStyle::iconResourceName(HostPlatform::juniper), "junipernetworks");
    EXPECT_FALSE(HostPlatformBadgeStyle::iconResourceName(HostPlatform::amazonLinux));
    EXPECT_FALSE(HostPlatformBadgeStyle::iconResourceName(HostPlatform::arista));
    EXPECT_EQ(HostPlatformBadgeStyle::badgeColor(HostPlatform::amazonLinux), QColor::fromRgbF(0.95f, 0.56f, 0.08f));

    HostPlatformBadge none(std::nullopt, 40, false);
    EXPECT_EQ(none.toolTip(), "尚未辨識平台；連線成功後會自動偵測");
    EXPECT_EQ(none.accessibleName(), "尚未辨識平台");
    HostPlatformBadge junos(HostPlatform::juniper, 40, false);
    EXPECT_EQ(junos.toolTip(), "Junos");

    // Every named platform has its icon compiled in.
    for (HostPlatform platform : allHostPlatforms) {
        SCOPED_TRACE(rawValue(platform));
        // Compares both directions at once: a platform with an icon name whose file was not
        // compiled in fails, and so does an image for a platform without a name.
        EXPECT_EQ(PlatformIconLibrary::shared().image(platform) != nullptr,
                  HostPlatformBadgeStyle::iconResourceName(platform).has_value());
    }
}

TEST(HostPlatformBadgeTest, IconsLoadOnceAndAMissingFileGivesTheMark)
{
    TestSupport::TemporaryDirectory folder;
    const std::string icon = folder.file("ubuntu.svg");
    PlatformIconLibrary::shared(); // registers the compiled-in icons
    ASSERT_TRUE(QFile::copy(QStringLiteral(":/PlatformIcons/ubuntu.svg"), QString::fromStdString(icon)));
    PlatformIconLibrary library(QString::fromStdString(folder.path()));
    // A missing file gives a null pointer and no error. The failed attempt is made on purpose
    // before the file is there, for the last check of the test.
    EXPECT_EQ(library.image(HostPlatform::alpine), nullptr) << "no alpinelinux.svg in the folder";
    const QSvgRenderer* loaded = library.image(HostPlatform::ubuntu);
    ASSERT_NE(loaded, nullptr);
    std::filesystem::remove(icon);
    // With the file deleted, a second read could not succeed. The same address shows that the
    // library kept its renderer, and the library still owns it.
    EXPECT_EQ(library.image(HostPlatform::ubuntu), loaded) << "read once per library";

    // A file that appears later is found: failures are not remembered.
    ASSERT_TRUE(QFile::copy(QStringLiteral(":/PlatformIcons/alpinelinux.svg"),
                            QString::fromStdString(folder.file("alpinelinux.svg"))));
    EXPECT_NE(library.image(HostPlatform::alpine), nullptr);
}

TEST(HostPlatformBadgeTest, ScreenshotsOfEveryBadge)
{
    // The folder and its library are declared before the sheet and so outlive it, together with
    // the badges on it that were given this library.
    TestSupport::TemporaryDirectory emptyFolder;
    PlatformIconLibrary missing(QString::fromStdString(emptyFolder.path()));
    QWidget sheet;
    auto* layout = new QGridLayout(&sheet);
    layout->setSpacing(8);
    // All platforms plus one entry without a value, for the tile of a host whose platform is not
    // known yet.
    std::vector<std::optional<HostPlatform>> platforms(allHostPlatforms.begin(), allHostPlatforms.end());
    platforms.push_back(std::nullopt);
    int row = 0;
    for (const int size : {26, 40, 42}) {
        int column = 0;
        for (const auto& platform : platforms) {
            // The sheet is the parent and deletes the badges. Each size fills one row, and the
            // column counter runs on into the two extra tiles below.
            layout->addWidget(new HostPlatformBadge(platform, size, false, &sheet), row, column++);
        }
        layout->addWidget(new HostPlatformBadge(std::nullopt, size, true, &sheet), row, column++);
        // The icon file missing: the text mark on the platform's own colour.
        layout->addWidget(new HostPlatformBadge(HostPlatform::alpine, size, false, &sheet, missing), row, column++);
        ++row;
    }
    sheet.show();
    QApplication::processEvents();
    UITest::screenshots(sheet, "host-platform-badge", "all");

    // Selection colours only the glyph of the tile without a platform.
    HostPlatformBadge plain(HostPlatform::debian, 42, false);
    HostPlatformBadge selected(HostPlatform::debian, 42, true);
    // Compares the drawn pixels, which grab can render without showing the widget. A platform's
    // tile must look the same selected or not, down to the last pixel.
    EXPECT_EQ(plain.grab().toImage(), selected.grab().toImage());
    HostPlatformBadge bare(std::nullopt, 42, false);
    HostPlatformBadge bareSelected(std::nullopt, 42, true);
    // The counterpart of the check above: if selection had no effect anywhere, the equal pair
    // would pass on its own.
    EXPECT_NE(bare.grab().toImage(), bareSelected.grab().toImage());
}
