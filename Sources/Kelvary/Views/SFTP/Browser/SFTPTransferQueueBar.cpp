/*
 * Shows the transfers and pending external edits of two stores in one foldable list, with buttons
 * that call back into those stores. Store signals lead to refresh(), which rebuilds the rows only
 * when the sequence of ids changes, then updates their contents, follows the running transfer and
 * decides whether the timer runs. The timer itself only calls updateRows(). Rows are matched to
 * store entries by position, edits first and transfers after, so building and updating must use
 * the same order. The two message boxes belong to the window and may outlive the bar.
 */
#include "Kelvary/Views/SFTP/Browser/SFTPTransferQueueBar.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "Kelvary/Services/SFTP/Browser/SFTPRemoteBrowserStore.h"
#include "Kelvary/Services/SFTP/Editing/SFTPExternalEditStore.h"
#include "Kelvary/Views/Appearance/AppVisualTheme.h"
#include "Kelvary/Views/SFTP/SFTPTransferRow.h"
#include "Kelvary/Views/SFTP/Editing/SFTPEditWorkActions.h"
#include "Kelvary/Views/SFTP/Editing/SFTPEditWorkInformation.h"
#include "Kelvary/Views/Common/SheetStyle.h"
#include "Kelvary/Views/Common/SystemSymbol.h"
#include "Kelvary/Views/Appearance/ThemeSurface.h"

namespace Kelvary {

namespace {

// Between the rows' trailing texts and the list's scroll bar, which here takes room of its own.
constexpr int scrollBarGap = 8;

QWidget* divider(QWidget* parent)
{
    auto* line = new ThemeSurface(AppVisualTheme::separator, 0, parent);
    line->setFixedHeight(1);
    return line;
}

// The colour is fixed in the returned pixmap, so whoever keeps one must ask again after a palette
// change. The widget's pixel ratio keeps it sharp on dense screens.
QPixmap symbol(const QWidget& widget, const char* name, const QColor& colour, int size)
{
    return SystemSymbol::pixmap(name, colour, size, widget.devicePixelRatioF());
}

} // namespace

SFTPEditWorkRow::SFTPEditWorkRow(SFTPEditWorkActions& actions, QWidget* parent) : QWidget(parent), actions_(actions)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 8, 0, 8);
    row->setSpacing(12);
    icon_ = new QLabel(this);
    icon_->setPixmap(symbol(*this, "doc.badge.gearshape", AppVisualTheme::accent.resolved(*this), 18));
    row->addWidget(icon_, 0, Qt::AlignVCenter);
    information_ = new SFTPEditWorkInformation(this);
    information_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(information_, 1, Qt::AlignVCenter);
    const QFont callout = SheetStyle::scaledFont(font(), SheetStyle::calloutScale);
    using Action = std::function<void(SFTPEditWorkActions&, const SFTPEditWork&)>;
    // Makes one button and ties it to an action on the work the row shows at the time of the
    // click, not the one it had when built.
    const auto button = [&](const char* title, Action action) {
        auto* made = new QPushButton(QString::fromUtf8(title), this);
        made->setFont(callout);
        // Keeps Return from pressing the button when the bar stands inside a dialog.
        made->setAutoDefault(false);
        connect(made, &QPushButton::clicked, this, [this, action = std::move(action)] {
            // A copy: the action may change the store, which rebuilds this row.
            const SFTPEditWork work = work_;
            action(actions_, work);
        });
        row->addWidget(made, 0, Qt::AlignVCenter);
        return made;
    };
    reveal_ = button("本機副本", [](SFTPEditWorkActions& actions, const SFTPEditWork& work) { actions.revealLocalCopy(work); });
    retryCleanup_ = button("重試清理", [](SFTPEditWorkActions& actions, const SFTPEditWork& work) { actions.retryCleanup(work); });
    confirm_ = button("確認變更…", [](SFTPEditWorkActions& actions, const SFTPEditWork& work) { actions.confirmConflict(work); });
    resume_ = button("恢復／重試", [](SFTPEditWorkActions& actions, const SFTPEditWork& work) { actions.resume(work); });
    stop_ = button("停止回存", [](SFTPEditWorkActions& actions, const SFTPEditWork& work) { actions.stop(work); });
}

// Redraws the icon in the current accent colour; the bar calls it when the palette changes.
void SFTPEditWorkRow::refreshSymbol()
{
    icon_->setPixmap(symbol(*this, "doc.badge.gearshape", AppVisualTheme::accent.resolved(*this), 18));
}

// Chooses the buttons from the work's state, with a started cleanup overriding everything else. A
// waiting work without cleanup shows the local copy and stop buttons. Once cleanup has started,
// whatever the state, only the local copy and retry cleanup buttons remain. A missing
// cleanupStarted counts as false.
void SFTPEditWorkRow::setWork(const SFTPEditWork& work, bool canConfirmConflict, bool canResume)
{
    using State = SFTPEditWork::State;
    work_ = work;
    information_->setWork(work);
    const bool cleanup = work.cleanupStarted.value_or(false);
    const bool active = work.state == State::watching || work.state == State::waiting || work.state == State::uploading;
    retryCleanup_->setVisible(cleanup);
    // Confirm and resume exclude each other: a work that is neither active nor being cleaned up
    // offers confirm when its conflict can be confirmed, otherwise resume.
    const bool settles = !cleanup && !active;
    confirm_->setVisible(settles && canConfirmConflict);
    resume_->setVisible(settles && !canConfirmConflict);
    // Resume stays visible but greyed out when the work cannot be resumed now.
    resume_->setEnabled(canResume);
    stop_->setVisible(work.state != State::stopped && !cleanup);
}

// Starts from the store's present reveal token, so a request made before the bar existed does not
// count as new. `edits` may be null; the bar then shows transfers only.
SFTPTransferQueueBar::SFTPTransferQueueBar(SFTPRemoteBrowserStore& store, SFTPExternalEditStore* edits, QWidget* parent)
    : QWidget(parent), store_(store), edits_(edits), lastRevealToken_(store.preparationRevealToken())
{
    if (edits) actions_ = new SFTPEditWorkActions(store, *edits, this, this);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(divider(this));
    auto* body = new ThemeSurface(AppVisualTheme::raisedSurface, 0, this);
    root->addWidget(body);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(8);

    const QFont callout = SheetStyle::scaledFont(font(), SheetStyle::calloutScale);
    auto* summary = new QHBoxLayout;
    summary->setSpacing(8);
    disclosure_ = new QToolButton(body);
    disclosure_->setAutoRaise(true);
    disclosure_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    disclosure_->setFont(callout);
    connect(disclosure_, &QToolButton::clicked, this, [this] { setCollapsed(!collapsed_); });
    summary->addWidget(disclosure_);
    summary->addStretch(1);
    const auto button = [&](const char* title) {
        auto* made = new QPushButton(QString::fromUtf8(title), body);
        made->setFont(callout);
        made->setAutoDefault(false);
        summary->addWidget(made);
        return made;
    };
    cancelAll_ = button("取消全部");
    disconnect_ = button("中斷 SFTP…");
    clearFinished_ = button("清除已結束");
    connect(cancelAll_, &QPushButton::clicked, this, [this] { store_.cancelAllTransfers(); });
    connect(disconnect_, &QPushButton::clicked, this, &SFTPTransferQueueBar::confirmStop);
    connect(clearFinished_, &QPushButton::clicked, this, [this] { store_.clearCompletedTransfers(); });
    column->addLayout(summary);

    scroll_ = new QScrollArea(body);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Always shown, so the rows keep their width when the queue outgrows the list.
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Only the user's own scrolling triggers an action; the bar's scrolling to a row does not.
    connect(scroll_->verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this] {
        // Scrolling counts only while a transfer is being followed; with none running there is
        // nothing to stop following.
        if (revealedTransfer_) userScrolled_ = true;
    });
    rowsHost_ = new QWidget(scroll_);
    rowsLayout_ = new QVBoxLayout(rowsHost_);
    // The state and time texts end at the rows' trailing edge; without a gap their last glyphs meet the
    // always-shown scroll bar and read as cut.
    rowsLayout_->setContentsMargins(0, 0, scrollBarGap, 0);
    rowsLayout_->setSpacing(0);
    scroll_->setWidget(rowsHost_);
    // The rows stand on the bar's own surface; the scroll area would fill them with the window colour.
    rowsHost_->setAutoFillBackground(false);
    scroll_->viewport()->setAutoFillBackground(false);
    column->addWidget(scroll_);

    // Ticks twice a second to renew what the rows show between store signals. It skips refresh(),
    // so a tick neither rebuilds the list nor scrolls it.
    tick_ = new QTimer(this);
    tick_->setInterval(500);
    connect(tick_, &QTimer::timeout, this, &SFTPTransferQueueBar::updateRows);

    connect(&store_, &SFTPRemoteBrowserStore::transfersChanged, this, &SFTPTransferQueueBar::refresh);
    connect(&store_, &SFTPRemoteBrowserStore::stateChanged, this, &SFTPTransferQueueBar::refresh);
    connect(&store_, &SFTPRemoteBrowserStore::connectionChanged, this, &SFTPTransferQueueBar::refresh);
    connect(&store_, &SFTPRemoteBrowserStore::preparationRevealTokenChanged, this,
            &SFTPTransferQueueBar::revealTokenChanged);
    if (edits) {
        connect(edits, &SFTPExternalEditStore::worksChanged, this, &SFTPTransferQueueBar::refresh);
        connect(edits, &SFTPExternalEditStore::errorMessageChanged, this, &SFTPTransferQueueBar::updateEditError);
    }
    // Both run once by hand, because entries or an error already in the stores send no signal to a
    // bar that has just connected.
    refresh();
    updateEditError();
}

// The boxes are children of the window, and their finished handlers use this object's members.
// QObject would cut the connections only in its own destructor, after those members are gone, so
// they are cut here.
SFTPTransferQueueBar::~SFTPTransferQueueBar()
{
    if (stopConfirmation_) stopConfirmation_->disconnect(this);
    if (editErrorAlert_) editErrorAlert_->disconnect(this);
}

void SFTPTransferQueueBar::setCollapsed(bool collapsed)
{
    if (collapsed == collapsed_) return;
    collapsed_ = collapsed;
    // Unfolded, the list shows the running transfer again.
    if (!collapsed_) userScrolled_ = false;
    refresh();
}

// Counts each entry, finished transfers included. Three transfers alone give 傳輸（3）; with two edits
// beside them the text becomes 傳輸與編輯（5）.
QString SFTPTransferQueueBar::summaryText() const
{
    const auto transfers = static_cast<qlonglong>(store_.transferItems().size());
    const auto works = edits_ ? static_cast<qlonglong>(edits_->works().size()) : 0;
    if (works == 0) return QStringLiteral("傳輸（%1）").arg(transfers);
    return QStringLiteral("傳輸與編輯（%1）").arg(transfers + works);
}

int SFTPTransferQueueBar::listHeight() const
{
    // One height for one row or fifty: the file lists above keep theirs while the queue grows and shrinks.
    return maximumListHeight;
}

bool SFTPTransferQueueBar::isTicking() const
{
    return tick_->isActive();
}

// Brings the whole bar in line with the stores. Rows have to be rebuilt before updateRows() and
// revealRunningTransfer() index into them, and the timer comes last because it depends on
// visibility and shownIDs_.
void SFTPTransferQueueBar::refresh()
{
    const auto& items = store_.transferItems();
    const bool hasWorks = edits_ && !edits_->works().empty();
    const bool empty = items.empty() && !hasWorks;
    setVisible(!empty);
    // An empty bar hides but keeps its old rows and shownIDs_; being invisible is enough to stop
    // the timer. The next entry makes the bar visible and the ids are compared again.
    if (empty) {
        updateTimer();
        return;
    }
    disclosure_->setText(summaryText());
    disclosure_->setIcon(QIcon(symbol(*this, collapsed_ ? "chevron.right" : "chevron.down",
                                      AppVisualTheme::primaryText.resolved(*this), 14)));
    const bool active = store_.hasActiveTransfers();
    cancelAll_->setVisible(active);
    disconnect_->setVisible(active);
    disconnect_->setEnabled(active && store_.state() != SFTPRemoteBrowserStore::State::disconnected);
    // Needs at least one transfer in a final state; edits do not count.
    clearFinished_->setEnabled(std::any_of(items.begin(), items.end(), [](const SFTPTransferItem& item) {
        return item.state.isFinal();
    }));
    scroll_->setVisible(!collapsed_);
    scroll_->setFixedHeight(listHeight());

    // The ids in display order act as the list's fingerprint. With edit A and transfers B and C it
    // is A, B, C; a new D, a removal or a changed order makes it differ and forces a rebuild.
    // Progress alone leaves it equal, so the row widgets survive.
    std::vector<UUID> ids;
    if (edits_) {
        for (const auto& work : edits_->works()) ids.push_back(work.id);
    }
    for (const auto& item : items) ids.push_back(item.id());
    const bool rebuilt = ids != shownIDs_;
    if (rebuilt) {
        shownIDs_ = std::move(ids);
        rebuildRows();
    }
    updateRows();
    revealRunningTransfer(rebuilt);
    updateTimer();
}

// Follows the first transferring item in list order. `rowsRebuilt` says that the rows are new and
// their geometry may not be final yet.
void SFTPTransferQueueBar::revealRunningTransfer(bool rowsRebuilt)
{
    const auto& items = store_.transferItems();
    const auto running = std::find_if(items.begin(), items.end(), [](const SFTPTransferItem& item) {
        return item.state.kind() == SFTPTransferState::Kind::transferring;
    });
    if (running == items.end()) {
        // Forgetting the id makes the next transfer to run count as started, even if it is the
        // same one again.
        revealedTransfer_.reset();
        return;
    }
    // Each transfer that starts is brought into view and followed while it runs, until the user scrolls the
    // list.
    const bool started = revealedTransfer_ != running->id();
    if (started) {
        revealedTransfer_ = running->id();
        userScrolled_ = false;
    }
    // The id is recorded even while folded, so unfolding, which calls refresh(), scrolls to the
    // running row.
    if (collapsed_ || userScrolled_) return;
    // rebuildRows() adds transfer rows in the order of the store's items, so the item's index is
    // also its row's. The bounds check covers a row list that is shorter.
    const auto index = static_cast<std::size_t>(running - items.begin());
    if (index >= transferRows_.size()) return;
    scrollRowIntoView(transferRows_[index]);
    // A second pass is queued only for a new transfer or new rows, not for each progress signal.
    if (!started && !rowsRebuilt) return;
    // Rows made in the same turn may still change the list's height once their own layouts have run.
    QMetaObject::invokeMethod(
        this,
        [this, row = QPointer<SFTPTransferRow>(transferRows_[index])] {
            // Checked again, since before this runs the row may be gone, which empties the
            // QPointer, or the user may have folded or scrolled the list.
            if (row && !collapsed_ && !userScrolled_) scrollRowIntoView(row);
        },
        Qt::QueuedConnection);
}

void SFTPTransferQueueBar::scrollRowIntoView(QWidget* row)
{
    // New rows have no geometry before their layout has run, and the scroll range follows the rows' host only
    // once the scroll area has measured it again: both are brought up to date first, or the scroll stops at
    // the old end of the list.
    rowsLayout_->activate();
    QEvent request(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(scroll_, &request);
    rowsLayout_->activate();
    scroll_->ensureWidgetVisible(row, 0, 0);
}

// Drops all rows and dividers and makes new ones, still without contents: updateRows() has to
// follow. Edits come first, then transfers, the order refresh() uses for the ids.
void SFTPTransferQueueBar::rebuildRows()
{
    // takeAt() hands the layout item over, so it is deleted here, while its widget is a child of
    // rowsHost_ and goes separately. The closing stretch has no widget.
    while (QLayoutItem* item = rowsLayout_->takeAt(0)) {
        // Hidden at once: until its deferred deletion a dropped row would still be drawn under its successor.
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    editRows_.clear();
    transferRows_.clear();
    if (edits_ && actions_) {
        for (std::size_t i = 0; i < edits_->works().size(); ++i) {
            auto* row = new SFTPEditWorkRow(*actions_, rowsHost_);
            rowsLayout_->addWidget(row);
            rowsLayout_->addWidget(divider(rowsHost_));
            editRows_.push_back(row);
        }
    }
    for (const auto& item : store_.transferItems()) {
        auto* row = new SFTPTransferRow(rowsHost_);
        const UUID id = item.id();
        // Captures the id rather than the index or the item, so the button still means the same
        // transfer after the store's list has changed.
        row->setCancel([this, id] { store_.cancelTransfer(id); });
        rowsLayout_->addWidget(row);
        rowsLayout_->addWidget(divider(rowsHost_));
        transferRows_.push_back(row);
    }
    // Takes up the spare height, so a few rows stay at the top of the fixed-height list.
    rowsLayout_->addStretch(1);
}

// Writes the stores' current values into the existing rows by position. It runs from the timer as
// well as from refresh(), so both loops stop at the shorter of the two lists in case they differ
// in length.
void SFTPTransferQueueBar::updateRows()
{
    if (edits_) {
        const auto target = store_.editingTarget();
        const auto& works = edits_->works();
        for (std::size_t i = 0; i < works.size() && i < editRows_.size(); ++i) {
            const SFTPEditWork& work = works[i];
            // A work can be resumed only while the store's editing target equals the work's own;
            // with no target the answer is false.
            editRows_[i]->setWork(work, edits_->canConfirmConflict(work.id), target && *target == work.target);
        }
    }
    // The store's clock is preferred when it has one. One reading serves all rows, so their times
    // agree within a pass.
    const double now = store_.uptimeClock() ? store_.uptimeClock()() : systemUptimeSeconds();
    const auto& items = store_.transferItems();
    for (std::size_t i = 0; i < items.size() && i < transferRows_.size(); ++i) {
        const UUID id = items[i].id();
        SFTPTransferRow* row = transferRows_[i];
        row->setItem(items[i], now);
        // The row only deletes itself later, when the list is rebuilt for the row that replaces it.
        row->setRetry(store_.canRetryTransfer(id) ? std::function<void()>([this, id] { store_.retryTransfer(id); })
                                                  : std::function<void()>());
        row->setDismiss(store_.isInterruptedTransfer(id)
                            ? std::function<void()>([this, id] { store_.dismissInterruptedTransfer(id); })
                            : std::function<void()>());
    }
}

// Keeps the timer running only while the bar is visible, unfolded and has entries. Visibility also
// changes with the parents, which is why showEvent() and hideEvent() call this too.
void SFTPTransferQueueBar::updateTimer()
{
    const bool wanted = isVisible() && !collapsed_ && !shownIDs_.empty();
    // Starting a running QTimer begins its interval again, so signals arriving faster than every
    // 500 ms would hold the tick back for good without this check.
    if (wanted && !tick_->isActive()) tick_->start();
    if (!wanted && tick_->isActive()) tick_->stop();
}

void SFTPTransferQueueBar::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    updateTimer();
}

void SFTPTransferQueueBar::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::PaletteChange) return;
    // refresh() redraws the fold icon, but the edit rows hold pixmaps in the old colour, so each
    // is told to redraw its own.
    refresh();
    for (SFTPEditWorkRow* row : editRows_) row->refreshSymbol();
}

void SFTPTransferQueueBar::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    updateTimer();
}

// Each new token unfolds the bar; a repeated one is ignored, so a list the user has folded since
// stays folded.
void SFTPTransferQueueBar::revealTokenChanged()
{
    const UUID token = store_.preparationRevealToken();
    if (token == lastRevealToken_) return;
    lastRevealToken_ = token;
    setCollapsed(false);
}

// Asks before disconnecting. open() does not block, so the answer arrives in the finished handler,
// and the guard keeps a second click from stacking another box.
void SFTPTransferQueueBar::confirmStop()
{
    if (stopConfirmation_) return;
    auto* box = new QMessageBox(window());
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(QStringLiteral("中斷 SFTP 並停止所有傳輸？"));
    box->setText(QStringLiteral("中斷 SFTP 並停止所有傳輸？"));
    box->setInformativeText(QStringLiteral(
        "這會中斷目前 SFTP 連線與尚未完成的傳輸。遠端可能留下暫存項目，已送出的最後替換也可能需要重新連線確認。SSH 終端不受影響。"));
    QPushButton* back = box->addButton(QStringLiteral("返回"), QMessageBox::RejectRole);
    QPushButton* stop = box->addButton(QStringLiteral("中斷並停止"), QMessageBox::DestructiveRole);
    // Return and Escape both lead back, so only an explicit click on the other button disconnects.
    box->setDefaultButton(back);
    box->setEscapeButton(back);
    stopConfirmation_ = box;
    connect(box, &QMessageBox::finished, this, [this, box, stop] {
        // Read before the box is scheduled for deletion. Any way of closing other than the stop
        // button leaves the connection alone.
        const bool disconnect = box->clickedButton() == stop;
        if (stopConfirmation_ == box) stopConfirmation_ = nullptr;
        box->deleteLater();
        if (disconnect) store_.disconnect();
    });
    box->open();
}

// Keeps one alert in step with the edit store's message: it opens the alert, changes the text of
// an open one, or closes it once the message is gone.
void SFTPTransferQueueBar::updateEditError()
{
    const std::optional<std::string> message = edits_ ? edits_->errorMessage() : std::nullopt;
    if (!message) {
        if (editErrorAlert_) {
            QMessageBox* alert = editErrorAlert_;
            editErrorAlert_ = nullptr;
            // Disconnected before done(), or the finished handler would run and clear the store's
            // message as though the user had dismissed the alert.
            alert->disconnect(this);
            alert->done(0);
            alert->deleteLater();
        }
        return;
    }
    if (editErrorAlert_) {
        editErrorAlert_->setInformativeText(QString::fromStdString(*message));
        return;
    }
    auto* alert = new QMessageBox(window());
    alert->setWindowModality(Qt::WindowModal);
    alert->setIcon(QMessageBox::Warning);
    // Plain text shows any markup characters in the error literally.
    alert->setTextFormat(Qt::PlainText);
    alert->setWindowTitle(QStringLiteral("編輯回存"));
    alert->setText(QStringLiteral("編輯回存"));
    alert->setInformativeText(QString::fromStdString(*message));
    QPushButton* ok = alert->addButton(QStringLiteral("好"), QMessageBox::AcceptRole);
    alert->setDefaultButton(ok);
    alert->setEscapeButton(ok);
    editErrorAlert_ = alert;
    connect(alert, &QMessageBox::finished, this, [this, alert] {
        // Reset before clearErrorMessage(), so if the store's signal leads back into
        // updateEditError(), it finds no alert to close a second time.
        if (editErrorAlert_ == alert) editErrorAlert_ = nullptr;
        alert->deleteLater();
        if (edits_) edits_->clearErrorMessage();
    });
    alert->open();
}

} // namespace Kelvary
