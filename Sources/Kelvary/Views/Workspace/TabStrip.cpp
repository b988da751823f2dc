/*
 * Draws the row of tabs and keeps it in step with the session manager. Changes of the manager, the
 * host store and the window's drag state lead to TabStrip::refresh(), which matches workspaces to
 * existing tabs by id, makes or retires widgets and lays the row out afresh. Each terminal tab
 * gets its session and flags through WorkspaceTab::present(), and between refreshes follows its
 * session's own change signal. Clicks go the other way, as signals and callbacks, and never alter
 * a tab directly. Symbols are drawn with the palette in force at that moment, so the strip's
 * palette is set before its tabs are made.
 */
#include "Kelvary/Views/Workspace/TabStrip.h"

#include "Kelvary/Services/Hosts/HostStore.h"
#include "Kelvary/Sessions/SessionManager.h"
#include "Kelvary/Sessions/TerminalSession.h"
#include "Kelvary/Views/Appearance/AppVisualTheme.h"
#include "Kelvary/Views/Common/DragPresentation.h"
#include "Kelvary/Views/Common/MiddleElidedLabel.h"
#include "Kelvary/Views/Common/SystemSymbol.h"
#include "Kelvary/Views/Workspace/TerminalSessionIcon.h"

#include "OndrelView/Runtime/ReduceMotion.h"

#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include <algorithm>

namespace Kelvary {

namespace {

// Library tabs and terminal tabs both fill themselves with this colour, so a selected tab looks
// the same in either group. It is resolved against the widget at each paint and not stored.
QColor tabBackground(const QWidget& widget, bool isSelected)
{
    return (isSelected ? AppVisualTheme::chromeSelectedSurface : AppVisualTheme::chromeSubtleSurface).resolved(widget);
}

// A palette the toolbar and everything on it draw with: the dark values of the theme in both appearances.
QPalette chromePalette()
{
    QPalette palette;
    const QColor background = AppVisualTheme::chromeBackground.dark();
    const QColor foreground = AppVisualTheme::chromeForeground.dark();
    // Setting a role without naming a colour group sets it for all groups, so disabled and
    // inactive widgets get the same dark colours as active ones.
    for (const auto role : {QPalette::Window, QPalette::Base, QPalette::Button}) palette.setColor(role, background);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) palette.setColor(role, foreground);
    palette.setColor(QPalette::Highlight, AppVisualTheme::accent.dark());
    return palette;
}

// The round state marker at the front of a terminal tab. It only stores and paints a colour;
// WorkspaceTab picks the colour with stateColourOf() and keeps the matching accessible text on
// this widget.
class StateDot : public QWidget {
public:
    explicit StateDot(QWidget* parent) : QWidget(parent)
    {
        setFixedSize(7, 7);
        // Clicks on the dot fall through to the select button it sits on.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setColour(const QColor& colour)
    {
        // Each refresh of the strip sets the colour again, so an unchanged one must not cost a
        // repaint.
        if (colour_ == colour) return;
        colour_ = colour;
        update();
    }
    const QColor& colour() const { return colour_; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour_);
        painter.drawEllipse(QRectF(0, 0, 7, 7));
    }

private:
    QColor colour_;
};

// Connected, connecting and failed have fixed colours that ignore the theme. A disconnected
// session leaves the switch and takes the theme's secondary text colour, which is why the widget
// is needed.
QColor stateColourOf(const SessionState& state, const QWidget& widget)
{
    switch (state.stateCase()) {
    case SessionState::Case::connected:
        return QColor(0x34, 0xC7, 0x59);
    case SessionState::Case::connecting:
        return QColor(0xFF, 0xCC, 0x00);
    case SessionState::Case::failed:
        return QColor(0xFF, 0x3B, 0x30);
    case SessionState::Case::disconnected:
        break;
    }
    return AppVisualTheme::secondaryText.resolved(widget);
}

} // namespace

// --- unread dot

TerminalOutputActivityIndicator::TerminalOutputActivityIndicator(QWidget* parent)
    : QWidget(parent), pulse_(new QPropertyAnimation(this, "scale", this))
{
    // Room for the pulse and the glow around the dot.
    setFixedSize(14, 14);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(QStringLiteral("有新輸出"));
    pulse_->setDuration(pulseMilliseconds);
    pulse_->setEasingCurve(QEasingCurve::OutCubic);
}

// This is also the write function of the "scale" property, so the running animation calls it for
// each step and the update() makes that step visible.
void TerminalOutputActivityIndicator::setScale(qreal scale)
{
    scale_ = scale;
    update();
}

bool TerminalOutputActivityIndicator::isPulsing() const
{
    return pulse_->state() == QAbstractAnimation::Running;
}

void TerminalOutputActivityIndicator::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The dot can be hidden and shown again within the 320 ms of a pulse. The old run is stopped
    // first so that it cannot write its scales over the new ones.
    pulse_->stop();
    if (Ondrel::ReduceMotion::shared().enabled()) {
        // A pulse stopped midway leaves its last scale behind, so the resting size is set here and
        // not assumed.
        setScale(1.0);
        return;
    }
    // The large size is set at once, so the first paint already shows it and the dot only ever
    // shrinks.
    setScale(pulseScale);
    pulse_->setStartValue(pulseScale);
    pulse_->setEndValue(1.0);
    pulse_->start();
}

void TerminalOutputActivityIndicator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = AppVisualTheme::accent.resolved(*this);
    const QPointF centre(width() / 2.0, height() / 2.0);
    // At rest the radius is 7 / 2 = 3.5. At the start of a pulse it is 3.5 * 1.45, about 5.1, and
    // with the 2 added for the glow about 7.1, which just fills the 14 pixel square.
    const qreal radius = diameter / 2.0 * scale_;
    QColor glow = accent;
    glow.setAlphaF(0.45 * 0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(glow);
    painter.drawEllipse(centre, radius + 2, radius + 2);
    painter.setBrush(accent);
    painter.drawEllipse(centre, radius, radius);
}

// --- tab buttons

StripTabButton::StripTabButton(QWidget* parent) : QAbstractButton(parent)
{
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::NoFocus);
}

// Repaints only this button. For a terminal tab the background belongs to the surrounding
// WorkspaceTab, which has to update itself as well.
void StripTabButton::setSelectedTab(bool selected)
{
    if (selected_ == selected) return;
    selected_ = selected;
    update();
}

QSize StripTabButton::sizeHint() const
{
    // QAbstractButton knows nothing of the labels laid out inside it, so the layout's hint stands
    // in for the button's own size.
    if (layout()) return layout()->sizeHint();
    return QAbstractButton::sizeHint();
}

// The flag is a dynamic property that makeLibraryTab() sets. On the select button inside a
// terminal tab it is absent, reads as false, and the button paints nothing of its own.
void StripTabButton::paintEvent(QPaintEvent*)
{
    // A library tab draws its own background; a terminal tab's whole tab draws it.
    if (!property("drawsBackground").toBool()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(shape, tabBackground(*this, selected_));
}

// --- terminal tab

WorkspaceTab::WorkspaceTab(HostStore& hostStore, const UUID& workspaceID, QWidget* parent)
    : QWidget(parent), hostStore_(hostStore), workspaceID_(workspaceID)
{
    // Only the frame of the tab is built here. The close symbol, the session icon, the texts and
    // the width come with present(), so a new tab must be presented before it is shown.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 7, 6, 7);
    row->setSpacing(6);

    selectButton_ = new StripTabButton(this);
    labelLayout_ = new QHBoxLayout(selectButton_);
    labelLayout_->setContentsMargins(0, 0, 0, 0);
    labelLayout_->setSpacing(7);
    stateDot_ = new StateDot(selectButton_);
    splitSymbol_ = new QLabel(selectButton_);
    splitSymbol_->setFixedSize(18, 18);
    splitSymbol_->setAlignment(Qt::AlignCenter);
    splitSymbol_->setAttribute(Qt::WA_TransparentForMouseEvents);
    title_ = new MiddleElidedLabel(selectButton_);
    unread_ = new TerminalOutputActivityIndicator(selectButton_);
    // An explicit hide keeps the dot from appearing, and pulsing, together with the tab; from then
    // on present() decides.
    unread_->hide();
    labelLayout_->addWidget(stateDot_);
    labelLayout_->addWidget(splitSymbol_);
    // The title has the only stretch in this row: it takes up spare width, and it is what gives
    // way when the tab reaches its maximum width.
    labelLayout_->addWidget(title_, 1);
    labelLayout_->addWidget(unread_);
    row->addWidget(selectButton_, 1);

    closeButton_ = new QToolButton(this);
    closeButton_->setAutoRaise(true);
    closeButton_->setFocusPolicy(Qt::NoFocus);
    closeButton_->setToolTip(QStringLiteral("關閉工作階段"));
    closeButton_->setAccessibleName(QStringLiteral("關閉工作階段"));
    closeButton_->setFixedSize(18, 18);
    row->addWidget(closeButton_);

    // The tab changes nothing itself. It sends its workspace id, and TabStrip::refresh() connects
    // both signals to the session manager.
    connect(selectButton_, &QAbstractButton::clicked, this, [this] { emit selectRequested(workspaceID_); });
    connect(closeButton_, &QToolButton::clicked, this, [this] { emit closeRequested(workspaceID_); });
}

// Brings the whole tab up to date from its arguments and may be called again with the same ones:
// the session connection, the selection and the drag effect change only when their value differs,
// so a repeated refresh does not rebuild them.
void WorkspaceTab::present(TerminalSession& activeSession, const QString& presentationName, bool isSplit,
                           bool hasUnreadOutput, bool isSelected, bool isDragged)
{
    // session_ becomes null when its session is destroyed, so a new session is noticed even if it
    // happens to occupy the same address as the old one.
    if (session_ != &activeSession) {
        // Without this the previous session would go on colouring the dot after the workspace's
        // focus had moved to another pane. On the first call the connection is empty and nothing
        // is disconnected.
        disconnect(sessionConnection_);
        session_ = &activeSession;
        // The state dot follows the session between two renders of the strip.
        sessionConnection_ = connect(&activeSession, &TerminalSession::changed, this, [this] {
            if (!session_) return;
            static_cast<StateDot*>(stateDot_)->setColour(stateColourOf(session_->state(), *this));
            stateDot_->setAccessibleName(QString::fromStdString(session_->state().label()));
        });
    }
    static_cast<StateDot*>(stateDot_)->setColour(stateColourOf(activeSession.state(), *this));
    stateDot_->setAccessibleName(QString::fromStdString(activeSession.state().label()));

    if (isSplit) {
        if (icon_) icon_->hide();
        splitSymbol_->setPixmap(SystemSymbol::pixmap("rectangle.split.2x1", palette().color(QPalette::WindowText), 16,
                                                     devicePixelRatioF()));
        splitSymbol_->show();
        title_->setText(QStringLiteral("Workspace"));
    } else {
        splitSymbol_->hide();
        if (!icon_) {
            icon_ = new TerminalSessionIcon(&hostStore_, activeSession, 18, selectButton_);
            // Position 1 is right after the state dot and before the split symbol. The icon is
            // made only once the workspace is shown unsplit, then kept and hidden while it is
            // split, so at most one of the two symbols is visible.
            labelLayout_->insertWidget(1, icon_);
        }
        icon_->setSession(activeSession);
        icon_->show();
        title_->setText(presentationName);
    }
    selectButton_->setAccessibleName(title_->text());
    // Setting an already visible dot visible sends no show event, so output that keeps arriving
    // does not restart the pulse.
    unread_->setVisible(hasUnreadOutput);

    // Compared before the button takes the new value, because afterwards the difference is gone.
    // The result decides whether the tab's own background is repainted below.
    const bool selectedChanged = selectButton_->isSelectedTab() != isSelected;
    selectButton_->setSelectedTab(isSelected);
    if (dragged_ != isDragged) {
        dragged_ = isDragged;
        if (isDragged) {
            auto* faded = new QGraphicsOpacityEffect(this);
            // The tab stays in its place in the row while it is dragged, faded to 35 percent.
            faded->setOpacity(0.35);
            setGraphicsEffect(faded);
            raise();
        } else {
            // Qt deletes the installed effect when another one, or null, is set.
            setGraphicsEffect(nullptr);
        }
    }
    if (selectedChanged) update();
    // Comes last because the title and the visible symbols decide the width.
    fitWidth();
}

// Sets the close symbol again for the current palette and pixel ratio, then fixes the tab's width
// to its content within the allowed range.
void WorkspaceTab::fitWidth()
{
    closeButton_->setIcon(QIcon(SystemSymbol::pixmap("xmark", palette().color(QPalette::WindowText), 10,
                                                     devicePixelRatioF())));
    const QMargins margins = layout()->contentsMargins();
    // The fixed part is 10 + 6 for the margins, 6 for the spacing and 18 for the close button, 40
    // in all. Labels wanting 150 give a tab of 190; labels wanting 60 give 100, raised to 132;
    // labels wanting 200 give 240, cut to 220.
    int content = margins.left() + margins.right() + layout()->spacing() + closeButton_->width();
    content += labelLayout_->sizeHint().width();
    setFixedWidth(std::clamp(content, minimumWidth, maximumWidth));
}

QString WorkspaceTab::titleText() const
{
    return title_->text();
}

bool WorkspaceTab::isSelected() const
{
    return selectButton_->isSelectedTab();
}

bool WorkspaceTab::hasUnreadIndicator() const
{
    // Asks for the dot's own hidden flag and not isVisible(), which would also be false while the
    // tab or its window is not on screen.
    return !unread_->isHidden();
}

QColor WorkspaceTab::stateColour() const
{
    return static_cast<StateDot*>(stateDot_)->colour();
}

QString WorkspaceTab::stateLabel() const
{
    return stateDot_->accessibleName();
}

void WorkspaceTab::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(shape, tabBackground(*this, selectButton_->isSelectedTab()));
}

// --- strip

TabStrip::TabStrip(SessionManager& sessions, HostStore& hostStore, Actions actions, QWidget* parent)
    : QWidget(parent), sessions_(sessions), hostStore_(hostStore), actions_(std::move(actions))
{
    // Must come before makeLibraryTab(), which draws each symbol once in this palette's text
    // colour. The child widgets inherit the palette too.
    setPalette(chromePalette());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* strip = new QHBoxLayout(this);
    strip->setContentsMargins(0, 4, 0, 4);
    strip->setSpacing(7);
    const auto divider = [this] {
        auto* line = new QFrame(this);
        line->setFrameShape(QFrame::VLine);
        line->setFixedHeight(24);
        line->setObjectName(QStringLiteral("tabStripDivider"));
        return line;
    };
    strip->addWidget(makeLibraryTab(LibraryWorkspace::credentials, "lock.shield", QStringLiteral("登入資訊")));
    strip->addWidget(divider());
    strip->addWidget(makeLibraryTab(LibraryWorkspace::hosts, "server.rack", QStringLiteral("主機")));
    strip->addWidget(divider());
    strip->addWidget(makeLibraryTab(LibraryWorkspace::sftp, "folder.fill", QStringLiteral("SFTP")));
    strip->addWidget(divider());

    terminalRow_ = new QScrollArea(this);
    terminalRow_->setFrameShape(QFrame::NoFrame);
    // A click on a tab leaves the keyboard where it was (with the shown terminal), as the tabs themselves do.
    terminalRow_->setFocusPolicy(Qt::NoFocus);
    terminalRow_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    terminalRow_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the content widget grow to the width of the viewport when the tabs need less, which
    // gives the trailing stretch in the row its room.
    terminalRow_->setWidgetResizable(true);
    terminalRow_->viewport()->setAutoFillBackground(false);
    rowContent_ = new QWidget(terminalRow_);
    rowContent_->setAutoFillBackground(false);
    rowLayout_ = new QHBoxLayout(rowContent_);
    rowLayout_->setContentsMargins(0, 0, 0, 0);
    rowLayout_->setSpacing(0);
    terminalRow_->setWidget(rowContent_);
    terminalRow_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    terminalRow_->setFixedHeight(44);
    strip->addWidget(terminalRow_, 1);

    connect(&sessions_, &SessionManager::changed, this, &TabStrip::refresh);
    connect(&hostStore_, &HostStore::hostsChanged, this, &TabStrip::refresh);
    // The signals report only later changes, so the present state is drawn by hand once.
    refresh();
}

StripTabButton* TabStrip::makeLibraryTab(LibraryWorkspace library, const char* symbol, const QString& title)
{
    auto* tab = new StripTabButton(this);
    tab->setProperty("drawsBackground", true);
    tab->setAccessibleName(title);
    tab->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(tab);
    row->setContentsMargins(12, 7, 12, 7);
    row->setSpacing(7);
    auto* icon = new QLabel(tab);
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    icon->setPixmap(SystemSymbol::pixmap(symbol, palette().color(QPalette::WindowText), 16, devicePixelRatioF()));
    auto* text = new QLabel(title, tab);
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(icon);
    row->addWidget(text);
    // The callback is looked up at the click, and one that is not set makes the click do nothing.
    connect(tab, &QAbstractButton::clicked, this, [this, library] {
        if (actions_.onShowLibrary) actions_.onShowLibrary(library);
    });
    libraryTabs_[library] = tab;
    return tab;
}

void TabStrip::setLibraryWorkspace(LibraryWorkspace library)
{
    library_ = library;
    // The terminal tabs do not depend on the chosen library, so the row is not rebuilt.
    refreshLibraryTabs();
}

void TabStrip::setDragState(DragState state)
{
    drag_ = std::move(state);
    // A drag shows both in the drop zones and in the faded tab, so it takes the full refresh.
    refresh();
}

void TabStrip::refreshLibraryTabs()
{
    // A selected terminal session outranks the library: while there is one, no library tab is
    // selected, though library_ still remembers the last choice.
    const bool libraryShown = !sessions_.selectedSessionID().has_value();
    for (const auto& [library, tab] : libraryTabs_) tab->setSelectedTab(libraryShown && library == library_);
}

void TabStrip::refresh()
{
    refreshLibraryTabs();
    const auto& state = sessions_.workspaceState();
    const auto& workspaces = state.workspaces();

    // Tabs of closed workspaces go; the others keep their widgets, so an unread dot pulses only when it
    // comes into view.
    std::unordered_map<UUID, WorkspaceTab*> kept;
    for (const TerminalWorkspace& workspace : workspaces) {
        if (auto found = tabs_.find(workspace.id); found != tabs_.end()) kept.emplace(found->first, found->second);
    }
    for (const auto& [id, tab] : tabs_) {
        if (kept.contains(id)) continue;
        tab->hide();
        // Deleted later and not at once, so that a refresh running inside the tab's own click does
        // not destroy the sender. The hide() takes it off the screen in the meantime.
        tab->deleteLater();
    }
    tabs_ = std::move(kept);

    while (QLayoutItem* item = rowLayout_->takeAt(0)) delete item;
    order_.clear();
    const std::optional<int> targeted =
        drag_.paneDetachInsertionIndex ? drag_.paneDetachInsertionIndex : drag_.tabDragInsertionIndex;
    const auto dropZone = [&](std::size_t index) {
        // Adds at most one zone, so the calls must go up from 0 without a gap. Zones are kept
        // between refreshes and given their index anew.
        if (dropZones_.size() <= index) dropZones_.push_back(new WorkspaceReorderDropZone(0, rowContent_));
        WorkspaceReorderDropZone* zone = dropZones_[index];
        zone->setInsertionIndex(static_cast<int>(index));
        zone->setGestureTargeted(targeted && *targeted == static_cast<int>(index));
        zone->show();
        rowLayout_->addWidget(zone, 0, Qt::AlignVCenter);
    };

    for (std::size_t index = 0; index < workspaces.size(); ++index) {
        const TerminalWorkspace& workspace = workspaces[index];
        // Placed before the session check, so zone numbers count workspaces and not visible tabs.
        // Three workspaces have zones 0 to 3, where 3 means after the last one.
        dropZone(index);
        const std::shared_ptr<TerminalSession> active = sessions_.session(workspace.activeSessionID);
        if (!active) {
            // A workspace whose active session cannot be found keeps its tab, hidden, for a later
            // refresh; it is left out of order_.
            if (auto found = tabs_.find(workspace.id); found != tabs_.end()) found->second->hide();
            continue;
        }
        // The lookup inserts a null entry for a new workspace, and the reference lets the new tab
        // be stored straight into it.
        WorkspaceTab*& tab = tabs_[workspace.id];
        if (!tab) {
            tab = new WorkspaceTab(hostStore_, workspace.id, rowContent_);
            connect(tab, &WorkspaceTab::selectRequested, this,
                    [this](const UUID& id) { sessions_.selectWorkspace(id); });
            connect(tab, &WorkspaceTab::closeRequested, this,
                    [this](const UUID& id) { sessions_.closeActiveSession(id); });
            // A copy, since the callback outlives the loop's reference into the manager's state.
            const UUID id = workspace.id;
            new WindowTopLeftFrameReader(*tab, [this, id](const QRect& frame) {
                if (actions_.onTabFrame) actions_.onTabFrame(id, frame);
            });
        }
        const QString title = QString::fromStdString(sessions_.presentationName(*active));
        tab->present(*active, title, workspace.isSplit(), sessions_.hasUnreadOutput(workspace),
                     state.selectedWorkspaceID() == workspace.id, drag_.draggedWorkspaceID == workspace.id);
        tab->show();
        rowLayout_->addWidget(tab, 0, Qt::AlignVCenter);
        order_.push_back(tab);
    }
    dropZone(workspaces.size());
    // With fewer workspaces than before, the surplus zones are hidden. Going from three to one
    // leaves zones 0 and 1 in use and hides 2 and 3.
    for (std::size_t index = workspaces.size() + 1; index < dropZones_.size(); ++index) dropZones_[index]->hide();
    rowLayout_->addStretch(1);
}

StripTabButton* TabStrip::libraryTab(LibraryWorkspace library) const
{
    // at() throws for a missing key; the constructor makes all three tabs, so each enum value is
    // found.
    return libraryTabs_.at(library);
}

std::vector<WorkspaceTab*> TabStrip::workspaceTabs() const
{
    return order_;
}

WorkspaceTab* TabStrip::workspaceTab(const UUID& workspaceID) const
{
    // Unlike workspaceTabs(), this also finds a tab that is hidden because its workspace has no
    // active session.
    const auto found = tabs_.find(workspaceID);
    return found == tabs_.end() ? nullptr : found->second;
}

// --- toolbar

WorkspaceToolbar::WorkspaceToolbar(QWidget* parent) : QToolBar(parent)
{
    setObjectName(QStringLiteral("workspaceToolbar"));
    setMovable(false);
    setFloatable(false);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setContextMenuPolicy(Qt::PreventContextMenu);
    // Qt offers this action in its menus for hiding a toolbar; disabled and invisible, it cannot
    // be used to remove the strip.
    toggleViewAction()->setEnabled(false);
    toggleViewAction()->setVisible(false);
    setPalette(chromePalette());
    setAutoFillBackground(false);
}

void WorkspaceToolbar::paintEvent(QPaintEvent*)
{
    // The base class is not called, so the style draws no toolbar frame or background of its own
    // over the theme's colour.
    QPainter painter(this);
    painter.fillRect(rect(), AppVisualTheme::chromeBackground.resolved(*this));
}

} // namespace Kelvary
