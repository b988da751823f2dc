/*
 * Builds the library page and keeps it in step with one HostLibraryState, which holds the
 * selection, the search text and the pending move. The navigation buttons and breadcrumb links
 * only set the state's selection; its selectionChanged signal then switches the stacked page,
 * refreshes the header and tells the listeners outside. Changes in the host store and typing in
 * the search field refresh the header too. A move waiting in the state opens a message box, whose
 * outcome goes back to the state as a confirmation or a dismissal. The header must be built before
 * signals are connected and colours applied, because both use its widgets.
 */
#include "Kelvary/Views/Hosts/HostLibraryView.h"

#include "Kelvary/Services/Hosts/HostStore.h"
#include "Kelvary/Services/KnownHosts/KnownHostsStore.h"
#include "Kelvary/Views/Appearance/AppVisualTheme.h"
#include "Kelvary/Views/Audit/ConnectionAuditLogView.h"
#include "Kelvary/Views/Hosts/HostLibraryCards.h"
#include "Kelvary/Views/Hosts/HostLibraryState.h"
#include "Kelvary/Views/KnownHosts/KnownHostsView.h"
#include "Kelvary/Views/Common/SystemSymbol.h"
#include "Kelvary/Views/Hosts/LibrarySearchField.h"
#include "Kelvary/Views/Appearance/ThemeSurface.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace Kelvary {

namespace {

// Colour and pixel ratio go into the pixmap, so the icon cannot follow a palette change by itself;
// applyColours makes the icons anew for that.
QIcon symbolIcon(const char* symbol, const QColor& colour, qreal ratio)
{
    return QIcon(SystemSymbol::pixmap(symbol, colour, 16, ratio));
}

// A link in the breadcrumb: accent text, no frame.
QPushButton* makeLink(const QString& text, const QString& toolTip, const QFont& font, QWidget* parent)
{
    auto* link = new QPushButton(text, parent);
    link->setFlat(true);
    link->setFont(font);
    link->setToolTip(toolTip);
    link->setCursor(Qt::PointingHandCursor);
    link->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; }"));
    // Held at its size hint, so spare width goes to the stretch at the end of the row and not into
    // the link.
    link->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return link;
}

} // namespace

// The state is made without a QObject parent, so state_ alone owns it and its deletion is not left
// to Qt's child order.
HostLibraryView::HostLibraryView(HostStore& hostStore, KnownHostsStore& knownHostsStore, HostLibraryCallbacks callbacks,
                                 QWidget* parent)
    : QWidget(parent),
      hostStore_(hostStore),
      knownHostsStore_(knownHostsStore),
      callbacks_(std::move(callbacks)),
      state_(std::make_unique<HostLibraryState>(hostStore))
{
    setObjectName(QStringLiteral("hostLibrary"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    pages_ = new QStackedWidget(this);
    outer->addWidget(pages_);

    libraryPage_ = new QWidget(pages_);
    auto* column = new QVBoxLayout(libraryPage_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // makeHeader hangs its widgets under libraryPage_, so that page has to exist by now; it also
    // sets the members that the connections further down use.
    column->addWidget(makeHeader());
    auto* divider = new ThemeSurface(AppVisualTheme::separator, 0, libraryPage_);
    divider->setFixedHeight(1);
    column->addWidget(divider);
    // The grid gets the member callbacks_, since the constructor's parameter has already been
    // moved from.
    grid_ = new HostLibraryGrid(*state_, callbacks_, libraryPage_);
    column->addWidget(grid_, 1);
    pages_->addWidget(libraryPage_);
    // Without a connection log the logs selection shows an empty page.
    logsPage_ = new QWidget(pages_);
    pages_->addWidget(logsPage_);

    // Page and header are brought up to date before the signal goes out, so a listener that reads
    // this view finds it already matching the new selection.
    connect(state_.get(), &HostLibraryState::selectionChanged, this, [this] {
        showPage();
        refreshHeader();
        emit selectionChanged(state_->selection());
    });
    connect(state_.get(), &HostLibraryState::pendingHostMoveChanged, this, &HostLibraryView::presentMoveConfirmation);
    // Group names, ancestry and the host count all come from the store, so either kind of change
    // can alter the header.
    connect(&hostStore_, &HostStore::hostsChanged, this, &HostLibraryView::refreshHeader);
    connect(&hostStore_, &HostStore::groupsChanged, this, &HostLibraryView::refreshHeader);
    // The count is taken from the filtered hosts, so the state must have the new text before the
    // header is refreshed.
    connect(searchField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        state_->setSearchText(text.toStdString());
        refreshHeader();
    });

    // None of the connected signals has fired for the starting state, so the first colours, page
    // and header are set directly.
    applyColours();
    showPage();
    refreshHeader();
}

// Members are destroyed before the QWidget base deletes its children. Left to that order, state_
// would be gone while the grid still referred to it, so the whole page stack is deleted here by
// hand.
HostLibraryView::~HostLibraryView()
{
    // The grid holds the state by reference: it goes first.
    delete pages_;
    pages_ = nullptr;
}

const HostLibrarySelection& HostLibraryView::selection() const
{
    return state_->selection();
}

// Only the state is set here; the page and header follow from its selectionChanged signal, the
// same path a click in the header takes.
void HostLibraryView::setSelection(const HostLibrarySelection& selection)
{
    state_->setSelection(selection);
}

// Both pointers are kept as given and never deleted here, so the caller has to keep the objects
// alive while the page uses them. An empty clock falls back to Date::now.
void HostLibraryView::setConnectionLog(ConnectionAuditStore* store, ConnectionAuditLogSync* sync,
                                       std::function<Date()> clock)
{
    auditStore_ = store;
    auditSync_ = sync;
    auditClock_ = clock ? std::move(clock) : std::function<Date()>(Date::now);
    // An open log page was made with the earlier store, sync and clock, so it is dropped; showPage
    // makes a new one if logs are still selected.
    if (connectionLogPage_) {
        connectionLogPage_->deleteLater();
        connectionLogPage_ = nullptr;
    }
    showPage();
}

void HostLibraryView::setActive(bool active)
{
    state_->setActive(active);
}

// Runs once, from the constructor, and fills the header members. Texts that depend on the
// selection, and the icons, are left to refreshHeader and applyColours.
QWidget* HostLibraryView::makeHeader()
{
    const HostLibraryFonts fonts(font());
    header_ = new ThemeSurface(AppVisualTheme::raisedSurface, 0, libraryPage_);
    auto* rows = new QVBoxLayout(header_);
    rows->setContentsMargins(20, 14, 20, 14);
    rows->setSpacing(12);

    auto* top = new QHBoxLayout;
    top->setSpacing(20);
    auto* heading = new QVBoxLayout;
    heading->setSpacing(2);
    title_ = new QLabel(header_);
    title_->setObjectName(QStringLiteral("title"));
    title_->setFont(fonts.title2);
    // Names are shown letter for letter; with automatic detection, one that looks like markup
    // would be rendered as rich text.
    title_->setTextFormat(Qt::PlainText);
    // Title and breadcrumb share this place in the column: refreshHeader shows one and hides the
    // other.
    breadcrumb_ = new QWidget(header_);
    breadcrumbRow_ = new QHBoxLayout(breadcrumb_);
    breadcrumbRow_->setContentsMargins(0, 0, 0, 0);
    breadcrumbRow_->setSpacing(7);
    count_ = new QLabel(header_);
    count_->setObjectName(QStringLiteral("count"));
    count_->setFont(fonts.caption);
    heading->addWidget(title_);
    heading->addWidget(breadcrumb_);
    heading->addWidget(count_);
    top->addLayout(heading);
    // The stretch pushes the navigation buttons to the right edge, and the spacing after it keeps
    // a gap when the window is too narrow for the stretch to have any width.
    top->addStretch(1);
    top->addSpacing(12);
    knownHostsButton_ = new QPushButton(QStringLiteral("Known Hosts"), header_);
    knownHostsButton_->setObjectName(QStringLiteral("knownHosts"));
    knownHostsButton_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(knownHostsButton_, &QPushButton::clicked, this,
            [this] { state_->setSelection(HostLibrarySelection::knownHosts()); });
    logsButton_ = new QPushButton(QStringLiteral("Logs"), header_);
    logsButton_->setObjectName(QStringLiteral("logs"));
    logsButton_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(logsButton_, &QPushButton::clicked, this, [this] { state_->setSelection(HostLibrarySelection::logs()); });
    auto* navigation = new QHBoxLayout;
    navigation->setSpacing(8);
    navigation->addWidget(knownHostsButton_);
    navigation->addWidget(logsButton_);
    top->addLayout(navigation);
    rows->addLayout(top);

    auto* divider = new ThemeSurface(AppVisualTheme::separator, 0, header_);
    divider->setFixedHeight(1);
    rows->addWidget(divider);

    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(20);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(10);
    addButton_ = new QToolButton(header_);
    addButton_->setObjectName(QStringLiteral("add"));
    addButton_->setText(QStringLiteral("新增"));
    addButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // A click opens the menu at once; the button has no action of its own.
    addButton_->setPopupMode(QToolButton::InstantPopup);
    auto* addMenu = new QMenu(addButton_);
    // The order of the two actions matters: refreshHeader and applyColours reach them by index, 0
    // for the host and 1 for the group.
    QAction* addHost = addMenu->addAction(QStringLiteral("新增主機"));
    addHost->setObjectName(QStringLiteral("addHost"));
    connect(addHost, &QAction::triggered, this, [this] {
        // The selection is read when the action fires, not when the menu is built, so the callback
        // gets the group shown at that moment, or none outside a group. An unset callback makes
        // the action do nothing.
        if (callbacks_.onAddHost) callbacks_.onAddHost(state_->selection().currentGroup());
    });
    QAction* addGroup = addMenu->addAction(QStringLiteral("新增群組"));
    addGroup->setObjectName(QStringLiteral("addGroup"));
    connect(addGroup, &QAction::triggered, this, [this] {
        if (callbacks_.onAddGroup) callbacks_.onAddGroup(state_->selection().currentGroup());
    });
    addButton_->setMenu(addMenu);
    terminalButton_ = new HostLibraryTerminalButton(header_);
    terminalButton_->setObjectName(QStringLiteral("terminal"));
    connect(terminalButton_, &QPushButton::clicked, this, [this] {
        if (callbacks_.onOpenLocalTerminal) callbacks_.onOpenLocalTerminal();
    });
    serialButton_ = new QPushButton(QStringLiteral("Serial"), header_);
    serialButton_->setObjectName(QStringLiteral("serial"));
    connect(serialButton_, &QPushButton::clicked, this, [this] {
        if (callbacks_.onOpenSerial) callbacks_.onOpenSerial();
    });
    actions->addWidget(addButton_);
    actions->addWidget(terminalButton_);
    actions->addWidget(serialButton_);
    bottom->addLayout(actions);
    bottom->addStretch(1);
    bottom->addSpacing(12);

    // The search box wraps the line edit; searchField_ points to the inner field, whose
    // textChanged the constructor listens to.
    searchBox_ = new LibrarySearchField(QStringLiteral("搜尋主機"), header_);
    searchField_ = searchBox_->field();
    bottom->addWidget(searchBox_, 0, Qt::AlignVCenter);
    rows->addLayout(bottom);
    return header_;
}

// With the breadcrumb up, the parts are joined from its widgets. Chevrons are labels with a pixmap
// and no text, so they are skipped: root, chevron, link "A", chevron, label "B" give "所有主機 › A ›
// B".
QString HostLibraryView::titleText() const
{
    if (!showsBreadcrumb()) return title_->text();
    QStringList parts;
    for (QWidget* item : breadcrumbItems_) {
        if (auto* button = qobject_cast<QPushButton*>(item)) parts << button->text();
        else if (auto* label = qobject_cast<QLabel*>(item); label && !label->text().isEmpty()) parts << label->text();
    }
    return parts.join(QStringLiteral(" › "));
}

QString HostLibraryView::countText() const
{
    return count_->text();
}

bool HostLibraryView::showsBreadcrumb() const
{
    // isHidden tells only whether the breadcrumb itself was hidden; isVisible would also be false
    // while the window around it is not on screen.
    return !breadcrumb_->isHidden();
}

QList<QWidget*> HostLibraryView::breadcrumbItems() const
{
    return breadcrumbItems_;
}

// Pages the selection has left are discarded first, then the current one is made if needed and
// raised. Calling it again with the same selection keeps the page that is already up.
void HostLibraryView::showPage()
{
    const HostLibrarySelection& selection = state_->selection();
    if (selection.kind() != HostLibrarySelection::Kind::knownHosts && knownHostsPage_) {
        // Deleted later, because the page's own callback for going back can be what leads here,
        // with the page's code still on the call stack.
        knownHostsPage_->deleteLater();
        knownHostsPage_ = nullptr;
    }
    if (selection.kind() != HostLibrarySelection::Kind::logs && connectionLogPage_) {
        // Hidden at once, since the deletion waits for the event loop; it is deferred for the same
        // reason as above.
        connectionLogPage_->hide();
        connectionLogPage_->deleteLater();
        connectionLogPage_ = nullptr;
    }
    switch (selection.kind()) {
    case HostLibrarySelection::Kind::knownHosts:
        // Made afresh on every visit, with its own default state.
        if (!knownHostsPage_) {
            knownHostsPage_ = new KnownHostsView(
                knownHostsStore_, [this] { state_->setSelection(HostLibrarySelection::all()); }, pages_);
            pages_->addWidget(knownHostsPage_);
        }
        pages_->setCurrentWidget(knownHostsPage_);
        break;
    case HostLibrarySelection::Kind::logs:
        if (auditStore_ == nullptr) {
            pages_->setCurrentWidget(logsPage_);
            break;
        }
        // Made afresh on every visit: its search and filter start empty.
        if (!connectionLogPage_) {
            connectionLogPage_ = new ConnectionAuditLogView(
                *auditStore_, auditSync_, [this] { state_->setSelection(HostLibrarySelection::all()); }, auditClock_,
                pages_);
            pages_->addWidget(connectionLogPage_);
        }
        pages_->setCurrentWidget(connectionLogPage_);
        break;
    // Every other selection shares the library page; the grid and header show the difference.
    default: pages_->setCurrentWidget(libraryPage_); break;
    }
}

// Works everything out afresh from the state and the store, so it may be called at any time after
// the header is built.
void HostLibraryView::refreshHeader()
{
    const auto& current = state_->selection().currentGroup();
    // An empty ancestry, whether no group is selected or the store returns none for it, leads to
    // the plain title instead of a breadcrumb.
    const std::vector<HostGroup> ancestry = current ? hostStore_.groupAncestry(*current) : std::vector<HostGroup>();
    title_->setVisible(ancestry.empty());
    breadcrumb_->setVisible(!ancestry.empty());
    title_->setText(QString::fromStdString(state_->pageTitle()));
    rebuildBreadcrumb();
    count_->setText(QStringLiteral("%1 台主機").arg(state_->allFilteredHosts().size()));
    // Inside a group the second action adds a subgroup, so its wording follows the selection. The
    // size check guards the fixed index.
    if (QMenu* menu = addButton_->menu(); menu && menu->actions().size() == 2) {
        menu->actions().at(1)->setText(current ? QStringLiteral("新增子群組") : QStringLiteral("新增群組"));
    }
}

void HostLibraryView::rebuildBreadcrumb()
{
    // Later: the click of a breadcrumb link is what rebuilds it.
    for (QWidget* item : breadcrumbItems_) {
        // Hidden now, or the old parts would stay on screen beside the new ones until the event
        // loop deletes them.
        item->hide();
        item->deleteLater();
    }
    // Deleting a layout item does not delete its widget, so the loop below empties the row without
    // touching widgets already waiting for deletion.
    breadcrumbItems_.clear();
    while (QLayoutItem* item = breadcrumbRow_->takeAt(0)) delete item;
    const auto& current = state_->selection().currentGroup();
    if (!current) return;
    const std::vector<HostGroup> ancestry = hostStore_.groupAncestry(*current);
    if (ancestry.empty()) return;
    const HostLibraryFonts fonts(font());
    const QColor accent = AppVisualTheme::accent.resolved(*this);
    const QColor primary = AppVisualTheme::primaryText.resolved(*this);
    QColor tertiary = AppVisualTheme::secondaryText.resolved(*this);
    tertiary.setAlphaF(0.6f);

    QPushButton* root = makeLink(QStringLiteral("所有主機"), QStringLiteral("回到所有主機"), fonts.title2, breadcrumb_);
    setThemeTextColour(*root, accent);
    connect(root, &QPushButton::clicked, this, [this] { state_->setSelection(HostLibrarySelection::all()); });
    breadcrumbItems_ << root;
    // The last group is the current one and becomes a plain label; those before it link to
    // themselves. With two groups, i = 0 gives 1, not 2, so a link; i = 1 gives 2, so the label.
    for (std::size_t i = 0; i < ancestry.size(); ++i) {
        auto* chevron = new QLabel(breadcrumb_);
        chevron->setPixmap(SystemSymbol::pixmap("chevron.right", tertiary, 11, devicePixelRatioF()));
        breadcrumbItems_ << chevron;
        const QString name = QString::fromStdString(ancestry[i].name);
        if (i + 1 == ancestry.size()) {
            auto* last = new QLabel(name, breadcrumb_);
            last->setTextFormat(Qt::PlainText);
            last->setFont(fonts.title2);
            setThemeTextColour(*last, primary);
            breadcrumbItems_ << last;
        } else {
            QPushButton* link = makeLink(name, QStringLiteral("回到 %1").arg(name), fonts.title2, breadcrumb_);
            setThemeTextColour(*link, accent);
            // Copied for the lambda, because ancestry is gone by the time the link is clicked.
            const UUID id = ancestry[i].id;
            connect(link, &QPushButton::clicked, this, [this, id] { state_->setSelection(HostLibrarySelection::group(id)); });
            breadcrumbItems_ << link;
        }
    }
    for (QWidget* item : breadcrumbItems_) {
        breadcrumbRow_->addWidget(item, 0, Qt::AlignVCenter);
        item->show();
    }
    // Keeps the parts at the left. The stretch is a layout item as well, so the next rebuild takes
    // it out with the rest.
    breadcrumbRow_->addStretch(1);
}

// Answers each change of the pending move in both directions: it opens a box when a move is
// waiting and closes the box when none is.
void HostLibraryView::presentMoveConfirmation()
{
    const auto& pending = state_->pendingHostMove();
    if (!pending) {
        if (moveConfirmation_) {
            QMessageBox* box = moveConfirmation_;
            // Cleared before close(), which emits finished: the handler below then sees that the
            // box is no longer current and does not answer the state a second time.
            moveConfirmation_ = nullptr;
            box->close();
            box->deleteLater();
        }
        return;
    }
    if (moveConfirmation_) return;
    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("moveConfirmation"));
    box->setWindowModality(Qt::WindowModal);
    box->setWindowTitle(QStringLiteral("移動主機到其他分類？"));
    box->setText(QStringLiteral("移動主機到其他分類？"));
    box->setTextFormat(Qt::PlainText);
    // The three names go in with a single arg call, which replaces all places in one pass. With
    // chained calls, a host named "%2" would have its own name replaced by the group.
    box->setInformativeText(QStringLiteral("將「%1」從「%2」移動到「%3」。")
                                .arg(QString::fromStdString(pending->hostName),
                                     QString::fromStdString(pending->sourceGroupName),
                                     QString::fromStdString(pending->targetGroupName)));
    QPushButton* move = box->addButton(QStringLiteral("移動"), QMessageBox::AcceptRole);
    move->setObjectName(QStringLiteral("move"));
    QPushButton* cancel = box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancel"));
    // Enter moves the host; Escape or closing the box counts as cancelling.
    box->setDefaultButton(move);
    box->setEscapeButton(cancel);
    moveConfirmation_ = box;
    connect(box, &QMessageBox::finished, this, [this, box, move] {
        if (moveConfirmation_ != box) return;
        // Cleared before the state is told. Its answer changes the pending move, which leads back
        // into presentMoveConfirmation, and that must find no box to close.
        moveConfirmation_ = nullptr;
        // Deferred, so the box outlives its own signal and clickedButton() can still be asked
        // below.
        box->deleteLater();
        // However it went away, nothing stays pending; only "移動" moves.
        if (box->clickedButton() == move) state_->confirmPendingHostMove();
        else state_->dismissPendingHostMove();
    });
    // Returns at once instead of blocking; the answer arrives through finished.
    box->open();
}

// The background colour is resolved on every paint, so after a palette change an update() is
// enough.
void HostLibraryView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), AppVisualTheme::contentBackground.resolved(*this));
}

// Icons and text colours are fixed when they are set, so a new palette needs them made again. The
// breadcrumb takes its colours while being built and is therefore rebuilt.
void HostLibraryView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        applyColours();
        rebuildBreadcrumb();
    }
}

// Needs the header's widgets, so it must not run before makeHeader. The pixel ratio is read on
// each call, and the icons are drawn for that value.
void HostLibraryView::applyColours()
{
    const qreal ratio = devicePixelRatioF();
    const QColor primary = AppVisualTheme::primaryText.resolved(*this);
    const QColor secondary = AppVisualTheme::secondaryText.resolved(*this);
    const QColor accent = AppVisualTheme::accent.resolved(*this);
    setThemeTextColour(*title_, primary);
    setThemeTextColour(*count_, secondary);
    searchBox_->applyColours(primary, secondary, ratio);
    // The menu's icons take the button text colour, unlike the accent colour of the header
    // buttons.
    const QColor buttonText = palette().color(QPalette::ButtonText);
    knownHostsButton_->setIcon(symbolIcon("checkmark.shield", accent, ratio));
    logsButton_->setIcon(symbolIcon("clock.arrow.circlepath", accent, ratio));
    addButton_->setIcon(symbolIcon("plus", accent, ratio));
    serialButton_->setIcon(symbolIcon("cable.connector", accent, ratio));
    if (QMenu* menu = addButton_->menu(); menu && menu->actions().size() == 2) {
        menu->actions().at(0)->setIcon(symbolIcon("plus.rectangle.on.folder", buttonText, ratio));
        menu->actions().at(1)->setIcon(symbolIcon("folder.badge.plus", buttonText, ratio));
    }
    update();
}

} // namespace Kelvary
