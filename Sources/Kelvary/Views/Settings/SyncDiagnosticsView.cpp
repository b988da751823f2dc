/*
 * Shows a sheet that runs the sync diagnostics and lists their results as they come in. The first
 * show starts a run in the store, and the button for running again starts another. The view holds
 * no results of its own: the store's signals drive two paths, refresh for the progress line,
 * verdict and buttons, and rebuildRows for the list. Closing or destroying the sheet cancels the
 * store's run, so a run does not outlast the view that started it.
 */
#include "Kelvary/Views/Settings/SyncDiagnosticsView.h"

#include "Kelvary/Models/Sync/Diagnostics/SyncDiagnosticResult.h"
#include "Kelvary/Services/Sync/Diagnostics/SyncDiagnosticsStore.h"
#include "Kelvary/Views/Appearance/AppVisualTheme.h"
#include "Kelvary/Views/Appearance/ThemeSurface.h"
#include "Kelvary/Views/Common/SheetStyle.h"
#include "Kelvary/Views/Settings/SettingsForm.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace Kelvary {

using SheetStyle::text;

namespace {

constexpr int padding = 22;
constexpr int spacing = 18;
constexpr int headerSymbolSide = 32;
constexpr int levelSymbolSide = 20;
constexpr int levelColumnWidth = 24;
constexpr int rowInset = 12;
constexpr int listInset = 16;
// Equals levelColumnWidth, 24, plus the 12 of spacing in a row's line, so the divider starts where
// the text does. Change the three together.
constexpr int dividerIndent = 36;
constexpr int listRadius = 14;
constexpr int placeholderHeight = 270;

// The symbol and the tone from levelTone are used as a pair in rebuildRows; a new level needs a
// case in both, or its row falls back to an empty symbol name and the secondary tone.
const char* levelSymbol(SyncDiagnosticLevel level)
{
    switch (level) {
    case SyncDiagnosticLevel::passed: return "checkmark.circle.fill";
    case SyncDiagnosticLevel::warning: return "exclamationmark.triangle.fill";
    case SyncDiagnosticLevel::failed: return "xmark.octagon.fill";
    }
    return "";
}

SettingsTone levelTone(SyncDiagnosticLevel level)
{
    switch (level) {
    case SyncDiagnosticLevel::passed: return SettingsTone::success;
    case SyncDiagnosticLevel::warning: return SettingsTone::warning;
    case SyncDiagnosticLevel::failed: return SettingsTone::error;
    }
    return SettingsTone::secondary;
}

// A thin line in the separator colour.
class Divider : public QWidget {
public:
    explicit Divider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    // The colour is resolved at each paint, so a theme change needs no handling beyond a repaint.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), AppVisualTheme::separator.resolved(*this));
    }
};

} // namespace

// Builds the widgets first, then fills them from the store, and connects the signals last, because
// refresh and rebuildRows use nearly every widget made here.
SyncDiagnosticsView::SyncDiagnosticsView(SyncDiagnosticsStore& store, Stores stores, QWidget* parent)
    : SettingsSheet(parent), store_(store), stores_(stores)
{
    setObjectName(QStringLiteral("syncDiagnostics"));
    setWindowTitle(text("同步功能除錯"));
    setFixedSize(sheetWidth, sheetHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(spacing);

    layout->addLayout(SettingsForm::sheetHeader({"stethoscope", headerSymbolSide, text("同步功能除錯"), SheetStyle::title2Scale,
                                                 text("自動找出跨裝置同步在哪個階段出現問題。"), 1.0},
                                                this));

    progressRow_ = new QWidget(this);
    auto* progress = new QHBoxLayout(progressRow_);
    progress->setContentsMargins(0, 0, 0, 0);
    progress->setSpacing(10);
    auto* busy = new QProgressBar(progressRow_);
    // An empty range makes QProgressBar show a busy indicator; the store reports a stage name, not
    // a percentage.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(48, 8);
    progress->addWidget(busy, 0, Qt::AlignVCenter);
    stage_ = new ToneLabel({}, SettingsTone::secondary, progressRow_);
    stage_->setFont(SheetStyle::scaledFont(font(), SheetStyle::calloutScale));
    progress->addWidget(stage_, 1);
    layout->addWidget(progressRow_);
    // The symbol and tone given here are provisional; refresh sets them together with the text.
    verdict_ = new SymbolLabel("checkmark.shield.fill", {}, SettingsTone::success, this);
    verdict_->textLabel()->setFont(SheetStyle::scaledFont(font(), 1.0, QFont::DemiBold));
    layout->addWidget(verdict_);

    auto* surface = new ThemeSurface(AppVisualTheme::subtleSurface, listRadius, this);
    auto* surfaceLayout = new QVBoxLayout(surface);
    surfaceLayout->setContentsMargins(0, 4, 0, 4);
    auto* scroll = new WrappingScrollArea(surface);
    scroll->setObjectName(QStringLiteral("results"));
    // A bar that is always there keeps the text width the same whether or not the rows overflow,
    // so wrapped lines do not shift as results arrive.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->viewport()->setAutoFillBackground(false);
    auto* list = new QWidget(scroll);
    list->setAutoFillBackground(false);
    auto* listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(listInset, 0, listInset, 0);
    listLayout->setSpacing(0);

    // rebuildRows takes this widget's parent as the parent of the rows, so it has to stay a direct
    // child of the list.
    placeholder_ = new QWidget(list);
    placeholder_->setMinimumHeight(placeholderHeight);
    auto* empty = new QVBoxLayout(placeholder_);
    empty->setAlignment(Qt::AlignCenter);
    empty->setSpacing(6);
    auto* emptySymbol = new SymbolLabel("stethoscope", {}, SettingsTone::secondary, placeholder_);
    emptySymbol->setSymbolSide(headerSymbolSide);
    emptySymbol->textLabel()->hide();
    empty->addWidget(emptySymbol, 0, Qt::AlignHCenter);
    QLabel* emptyTitle = SheetStyle::plainLabel(text("準備檢測"), placeholder_);
    emptyTitle->setFont(SheetStyle::scaledFont(font(), SheetStyle::title2Scale, QFont::DemiBold));
    emptyTitle->setAlignment(Qt::AlignCenter);
    empty->addWidget(emptyTitle);
    auto* emptyDetail = new ToneLabel(text("Corvane 將依照實際同步流程自動完成檢查。"), SettingsTone::secondary, placeholder_);
    emptyDetail->setAlignment(Qt::AlignCenter);
    empty->addWidget(emptyDetail);
    listLayout->addWidget(placeholder_);
    // The rows have a layout of their own so that rebuildRows can empty it without touching the
    // placeholder or the stretch below.
    rowsLayout_ = new QVBoxLayout();
    rowsLayout_->setSpacing(0);
    listLayout->addLayout(rowsLayout_);
    listLayout->addStretch(1);
    scroll->setContent(list);
    surfaceLayout->addWidget(scroll);
    layout->addWidget(surface, 1);

    auto* footer = new QHBoxLayout();
    auto* notice = new SymbolLabel(
        "lock.shield", text("檢測只會讀取並驗證同步狀態，不會上傳、套用、刪除或覆蓋主機與密碼。讀取系統金鑰圈時，系統可能要求確認。"),
        SettingsTone::secondary, this);
    notice->textLabel()->setFont(SheetStyle::scaledFont(font(), SheetStyle::captionScale));
    footer->addWidget(notice, 1);
    footer->addSpacing(12);
    rerun_ = new QPushButton(text("重新檢測"), this);
    // Leaves Enter to the close button, which is made the default below.
    rerun_->setAutoDefault(false);
    connect(rerun_, &QPushButton::clicked, this, &SyncDiagnosticsView::runDiagnostics);
    footer->addWidget(rerun_, 0, Qt::AlignBottom);
    close_ = new QPushButton(text("關閉"), this);
    close_->setDefault(true);
    connect(close_, &QPushButton::clicked, this, &SettingsSheet::dismiss);
    footer->addWidget(close_, 0, Qt::AlignBottom);
    layout->addLayout(footer);

    // The store exists before the sheet and may already hold results or a finished state, so both
    // are shown without waiting for a signal.
    rebuildRows();
    refresh();
    // The three signals share one signature, which lets their member pointers sit in a single
    // list. A change of results is connected apart, because it replaces the rows.
    for (auto changed : {&SyncDiagnosticsStore::isRunningChanged, &SyncDiagnosticsStore::currentStageChanged,
                         &SyncDiagnosticsStore::didFinishChanged}) {
        connect(&store_, changed, this, &SyncDiagnosticsView::refresh);
    }
    connect(&store_, &SyncDiagnosticsStore::resultsChanged, this, &SyncDiagnosticsView::rebuildRows);
}

// The flag is set in done, so a sheet closed that way has already cancelled and does not cancel a
// second time here.
SyncDiagnosticsView::~SyncDiagnosticsView()
{
    // Gone with its window while a run was on: the run goes too.
    if (!cancelled_) store_.cancel();
}

void SyncDiagnosticsView::runDiagnostics()
{
    store_.run(&stores_.hostStore, &stores_.settings, &stores_.accountStore, &stores_.automaticSyncStore,
               stores_.connectionLogSync);
}

// Asks the store each time instead of keeping a flag, so the sheet can be dismissed again as soon
// as the run ends.
bool SyncDiagnosticsView::preventsInteractiveDismiss() const
{
    return store_.isRunning();
}

// The run is cancelled before the base class closes the sheet, and the flag goes up first so that
// the destructor knows.
void SyncDiagnosticsView::done(int result)
{
    cancelled_ = true;
    store_.cancel();
    SettingsSheet::done(result);
}

// A widget can get more than one show event, for instance when its window is restored after being
// minimised; started_ keeps the automatic run to the first.
void SyncDiagnosticsView::showEvent(QShowEvent* event)
{
    SettingsSheet::showEvent(event);
    if (started_) return;
    started_ = true;
    runDiagnostics();
}

// Null while no run is on. isVisibleTo asks whether the row would show if the sheet did, so the
// answer holds even before the sheet is on screen.
QLabel* SyncDiagnosticsView::stageLine() const
{
    return progressRow_->isVisibleTo(this) ? stage_ : nullptr;
}

SymbolLabel* SyncDiagnosticsView::verdict() const
{
    return verdict_->isVisibleTo(this) ? verdict_ : nullptr;
}

// A failure outranks a warning: with one failed and one warning result the verdict is the error
// one. The verdict is set even while hidden, so it is right when it appears. If the store is
// neither running nor finished, both the progress row and the verdict stay hidden.
void SyncDiagnosticsView::refresh()
{
    const bool running = store_.isRunning();
    progressRow_->setVisible(running);
    stage_->setText(QString::fromStdString(store_.currentStage()));
    verdict_->setVisible(!running && store_.didFinish());
    if (store_.hasFailure()) {
        verdict_->setSymbol("xmark.octagon.fill", SettingsTone::error);
        verdict_->setText(text("檢測完成：發現需要處理的問題"));
    } else if (store_.hasWarning()) {
        verdict_->setSymbol("exclamationmark.triangle.fill", SettingsTone::warning);
        verdict_->setText(text("檢測完成：同步可用，但有項目需要注意"));
    } else {
        verdict_->setSymbol("checkmark.shield.fill", SettingsTone::success);
        verdict_->setText(text("檢測完成：所有同步階段均正常"));
    }
    rerun_->setVisible(!running);
    // Depends on the results alone, so the placeholder also stays up during a run until the first
    // result arrives.
    placeholder_->setVisible(store_.results().empty());
}

// Drops all rows and builds them anew from the store: going from three results to four removes
// three rows and makes four.
void SyncDiagnosticsView::rebuildRows()
{
    const auto& results = store_.results();
    placeholder_->setVisible(results.empty());
    // takeAt hands the layout item to the caller, so it is deleted here. Deleting it does not
    // delete its widget, which is removed separately once control is back in the event loop.
    for (QLayoutItem* item; (item = rowsLayout_->takeAt(0)) != nullptr;) {
        if (QWidget* row = item->widget()) row->deleteLater();
        delete item;
    }
    // These entries point into the rows just discarded and must not outlive them.
    rows_.clear();
    QWidget* list = placeholder_->parentWidget();
    for (std::size_t index = 0; index < results.size(); ++index) {
        const auto& result = results[index];
        auto* row = new QWidget(list);
        auto* rowLayout = new QVBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(0);
        auto* line = new QHBoxLayout();
        line->setContentsMargins(0, rowInset, 0, rowInset);
        line->setSpacing(12);
        auto* mark = new SymbolLabel(levelSymbol(result.level), {}, levelTone(result.level), row);
        mark->setSymbolSide(levelSymbolSide);
        mark->textLabel()->hide();
        // A fixed column lines up the titles whatever the width of the symbol.
        mark->setFixedWidth(levelColumnWidth);
        line->addWidget(mark, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(4);
        QLabel* title = SheetStyle::plainLabel(QString::fromStdString(result.title), row);
        title->setFont(SheetStyle::scaledFont(font(), 1.0, QFont::DemiBold));
        texts->addWidget(title);
        auto* detail = new ToneLabel(QString::fromStdString(result.detail), SettingsTone::secondary, row);
        detail->setFont(SheetStyle::scaledFont(font(), SheetStyle::calloutScale));
        // Lets the user select the detail text with mouse or keyboard, for example to copy it.
        detail->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        texts->addWidget(detail);
        line->addLayout(texts, 1);
        rowLayout->addLayout(line);
        // Stays null for the last row, and rows_ records that: three results give two dividers and
        // a null.
        QWidget* divider = nullptr;
        // The last row, the one whose identifier is the last result's, has no line under it.
        if (result.id != results.back().id) {
            auto* indented = new QHBoxLayout();
            indented->setContentsMargins(dividerIndent, 0, 0, 0);
            divider = new Divider(row);
            indented->addWidget(divider);
            rowLayout->addLayout(indented);
        }
        rowsLayout_->addWidget(row);
        // Entries are in the order of the results, and their pointers hold until the next rebuild.
        rows_.push_back({title, detail, divider});
    }
}

} // namespace Kelvary
