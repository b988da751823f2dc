/*
 * Shows the stored SSH connection records as a searchable, filterable list with a sync line, an
 * error banner and an empty state. The text functions turn filters, records and sync states into
 * strings without needing a widget, and the view feeds them from the store and the toolbar. A
 * change of records, error, search text or filter runs refresh(), which recomputes shown_ and
 * rebuilds the rows; scrolling and resizing reuse shown_ without filtering again. Rows are built
 * in batches, and a one-second timer runs while a built row is live and the page is visible.
 */
#include "Kelvary/Views/Audit/ConnectionAuditLogView.h"

#include "Kelvary/Models/Common/UnicodeText.h"
#include "Kelvary/Services/Audit/ConnectionAuditStore.h"
#include "Kelvary/Views/Appearance/AppVisualTheme.h"
#include "Kelvary/Views/Audit/ConnectionAuditRow.h"
#include "Kelvary/Views/Hosts/HostLibraryCards.h"
#include "Kelvary/Views/Common/SystemSymbol.h"
#include "Kelvary/Views/Appearance/ThemeSurface.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>

#include <algorithm>
#include <memory>

namespace Kelvary {

namespace ConnectionAuditLogText {

std::string rawValue(ConnectionAuditFilter filter)
{
    switch (filter) {
    case ConnectionAuditFilter::all: return "all";
    case ConnectionAuditFilter::completed: return "completed";
    case ConnectionAuditFilter::failed: return "failed";
    case ConnectionAuditFilter::ongoing: return "ongoing";
    }
    // Reached only by a value outside the enumerators. With no default case, the compiler can warn
    // when a new filter is left out.
    return {};
}

std::optional<ConnectionAuditFilter> filterFromRawValue(std::string_view raw)
{
    // Searches through rawValue(), so the two directions cannot drift apart. The match is exact:
    // "failed" is found, "Failed" gives nullopt. A new filter must also be in allFilters to be
    // found here.
    for (ConnectionAuditFilter filter : allFilters) {
        if (rawValue(filter) == raw) return filter;
    }
    return std::nullopt;
}

QString label(ConnectionAuditFilter filter)
{
    switch (filter) {
    case ConnectionAuditFilter::all: return QStringLiteral("全部結果");
    case ConnectionAuditFilter::completed: return QStringLiteral("成功／已完成");
    case ConnectionAuditFilter::failed: return QStringLiteral("失敗／取消");
    case ConnectionAuditFilter::ongoing: return QStringLiteral("進行中");
    }
    return {};
}

bool admits(ConnectionAuditFilter filter, ConnectionAuditStatus status)
{
    switch (filter) {
    case ConnectionAuditFilter::all: return true;
    case ConnectionAuditFilter::completed: return status == ConnectionAuditStatus::completed;
    case ConnectionAuditFilter::failed:
        // Cancelled and interrupted records count as failures here; otherwise they would appear
        // under no filter but `all`.
        return status == ConnectionAuditStatus::failed || status == ConnectionAuditStatus::cancelled
            || status == ConnectionAuditStatus::interrupted;
    case ConnectionAuditFilter::ongoing: return isOngoing(status);
    }
    return false;
}

// Keeps the records that pass both the status filter and the text search, in the order they came.
// The result holds copies, so it does not change when the store does.
std::vector<ConnectionAuditRecord> filteredRecords(const std::vector<ConnectionAuditRecord>& records,
                                                   const QString& searchText, ConnectionAuditFilter filter)
{
    const QLocale locale;
    // Query and record text are lower-cased by the same locale, since the rules differ between
    // languages and a mix could miss matches. A search of blanks alone trims to nothing and
    // filters nothing out.
    const QString query = locale.toLower(QString::fromStdString(trimmed(searchText.toStdString())));
    std::vector<ConnectionAuditRecord> kept;
    for (const ConnectionAuditRecord& record : records) {
        // Checked before the text is built, so a record of the wrong status costs no string work.
        if (!admits(filter, record.status)) continue;
        if (!query.isEmpty()) {
            // One text in a fixed order, so a query may run across the joining space.
            const QString text = QString::fromStdString(record.hostName + " " + record.username + " " + record.hostname
                                                        + " " + std::to_string(record.port) + " "
                                                        + record.sourceDeviceName.value_or(std::string()));
            // With port 22 and a device named "Laptop", the query "22 lap" matches.
            if (!locale.toLower(text).contains(query)) continue;
        }
        kept.push_back(record);
    }
    return kept;
}

QString subtitle(std::size_t count)
{
    return QString::number(count) + QStringLiteral(" 筆互動式 SSH 連線記錄 · 保留 30 天");
}

namespace {

// Tells "nothing matched" from "nothing recorded yet". The store is not asked, so an empty log
// viewed under the failed filter also reads as no match.
bool hasCriteria(const QString& searchText, ConnectionAuditFilter filter)
{
    return !searchText.isEmpty() || filter != ConnectionAuditFilter::all;
}

} // namespace

QString emptyTitle(const QString& searchText, ConnectionAuditFilter filter)
{
    return hasCriteria(searchText, filter) ? QStringLiteral("找不到符合的記錄") : QStringLiteral("尚無連線記錄");
}

QString emptyDescription(const QString& searchText, ConnectionAuditFilter filter)
{
    return hasCriteria(searchText, filter)
             ? QStringLiteral("請調整搜尋文字或結果篩選。")
             : QStringLiteral("從這個版本開始，由主機庫開啟的互動式 SSH 連線會記錄於此；不會保存命令或終端輸出。");
}

QString syncStatusText(const AutomaticConnectionAuditSyncStatus& status)
{
    QString text;
    switch (status.kind) {
    // A failure shows the message carried by the status; the other kinds have fixed wording.
    case AutomaticConnectionAuditSyncStatus::Kind::failed: text = QString::fromStdString(status.message); break;
    case AutomaticConnectionAuditSyncStatus::Kind::disabled: text = QStringLiteral("未啟用"); break;
    case AutomaticConnectionAuditSyncStatus::Kind::idle: text = QStringLiteral("同步完成"); break;
    case AutomaticConnectionAuditSyncStatus::Kind::scheduled: text = QStringLiteral("已排入同步"); break;
    case AutomaticConnectionAuditSyncStatus::Kind::syncing: text = QStringLiteral("正在同步"); break;
    case AutomaticConnectionAuditSyncStatus::Kind::cancelled: text = QStringLiteral("同步已取消"); break;
    }
    return QStringLiteral("Logs：") + text;
}

// Formats the date in the order and hour style of Qt's current locale by way of ICU. Returns an
// empty string if ICU cannot supply a pattern or formatter.
QString lastSuccessText(Date date)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu::Locale::forLanguageTag(QLocale().bcp47Name().toStdString(), status);
    // A language tag that ICU rejects falls back to ICU's default locale instead of losing the
    // line.
    if (U_FAILURE(status)) locale = icu::Locale::getDefault();
    // Must be reset: ICU calls do nothing when handed a status that already holds a failure.
    status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status)) return {};
    // The `j` in the skeleton asks for the locale's preferred hour cycle, 12 or 24 hours. The
    // status is not checked until after the formatter is made, as a failure here carries through
    // that call.
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString("yMMMdjmmss"), status);
    icu::SimpleDateFormat format(pattern, locale, status);
    if (U_FAILURE(status)) return {};
    icu::UnicodeString text;
    // UDate counts milliseconds since 1970, so 1700000000.5 seconds becomes 1700000000500.
    format.format(static_cast<UDate>(date.timeIntervalSince1970 * 1000.0), text);
    // Both sides are UTF-16, which allows the cast. The length is passed because ICU's buffer need
    // not end in a null character.
    return QStringLiteral("最後成功：") + QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

} // namespace ConnectionAuditLogText

namespace {

// Rows are built in batches as the list scrolls towards its end.
constexpr std::size_t rowBatch = 40;

// Used for the error banner and for the sync line after a failure.
constexpr AppThemeColor orangeText{0xC96F00, 0xFF9F0A};

// A bordered button whose symbol takes the colour of its title, also after the palette changes.
class BackButton : public QPushButton {
public:
    explicit BackButton(QWidget* parent) : QPushButton(QStringLiteral("返回主機"), parent)
    {
        setIconSize(QSize(16, 16));
        tint();
    }

protected:
    bool event(QEvent* event) override
    {
        // The pixmap has its colour baked in, so it is drawn again whenever the palette may
        // differ. Polish covers the palette the button ends up with just before it is first shown.
        if (event->type() == QEvent::PaletteChange || event->type() == QEvent::Polish) tint();
        return QPushButton::event(event);
    }

private:
    void tint()
    {
        setIcon(QIcon(SystemSymbol::pixmap("arrow.left", palette().color(QPalette::ButtonText), 16, devicePixelRatioF())));
    }
};

// 300 points wide where the toolbar has room, narrower where it has not.
class SearchField : public QLineEdit {
public:
    explicit SearchField(QWidget* parent) : QLineEdit(parent)
    {
        setMaximumWidth(300);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    // Hint and maximum are both 300, so spare room goes to the toolbar's stretch; a tight toolbar
    // can squeeze the field down to 60.
    QSize sizeHint() const override { return QSize(300, QLineEdit::sizeHint().height()); }
    QSize minimumSizeHint() const override { return QSize(60, QLineEdit::minimumSizeHint().height()); }
};

// QLabel guesses the format by default and would render markup found in a message; plain text
// shows it as written.
QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

// The store is held by reference and must outlive the view. `sync` may be null and
// `onReturnToHosts` empty, but `now` must be callable from the start, because the refresh() at the
// end already builds rows.
ConnectionAuditLogView::ConnectionAuditLogView(ConnectionAuditStore& store, ConnectionAuditLogSync* sync,
                                               std::function<void()> onReturnToHosts, Clock now, QWidget* parent)
    : QWidget(parent), store_(store), sync_(sync), onReturnToHosts_(std::move(onReturnToHosts)), now_(std::move(now))
{
    setObjectName(QStringLiteral("connectionAuditLog"));
    const HostLibraryFonts fonts(font());
    QFont caption = fonts.caption;
    caption.setWeight(QFont::Normal);
    QFont callout = fonts.callout;
    callout.setWeight(QFont::Normal);

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    // Creates the title, search field and filter picker that later steps of this constructor
    // connect and colour, so it has to come before them.
    page->addWidget(makeToolbar());
    auto* divider = new ThemeSurface(AppVisualTheme::separator, 0, this);
    divider->setFixedHeight(1);
    page->addWidget(divider);

    syncLine_ = new QWidget(this);
    auto* syncRow = new QHBoxLayout(syncLine_);
    syncRow->setContentsMargins(24, 6, 24, 6);
    syncStatus_ = plainLabel(QString(), syncLine_);
    syncStatus_->setFont(caption);
    lastSuccess_ = plainLabel(QString(), syncLine_);
    lastSuccess_->setFont(caption);
    syncRow->addWidget(syncStatus_);
    syncRow->addStretch(1);
    syncRow->addWidget(lastSuccess_);
    page->addWidget(syncLine_);

    errorBanner_ = new QWidget(this);
    errorBanner_->setObjectName(QStringLiteral("errorBanner"));
    // Without this the Window colour that applyColours() gives the banner would not be painted.
    errorBanner_->setAutoFillBackground(true);
    auto* bannerRow = new QHBoxLayout(errorBanner_);
    bannerRow->setContentsMargins(24, 10, 24, 10);
    bannerRow->setSpacing(6);
    errorSymbol_ = new QLabel(errorBanner_);
    errorText_ = plainLabel(QString(), errorBanner_);
    errorText_->setFont(callout);
    errorText_->setWordWrap(true);
    bannerRow->addWidget(errorSymbol_, 0, Qt::AlignTop);
    bannerRow->addWidget(errorText_, 1);
    page->addWidget(errorBanner_);

    content_ = new QStackedWidget(this);
    emptyState_ = new QWidget(content_);
    auto* emptyColumn = new QVBoxLayout(emptyState_);
    emptyColumn->addStretch(1);
    emptySymbol_ = new QLabel(emptyState_);
    emptySymbol_->setAlignment(Qt::AlignCenter);
    emptyTitle_ = plainLabel(QString(), emptyState_);
    emptyTitle_->setFont(fonts.title2);
    emptyTitle_->setAlignment(Qt::AlignCenter);
    emptyDescription_ = plainLabel(QString(), emptyState_);
    emptyDescription_->setAlignment(Qt::AlignCenter);
    emptyDescription_->setWordWrap(true);
    emptyColumn->addWidget(emptySymbol_);
    emptyColumn->addWidget(emptyTitle_);
    emptyColumn->addWidget(emptyDescription_);
    emptyColumn->addStretch(1);
    content_->addWidget(emptyState_);

    listPage_ = new QWidget(content_);
    auto* listColumn = new QVBoxLayout(listPage_);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(0);
    header_ = new ThemeSurface(AppVisualTheme::subtleSurface, 0, listPage_);
    auto* headerRow = new QHBoxLayout(header_);
    headerRow->setContentsMargins(24, 10, 24, 10);
    headerRow->setSpacing(14);
    QFont headerFont = fonts.caption;
    headerFont.setWeight(QFont::DemiBold);
    for (const char* title : {"時間", "主機與連線", "來源裝置", "結果"}) {
        QLabel* label = plainLabel(QString::fromUtf8(title), header_);
        label->setFont(headerFont);
        headerRow->addWidget(label);
        headerLabels_.push_back(label);
    }
    headerRow->addStretch(1);
    listColumn->addWidget(header_);
    scroll_ = new QScrollArea(listPage_);
    scroll_->setObjectName(QStringLiteral("connectionAuditList"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Keeps the viewport at one width whether or not the rows overflow, so the row columns do not
    // shift.
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    rowsHost_ = new QWidget(scroll_);
    rowsHost_->setAutoFillBackground(false);
    rowsLayout_ = new QVBoxLayout(rowsHost_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(0);
    // This stretch stays the last item of the layout. It holds a short list at the top, and
    // buildRows() and rebuildRows() both count on it being there.
    rowsLayout_->addStretch(1);
    scroll_->setWidget(rowsHost_);
    scroll_->viewport()->setAutoFillBackground(false);
    listColumn->addWidget(scroll_, 1);
    content_->addWidget(listPage_);
    page->addWidget(content_, 1);

    liveTimer_ = new QTimer(this);
    liveTimer_->setInterval(1000);
    connect(liveTimer_, &QTimer::timeout, this, &ConnectionAuditLogView::refreshLiveRows);
    // Asks for the next batch once less than one viewport height remains below. With a maximum of
    // 2000 and a viewport of 600, that is from 1400 on.
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (value >= scroll_->verticalScrollBar()->maximum() - scroll_->viewport()->height()) buildMoreRows();
    });

    connect(&store_, &ConnectionAuditStore::recordsChanged, this, &ConnectionAuditLogView::refresh);
    connect(&store_, &ConnectionAuditStore::lastErrorChanged, this, &ConnectionAuditLogView::refresh);
    connect(searchField_, &QLineEdit::textChanged, this, &ConnectionAuditLogView::refresh);
    // Connected after the picker was filled, since adding the first item already changes its index
    // and would run refresh() before the rest of the page exists.
    connect(filterPicker_, &QComboBox::currentIndexChanged, this, &ConnectionAuditLogView::refresh);
    if (sync_) connect(sync_, &ConnectionAuditLogSync::changed, this, &ConnectionAuditLogView::refreshSyncLine);

    // The signals report only later changes, so colours, sync line and list are filled once by
    // hand. This needs every widget above to exist.
    applyColours();
    refreshSyncLine();
    refresh();
}

ConnectionAuditLogView::~ConnectionAuditLogView() = default;

QWidget* ConnectionAuditLogView::makeToolbar()
{
    const HostLibraryFonts fonts(font());
    auto* toolbar = new ThemeSurface(AppVisualTheme::raisedSurface, 0, this);
    auto* row = new QHBoxLayout(toolbar);
    row->setContentsMargins(24, 16, 24, 16);
    row->setSpacing(14);
    backButton_ = new BackButton(toolbar);
    backButton_->setObjectName(QStringLiteral("returnToHosts"));
    backButton_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(backButton_, &QPushButton::clicked, this, [this] {
        if (onReturnToHosts_) onReturnToHosts_();
    });
    row->addWidget(backButton_, 0, Qt::AlignVCenter);
    auto* heading = new QVBoxLayout;
    heading->setSpacing(2);
    title_ = plainLabel(QStringLiteral("Logs"), toolbar);
    QFont titleFont = fonts.title2;
    titleFont.setWeight(QFont::Bold);
    title_->setFont(titleFont);
    subtitle_ = plainLabel(QString(), toolbar);
    QFont caption = fonts.caption;
    caption.setWeight(QFont::Normal);
    subtitle_->setFont(caption);
    // A narrow page cuts the subtitle rather than growing past the window.
    subtitle_->setMinimumWidth(40);
    heading->addWidget(title_);
    heading->addWidget(subtitle_);
    row->addLayout(heading);
    row->addStretch(1);
    searchField_ = new SearchField(toolbar);
    searchField_->setObjectName(QStringLiteral("search"));
    searchField_->setPlaceholderText(QStringLiteral("搜尋主機、帳號、位址或裝置"));
    row->addWidget(searchField_, 0, Qt::AlignVCenter);
    filterPicker_ = new QComboBox(toolbar);
    filterPicker_->setObjectName(QStringLiteral("filter"));
    filterPicker_->setAccessibleName(QStringLiteral("結果"));
    filterPicker_->setToolTip(QStringLiteral("結果"));
    for (ConnectionAuditFilter filter : ConnectionAuditLogText::allFilters) {
        // The filter travels as item data, and refresh() reads it back from there, so the order
        // and wording of the entries can change freely.
        filterPicker_->addItem(ConnectionAuditLogText::label(filter), static_cast<int>(filter));
    }
    filterPicker_->setFixedWidth(145);
    row->addWidget(filterPicker_, 0, Qt::AlignVCenter);
    return toolbar;
}

// Brings subtitle, banner, empty state and rows in line with the store and the toolbar. It starts
// from scratch each time, so it can be called for any change without knowing which.
void ConnectionAuditLogView::refresh()
{
    using namespace ConnectionAuditLogText;
    const auto filter = static_cast<ConnectionAuditFilter>(filterPicker_->currentData().toInt());
    const QString search = searchField_->text();
    // Counts all stored records rather than the matching ones, so the number stays still while the
    // user searches.
    subtitle_->setText(subtitle(store_.records().size()));

    const auto& error = store_.lastError();
    errorBanner_->setVisible(error.has_value());
    errorText_->setText(error ? QString::fromStdString(*error) : QString());

    shown_ = filteredRecords(store_.records(), search, filter);
    if (shown_.empty()) {
        emptyTitle_->setText(emptyTitle(search, filter));
        emptyDescription_->setText(emptyDescription(search, filter));
        content_->setCurrentWidget(emptyState_);
    } else {
        content_->setCurrentWidget(listPage_);
    }
    // Runs for an empty result too: it deletes the old rows and lets the live timer stop.
    rebuildRows();
}

// The page's own width, not the viewport's. It comes from an integer, so resizeEvent() can compare
// it exactly with the stored value.
double ConnectionAuditLogView::listWidth() const
{
    return width();
}

// Deletes all rows and dividers, fits the header to the current width and builds rows again from
// shown_. Pointers to earlier rows are invalid afterwards.
void ConnectionAuditLogView::rebuildRows()
{
    // As many rows as were built before, so a change of the log does not pull the list back to its top.
    const std::size_t wanted = std::max(rows_.size(), rowBatch);
    for (ConnectionAuditRow* row : rows_) {
        rowsLayout_->removeWidget(row);
        delete row;
    }
    // The pointers now dangle, so they must go before buildRows(), which continues from
    // rows_.size().
    rows_.clear();
    // The dividers go with their rows; what is left is the closing stretch.
    while (rowsLayout_->count() > 1) {
        // takeAt() hands the item over but leaves the widget with its parent, so both are deleted
        // here, the widget first because it is reached through the item.
        QLayoutItem* item = rowsLayout_->takeAt(0);
        delete item->widget();
        delete item;
    }
    // Stored so that batches added later by scrolling use the same columns as the header and the
    // first rows.
    layoutWidth_ = listWidth();
    const ConnectionAuditColumnLayout layout(layoutWidth_);
    const int widths[] = {columnPixels(layout.timeWidth), columnPixels(layout.hostWidth), columnPixels(layout.deviceWidth),
                          columnPixels(layout.resultWidth)};
    // The widths stand in the order in which the constructor made the labels. A new header label
    // needs a new entry here, or this reads past the array.
    for (std::size_t i = 0; i < headerLabels_.size(); ++i) headerLabels_[i]->setFixedWidth(widths[i]);
    // The count is capped at shown_.size(). With 80 rows before and 5 matches now, 5 are built,
    // and the next rebuild asks for 40 again.
    buildRows(wanted);
}

void ConnectionAuditLogView::buildMoreRows()
{
    // Passes a total, not an increment: with 40 rows built it asks for 80.
    buildRows(rows_.size() + rowBatch);
}

// Extends the list until it holds `count` rows or shown_ runs out, leaving existing rows alone.
// Row i stands for shown_[i], so shown_ must not change without a rebuild.
void ConnectionAuditLogView::buildRows(std::size_t count)
{
    if (rows_.size() >= shown_.size()) {
        // Still needed when nothing is added, as a rebuild may have just removed the last live
        // row.
        updateLiveTimer();
        return;
    }
    const ConnectionAuditColumnLayout layout(layoutWidth_);
    // Read once, so all rows of a batch are measured against the same moment.
    const Date now = now_();
    const std::size_t end = std::min(shown_.size(), count);
    for (std::size_t i = rows_.size(); i < end; ++i) {
        auto* row = new ConnectionAuditRow(shown_[i], layout, now, rowsHost_);
        auto* divider = new QWidget(rowsHost_);
        auto* dividerRow = new QHBoxLayout(divider);
        dividerRow->setContentsMargins(24, 0, 0, 0);
        auto* line = new ThemeSurface(AppVisualTheme::separator, 0, divider);
        line->setFixedHeight(1);
        dividerRow->addWidget(line);
        divider->setFixedHeight(1);
        // The place just before the closing stretch. An empty list has count 1 and inserts at 0;
        // after one row and its divider the count is 3 and the next row goes to 2.
        const int at = rowsLayout_->count() - 1;
        rowsLayout_->insertWidget(at, row);
        rowsLayout_->insertWidget(at + 1, divider);
        rows_.push_back(row);
    }
    updateLiveTimer();
}

// Only moves the clock of live rows on. Changed records arrive through recordsChanged, which
// rebuilds the rows.
void ConnectionAuditLogView::refreshLiveRows()
{
    const Date now = now_();
    for (ConnectionAuditRow* row : rows_) {
        if (row->isLive()) row->setNow(now);
    }
}

// Looks at built rows only, so a live record further down starts the timer once scrolling has
// built its row.
void ConnectionAuditLogView::updateLiveTimer()
{
    bool anyLive = false;
    for (ConnectionAuditRow* row : rows_) anyLive = anyLive || row->isLive();
    if (anyLive && isVisible()) {
        // Starting a running timer again would restart its interval, and frequent calls could keep
        // delaying the tick.
        if (!liveTimer_->isActive()) liveTimer_->start();
    } else {
        liveTimer_->stop();
    }
}

bool ConnectionAuditLogView::liveTimerRunning() const
{
    return liveTimer_->isActive();
}

// Hides the line when there is no sync or it is turned off; the old texts then stay in the labels
// unseen.
void ConnectionAuditLogView::refreshSyncLine()
{
    const bool enabled = sync_ != nullptr && sync_->isEnabled();
    syncLine_->setVisible(enabled);
    if (!enabled) return;
    const AutomaticConnectionAuditSyncStatus status = sync_->status();
    syncStatus_->setText(ConnectionAuditLogText::syncStatusText(status));
    const auto last = sync_->lastSuccessfulSyncAt();
    lastSuccess_->setVisible(last.has_value());
    lastSuccess_->setText(last ? ConnectionAuditLogText::lastSuccessText(*last) : QString());
    // The colour depends on the status as well as the palette, so it is set here and not in
    // applyColours(). A palette change therefore has to call both.
    const QColor colour = status.kind == AutomaticConnectionAuditSyncStatus::Kind::failed
                            ? orangeText.resolved(*this)
                            : AppVisualTheme::secondaryText.resolved(*this);
    setThemeTextColour(*syncStatus_, colour);
    setThemeTextColour(*lastSuccess_, colour);
}

QString ConnectionAuditLogView::subtitleText() const { return subtitle_->text(); }
bool ConnectionAuditLogView::showsEmptyState() const { return content_->currentWidget() == emptyState_; }
QString ConnectionAuditLogView::emptyTitleText() const { return emptyTitle_->text(); }
QString ConnectionAuditLogView::emptyDescriptionText() const { return emptyDescription_->text(); }
// isHidden() reports only what was set on the line itself, while isVisible() would be false
// whenever the page is not on screen. The banner and last success checks work alike.
bool ConnectionAuditLogView::showsSyncLine() const { return !syncLine_->isHidden(); }
QString ConnectionAuditLogView::syncStatusLineText() const { return syncStatus_->text(); }
QString ConnectionAuditLogView::lastSuccessLineText() const { return lastSuccess_->isHidden() ? QString() : lastSuccess_->text(); }
bool ConnectionAuditLogView::showsErrorBanner() const { return !errorBanner_->isHidden(); }
QString ConnectionAuditLogView::errorBannerText() const { return errorText_->text(); }
// The rows still belong to the view, and the next refresh or change of width deletes them, so
// callers must not hold on to the pointers.
std::vector<ConnectionAuditRow*> ConnectionAuditLogView::rows() const { return rows_; }

std::vector<int> ConnectionAuditLogView::headerWidths() const
{
    std::vector<int> widths;
    for (QLabel* label : headerLabels_) widths.push_back(label->width());
    return widths;
}

void ConnectionAuditLogView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), AppVisualTheme::contentBackground.resolved(*this));
}

void ConnectionAuditLogView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Once per showing of the page, not when its window comes back: the coordinator decides whether a round
    // runs.
    if (sync_ && !event->spontaneous()) sync_->requestLogsOpened();
    // The widget already counts as visible during its show event, so live rows built while the
    // page was hidden begin to tick here.
    updateLiveTimer();
}

void ConnectionAuditLogView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // No need to look at the rows; showEvent() starts the timer again if one of them is live.
    liveTimer_->stop();
}

void ConnectionAuditLogView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A change of height alone keeps the rows, since only the width affects the columns.
    if (listWidth() != layoutWidth_) rebuildRows();
}

void ConnectionAuditLogView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The two calls set palettes on child widgets, not on this one, so they do not bring the event
    // back here.
    if (event->type() == QEvent::PaletteChange) {
        applyColours();
        refreshSyncLine();
    }
}

// Label palettes and symbol pixmaps hold colours already resolved, so they would keep the old
// scheme's values unless set again at each palette change.
void ConnectionAuditLogView::applyColours()
{
    const qreal ratio = devicePixelRatioF();
    const QColor primary = AppVisualTheme::primaryText.resolved(*this);
    const QColor secondary = AppVisualTheme::secondaryText.resolved(*this);
    const QColor orange = orangeText.resolved(*this);
    setThemeTextColour(*title_, primary);
    setThemeTextColour(*subtitle_, secondary);
    for (QLabel* label : headerLabels_) setThemeTextColour(*label, secondary);
    setThemeTextColour(*errorText_, orange);
    errorSymbol_->setPixmap(SystemSymbol::pixmap("exclamationmark.triangle.fill", orange, 15, ratio));
    QPalette banner = errorBanner_->palette();
    QColor wash = orange;
    const QColor base = AppVisualTheme::contentBackground.resolved(*this);
    // Orange at 8 % over the page's background.
    wash = QColor::fromRgbF(base.redF() * 0.92 + wash.redF() * 0.08, base.greenF() * 0.92 + wash.greenF() * 0.08,
                            base.blueF() * 0.92 + wash.blueF() * 0.08);
    // The mix is opaque. In the light scheme its red is 241 × 0.92 + 201 × 0.08, about 238.
    banner.setColor(QPalette::Window, wash);
    errorBanner_->setPalette(banner);
    setThemeTextColour(*emptyTitle_, primary);
    setThemeTextColour(*emptyDescription_, secondary);
    emptySymbol_->setPixmap(SystemSymbol::pixmap("clock.arrow.circlepath", secondary, 40, ratio));
    // Repaints the page background, which paintEvent() resolves afresh.
    update();
}

} // namespace Kelvary
