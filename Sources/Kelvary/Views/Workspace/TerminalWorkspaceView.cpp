/*
 * Builds one terminal pane: a card whose header band sits above a terminal area, where an SSH
 * session's connection panel can cover the terminal. Session changes, palette and preference
 * changes and new configurations end in refresh(), which rereads the session and configuration,
 * updates the widgets, places them and settles the password-save offer. Session changes first pass
 * through followSessionTransitions(), which compares them with the values last seen to open or
 * close the panel. User actions leave through the callbacks in actions_, looked up when they fire,
 * so apply() can replace them without reconnecting anything. Layout, painting, the overlay and the
 * click test all take their geometry from cardRect() and terminalAreaRect().
 */
#include "Kelvary/Views/Workspace/TerminalWorkspaceView.h"

#include "Kelvary/Services/Appearance/TerminalMessageHighlightPreference.h"
#include "Kelvary/Services/Hosts/HostStore.h"
#include "Kelvary/Sessions/TerminalSession.h"
#include "Kelvary/Views/Appearance/AppVisualTheme.h"
#include "Kelvary/Services/Audit/ConnectionAuditPlatformRecording.h"
#include "Kelvary/Views/Workspace/LoginAwareTerminalView.h"
#include "Kelvary/Views/SSH/SSHConnectionExperienceView.h"
#include "Kelvary/Views/SSH/SSHProtectionBadge.h"
#include "Kelvary/Views/Common/ElidedText.h"
#include "Kelvary/Views/Common/MiddleElidedLabel.h"
#include "Kelvary/Views/Common/SystemSymbol.h"
#include "Kelvary/Views/Workspace/TerminalOutputTheme.h"
#include "Kelvary/Views/Workspace/TerminalPaneColours.h"
#include "Kelvary/Views/Workspace/TerminalSessionIcon.h"
#include "Kelvary/Views/Appearance/ThemeSurface.h"
#include "Kelvary/Views/Common/SheetStyle.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QWindow>

#include <algorithm>
#include <tuple>

namespace Kelvary {

namespace {

using SheetStyle::text;

constexpr int headerHorizontalInset = 15;
constexpr int headerVerticalInset = 10;
// Gap between the terminal area and the card's left, right and bottom edges. The top has none,
// because the area starts where the header ends.
constexpr int terminalAreaInset = 12;

// The icon is a pixmap fixed in the widget's current text colour and pixel ratio. It does not
// follow a later palette change by itself, so refresh() makes the icons anew each time.
QIcon symbolIcon(std::string_view name, const QWidget& widget, int size = 16)
{
    return QIcon(SystemSymbol::pixmap(name, widget.palette().color(QPalette::ButtonText), size, widget.devicePixelRatioF()));
}

// Used by both size hints and by place(). They must agree, or the group would ask for a different
// width than it fills.
constexpr int titleGroupSpacing = 7;

} // namespace

// The title group of the header: the session icon, the pane's name and the "· " detail. The name keeps its
// whole width first and the detail takes what is left, so a narrow pane reads "lcltest · o…3" rather than
// "l…t ·…3".
class TerminalWorkspaceView::TitleGroup : public QWidget {
public:
    using QWidget::QWidget;

    // The group's own children, made with it as their parent.
    void hold(QWidget& icon, MiddleElidedLabel& title, MiddleElidedLabel& detail)
    {
        // Must run before the group is measured or resized, since the size hints and place() use
        // these pointers without a check. The pane calls it before adding the group to the
        // header's layout.
        icon_ = &icon;
        title_ = &title;
        detail_ = &detail;
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }

    // The detail counts only while it is not hidden. isHidden() reflects the label's own flag, so
    // the width is right even before the pane is on screen.
    QSize sizeHint() const override
    {
        int width = icon_->sizeHint().width() + titleGroupSpacing + title_->sizeHint().width();
        if (!detail_->isHidden()) width += titleGroupSpacing + detail_->sizeHint().width();
        return {width, rowHeight()};
    }
    // Room for the icon, the gap and a single ellipsis. This lets the header shrink the title
    // group long before it has to squeeze the status chip.
    QSize minimumSizeHint() const override
    {
        return {icon_->sizeHint().width() + titleGroupSpacing + ellipsisWidth(), rowHeight()};
    }
    // After a text or the detail's visibility changed.
    void relayout()
    {
        // A changed text can share out the same total width differently. No resize event comes in
        // that case, so place() is called directly as well as telling the layout about the new
        // hint.
        updateGeometry();
        place();
    }

protected:
    void resizeEvent(QResizeEvent*) override { place(); }

private:
    int rowHeight() const
    {
        return std::max({icon_->sizeHint().height(), title_->sizeHint().height(), detail_->sizeHint().height()});
    }
    int ellipsisWidth() const { return ElidedText::width(title_->font(), QStringLiteral("…")); }

    // Shares the width between name and detail. With a width of 200, an icon of 18 and an ellipsis
    // of 10, the labels start at 25 and have 175. A name of 120 stays whole, and a detail of 90
    // starts at 152 and is cut to 48. A name of 170 is cut to 175 - 17 = 158, which leaves the
    // detail its 10 for the ellipsis.
    void place()
    {
        const QSize iconSize = icon_->sizeHint();
        icon_->setGeometry(0, (height() - iconSize.height()) / 2, iconSize.width(), iconSize.height());
        const int start = iconSize.width() + titleGroupSpacing;
        const int room = std::max(0, width() - start);
        const bool showsDetail = !detail_->isHidden();
        // While the name is cut the detail keeps an ellipsis, so the pane still shows there is one.
        const int detailFloor =
            showsDetail ? std::min(detail_->sizeHint().width(), ellipsisWidth()) + titleGroupSpacing : 0;
        const int titleWidth = std::min(title_->sizeHint().width(), std::max(0, room - detailFloor));
        // Both labels take the name's height and top, so their texts stand on one line.
        const int labelHeight = title_->sizeHint().height();
        const int top = (height() - labelHeight) / 2;
        title_->setGeometry(start, top, titleWidth, labelHeight);
        if (!showsDetail) return;
        const int detailStart = start + titleWidth + titleGroupSpacing;
        const int detailWidth = std::min(detail_->sizeHint().width(), std::max(0, width() - detailStart));
        detail_->setGeometry(detailStart, top, detailWidth, labelHeight);
    }

    QWidget* icon_ = nullptr;
    MiddleElidedLabel* title_ = nullptr;
    MiddleElidedLabel* detail_ = nullptr;
};

// The status chip: a dot in the state's colour and the status text, on a capsule.
class TerminalWorkspaceView::StatusChip : public QWidget {
public:
    explicit StatusChip(QWidget* parent) : QWidget(parent)
    {
        QFont font = this->font();
        font.setPointSizeF(font.pointSizeF() - 1);
        setFont(font);
    }
    // The dot colour is kept and compared by address, so the object must outlive the chip; null
    // means the secondary text colour. The early return matters because refresh() calls this at
    // every session change, mostly with nothing new to lay out or paint.
    void set(const QString& label, const AppThemeColor* dot)
    {
        if (label == label_ && dot == dot_) return;
        label_ = label;
        dot_ = dot;
        updateGeometry();
        update();
    }
    const QString& label() const { return label_; }
    // Resolved at each call instead of being stored, so no colour from an earlier theme is kept.
    QColor dotColour() const
    {
        return dot_ ? dot_->resolved(*this) : AppVisualTheme::secondaryText.resolved(*this);
    }
    QSize sizeHint() const override
    {
        return QSize(textStart + ElidedText::width(font(), label_) + trailingInset, fontMetrics().height() + 10);
    }
    // The minimum equals the full size, so in a narrow header the title group gives way first and
    // the status stays readable.
    QSize minimumSizeHint() const override { return sizeHint(); }
    // The status text as drawn: whole, unless the header is too narrow even for the chip.
    QString shownLabel() const
    {
        return ElidedText::fitted(font(), label_, std::max(0, width() - textStart - trailingInset), Qt::ElideRight);
    }
    // What is left after the dot and the insets: a chip 100 wide has 100 - 22 - 9 = 69 for its
    // text. Clamped at zero for a chip squeezed below its insets.
    int textRoom() const { return std::max(0, width() - textStart - trailingInset); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF bounds(rect());
        QPainterPath capsule;
        // A radius of half the height turns both ends into half circles, whatever font sets the
        // height.
        capsule.addRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
        painter.fillPath(capsule, AppVisualTheme::subtleSurface.resolved(*this));
        painter.setPen(Qt::NoPen);
        painter.setBrush(dotColour());
        // statusDotRect() repeats this inset and size, so the two must change together.
        painter.drawEllipse(QRectF(9, (bounds.height() - 7) / 2, 7, 7));
        painter.setPen(AppVisualTheme::secondaryText.resolved(*this));
        painter.drawText(QRectF(textStart, 0, textRoom(), bounds.height()),
                         Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shownLabel());
    }

private:
    // 9 of inset, the 7-point dot and 6 of spacing before the text; 9 of inset after it.
    static constexpr int textStart = 9 + 7 + 6;
    static constexpr int trailingInset = 9;

    QString label_;
    const AppThemeColor* dot_ = nullptr;
};

// Laid over the whole pane, passing every click through: masks what lies outside the card's and the
// terminal area's rounded corners and draws the card's outline, so the children look clipped to the card.
class TerminalWorkspaceView::CardOverlay : public QWidget {
public:
    // Without the first attribute this top layer would swallow the clicks meant for the terminal
    // and the header. The second keeps Qt from filling a background over the widgets beneath.
    explicit CardOverlay(TerminalWorkspaceView& pane) : QWidget(&pane), pane_(pane)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

    // Over the whole pane, shaped to the bands it draws in: a repaint of the terminal beneath that stays
    // clear of them (every key's echo away from the area's corners) does not paint this layer at all.
    void fit()
    {
        setGeometry(pane_.rect());
        const QRegion drawn = (QRegion(rect()) - cardInside(pane_.cardRect())) +
                              (QRegion(pane_.terminalAreaRect()) - areaInside(pane_.terminalAreaRect()));
        // refresh() gets here through layoutCard() at every session change, so the mask is
        // replaced only when its shape differs; setting it makes Qt work out the exposed areas
        // again.
        if (drawn != mask()) setMask(drawn);
        raise();
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        // The terminal's rows repaint beneath this layer, the prompt's row in the rounded corners of the
        // terminal area: each part is drawn only where the repaint reaches it, and the shapes cut out of
        // rectangles are kept until the pane's geometry changes.
        const QRect card = pane_.cardRect();
        const QRect area = pane_.terminalAreaRect();
        const QRegion& exposed = event->region();
        // Anything not wholly within the card's inner region touches the outline or the ground
        // around the card. Most terminal repaints fail both tests and leave before a painter is
        // created.
        const bool reachesCardEdge = !(exposed - cardInside(card)).isEmpty();
        const bool reachesAreaCorners = exposed.intersects(QRegion(area) - areaInside(area));
        if (!reachesCardEdge && !reachesAreaCorners) return;
        // These three rectangles are all the paths depend on, so they serve as the cache key.
        // Colours are resolved below at every paint, so a theme change needs no rebuild.
        if (shapesFor_ != std::tuple{rect(), card, area}) {
            shapesFor_ = {rect(), card, area};
            QPainterPath outside;
            outside.addRect(QRectF(rect()));
            QPainterPath rounded;
            rounded.addRoundedRect(QRectF(card), cornerRadius, cornerRadius);
            outsideCard_ = outside.subtracted(rounded);
            QPainterPath areaOutside;
            areaOutside.addRect(QRectF(area));
            QPainterPath areaRounded;
            areaRounded.addRoundedRect(QRectF(area), cornerRadius, cornerRadius);
            areaCorners_ = areaOutside.subtracted(areaRounded);
        }

        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor background = AppVisualTheme::contentBackground.resolved(pane_);
        if (reachesCardEdge) painter.fillPath(outsideCard_, background);
        // The terminal area's corners show the card's own colour.
        if (reachesAreaCorners) painter.fillPath(areaCorners_, background);
        // The outline lies wholly in the card's edge band, so a repaint that reached only the
        // terminal area's corners has nothing of it to redraw.
        if (!reachesCardEdge) return;

        const bool active = pane_.configuration().isActive;
        const qreal width = active ? 1.25 : 1.0;
        const AppThemeColor& outline = active ? AppVisualTheme::activeOutline : AppVisualTheme::inactiveOutline;
        painter.setPen(QPen(outline.resolved(pane_), width));
        painter.setBrush(Qt::NoBrush);
        // A pen is centred on its path, so the frame moves in by half the pen width and the radius
        // shrinks by the same amount. The active width of 1.25 gives 0.625, and the stroke then
        // covers 0 to 1.25 pixels inside the card without spilling over its edge.
        const qreal half = width / 2;
        const QRectF frame(card);
        painter.drawRoundedRect(frame.adjusted(half, half, -half, -half), cornerRadius - half, cornerRadius - half);
    }

private:
    // One pixel more than the radius, so the softened rim of the curve still falls inside the
    // corner squares.
    static constexpr int corner = cornerRadius + 1;
    // The outline lies within a few pixels of the card's edge, the masked corners within a corner's size.
    static constexpr int edge = 3;
    // Two overlapping rectangles form a cross that leaves out the edge strip and the four corner
    // squares. Halfway down the card, a pixel 10 from the left edge is inside and a pixel 2 from
    // it is not. If the outline ever grows wider than the strip, the mask would cut it off.
    static QRegion cardInside(const QRect& card)
    {
        return QRegion(card.adjusted(edge, corner, -edge, -corner)) + QRegion(card.adjusted(corner, edge, -corner, -edge));
    }
    // The same cross without an edge strip: the terminal area has no outline, so only its four
    // corner squares are left out.
    static QRegion areaInside(const QRect& area)
    {
        return QRegion(area.adjusted(0, corner, 0, -corner)) + QRegion(area.adjusted(corner, 0, -corner, 0));
    }

    TerminalWorkspaceView& pane_;
    std::tuple<QRect, QRect, QRect> shapesFor_;
    QPainterPath outsideCard_;
    QPainterPath areaCorners_;
};

// A pane that is alone, or whose axis or index is not given, gets the full margins. In a split the
// facing sides take 2 each, so two cards side by side stand 4 apart while their outer sides keep
// 12. An index other than 0 counts as the second pane. The lower pane of a stacked pair has a top
// of 2, since it borders the other card.
QMargins TerminalWorkspaceView::outerInsets(bool workspaceIsSplit, std::optional<TerminalWorkspaceSplitAxis> axis,
                                            std::optional<int> paneIndex)
{
    // QMargins: left, top, right, bottom.
    if (!workspaceIsSplit || !axis || !paneIndex) return QMargins(12, 4, 12, 12);
    const bool first = *paneIndex == 0;
    if (*axis == TerminalWorkspaceSplitAxis::horizontal) {
        return first ? QMargins(12, 4, 2, 12) : QMargins(2, 4, 12, 12);
    }
    return first ? QMargins(12, 4, 12, 2) : QMargins(12, 2, 12, 12);
}

// The last-seen fields start from the session's present values, so a prompt, question or failure
// that already stands is not mistaken for a new one at the first change. The closing refresh()
// needs the header, terminal area, container and overlay to exist, so it must stay last.
TerminalWorkspaceView::TerminalWorkspaceView(TerminalSession& session, Configuration configuration, Actions actions,
                                             Stores stores, QWidget* parent,
                                             TerminalContainerView::Dependencies dependencies)
    : QWidget(parent), session_(&session), configuration_(std::move(configuration)), actions_(std::move(actions)),
      stores_(stores), lastPasswordPromptActive_(session.isPasswordPromptActive()),
      lastSSHQuestion_(session.sshQuestion()),
      lastStateCase_(session.state().stateCase())
{
    // Header band.
    header_ = new ThemeSurface(AppVisualTheme::raisedSurface, 0, this);
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(headerHorizontalInset, headerVerticalInset, headerHorizontalInset, headerVerticalInset);
    row->setSpacing(10);
    titleGroup_ = new TitleGroup(header_);
    icon_ = new TerminalSessionIcon(stores_.hostStore, session, 18, titleGroup_);
    title_ = new MiddleElidedLabel(titleGroup_);
    detail_ = new MiddleElidedLabel(titleGroup_);
    for (MiddleElidedLabel* label : {title_, detail_}) {
        QFont font = label->font();
        font.setPointSizeF(font.pointSizeF() - 1);
        label->setFont(font);
    }
    titleGroup_->hold(*icon_, *title_, *detail_);
    // The only item with a stretch factor, so it takes all the spare width and keeps the chip and
    // buttons at the right.
    row->addWidget(titleGroup_, 1);
    status_ = new StatusChip(header_);
    row->addWidget(status_);
    // The badge, the connection and password buttons and the panel are made for SSH sessions only.
    // Later code tests their pointers before use, and must go on doing so for the other kinds.
    if (session.kind() == TerminalSessionKind::ssh) {
        badge_ = new SSHProtectionBadge(header_);
        row->addWidget(badge_);
    }
    splitToggle_ = new QToolButton(header_);
    splitToggle_->setAutoRaise(false);
    row->addWidget(splitToggle_);
    connect(splitToggle_, &QToolButton::clicked, this, [this] {
        // A callback may be left empty by the owner, so each one is tested before it is called.
        if (actions_.onToggleSplit) actions_.onToggleSplit();
    });
    if (session.kind() == TerminalSessionKind::ssh) {
        connectionStatus_ = new QPushButton(QStringLiteral("連線狀態"), header_);
        row->addWidget(connectionStatus_);
        connect(connectionStatus_, &QPushButton::clicked, this, [this] {
            // Setting the flag is only a request: refresh() shows the panel just while the session
            // is connecting or has failed.
            showsConnectionPanel_ = true;
            refresh();
        });
        passwordFill_ = new QPushButton(QStringLiteral("填入密碼"), header_);
        row->addWidget(passwordFill_);
        connect(passwordFill_, &QPushButton::clicked, this, [this] {
            if (session_) session_->sendSavedPassword(false);
        });
    }
    if (session.kind() != TerminalSessionKind::serial) {
        snippets_ = new QToolButton(header_);
        snippets_->setAutoRaise(true);
        snippets_->setToolTip(QStringLiteral("開啟常用指令庫，以此窗格為填入目標"));
        row->addWidget(snippets_);
        connect(snippets_, &QToolButton::clicked, this, [this] {
            if (actions_.onOpenSnippets) actions_.onOpenSnippets();
        });
    }
    menuButton_ = new QToolButton(header_);
    menuButton_->setAutoRaise(true);
    // A click opens the menu at once; the button has no action of its own.
    menuButton_->setPopupMode(QToolButton::InstantPopup);
    menu_ = new QMenu(menuButton_);
    QAction* close = menu_->addAction(QStringLiteral("中斷並關閉"));
    connect(close, &QAction::triggered, this, [this] {
        if (actions_.onClose) actions_.onClose();
    });
    menuButton_->setMenu(menu_);
    row->addWidget(menuButton_);

    // Terminal area.
    terminalArea_ = new QWidget(this);
    // These callbacks capture the pane itself, so the container must not outlive it. The
    // destructor sees to that by deleting the container explicitly.
    TerminalContainerView::Actions hostActions;
    hostActions.onCloseAfterUserEOF = [this] {
        if (actions_.onClose) actions_.onClose();
    };
    hostActions.onPlatformDetected = [this](HostPlatform platform) { recordDetectedPlatform(platform); };
    hostActions.onActivate = [this] {
        if (actions_.onActivate) actions_.onActivate();
    };
    hostActions.onOutputActivity = [this] {
        if (actions_.onOutputActivity) actions_.onOutputActivity();
    };
    hostActions.onRetry = [this] {
        if (actions_.onRetry) actions_.onRetry();
    };
    container_ = new TerminalContainerView(session, messageHighlightEnabled(), configuration_.isVisible,
                                           configuration_.isActive, std::move(hostActions), terminalArea_,
                                           std::move(dependencies));

    if (session.kind() == TerminalSessionKind::ssh) {
        SSHConnectionExperienceView::Actions panelActions;
        panelActions.onShowTerminal = [this] {
            showsConnectionPanel_ = false;
            refresh();
        };
        panelActions.onRetry = [this] {
            if (actions_.onRetry) actions_.onRetry();
        };
        panelActions.onEditHost = [this] {
            if (actions_.onEditHost) actions_.onEditHost();
        };
        panelActions.onClose = [this] {
            if (actions_.onClose) actions_.onClose();
        };
        // Made after the container under the same parent, so Qt stacks it above and it covers the
        // terminal whenever it is shown.
        panel_ = new SSHConnectionExperienceView(session, showsConnectionLogs_, std::move(panelActions),
                                                 stores_.hostStore, terminalArea_);
    }

    overlay_ = new CardOverlay(*this);
    // The settings page's switch recolours open panes at once.
    connect(&TerminalMessageHighlightPreference::shared(), &TerminalMessageHighlightPreference::enabledChanged, this,
            &TerminalWorkspaceView::refresh);
    connect(&session, &TerminalSession::changed, this, [this] {
        // The transitions must be followed first, because refresh() reads the panel flag they set.
        // The focus comes last, once the panel is out of the way, and only for the active pane, so
        // a question in a background pane does not take the keyboard.
        const bool questionArrived = followSessionTransitions();
        refresh();
        // ssh waits for an answer typed into the terminal: the keys go there at once.
        if (questionArrived && configuration_.isActive) container_->terminalView().setFocus(Qt::OtherFocusReason);
    });
    refresh();
}

// The session is disconnected first, so a change raised while the children go cannot run refresh()
// on deleted widgets. Left to Qt, the children would be deleted only in the base destructor, after
// this class's own fields are gone.
TerminalWorkspaceView::~TerminalWorkspaceView()
{
    // The pane host and the panel call back into this pane: they go while its fields still stand.
    if (session_) disconnect(session_, nullptr, this, nullptr);
    delete panel_;
    panel_ = nullptr;
    delete container_;
    container_ = nullptr;
    // The alert's parent is the window, not the pane, so it would stay open if it were not deleted
    // here.
    if (saveAlert_) {
        // Closing the alert with the pane is no answer to the offer.
        saveAlert_->disconnect(this);
        delete saveAlert_.data();
    }
}

// Both values are in place before refresh() runs. The connections made in the constructor stay as
// they are and find the new callbacks at their next use.
void TerminalWorkspaceView::apply(Configuration configuration, Actions actions)
{
    actions_ = std::move(actions);
    configuration_ = std::move(configuration);
    refresh();
}

bool TerminalWorkspaceView::messageHighlightEnabled() const
{
    return TerminalMessageHighlightPreference::shared().enabled();
}

// Acts on changes and not on states: a prompt closes the panel once, when it appears, so a panel
// the user reopens during the same prompt stays open. Returns true only when a new question has
// arrived.
bool TerminalWorkspaceView::followSessionTransitions()
{
    if (!session_) return false;
    const bool promptActive = session_->isPasswordPromptActive();
    if (promptActive && !lastPasswordPromptActive_) showsConnectionPanel_ = false;
    lastPasswordPromptActive_ = promptActive;
    // A question of ssh's own (a new host key, a key's passphrase) is answered in the terminal, which the
    // panel would hide: the user would wait for ever under "建立安全通道".
    const std::optional<SSHUserQuestion> question = session_->sshQuestion();
    // Clearing the question also clears the remembered one, so the same question asked again after
    // a change without it counts as new.
    const bool questionArrived = question && question != lastSSHQuestion_;
    if (questionArrived) showsConnectionPanel_ = false;
    lastSSHQuestion_ = question;
    const SessionState::Case stateCase = session_->state().stateCase();
    // Checked last so that failure wins: if one change brings both a question and a failure, the
    // panel ends up open.
    if (stateCase == SessionState::Case::failed && lastStateCase_ != SessionState::Case::failed) {
        showsConnectionPanel_ = true;
    }
    lastStateCase_ = stateCase;
    return questionArrived;
}

SSHConnectionExperienceView* TerminalWorkspaceView::connectionPanel() const
{
    return panel_ && !panel_->isHidden() ? panel_ : nullptr;
}

// Can be called at any time after construction, and repeated calls with the same input give the
// same display. Texts and visibility are set before layoutCard(), since they can alter the
// header's height, on which the terminal area's top depends.
void TerminalWorkspaceView::refresh()
{
    if (!session_) return;
    TerminalSession& session = *session_;
    const bool isSSH = session.kind() == TerminalSessionKind::ssh;
    const SessionState::Case stateCase = session.state().stateCase();
    const bool connectingOrFailed = stateCase == SessionState::Case::connecting || stateCase == SessionState::Case::failed;

    const QColor secondary = AppVisualTheme::secondaryText.resolved(*this);
    title_->setText(text(configuration_.presentationName));
    setThemeTextColour(*title_, secondary);
    setThemeTextColour(*detail_, secondary);
    setThemeTextColour(*icon_, secondary);
    const bool showsDetail = session.kind() != TerminalSessionKind::local;
    // Visibility and text are both settled before relayout(), which measures them. A local session
    // has no detail, so its name may use the whole width.
    detail_->setVisible(showsDetail);
    detail_->setText(showsDetail ? QStringLiteral("· ") + text(session.detailDescription()) : QString());
    titleGroup_->relayout();
    // The labels may be cut in a narrow pane, so the tooltip carries both texts in full.
    titleGroup_->setToolTip(text(configuration_.presentationName) + QStringLiteral(" — ") +
                                       text(session.detailDescription()));

    // Null is a valid choice here: for a disconnected session the chip falls back to the secondary
    // text colour.
    const AppThemeColor* dot = nullptr;
    switch (stateCase) {
    case SessionState::Case::disconnected: dot = nullptr; break;
    case SessionState::Case::failed: dot = &TerminalPaneColours::red; break;
    case SessionState::Case::connecting: dot = &TerminalPaneColours::orange; break;
    case SessionState::Case::connected: dot = &TerminalPaneColours::green; break;
    }
    // A notice replaces only the text, and only while connected; the dot stays green. In the other
    // states the state's own label is shown even if a notice is present.
    const bool showsNotice = stateCase == SessionState::Case::connected && session.notice();
    status_->set(showsNotice ? text(*session.notice()) : text(session.state().label()), dot);

    if (badge_) {
        badge_->setValue(session.negotiatedProtection());
        badge_->setRequired(session.requiresPostQuantum());
    }

    splitToggle_->setVisible(configuration_.workspaceIsSplit);
    // Icon and tooltip stand for the arrangement a click leads to, not the present one: a
    // side-by-side workspace offers the stacked split. With no axis set the comparison is false.
    const bool sideBySide = configuration_.splitAxis == TerminalWorkspaceSplitAxis::horizontal;
    splitToggle_->setIcon(symbolIcon(sideBySide ? "rectangle.split.1x2" : "rectangle.split.2x1", *this));
    splitToggle_->setToolTip(sideBySide ? QStringLiteral("切換為上下分割") : QStringLiteral("切換為左右分割"));

    if (connectionStatus_) {
        // The counterpart of the panel's condition further down. While connecting or failed,
        // exactly one of the two is shown, depending on the flag; once connected or disconnected,
        // both are hidden.
        connectionStatus_->setVisible(isSSH && connectingOrFailed && !showsConnectionPanel_);
        connectionStatus_->setIcon(symbolIcon("waveform.path.ecg", *this));
    }
    if (passwordFill_) {
        // Showing and enabling are separate questions. The button can be present but disabled, and
        // its tooltip then says that it waits for a password prompt.
        passwordFill_->setVisible(session.canUseSavedPassword());
        const bool enabled = session.canSafelyUseSavedPassword();
        passwordFill_->setEnabled(enabled);
        passwordFill_->setIcon(symbolIcon("key.fill", *this));
        passwordFill_->setToolTip(enabled ? QStringLiteral("將本機保管庫密碼送進目前偵測到的密碼提示，不使用剪貼簿")
                                          : QStringLiteral("只有偵測到密碼提示時才可填入"));
    }
    if (snippets_) {
        snippets_->setIcon(symbolIcon("curlybraces", *this));
        snippets_->setAccessibleName(QStringLiteral("常用指令庫：") + text(configuration_.presentationName));
    }
    menuButton_->setIcon(symbolIcon("ellipsis.circle", *this));

    if (panel_) panel_->setVisible(isSSH && connectingOrFailed && showsConnectionPanel_);

    container_->update(messageHighlightEnabled(), configuration_.isVisible, configuration_.isActive,
                       [this] {
                           if (actions_.onActivate) actions_.onActivate();
                       },
                       [this] {
                           if (actions_.onOutputActivity) actions_.onOutputActivity();
                       });
    layoutCard();
    updatePasswordSaveOffer();
    update();
    // The active outline and the theme colours can change while the geometry does not. fit() then
    // leaves the mask alone, so the repaint has to be asked for.
    overlay_->update();
}

// Computed from the configuration at every call and never stored, so no user of it can see an
// outdated card. An unsplit pane of 800 by 600 gives a card at (12, 4) of 776 by 584.
QRect TerminalWorkspaceView::cardRect() const
{
    return rect().marginsRemoved(
        outerInsets(configuration_.workspaceIsSplit, configuration_.splitAxis, configuration_.paneIndex));
}

// Built from two corner points because QRect's right and bottom are the last pixels inside. The
// card at (12, 4) of 776 by 584 ends at (787, 587). With a header 40 high the area runs from (24,
// 44) to (775, 575), which is 752 by 532.
QRect TerminalWorkspaceView::terminalAreaRect() const
{
    const QRect card = cardRect();
    const int top = card.top() + header_->sizeHint().height();
    return QRect(QPoint(card.left() + terminalAreaInset, top),
                 QPoint(card.right() - terminalAreaInset, card.bottom() - terminalAreaInset));
}

void TerminalWorkspaceView::layoutCard()
{
    const QRect card = cardRect();
    const int headerHeight = header_->sizeHint().height();
    header_->setGeometry(card.left(), card.top(), card.width(), headerHeight);
    const QRect area = terminalAreaRect();
    terminalArea_->setGeometry(area);
    // The container and the panel are children of the terminal area, so their rectangles start at
    // (0, 0) and not at the card's position. The terminal keeps a small margin, while the panel
    // fills the area and so covers it completely.
    container_->setGeometry(QRect(QPoint(0, 0), area.size()).adjusted(8, 4, -8, -4));
    if (panel_) panel_->setGeometry(QRect(QPoint(0, 0), area.size()));
    overlay_->fit();
}

void TerminalWorkspaceView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutCard();
}

void TerminalWorkspaceView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The icons are finished pixmaps and the label colours are set explicitly, so neither follows
    // a new palette until refresh() resolves them again.
    if (event->type() == QEvent::PaletteChange) refresh();
}

void TerminalWorkspaceView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), AppVisualTheme::contentBackground.resolved(*this));
    const bool dark = AppVisualTheme::isDark(palette());
    // Fills the margin around the container in the terminal's own background. The rectangle is
    // painted with square corners; the overlay rounds them afterwards.
    painter.fillRect(terminalAreaRect(), (dark ? TerminalOutputTheme::dark() : TerminalOutputTheme::light()).background);
}

// Watches the native window, so a press is seen whichever child lies under it. Every path returns
// false, because returning true would keep the click from that child.
bool TerminalWorkspaceView::eventFilter(QObject* watched, QEvent* event)
{
    // A tap anywhere on the card (terminal, header or panel) asks for the focus; the click still reaches
    // what lies under it.
    if (watched != windowFilter_.window() || event->type() != QEvent::MouseButtonPress) return false;
    // The pane may be hidden or may have moved to another window since the filter was set; a press
    // there is not meant for this card.
    if (!configuration_.isVisible || !isVisible() || window()->windowHandle() != windowFilter_.window()) return false;
    // A click on the palette over the card is the palette's.
    if (container_ && container_->quickActionPanelShows()) return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    // The press is given in the window's coordinates and cardRect() in the pane's, so it is mapped
    // first. The margins around the card do not count as the card.
    if (!cardRect().contains(mapFrom(window(), mouse->scenePosition().toPoint()))) return false;
    // The callback is queued, so it runs from the event loop after this press has been dealt with.
    // The pane could be gone by then, which the guarded pointer detects.
    QPointer<TerminalWorkspaceView> self = this;
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self && self->actions_.onActivate) self->actions_.onActivate();
        },
        Qt::QueuedConnection);
    return false;
}

// The audit takes the platform for any session that has a host, if there is an audit store. The
// host store is written only for sessions opened from a saved host, as the others have no entry to
// update. A failed write does not disturb the session; its message becomes the store's last error.
void TerminalWorkspaceView::recordDetectedPlatform(HostPlatform platform)
{
    if (!session_ || !session_->host()) return;
    if (stores_.connectionAudit) stores_.connectionAudit->recordDetectedPlatform(session_->id(), platform);
    if (session_->sshOrigin() != SSHSessionOrigin::savedHost || !stores_.hostStore) return;
    auto recorded = stores_.hostStore->recordDetectedPlatform(platform, session_->host()->id);
    if (!recorded.ok()) stores_.hostStore->setLastError(recorded.error().localizedDescription());
}

// Brings the alert in line with the session's offer: no offer closes it without an answer, and an
// offer with no alert opens one. It runs at the end of every refresh(), so it has to tolerate
// being called again while the alert is open.
void TerminalWorkspaceView::updatePasswordSaveOffer()
{
    if (!session_) return;
    const std::optional<PasswordSaveOfferKind> kind = session_->passwordSaveOfferKind();
    if (!kind) {
        // The offer went away by itself (saved, declined, or dropped by the session): no answer is due.
        if (saveAlert_) {
            saveAlert_->disconnect(this);
            saveAlert_->deleteLater();
            saveAlert_ = nullptr;
        }
        return;
    }
    // At most one alert per pane: later refreshes leave the open one as it is, so it is neither
    // stacked nor rebuilt under the user's hands.
    if (saveAlert_) return;
    const QString detail = text(session_->detailDescription());
    QString title;
    QString saveTitle;
    QString message;
    switch (*kind) {
    case PasswordSaveOfferKind::login:
        title = QStringLiteral("儲存這個主機的登入密碼？");
        saveTitle = QStringLiteral("安全儲存密碼");
        message = QStringLiteral("OpenSSH 已確認剛才輸入的密碼成功登入 ") + detail +
                  QStringLiteral("。儲存後，Corvane 下次可自動登入；密碼會留在這台電腦的加密保管庫。");
        break;
    case PasswordSaveOfferKind::replacementLogin:
        title = QStringLiteral("更新這個主機的儲存密碼？");
        saveTitle = QStringLiteral("安全更新密碼");
        message = QStringLiteral("OpenSSH 已確認剛才手動輸入的新密碼成功登入 ") + detail +
                  QStringLiteral("。更新後，Corvane 下次會使用這個密碼自動登入；密碼只會寫入這台電腦的加密保管庫。");
        break;
    case PasswordSaveOfferKind::changedPassword:
        title = QStringLiteral("更新這個主機的儲存密碼？");
        saveTitle = QStringLiteral("安全更新密碼");
        message = QStringLiteral("Corvane 已確認兩次輸入的新密碼一致，且伺服器已回報密碼變更成功。更新後，下次會使用新密碼登入 ") +
                  detail + QStringLiteral("；密碼只會寫入這台電腦的加密保管庫。");
        break;
    }
    auto* alert = new QMessageBox(QMessageBox::Question, title, message, QMessageBox::NoButton, window());
    // The message contains the session's description, so any markup in that text is shown as plain
    // characters and not rendered.
    alert->setTextFormat(Qt::PlainText);
    alert->setWindowModality(Qt::WindowModal);
    QPushButton* save = alert->addButton(saveTitle, QMessageBox::AcceptRole);
    QPushButton* decline = alert->addButton(QStringLiteral("不要儲存"), QMessageBox::RejectRole);
    alert->setDefaultButton(save);
    // Escape, or closing the box, therefore counts as choosing not to save.
    alert->setEscapeButton(decline);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    saveAlert_ = alert;
    connect(alert, &QMessageBox::finished, this, [this, alert, save] {
        const bool saved = alert->clickedButton() == save;
        // Cleared before the session is called. Saving or declining may raise a change that leads
        // back here through refresh(), and that pass must not find this box and delete it while
        // its signal is still running. The session is tested again after saving for the same kind
        // of reason.
        saveAlert_ = nullptr;
        if (!session_) return;
        // Saving clears the offer first, so a dismissal that finds none declines nothing.
        if (saved) session_->saveVerifiedPassword();
        if (session_ && session_->passwordSaveOfferKind()) session_->declineVerifiedPassword();
    });
    // open() returns at once, so the terminal keeps running; the answer arrives later through
    // finished.
    alert->open();
}

TerminalSession* TerminalWorkspaceView::session() const
{
    return session_;
}

QString TerminalWorkspaceView::titleText() const
{
    return title_->text();
}

QString TerminalWorkspaceView::detailText() const
{
    return detail_->isHidden() ? QString() : detail_->text();
}

// The text as it fits the chip now, possibly cut with an ellipsis; statusText() gives it whole.
QString TerminalWorkspaceView::shownStatusText() const
{
    return status_->shownLabel();
}

int TerminalWorkspaceView::statusTextRoom() const
{
    return status_->textRoom();
}

QFont TerminalWorkspaceView::statusFont() const
{
    return status_->font();
}

QString TerminalWorkspaceView::statusText() const
{
    return status_->label();
}

QColor TerminalWorkspaceView::statusDotColour() const
{
    return status_->dotColour();
}

// The dot in the pane's coordinates, using the chip's own paint numbers. The top is rounded down
// to a whole pixel: a chip 26 high paints the dot at 9.5 and this reports 9.
QRect TerminalWorkspaceView::statusDotRect() const
{
    return QRect(status_->mapTo(this, QPoint(9, (status_->height() - 7) / 2)), QSize(7, 7));
}

namespace {

// Gives null both for a widget that was never made for this kind of session and for one that
// refresh() has hidden. It tests the widget's own hidden flag, not whether it is on screen, so the
// answer does not depend on the pane being shown.
template <typename T>
T* unlessHidden(T* widget)
{
    return widget && !widget->isHidden() ? widget : nullptr;
}

} // namespace

SSHProtectionBadge* TerminalWorkspaceView::protectionBadge() const { return unlessHidden(badge_); }
QToolButton* TerminalWorkspaceView::splitToggle() const { return unlessHidden(splitToggle_); }
QPushButton* TerminalWorkspaceView::connectionStatusButton() const { return unlessHidden(connectionStatus_); }
QPushButton* TerminalWorkspaceView::passwordFillButton() const { return unlessHidden(passwordFill_); }
QToolButton* TerminalWorkspaceView::snippetButton() const { return unlessHidden(snippets_); }

} // namespace Kelvary
