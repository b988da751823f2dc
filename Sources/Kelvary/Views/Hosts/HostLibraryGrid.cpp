/*
 * Builds the scrolling page of group and host cards and keeps it in step with the store and the
 * library state. Changes to hosts, groups, recency, selection or search text run a rebuild that
 * replaces the cards, while a change of selected card or of the drag only restyles existing ones
 * and moves the ghost. CardFlow turns its width into columns and places the cards. In a drag the
 * monitor calls in with a point, the grid reports the card frames to the state, the state picks
 * the target, and its signal comes back to update highlight and ghost.
 */
#include "Kelvary/Views/Hosts/HostLibraryGrid.h"

#include "Kelvary/Views/Appearance/AppVisualTheme.h"
#include "Kelvary/Views/Hosts/HostLibraryCards.h"
#include "Kelvary/Views/Hosts/HostLibraryDragMonitor.h"
#include "Kelvary/Views/Hosts/HostLibraryState.h"
#include "Kelvary/Views/QuickActions/QuickActionPanelController.h"
#include "Kelvary/Views/QuickActions/QuickActionPanelView.h"
#include "Kelvary/Views/Common/SystemSymbol.h"
#include "Kelvary/Views/Appearance/ThemeSurface.h"

#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace Kelvary {

namespace {

constexpr int columnMinimum = 245;
constexpr int columnMaximum = 380;
constexpr int cellSpacing = 14;
constexpr int cellHeight = 76;

// One row's measure: at least one column, the width shared by the columns, and the margin that
// centres them.
struct Columns {
    int count;
    int width;
    int left;
};

Columns columnsFor(int width)
{
    // n columns need n * 245 + (n - 1) * 14 pixels; adding one spacing to both sides turns that
    // into a plain division. A width of 800 gives 814 / 259, so 3 columns.
    const int count = std::max(1, (width + cellSpacing) / (columnMinimum + cellSpacing));
    // Three columns in 800 pixels get (800 - 28) / 3 = 257 each. Below 245 the lower bound sinks
    // to the width itself, so a single card shrinks with the page; the 1 keeps the bound positive
    // when the width is zero.
    const int columnWidth =
        std::clamp((width - cellSpacing * (count - 1)) / count, std::min(columnMinimum, std::max(width, 1)), columnMaximum);
    const int used = count * columnWidth + (count - 1) * cellSpacing;
    // A margin appears mainly when the maximum caps the columns: 503 pixels still hold one column,
    // which stops at 380 and leaves 123 / 2 = 61 on the left.
    return Columns{count, columnWidth, std::max(0, (width - used) / 2)};
}

QIcon menuIcon(const char* symbol, const QWidget& widget)
{
    // The colour and pixel ratio are read when the icon is made, so it matches the palette of that
    // moment and stays sharp on a scaled screen.
    return QIcon(SystemSymbol::pixmap(symbol, widget.palette().color(QPalette::WindowText), 16, widget.devicePixelRatioF()));
}

} // namespace

CardFlow::CardFlow(QWidget* parent) : QWidget(parent)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Fewer columns mean more rows, so the height depends on the width; the layout has to be told
    // to ask for it.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Replaces the list without hiding or deleting the earlier cards; the caller has to retire them,
// as rebuild does.
void CardFlow::setCards(std::vector<QWidget*> cards)
{
    cards_ = std::move(cards);
    for (QWidget* card : cards_) {
        card->setParent(this);
        // A child added to a parent that is already visible stays hidden until it is shown.
        card->show();
    }
    // The new number of rows may need another height, so the layout is asked to measure again.
    // Placing the cards at once covers the case where the size stays the same and no resize event
    // comes.
    updateGeometry();
    place();
}

int CardFlow::heightForWidth(int width) const
{
    // Without this, zero rows would give a height of -14.
    if (cards_.empty()) return 0;
    const Columns columns = columnsFor(width);
    // Rounds up so a partly filled last row counts: 7 cards in 3 columns make 9 / 3 = 3 rows,
    // which are 3 * 76 + 2 * 14 = 256 pixels high.
    const int rows = (static_cast<int>(cards_.size()) + columns.count - 1) / columns.count;
    return rows * cellHeight + (rows - 1) * cellSpacing;
}

QSize CardFlow::sizeHint() const
{
    // The hint is that of a single column of the narrowest regular width.
    return QSize(columnMinimum, heightForWidth(columnMinimum));
}

QSize CardFlow::minimumSizeHint() const
{
    // With no minimum the page can become narrower than one regular column, and the cards then
    // shrink with it.
    return QSize(0, 0);
}

void CardFlow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

void CardFlow::place()
{
    const Columns columns = columnsFor(width());
    for (std::size_t i = 0; i < cards_.size(); ++i) {
        // Cards fill row by row: with 3 columns, index 4 lands in row 1, column 1, both counted
        // from zero.
        const int row = static_cast<int>(i) / columns.count;
        const int column = static_cast<int>(i) % columns.count;
        cards_[i]->setGeometry(columns.left + column * (columns.width + cellSpacing), row * (cellHeight + cellSpacing),
                               columns.width, cellHeight);
    }
}

// State and callbacks are kept as references, so both must outlive the grid; a callback set later
// is still seen. The child widgets are created before the connections, since the slots and the
// final rebuild use them without null checks.
HostLibraryGrid::HostLibraryGrid(HostLibraryState& state, const HostLibraryCallbacks& callbacks, QWidget* parent)
    : QWidget(parent), state_(state), callbacks_(callbacks)
{
    setObjectName(QStringLiteral("hostLibraryGrid"));
    scrollArea_ = new QScrollArea(this);
    scrollArea_->setFrameShape(QFrame::NoFrame);
    scrollArea_->setWidgetResizable(true);
    // The cards adapt to the width, so there is nothing to scroll to sideways.
    scrollArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scrollArea_->viewport()->setAutoFillBackground(false);

    content_ = new QWidget(scrollArea_);
    content_->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(26);
    const HostLibraryFonts fonts(font());
    groupsTitle_ = new QLabel(QStringLiteral("分類"), content_);
    groupsTitle_->setFont(fonts.headline);
    groupFlow_ = new CardFlow(content_);
    hostsTitle_ = new QLabel(QStringLiteral("主機"), content_);
    hostsTitle_->setFont(fonts.headline);
    hostFlow_ = new CardFlow(content_);

    emptyState_ = new QWidget(content_);
    emptyState_->setObjectName(QStringLiteral("emptyState"));
    emptyState_->setMinimumHeight(260);
    auto* empty = new QVBoxLayout(emptyState_);
    empty->setSpacing(8);
    empty->addStretch(1);
    emptySymbol_ = new QLabel(emptyState_);
    emptySymbol_->setAlignment(Qt::AlignCenter);
    emptyTitle_ = new QLabel(emptyState_);
    emptyTitle_->setFont(fonts.title2);
    emptyTitle_->setAlignment(Qt::AlignCenter);
    emptyDescription_ = new QLabel(emptyState_);
    emptyDescription_->setAlignment(Qt::AlignCenter);
    emptyDescription_->setTextFormat(Qt::PlainText);
    emptyAddButton_ = new QPushButton(QStringLiteral("新增主機"), emptyState_);
    emptyAddButton_->setObjectName(QStringLiteral("emptyAddHost"));
    connect(emptyAddButton_, &QPushButton::clicked, this, [this] {
        // The group is read at the click, so the callback gets the one open at that time, not the
        // one open when the button was made.
        if (callbacks_.onAddHost) callbacks_.onAddHost(state_.selection().currentGroup());
    });
    empty->addWidget(emptySymbol_);
    empty->addWidget(emptyTitle_);
    empty->addWidget(emptyDescription_);
    empty->addWidget(emptyAddButton_, 0, Qt::AlignHCenter);
    empty->addStretch(1);

    column->addWidget(groupsTitle_);
    column->addWidget(groupFlow_);
    column->addWidget(hostsTitle_);
    column->addWidget(hostFlow_);
    column->addWidget(emptyState_);
    // Takes up the spare height, so a short page stays at the top.
    column->addStretch(1);
    scrollArea_->setWidget(content_);
    // The scroll area makes its widget fill itself; the grid paints the background behind both.
    content_->setAutoFillBackground(false);

    HostLibraryDragTracker::Callbacks drag;
    // The state tests points against the frames it was last given, and scrolling or a rebuild can
    // move cards in between. That is why the frames are reported before a drag begins, moves or
    // ends.
    drag.beginDrag = [this](QPointF point) {
        reportFrames();
        return state_.beginHostDrag(point);
    };
    drag.changeDrag = [this](UUID host, QPointF point) {
        reportFrames();
        state_.changeHostDrag(host, point);
    };
    drag.endDrag = [this](UUID host, QPointF point) {
        reportFrames();
        // The held cards are let go before the state handles the drop, because its signals may
        // already bring up other parts of the interface.
        releaseCardPresses();
        state_.endHostDrag(host, point);
    };
    drag.cancelDrag = [this] { state_.resetHostDrag(); };
    drag.abandonDrag = [this] {
        releaseCardPresses();
        state_.resetHostDrag();
    };
    monitor_ = new HostLibraryDragMonitor(std::move(drag), this);
    // A press on the palette over the grid is the palette's, whatever card lies under it.
    monitor_->setQuickActionPanelProbe([this] { return hasQuickActionPanel(window()); });
    // The signal connected below tells only of later changes, so the starting value is set by
    // hand.
    monitor_->setEnabled(state_.isActive());
    ghost_ = new HostLibraryDragGhost(this);
    ghost_->hide();

    HostStore& store = state_.hostStore();
    connect(&store, &HostStore::hostsChanged, this, &HostLibraryGrid::rebuild);
    connect(&store, &HostStore::groupsChanged, this, &HostLibraryGrid::rebuild);
    connect(&store, &HostStore::connectionRecencyChanged, this, &HostLibraryGrid::rebuild);
    // A change of selected card needs no new cards, so it goes to the lighter refresh, as do the
    // drag changes below.
    connect(&store, &HostStore::selectedHostIDChanged, this, &HostLibraryGrid::refreshSelection);
    connect(&state_, &HostLibraryState::selectionChanged, this, &HostLibraryGrid::rebuild);
    connect(&state_, &HostLibraryState::searchTextChanged, this, &HostLibraryGrid::rebuild);
    connect(&state_, &HostLibraryState::selectedGroupCardChanged, this, &HostLibraryGrid::refreshSelection);
    connect(&state_, &HostLibraryState::dragChanged, this, &HostLibraryGrid::refreshDrag);
    connect(&state_, &HostLibraryState::activeChanged, this, [this] { monitor_->setEnabled(state_.isActive()); });

    applyColours();
    rebuild();
}

HostLibraryGrid::~HostLibraryGrid() = default;

// The list is a copy, but its pointers are the live cards. They hold until the next rebuild, which
// any of the connected signals can set off.
std::vector<GroupCard*> HostLibraryGrid::groupCards() const
{
    return groupCards_;
}

std::vector<HostCard*> HostLibraryGrid::hostCards() const
{
    return hostCards_;
}

// Gives null when the group has no card at present, for example because the search filtered it
// out.
GroupCard* HostLibraryGrid::groupCard(const UUID& id) const
{
    for (GroupCard* card : groupCards_) {
        if (card->group().id == id) return card;
    }
    return nullptr;
}

HostCard* HostLibraryGrid::hostCard(const UUID& id) const
{
    for (HostCard* card : hostCards_) {
        if (card->host().id == id) return card;
    }
    return nullptr;
}

bool HostLibraryGrid::groupsSectionShown() const
{
    // Asks for the section's own hidden flag, not its visibility on screen, so the answer also
    // holds while the grid itself is not shown.
    return !groupsTitle_->isHidden();
}

bool HostLibraryGrid::showsEmptyState() const
{
    return !emptyState_->isHidden();
}

QString HostLibraryGrid::emptyStateTitle() const
{
    return emptyTitle_->text();
}

void HostLibraryGrid::rebuild()
{
    HostStore& store = state_.hostStore();
    const std::vector<HostGroup> groups = state_.visibleGroups();
    const std::vector<HostProfile> hosts = state_.allFilteredHosts();

    // Later: a card may be rebuilt away from inside its own click.
    for (GroupCard* card : groupCards_) {
        // Deletion waits for the event loop, so hiding takes the old card off the page now. It
        // also marks the card as retired, which the click handlers check.
        card->hide();
        card->deleteLater();
    }
    for (HostCard* card : hostCards_) {
        card->hide();
        card->deleteLater();
    }
    // The flows still hold the old pointers until setCards further down. That works because the
    // deferred deletions run only after control is back in the event loop.
    groupCards_.clear();
    hostCards_.clear();

    std::vector<QWidget*> groupWidgets;
    for (const HostGroup& group : groups) {
        auto* card = new GroupCard(group, store.hostCount(group.id, true), groupFlow_);
        card->setContextMenuPolicy(Qt::CustomContextMenu);
        // The handlers outlive this loop, so they get their own copy of the id rather than a
        // reference to the group.
        const UUID id = group.id;
        // A card rebuilt away (its double click opened the group) still gets the release of its second click.
        connect(card, &QPushButton::clicked, this, [this, card, id] {
            if (card->isHidden()) return;
            state_.setSelectedGroupCardID(id);
            state_.hostStore().setSelectedHostID(std::nullopt);
        });
        // Changing the selection signals at once, so rebuild runs while this card is still
        // handling its double click; the deferred deletion above keeps the card alive for that.
        connect(card, &HostLibraryCard::doubleClicked, this,
                [this, id] { state_.setSelection(HostLibrarySelection::group(id)); });
        connect(card, &QWidget::customContextMenuRequested, this, [this, card](const QPoint& point) {
            QMenu* menu = makeGroupMenu(card->group(), card);
            // popup returns straight away, so the menu has to delete itself when it closes. Its
            // parent is the card, so it goes with the card at the latest.
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(card->mapToGlobal(point));
        });
        groupCards_.push_back(card);
        groupWidgets.push_back(card);
    }
    std::vector<QWidget*> hostWidgets;
    for (const HostProfile& host : hosts) {
        auto* card = new HostCard(host, hostFlow_);
        card->setContextMenuPolicy(Qt::CustomContextMenu);
        const UUID id = host.id;
        connect(card, &QPushButton::clicked, this, [this, card, id] {
            // The same check as for group cards: a retired card must not change the selection.
            if (!card->isHidden()) state_.hostStore().setSelectedHostID(id);
        });
        connect(card, &HostLibraryCard::doubleClicked, this, [this, card] {
            // Hands over the host as it was when the card was built.
            if (callbacks_.onConnectHost) callbacks_.onConnectHost(card->host());
        });
        connect(card, &QWidget::customContextMenuRequested, this, [this, card](const QPoint& point) {
            QMenu* menu = makeHostMenu(card->host(), card);
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(card->mapToGlobal(point));
        });
        hostCards_.push_back(card);
        hostWidgets.push_back(card);
    }
    groupFlow_->setCards(std::move(groupWidgets));
    hostFlow_->setCards(std::move(hostWidgets));

    // The group section vanishes as a whole, whereas the host heading stays and the empty state
    // takes the place of the host cards. Group cards and the empty state can therefore appear
    // together.
    groupsTitle_->setVisible(!groups.empty());
    groupFlow_->setVisible(!groups.empty());
    hostFlow_->setVisible(!hosts.empty());
    emptyState_->setVisible(hosts.empty());
    // An empty result has two causes: a search that found nothing, or a place without hosts. Only
    // the second offers the button to add one.
    const bool searching = !state_.searchText().empty();
    emptyTitle_->setText(searching ? QStringLiteral("找不到主機") : QStringLiteral("這個分類還沒有主機"));
    emptyDescription_->setText(searching ? QStringLiteral("請嘗試其他搜尋內容。")
                                         : QStringLiteral("新增一台主機，或從其他分類移入。"));
    emptyAddButton_->setVisible(!searching);

    // The new cards know nothing of the current selection or drop target, so both are applied
    // again.
    refreshSelection();
    refreshDrag();
}

void HostLibraryGrid::refreshSelection()
{
    const auto& selectedGroup = state_.selectedGroupCardID();
    const auto& selectedHost = state_.hostStore().selectedHostID();
    // An optional without a value equals no id, so clearing the selection unmarks the cards
    // without a separate case.
    for (GroupCard* card : groupCards_) card->setSelected(selectedGroup == card->group().id);
    for (HostCard* card : hostCards_) card->setSelected(selectedHost == card->host().id);
}

void HostLibraryGrid::refreshDrag()
{
    const auto& targeted = state_.targetedDropGroupID();
    for (GroupCard* card : groupCards_) card->setTargeted(targeted == card->group().id);
    const std::optional<HostProfile> host = state_.ghostHost();
    // No host comes back when no drag is running or the dragged host has left the store.
    if (!host) {
        ghost_->hide();
        return;
    }
    ghost_->setHost(*host);
    // ghostHost returns a host only while a drag location is set, and this dereference relies on
    // it.
    ghost_->centreOn(*state_.hostDragLocation());
    ghost_->show();
    ghost_->raise();
}

void HostLibraryGrid::releaseCardPresses()
{
    for (HostCard* card : hostCards_) {
        // setDown changes the look without emitting clicked, so the end of a drag does not select
        // the card.
        if (card->isDown()) card->setDown(false);
    }
}

void HostLibraryGrid::reportFrames()
{
    // The viewport's rectangle in the grid's coordinates, the same space the drag points are in.
    const QRect visible(scrollArea_->viewport()->mapTo(this, QPoint(0, 0)), scrollArea_->viewport()->size());
    const auto frameOf = [&](QWidget* card) {
        const QRectF frame(QPointF(card->mapTo(this, QPoint(0, 0))), QSizeF(card->size()));
        // Keeps the part that can be seen: with the viewport at the top of the grid, a 76 pixel
        // card scrolled to y = -30 is reported as 46 pixels high from y = 0.
        return frame.intersected(QRectF(visible));
    };
    CardFrames groups;
    for (GroupCard* card : groupCards_) {
        const QRectF frame = frameOf(card);
        // A card scrolled fully out of view gets no entry, so a point outside the visible area
        // cannot hit it.
        if (!frame.isEmpty()) groups[card->group().id] = frame;
    }
    CardFrames hosts;
    for (HostCard* card : hostCards_) {
        const QRectF frame = frameOf(card);
        if (!frame.isEmpty()) hosts[card->host().id] = frame;
    }
    state_.setGroupCardFrames(std::move(groups));
    state_.setHostCardFrames(std::move(hosts));
}

QMenu* HostLibraryGrid::makeGroupMenu(const HostGroup& group, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    const UUID id = group.id;
    menu->addAction(QStringLiteral("開啟分類"), this, [this, id] { state_.setSelection(HostLibrarySelection::group(id)); });
    menu->addAction(QStringLiteral("新增子群組"), this, [this, id] {
        if (callbacks_.onAddGroup) callbacks_.onAddGroup(id);
    });
    // Captures a copy of the group, since the card it came from may be rebuilt away before the
    // action runs.
    menu->addAction(QStringLiteral("編輯群組"), this, [this, group] {
        if (callbacks_.onRenameGroup) callbacks_.onRenameGroup(group);
    });
    menu->addAction(QStringLiteral("刪除群組"), this, [this, group] {
        if (callbacks_.onDeleteGroup) callbacks_.onDeleteGroup(group);
    });
    return menu;
}

QMenu* HostLibraryGrid::makeHostMenu(const HostProfile& host, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    // Makes a menu handler from the name of a callback member. The member is looked up when the
    // action runs, so an empty callback simply does nothing, and the host is held by value,
    // independent of the card.
    const auto call = [this, host](const std::function<void(const HostProfile&)> HostLibraryCallbacks::*member) {
        return [this, host, member] {
            if (callbacks_.*member) (callbacks_.*member)(host);
        };
    };
    menu->addAction(menuIcon("terminal", *menu), QStringLiteral("連線"), this, call(&HostLibraryCallbacks::onConnectHost));
    menu->addAction(menuIcon("person.crop.circle", *menu), QStringLiteral("使用其他帳號連線"), this,
                    call(&HostLibraryCallbacks::onConnectOtherAccount));
    menu->addAction(menuIcon("folder", *menu), QStringLiteral("開啟 SFTP"), this, call(&HostLibraryCallbacks::onOpenSFTP));
    menu->addSeparator();
    menu->addAction(menuIcon("pencil", *menu), QStringLiteral("編輯"), this, call(&HostLibraryCallbacks::onEditHost));
    menu->addAction(menuIcon("trash", *menu), QStringLiteral("刪除"), this, call(&HostLibraryCallbacks::onDeleteHost));
    return menu;
}

void HostLibraryGrid::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The grid has no layout of its own, so the scroll area and the monitor are sized by hand.
    scrollArea_->setGeometry(rect());
    monitor_->setGeometry(rect());
    // The order sets the stacking: the monitor goes above the cards to see the pointer first, and
    // the ghost goes above the monitor.
    monitor_->raise();
    ghost_->raise();
}

void HostLibraryGrid::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), AppVisualTheme::contentBackground.resolved(*this));
}

void HostLibraryGrid::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The labels were given resolved colours, which do not follow a new palette by themselves.
    if (event->type() == QEvent::PaletteChange) applyColours();
}

void HostLibraryGrid::applyColours()
{
    const QColor primary = AppVisualTheme::primaryText.resolved(*this);
    const QColor secondary = AppVisualTheme::secondaryText.resolved(*this);
    setThemeTextColour(*groupsTitle_, primary);
    setThemeTextColour(*hostsTitle_, primary);
    setThemeTextColour(*emptyTitle_, primary);
    setThemeTextColour(*emptyDescription_, secondary);
    // The colour is part of the pixmap, so the symbol has to be drawn again, not just repainted.
    emptySymbol_->setPixmap(SystemSymbol::pixmap("server.rack", secondary, 40, devicePixelRatioF()));
    update();
}

} // namespace Kelvary
