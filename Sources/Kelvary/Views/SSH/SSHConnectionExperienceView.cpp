/*
 * Shows how an SSH connection attempt is going and, when it fails, why and what can be done. The
 * constructor builds the fixed widgets once; refresh() then derives texts, visibility and colours
 * from the session. It runs at the end of construction, on the session's changed signal, on a
 * palette change and when the log is toggled. The event list is the one part built anew, by
 * rebuildEventRows(), and shownRows_ remembers what it last built. Button clicks go out through
 * the callbacks in actions_ or to the session, and the accessors at the end read the widgets back.
 */
#include "Kelvary/Views/SSH/SSHConnectionExperienceView.h"

#include "Kelvary/Services/SSH/SSHConnectionFailureKind.h"
#include "Kelvary/Services/SSH/SSHConnectionLogParser.h"
#include "Kelvary/Sessions/TerminalSession.h"
#include "Kelvary/Views/Appearance/AppVisualTheme.h"
#include "Kelvary/Views/Common/SystemSymbol.h"
#include "Kelvary/Views/Workspace/TerminalPaneColours.h"
#include "Kelvary/Views/Workspace/TerminalSessionIcon.h"
#include "Kelvary/Views/Appearance/ThemeSurface.h"
#include "Kelvary/Views/Common/SheetStyle.h"

#include <QEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace Kelvary {

namespace {

using SheetStyle::text;

// The delta is in points relative to the label's inherited font: with a 10 point font, 3 gives 13
// and -1 gives 9. Plain text format keeps host names and server messages from being rendered as
// rich text.
QLabel* plainLabel(QWidget* parent, int pointSizeDelta = 0, bool semibold = false)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    if (pointSizeDelta != 0) font.setPointSizeF(font.pointSizeF() + pointSizeDelta);
    if (semibold) font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

// The pixmap is drawn in a fixed colour and for the widget's current pixel ratio, so it does not
// follow a later theme change by itself; refresh() has to set it again.
QPixmap symbol(std::string_view name, const QColor& colour, int size, const QWidget& widget)
{
    return SystemSymbol::pixmap(name, colour, size, widget.devicePixelRatioF());
}

} // namespace

// Used for the phase card and for the heading of each event row, so both use the same words. There
// is no default case, which lets the compiler warn about a phase without a title; a value outside
// the enumeration gives an empty string.
std::string SSHConnectionExperienceView::phaseTitle(SSHConnectionPhase phase)
{
    switch (phase) {
    case SSHConnectionPhase::preparing: return "準備連線";
    case SSHConnectionPhase::connecting: return "正在連線";
    case SSHConnectionPhase::securing: return "建立安全通道";
    case SSHConnectionPhase::authenticating: return "驗證登入身分";
    case SSHConnectionPhase::connected: return "連線完成";
    case SSHConnectionPhase::failed: return "連線失敗";
    }
    return {};
}

// Builds the page from top to bottom: header, phase card, log section, recovery card, buttons.
// Texts that never change are set here, the rest is left to refresh(). Labels put into
// secondaryLabels_ get their colour there too, so a new secondary label belongs in that list.
SSHConnectionExperienceView::SSHConnectionExperienceView(TerminalSession& session, bool& showsLogs, Actions actions,
                                                         HostStore* hostStore, QWidget* parent)
    : QWidget(parent), session_(&session), showsLogs_(showsLogs), actions_(std::move(actions))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The column narrows with the pane; its texts wrap.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setAutoFillBackground(false);
    // Neither the scroll area, its viewport nor the page paints a background, so the surface
    // filled in paintEvent() shows through.
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);

    auto* page = new QWidget;
    page->setAutoFillBackground(false);
    // The page is created without a parent because setWidget() takes ownership of it.
    scroll->setWidget(page);
    auto* pageLayout = new QHBoxLayout(page);
    pageLayout->setContentsMargins(28, 30, 28, 30);
    auto* column = new QWidget(page);
    // The column follows the pane's width up to this limit and then stops growing, which keeps
    // lines readable in a wide pane.
    column->setMaximumWidth(maximumContentWidth);
    pageLayout->addWidget(column);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(22);

    // Header.
    auto* header = new QHBoxLayout;
    header->setSpacing(14);
    header->addWidget(new TerminalSessionIcon(hostStore, session, 42, column));
    auto* names = new QVBoxLayout;
    names->setSpacing(4);
    name_ = plainLabel(column, 3, true);
    detail_ = plainLabel(column, 1);
    for (QLabel* label : {name_, detail_}) {
        // The ignored horizontal policy drops the label's text width from the layout, so a long
        // host name is cut off instead of pushing the log button out of the column.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        names->addWidget(label);
    }
    header->addLayout(names, 1);
    header->addSpacing(18);
    logToggle_ = new QPushButton(column);
    connect(logToggle_, &QPushButton::clicked, this, [this] {
        // The new value has to be in place before refresh(), which reads it for the button's text
        // and for the log section.
        showsLogs_ = !showsLogs_;
        refresh();
    });
    header->addWidget(logToggle_);
    stack->addLayout(header);

    // Phase card.
    auto* phaseCard = new ThemeSurface(AppVisualTheme::selectedSurface, 13, column);
    auto* phaseRow = new QHBoxLayout(phaseCard);
    phaseRow->setContentsMargins(16, 16, 16, 16);
    phaseRow->setSpacing(14);
    failureMark_ = new QLabel(phaseCard);
    progress_ = new QProgressBar(phaseCard);
    // A range from 0 to 0 turns the bar into a busy indicator, as no percentage is known for a
    // connection attempt.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedSize(28, 8);
    phaseRow->addWidget(failureMark_);
    phaseRow->addWidget(progress_);
    auto* phaseTexts = new QVBoxLayout;
    phaseTexts->setSpacing(3);
    phaseTitle_ = plainLabel(phaseCard, 1, true);
    failureTitle_ = plainLabel(phaseCard, 1);
    phaseTexts->addWidget(phaseTitle_);
    phaseTexts->addWidget(failureTitle_);
    phaseRow->addLayout(phaseTexts, 1);
    stack->addWidget(phaseCard);

    // Log section.
    logSection_ = new ThemeSurface(AppVisualTheme::subtleSurface, 13, column);
    auto* logLayout = new QVBoxLayout(logSection_);
    logLayout->setContentsMargins(16, 16, 16, 16);
    logLayout->setSpacing(16);
    auto* summary = new QVBoxLayout;
    summary->setSpacing(11);
    auto* summaryHeading = plainLabel(logSection_, -1, true);
    summaryHeading->setText(QStringLiteral("連線摘要"));
    secondaryLabels_.push_back(summaryHeading);
    summary->addWidget(summaryHeading);
    // Stays empty here; rebuildEventRows() fills it. It is a layout of its own so that clearing it
    // leaves the summary heading alone.
    eventRowsLayout_ = new QVBoxLayout;
    eventRowsLayout_->setSpacing(11);
    summary->addLayout(eventRowsLayout_);
    logLayout->addLayout(summary);
    auto* divider = new QFrame(logSection_);
    divider->setFrameShape(QFrame::HLine);
    logLayout->addWidget(divider);
    auto* raw = new QVBoxLayout;
    raw->setSpacing(8);
    auto* rawHeader = new QHBoxLayout;
    auto* rawHeading = plainLabel(logSection_, -1, true);
    rawHeading->setText(QStringLiteral("OpenSSH 原始記錄"));
    rawHeader->addWidget(rawHeading);
    rawHeader->addStretch(1);
    auto* note = plainLabel(logSection_, -2);
    note->setText(QStringLiteral("已排除詳細除錯資訊並遮蔽機密"));
    secondaryLabels_.push_back(note);
    rawHeader->addWidget(note);
    raw->addLayout(rawHeader);
    technical_ = plainLabel(logSection_, -1);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The system's fixed font comes with its own size, so the label's size is carried over: a
    // label reduced from 10 to 9 points stays at 9.
    mono.setPointSizeF(technical_->font().pointSizeF());
    technical_->setFont(mono);
    technical_->setWordWrap(true);
    technical_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    secondaryLabels_.push_back(technical_);
    raw->addWidget(technical_);
    logLayout->addLayout(raw);
    stack->addWidget(logSection_);

    // Recovery card.
    recoveryCard_ = new ThemeSurface(AppVisualTheme::subtleSurface, 12, column);
    auto* recoveryRow = new QHBoxLayout(recoveryCard_);
    recoveryRow->setContentsMargins(14, 14, 14, 14);
    recoveryIcon_ = new QLabel(recoveryCard_);
    recoveryRow->addWidget(recoveryIcon_, 0, Qt::AlignTop);
    recovery_ = plainLabel(recoveryCard_, 1);
    recovery_->setWordWrap(true);
    secondaryLabels_.push_back(recovery_);
    recoveryRow->addWidget(recovery_, 1);
    stack->addWidget(recoveryCard_);

    // Actions.
    auto* actionsRow = new QHBoxLayout;
    actionsRow->setSpacing(10);
    close_ = new QPushButton(QStringLiteral("關閉"), column);
    showTerminal_ = new QPushButton(QStringLiteral("查看終端機"), column);
    copyLog_ = new QPushButton(QStringLiteral("複製記錄"), column);
    editHost_ = new QPushButton(QStringLiteral("編輯主機"), column);
    reconnect_ = new QPushButton(QStringLiteral("重新連線"), column);
    reconnect_->setDefault(true);
    actionsRow->addWidget(close_);
    actionsRow->addWidget(showTerminal_);
    actionsRow->addStretch(1);
    actionsRow->addWidget(copyLog_);
    actionsRow->addWidget(editHost_);
    actionsRow->addWidget(reconnect_);
    stack->addLayout(actionsRow);
    // Takes the spare height below the buttons, so the cards stay at the top with their natural
    // heights.
    stack->addStretch(1);

    connect(close_, &QPushButton::clicked, this, [this] {
        // A callback may be left unset, and calling an empty std::function would throw, so each
        // button tests its own first.
        if (actions_.onClose) actions_.onClose();
    });
    connect(showTerminal_, &QPushButton::clicked, this, [this] {
        if (actions_.onShowTerminal) actions_.onShowTerminal();
    });
    connect(copyLog_, &QPushButton::clicked, this, [this] {
        if (session_) session_->copySanitizedConnectionReport();
    });
    connect(editHost_, &QPushButton::clicked, this, [this] {
        if (actions_.onEditHost) actions_.onEditHost();
    });
    connect(reconnect_, &QPushButton::clicked, this, [this] {
        if (actions_.onRetry) actions_.onRetry();
    });

    // Connected after all widgets exist, because refresh() dereferences every one of them. With
    // this view as receiver, Qt drops the connection when the view is destroyed.
    connect(&session, &TerminalSession::changed, this, &SSHConnectionExperienceView::refresh);
    refresh();
}

void SSHConnectionExperienceView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), AppVisualTheme::raisedSurface.resolved(*this));
}

// refresh() sets colours on child widgets only, and their palette changes are not delivered to
// this handler, so it does not call itself in a loop.
void SSHConnectionExperienceView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) refresh();
}

// Can be run at any time and as often as needed, since it sets each shown-or-not decision both
// ways instead of relying on the previous state. Without a session it leaves everything as it was.
void SSHConnectionExperienceView::refresh()
{
    if (!session_) return;
    const TerminalSession& session = *session_;
    const bool postQuantum = session.requiresPostQuantum();
    const std::optional<SSHConnectionFailureKind>& failure = session.connectionFailure();
    const QColor secondary = AppVisualTheme::secondaryText.resolved(*this);
    const QColor primary = AppVisualTheme::primaryText.resolved(*this);

    name_->setText(text(session.displayName()));
    setThemeTextColour(*name_, primary);
    detail_->setText(QStringLiteral("SSH ") + text(session.detailDescription()));
    setThemeTextColour(*detail_, secondary);
    logToggle_->setText(showsLogs_ ? QStringLiteral("隱藏記錄") : QStringLiteral("顯示記錄"));

    // Two separate facts steer the view: the phase picks the mark or the progress bar, of which
    // exactly one is shown, while the presence of a failure kind decides on the failure title, the
    // recovery card and the buttons for copying, editing and reconnecting.
    const bool failed = session.connectionPhase() == SSHConnectionPhase::failed;
    failureMark_->setVisible(failed);
    if (failed) failureMark_->setPixmap(symbol("exclamationmark.triangle.fill", TerminalPaneColours::red.resolved(*this), 22, *this));
    progress_->setVisible(!failed);
    phaseTitle_->setText(text(phaseTitle(session.connectionPhase())));
    setThemeTextColour(*phaseTitle_, primary);
    failureTitle_->setVisible(failure.has_value());
    failureTitle_->setText(failure ? text(title(*failure, postQuantum)) : QString());
    setThemeTextColour(*failureTitle_, secondary);

    logSection_->setVisible(showsLogs_);
    // A hidden log is not updated at all, which spares the work on each session change. Showing it
    // goes through refresh(), so it is brought up to date at that moment.
    if (showsLogs_) {
        rebuildEventRows();
        const std::vector<std::string> lines = session.displayedConnectionTechnicalLines();
        if (lines.empty()) {
            // Fills the gap before the first line arrives, so the section does not look broken
            // while it is empty.
            technical_->setText(QStringLiteral("等待 OpenSSH 回傳連線資訊…"));
        } else {
            QStringList joined;
            for (const std::string& line : lines) joined << text(line);
            technical_->setText(joined.join(QLatin1Char('\n')));
        }
    }

    recoveryCard_->setVisible(failure.has_value());
    recovery_->setText(failure ? text(recoverySuggestion(*failure, postQuantum)) : QString());
    recoveryIcon_->setPixmap(symbol("lightbulb", secondary, 16, *this));
    for (QLabel* label : secondaryLabels_) setThemeTextColour(*label, secondary);

    copyLog_->setVisible(failure.has_value());
    copyLog_->setIcon(QIcon(symbol("doc.on.doc", palette().color(QPalette::ButtonText), 16, *this)));
    // Editing needs a stored host to edit, so a session of another origin offers only copying and
    // reconnecting after a failure.
    editHost_->setVisible(failure.has_value() && session.sshOrigin() == SSHSessionOrigin::savedHost);
    reconnect_->setVisible(failure.has_value());
}

// Turns the session's events into plain rows first and touches widgets only when those rows differ
// from the shown ones. Called from refresh() once the session is known to exist, so it does not
// test the pointer itself.
void SSHConnectionExperienceView::rebuildEventRows()
{
    std::vector<EventRow> rows;
    for (const SSHConnectionDiagnosticEvent& event : session_->connectionEvents()) {
        rows.push_back({event.phase == SSHConnectionPhase::failed, text(phaseTitle(event.phase)), text(event.message)});
    }
    const auto same = [](const EventRow& a, const EventRow& b) {
        return a.failed == b.failed && a.title == b.title && a.message == b.message;
    };
    // The session may signal a change that adds no event; leaving the widgets alone then keeps a
    // text selection the user has made in a message. The four-iterator form compares lengths too,
    // so 3 shown rows against 4 new ones count as different.
    if (std::equal(rows.begin(), rows.end(), shownRows_.begin(), shownRows_.end(), same)) return;
    // takeAt() hands over the layout item but not the widget, which belongs to logSection_, so
    // both are deleted, the widget first because it is reached through the item. A null pointer
    // ends the loop when the layout is empty.
    while (QLayoutItem* item = eventRowsLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QColor secondary = AppVisualTheme::secondaryText.resolved(*this);
    for (const EventRow& row : rows) {
        auto* line = new QWidget(logSection_);
        auto* layout = new QHBoxLayout(line);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(9);
        auto* mark = new QLabel(line);
        // Only an event of the failed phase gets the cross: connecting, securing and failed give
        // two check marks and then one cross.
        mark->setPixmap(row.failed ? symbol("xmark.circle.fill", TerminalPaneColours::red.resolved(*this), 14, *this)
                                   : symbol("checkmark.circle.fill", secondary, 14, *this));
        layout->addWidget(mark, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* title = plainLabel(line, -1, true);
        title->setText(row.title);
        setThemeTextColour(*title, secondary);
        auto* message = plainLabel(line, 1);
        message->setText(row.message);
        message->setWordWrap(true);
        message->setTextInteractionFlags(Qt::TextSelectableByMouse);
        texts->addWidget(title);
        texts->addWidget(message);
        layout->addLayout(texts, 1);
        eventRowsLayout_->addWidget(line);
    }
    // Stored last, once the widgets match it, as the next call compares against it and eventRows()
    // returns it.
    shownRows_ = std::move(rows);
}

QString SSHConnectionExperienceView::phaseTitleText() const { return phaseTitle_->text(); }
QString SSHConnectionExperienceView::failureTitleText() const { return failureTitle_->text(); }
QString SSHConnectionExperienceView::recoveryText() const { return recovery_->text(); }
QString SSHConnectionExperienceView::technicalText() const { return technical_->text(); }
std::vector<SSHConnectionExperienceView::EventRow> SSHConnectionExperienceView::eventRows() const { return shownRows_; }
// isHidden() tells whether the widget itself was hidden. isVisible() would also be false while the
// window or a parent is not shown, so these answers hold before the view is on screen.
bool SSHConnectionExperienceView::showsFailureMark() const { return !failureMark_->isHidden(); }
bool SSHConnectionExperienceView::showsProgress() const { return !progress_->isHidden(); }
bool SSHConnectionExperienceView::showsLogSection() const { return !logSection_->isHidden(); }
bool SSHConnectionExperienceView::showsRecoveryCard() const { return !recoveryCard_->isHidden(); }

} // namespace Kelvary
