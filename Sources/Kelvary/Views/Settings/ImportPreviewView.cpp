/*
 * Lets the user choose what to import and shows the outcome before anything is stored. The state
 * is the payload, the set of selected positions in its host list, the scope, the search and the
 * duplicate policy. A change that affects the result runs refreshPreview(), which does a trial
 * merge with the store's present content; refreshControls() then derives texts, visibility and
 * enabled states from that state. The list model keeps only the positions to show and asks the
 * dialog for the rest. applyImport() hands the same choice to the store, reports a summary and
 * closes the dialog, or stays open with the error.
 */
#include "Kelvary/Views/Settings/ImportPreviewView.h"

#include "Kelvary/Models/Common/LocalizedComparison.h"
#include "Kelvary/Models/Common/UnicodeText.h"
#include "Kelvary/Models/Transfer/HostTransferService.h"
#include "Kelvary/Services/Hosts/HostStore.h"
#include "Kelvary/Views/Appearance/AppVisualTheme.h"
#include "Kelvary/Views/Common/SheetStyle.h"
#include "Kelvary/Views/Common/SystemSymbol.h"
#include "Kelvary/Views/Settings/SettingsForm.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace Kelvary {

using SheetStyle::text;

namespace {

constexpr int padding = 24;
constexpr int blockSpacing = 14;
constexpr int rowPadding = 7;
constexpr int scopeAnimationMilliseconds = 180;
// Stands in for a missing group path in both the subtitle and the search, so typing it finds the
// hosts without a group.
constexpr const char* uncategorized = "未分類";

// Tests for one policy only: any other value gets the wording for keeping both, here and in
// policyExplanation(). A third policy would need its own case in both.
QString policyTitle(HostImportDuplicatePolicy policy)
{
    return policy == HostImportDuplicatePolicy::skipExisting ? text("跳過相同連線（建議）") : text("保留兩筆");
}

QString policyExplanation(HostImportDuplicatePolicy policy)
{
    return policy == HostImportDuplicatePolicy::skipExisting
               ? text("主機位址、連接埠與預設使用者相同時，不重複匯入。")
               : text("即使連線資料相同也建立新主機，適合需要不同名稱或設定的情況。");
}

QString count(std::int64_t value)
{
    // Formats with the default locale, so 1234 may read "1,234" in the table of counts; the line
    // with the selected count uses plain digits.
    return QLocale().toString(static_cast<qlonglong>(value));
}

// The list's ground: a rounded subtle surface outlined in the secondary colour at a fifth of its strength.
class ListSurface : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // Inset by half a pixel because a pen of width 1 is centred on the path; without it the
        // outer half of the outline would be cut off at the widget's edge.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        painter.fillPath(shape, AppVisualTheme::subtleSurface.resolved(*this));
        QColor outline = AppVisualTheme::secondaryText.resolved(*this);
        outline.setAlphaF(0.2);
        painter.setPen(QPen(outline, 1));
        painter.drawPath(shape);
    }
};

} // namespace

// The rows of the custom host list: one per position the search lets through, made when drawn.
class ImportHostSelectionModel : public QAbstractListModel {
public:
    static constexpr int subtitleRole = Qt::UserRole + 1;

    // The dialog is both the parent and the source of the data, so the model does not outlive what
    // it refers to.
    explicit ImportHostSelectionModel(ImportPreviewView& sheet) : QAbstractListModel(&sheet), sheet_(sheet) {}

    // A new search can change any number of rows, so the view is told to start over instead of
    // being given single insertions and removals.
    void setRows(std::vector<std::int64_t> rows)
    {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
    }

    // Announces the check state of all rows at once, as "select all" may touch each of them. With
    // no rows the last index would be -1, hence the guard.
    void selectionChanged()
    {
        if (!rows_.empty()) emit dataChanged(index(0), index(static_cast<int>(rows_.size()) - 1), {Qt::CheckStateRole});
    }

    // Translates a row of the filtered list into a position in the payload. With rows_ {2, 5}, row
    // 1 is host 5. Whatever talks to the dialog must use this position, not the row number.
    std::int64_t hostIndex(const QModelIndex& index) const { return rows_.at(static_cast<std::size_t>(index.row())); }

    int rowCount(const QModelIndex& parent) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid()) return {};
        const std::int64_t host = hostIndex(index);
        switch (role) {
        case Qt::DisplayRole: return sheet_.hostTitle(host);
        case subtitleRole: return sheet_.hostSubtitle(host);
        // Read from the dialog's set on each request, so a tick stays with its host while the
        // search hides and shows it again.
        case Qt::CheckStateRole: return sheet_.selectedHostIndexes().contains(host) ? Qt::Checked : Qt::Unchecked;
        default: return {};
        }
    }

    // Changes nothing in the model itself. The dialog updates its set and, if that really changed,
    // calls selectionChanged() here, which makes the view repaint.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override
    {
        if (!index.isValid() || role != Qt::CheckStateRole) return false;
        sheet_.setHostSelected(hostIndex(index), value.toInt() == Qt::Checked);
        return true;
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        if (!index.isValid()) return Qt::NoItemFlags;
        // Rows can be ticked but not selected; the choice lives in the check state alone.
        return Qt::ItemIsEnabled | Qt::ItemIsUserCheckable;
    }

private:
    ImportPreviewView& sheet_;
    std::vector<std::int64_t> rows_;
};

namespace {

// A checkbox row: the box, the title and below it the address and group path, each on one line; a divider
// under every row but the last. A click anywhere on the row switches it.
class HostRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Has to match what paint() uses: padding, title, a gap of 2, caption, padding. With font
    // heights of 16 and 13 that is 7 + 16 + 2 + 13 + 7 = 45. It does not depend on the index,
    // which the list's uniform item sizes require.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        const QFontMetrics title(option.font);
        const QFontMetrics caption(SheetStyle::scaledFont(option.font, SheetStyle::captionScale));
        return QSize(option.rect.width(), rowPadding * 2 + title.height() + 2 + caption.height());
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem opt = option;
        // Fills in the text and the check state from the model; the style also needs the check
        // indicator feature set here to work out the box's rectangle.
        initStyleOption(&opt, index);
        const QWidget* view = opt.widget;
        QStyle* style = view ? view->style() : QApplication::style();
        const QRect check = style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, view);
        QStyleOptionViewItem box = opt;
        box.rect = check;
        // The copied state is adjusted for the box alone: no focus frame, and on or off according
        // to the check state, which the style reads from these flags.
        box.state = box.state & ~QStyle::State_HasFocus;
        box.state |= opt.checkState == Qt::Checked ? QStyle::State_On : QStyle::State_Off;
        style->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &box, painter, view);

        const int left = check.right() + 8;
        // The texts start 8 to the right of the box and stop short of the right edge. The title
        // sits at the top of this area and the caption 2 below the title's height; both are
        // shortened with an ellipsis to its width.
        const QRect area(left, opt.rect.top() + rowPadding, opt.rect.right() - left - 4, opt.rect.height() - 2 * rowPadding);
        const QFont titleFont = opt.font;
        const QFont captionFont = SheetStyle::scaledFont(opt.font, SheetStyle::captionScale);
        const QFontMetrics titleMetrics(titleFont);
        const QFontMetrics captionMetrics(captionFont);
        const QPalette& palette = view ? view->palette() : opt.palette;
        painter->save();
        painter->setFont(titleFont);
        painter->setPen(palette.color(QPalette::WindowText));
        painter->drawText(QRect(area.left(), area.top(), area.width(), titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          titleMetrics.elidedText(opt.text, Qt::ElideRight, area.width()));
        painter->setFont(captionFont);
        painter->setPen(AppVisualTheme::secondaryText.resolved(palette));
        const QString subtitle = index.data(ImportHostSelectionModel::subtitleRole).toString();
        painter->drawText(QRect(area.left(), area.top() + titleMetrics.height() + 2, area.width(), captionMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter, captionMetrics.elidedText(subtitle, Qt::ElideRight, area.width()));
        // The last row gets no divider. The count is that of the filtered model, so the last match
        // of a search counts as the last row.
        if (index.row() + 1 < index.model()->rowCount()) {
            painter->setPen(AppVisualTheme::separator.resolved(palette));
            painter->drawLine(opt.rect.bottomLeft(), opt.rect.bottomRight());
        }
        painter->restore();
    }

    // Reports a press as handled and switches on the release of the left button, wherever in the
    // row it happens, because the position is not compared with the box. The new state goes
    // through the model, which passes it to the dialog.
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem&, const QModelIndex& index) override
    {
        if (event->type() != QEvent::MouseButtonRelease) return event->type() == QEvent::MouseButtonPress;
        if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return false;
        const bool checked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        return model->setData(index, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    }
};

} // namespace

// groupPaths_ is computed from payload_, so payload_ must be declared before it: members are
// initialised in the order of their declaration, not of this list. The widgets are built before
// the first refreshPreview(), which writes to them.
ImportPreviewView::ImportPreviewView(HostImportPayload payload, HostStore& hostStore,
                                     std::function<void(const QString&)> onComplete, QWidget* parent)
    : QDialog(parent), payload_(std::move(payload)), hostStore_(hostStore), onComplete_(std::move(onComplete)),
      groupPaths_(payload_.groupPathsBySourceID())
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(text("確認匯入"));
    // Everything starts out selected, so the custom scope begins with the whole file and the user
    // takes hosts away or clears the list first.
    for (std::int64_t index = 0; index < static_cast<std::int64_t>(payload_.hosts.size()); ++index)
        selectedHostIndexes_.insert(index);
    buildLayout();
    resizeForScope(false);
    refreshPreview();
}

ImportPreviewView::~ImportPreviewView() = default;

// Creates each widget once, including those that apply only at times; refreshControls() later
// decides which of them show and fills in the changing texts. The width is fixed here, the height
// is left to resizeForScope().
void ImportPreviewView::buildLayout()
{
    setFixedWidth(sheetWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(blockSpacing);

    // Header.
    auto* header = new QHBoxLayout();
    header->setSpacing(12);
    auto* symbol = new QLabel(this);
    symbol->setPixmap(SystemSymbol::pixmap("doc.badge.arrow.up", AppVisualTheme::accent.resolved(*this), 28, devicePixelRatioF()));
    header->addWidget(symbol, 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(2);
    auto* title = SheetStyle::plainLabel(text("確認匯入"), this);
    title->setFont(SheetStyle::scaledFont(font(), SheetStyle::title2Scale, QFont::Bold));
    titles->addWidget(title);
    const QString format = payload_.format == HostTransferFormat::termius ? text("Termius 主機資料 JSON") : text("Corvane JSON");
    auto* source = new ToneLabel(text("來源：") + format + text(" · ") + QString::fromStdString(payload_.sourceDescription),
                                 SettingsTone::secondary, this);
    source->setObjectName(QStringLiteral("source"));
    titles->addWidget(source);
    header->addLayout(titles, 1);
    layout->addLayout(header);

    // Scope.
    auto* scope = new QVBoxLayout();
    scope->setSpacing(10);
    auto* scopeRow = new QHBoxLayout();
    scopeRow->addWidget(SheetStyle::plainLabel(text("匯入範圍"), this));
    // A button group is exclusive by default, so checking one scope button releases the other.
    auto* group = new QButtonGroup(this);
    allScope_ = new QPushButton(text("全部主機"), this);
    customScope_ = new QPushButton(text("自訂選擇"), this);
    for (QAbstractButton* button : {allScope_, customScope_}) {
        button->setCheckable(true);
        static_cast<QPushButton*>(button)->setAutoDefault(false);
        group->addButton(button);
        scopeRow->addWidget(button);
    }
    allScope_->setChecked(true);
    scopeRow->addStretch(1);
    scope->addLayout(scopeRow);
    allCaption_ = new ToneLabel(text("預設匯入檔案內的全部主機。切換到「自訂選擇」即可先做小範圍測試。"), SettingsTone::secondary, this);
    scope->addWidget(allCaption_);
    customSelection_ = buildCustomSelection();
    scope->addWidget(customSelection_);
    layout->addLayout(scope);
    // clicked is not emitted by setChecked(), so setSelectionMode() can set the buttons itself
    // without being called again.
    connect(allScope_, &QAbstractButton::clicked, this, [this] { setSelectionMode(HostSelectionMode::all); });
    connect(customScope_, &QAbstractButton::clicked, this, [this] { setSelectionMode(HostSelectionMode::custom); });

    // Counts.
    auto* counts = new QFrame(this);
    counts->setFrameShape(QFrame::StyledPanel);
    auto* grid = new QGridLayout(counts);
    grid->setContentsMargins(4 + 8, 4 + 8, 4 + 8, 4 + 8);
    grid->setHorizontalSpacing(28);
    grid->setVerticalSpacing(10);
    // The order is shared with values[] and shown[] in refreshControls(), which match these rows
    // by position. A row added, removed or moved here must be changed there as well, along with
    // the loop's limit.
    const char* labels[] = {"來源主機", "已選主機", "將匯入", "將新增群組", "將跳過重複", "無效主機"};
    for (int row = 0; row < 6; ++row) {
        auto* label = new ToneLabel(text(labels[row]), SettingsTone::secondary, counts);
        label->setWordWrap(false);
        auto* value = new QLabel(counts);
        value->setFont(SheetStyle::scaledFont(font(), 1.0, QFont::DemiBold));
        grid->addWidget(label, row, 0);
        grid->addWidget(value, row, 1);
        metrics_.emplace_back(label, value);
    }
    grid->setColumnStretch(2, 1);
    layout->addWidget(counts);

    // Duplicate policy.
    auto* policy = new QVBoxLayout();
    policy->setSpacing(6);
    auto* policyRow = new QHBoxLayout();
    policyRow->addWidget(SheetStyle::plainLabel(text("遇到相同連線時"), this));
    policy_ = new QComboBox(this);
    // Each entry carries the policy's raw value as its data; the choice is read back and looked up
    // by that value, so neither the title nor the position matters.
    for (const auto entry : allHostImportDuplicatePolicies) policy_->addItem(policyTitle(entry), QString::fromStdString(rawValue(entry)));
    policyRow->addWidget(policy_);
    policyRow->addStretch(1);
    policy->addLayout(policyRow);
    policyExplanation_ = SettingsForm::caption(policyExplanation(duplicatePolicy_), this);
    policy->addWidget(policyExplanation_);
    layout->addLayout(policy);
    // activated comes only from the user's choice, not from setCurrentIndex(), so
    // setDuplicatePolicy() may move the box without calling itself. A raw value that names no
    // policy is ignored.
    connect(policy_, &QComboBox::activated, this, [this](int index) {
        if (auto chosen = hostImportDuplicatePolicyFromRawValue(policy_->itemData(index).toString().toStdString()))
            setDuplicatePolicy(*chosen);
    });

    auto* note = new SymbolLabel("lock.shield", text("此檔案不會帶入密碼。匯入後首次連線時可輸入並儲存至本機系統金鑰圈。"),
                                 SettingsTone::primary, this);
    note->textLabel()->setFont(SheetStyle::scaledFont(font(), SheetStyle::calloutScale));
    layout->addWidget(note);

    keyWarning_ = new SymbolLabel("key.slash", {}, SettingsTone::warning, this);
    keyWarning_->setObjectName(QStringLiteral("privateKeyWarning"));
    keyWarning_->textLabel()->setFont(SheetStyle::scaledFont(font(), SheetStyle::calloutScale));
    layout->addWidget(keyWarning_);

    issuesToggle_ = new QToolButton(this);
    issuesToggle_->setText(text("查看無效項目"));
    issuesToggle_->setCheckable(true);
    issuesToggle_->setAutoRaise(true);
    issuesToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    issuesToggle_->setArrowType(Qt::RightArrow);
    layout->addWidget(issuesToggle_);
    issues_ = SettingsForm::caption({}, this);
    issues_->setObjectName(QStringLiteral("issues"));
    issues_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    issues_->hide();
    layout->addWidget(issues_);
    // The list opens only while the toggle itself is on screen; refreshControls() applies the
    // checked state again whenever the preview changes.
    connect(issuesToggle_, &QToolButton::toggled, this, [this](bool open) {
        issuesToggle_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        issues_->setVisible(open && issuesToggle_->isVisible());
    });

    error_ = new ToneLabel({}, SettingsTone::error, this);
    error_->setObjectName(QStringLiteral("errorMessage"));
    error_->setFont(SheetStyle::scaledFont(font(), SheetStyle::calloutScale));
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(error_);

    layout->addStretch(1);

    auto* buttons = new QHBoxLayout();
    cancel_ = new QPushButton(text("取消"), this);
    cancel_->setAutoDefault(false);
    import_ = new QPushButton(text("匯入"), this);
    import_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addStretch(1);
    buttons->addWidget(import_);
    layout->addLayout(buttons);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(import_, &QPushButton::clicked, this, &ImportPreviewView::applyImport);
}

// Builds the block that only the custom scope shows: search, selection buttons and the list. It
// ends by filling the model, which needs payload_, groupPaths_ and hostSearch_ but not the other
// controls of the dialog.
QWidget* ImportPreviewView::buildCustomSelection()
{
    auto* block = new QWidget(this);
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    search_ = new QLineEdit(block);
    search_->setObjectName(QStringLiteral("hostSearch"));
    search_->setPlaceholderText(text("搜尋名稱、位址、使用者或群組"));
    search_->setClearButtonEnabled(true);
    column->addWidget(search_);
    // Typing, the clear button and setText() all arrive through this one signal.
    connect(search_, &QLineEdit::textChanged, this, &ImportPreviewView::setHostSearch);

    auto* row = new QHBoxLayout();
    selectedCount_ = SettingsForm::caption({}, block);
    selectedCount_->setWordWrap(false);
    row->addWidget(selectedCount_);
    row->addStretch(1);
    selectAll_ = new QPushButton(text("全部選取"), block);
    deselectAll_ = new QPushButton(text("全部取消"), block);
    for (QPushButton* button : {selectAll_, deselectAll_}) {
        button->setAutoDefault(false);
        row->addWidget(button);
    }
    column->addLayout(row);
    connect(selectAll_, &QPushButton::clicked, this, &ImportPreviewView::selectAllHosts);
    connect(deselectAll_, &QPushButton::clicked, this, &ImportPreviewView::deselectAllHosts);

    auto* surface = new ListSurface(block);
    surface->setFixedHeight(listHeight);
    auto* inside = new QVBoxLayout(surface);
    // Keeps the list off the rounded corners and leaves the outline of 1 visible above and below
    // it.
    inside->setContentsMargins(10, 1, 10, 1);
    listStack_ = new QStackedWidget(surface);
    model_ = new ImportHostSelectionModel(*this);
    list_ = new QListView(listStack_);
    list_->setObjectName(QStringLiteral("hostList"));
    list_->setModel(model_);
    list_->setItemDelegate(new HostRowDelegate(list_));
    list_->setFrameShape(QFrame::NoFrame);
    // Lets the view measure one row and use its size for the rest, which keeps long files quick;
    // the delegate's height is the same for each row.
    list_->setUniformItemSizes(true);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    // Neither the viewport nor the list paints a background, so the rounded surface behind them
    // stays visible.
    list_->viewport()->setAutoFillBackground(false);
    list_->setAutoFillBackground(false);
    // Added first and therefore page 0, with the "nothing found" page as page 1; refreshControls()
    // and showsEmptyList() go by these numbers.
    listStack_->addWidget(list_);
    auto* empty = new QWidget(listStack_);
    empty->setMinimumHeight(150);
    auto* emptyColumn = new QVBoxLayout(empty);
    emptyColumn->addStretch(1);
    auto* emptySymbol = new QLabel(empty);
    emptySymbol->setAlignment(Qt::AlignCenter);
    emptySymbol->setPixmap(SystemSymbol::pixmap("magnifyingglass", AppVisualTheme::secondaryText.resolved(*this), 28,
                                                devicePixelRatioF()));
    emptyColumn->addWidget(emptySymbol);
    auto* emptyTitle = new ToneLabel(text("找不到主機"), SettingsTone::secondary, empty);
    emptyTitle->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(emptyTitle);
    emptyColumn->addStretch(1);
    listStack_->addWidget(empty);
    inside->addWidget(listStack_);
    column->addWidget(surface);

    model_->setRows(filteredHostIndexes());
    return block;
}

QAbstractButton* ImportPreviewView::scopeButton(HostSelectionMode mode) const
{
    return mode == HostSelectionMode::all ? allScope_ : customScope_;
}

// The button is checked even when the mode stays the same, so it also follows calls made from
// code. A real change alters which hosts are merged, so it needs a new preview, not just new
// controls.
void ImportPreviewView::setSelectionMode(HostSelectionMode mode)
{
    scopeButton(mode)->setChecked(true);
    if (mode == selectionMode_) return;
    selectionMode_ = mode;
    resizeForScope(true);
    refreshPreview();
}

// Positions outside the payload are ignored. The set tells whether anything changed: insert
// reports a new entry, erase the number removed. Selecting a host twice therefore costs no second
// merge.
void ImportPreviewView::setHostSelected(std::int64_t index, bool selected)
{
    if (index < 0 || index >= static_cast<std::int64_t>(payload_.hosts.size())) return;
    const bool changed = selected ? selectedHostIndexes_.insert(index).second : selectedHostIndexes_.erase(index) > 0;
    if (changed) selectionChanged();
}

// Covers the whole file, not only the rows that the search lets through; deselectAllHosts() does
// the same. With 10 hosts and a search showing 3, all 10 become selected. The sizes are compared
// so that a full selection triggers no refresh.
void ImportPreviewView::selectAllHosts()
{
    const std::size_t before = selectedHostIndexes_.size();
    for (std::int64_t index = 0; index < static_cast<std::int64_t>(payload_.hosts.size()); ++index)
        selectedHostIndexes_.insert(index);
    if (selectedHostIndexes_.size() != before) selectionChanged();
}

void ImportPreviewView::deselectAllHosts()
{
    if (selectedHostIndexes_.empty()) return;
    selectedHostIndexes_.clear();
    selectionChanged();
}

// The ticks are repainted in either scope. The trial merge is repeated only in the custom scope,
// since with all hosts the preview does not depend on the selection and the controls are enough.
void ImportPreviewView::selectionChanged()
{
    model_->selectionChanged();
    if (selectionMode_ == HostSelectionMode::custom) {
        refreshPreview();
    } else {
        refreshControls();
    }
}

// The search is stored before the field is set, because setText() emits textChanged and leads back
// here; that inner call finds the same text and returns at once.
void ImportPreviewView::setHostSearch(const QString& search)
{
    if (search == hostSearch_) return;
    hostSearch_ = search;
    if (search_->text() != search) search_->setText(search);
    // The search narrows the list only; the preview stays as it is.
    model_->setRows(filteredHostIndexes());
    refreshControls();
}

// Moves the box first, so a call from code shows there too, then returns early if nothing changed.
// Choosing the current entry again thus runs no merge.
void ImportPreviewView::setDuplicatePolicy(HostImportDuplicatePolicy policy)
{
    policy_->setCurrentIndex(policy_->findData(QString::fromStdString(rawValue(policy))));
    if (policy == duplicatePolicy_) return;
    duplicatePolicy_ = policy;
    policyExplanation_->setText(policyExplanation(policy));
    refreshPreview();
}

// The one place that turns scope and selection into what is imported; the custom preview and
// applyImport() both use it, so they work on the same hosts. In the full scope the selection is
// ignored but kept.
HostImportPayload ImportPreviewView::activePayload() const
{
    if (selectionMode_ == HostSelectionMode::all) return payload_;
    return payload_.selectingHostIndices(selectedHostIndexes_, false);
}

// Falls back to the same words for a host without a group and for one whose group id is not among
// the paths, so a dangling id never fails. The index must be valid, as it is not checked here.
std::string ImportPreviewView::groupPathOf(std::int64_t index) const
{
    const HostImportHost& host = payload_.hosts[static_cast<std::size_t>(index)];
    if (!host.groupSourceID) return uncategorized;
    const auto found = groupPaths_.find(*host.groupSourceID);
    return found == groupPaths_.end() ? uncategorized : found->second;
}

// Returns positions in the order of the file. A host passes if its name, host name, user name or
// group path contains the trimmed query, regardless of case; a blank query lets every host
// through. The port is not searched.
std::vector<std::int64_t> ImportPreviewView::filteredHostIndexes() const
{
    const std::string query = trimmed(hostSearch_.toStdString());
    std::vector<std::int64_t> result;
    for (std::int64_t index = 0; index < static_cast<std::int64_t>(payload_.hosts.size()); ++index) {
        const HostImportHost& host = payload_.hosts[static_cast<std::size_t>(index)];
        if (query.empty() || localizedCaseInsensitiveContains(host.name, query) ||
            localizedCaseInsensitiveContains(host.hostname, query) || localizedCaseInsensitiveContains(host.username, query) ||
            localizedCaseInsensitiveContains(groupPathOf(index), query)) {
            result.push_back(index);
        }
    }
    return result;
}

// A name of nothing but white space counts as missing and gives way to the host name; otherwise
// the name is shown untrimmed.
QString ImportPreviewView::hostTitle(std::int64_t index) const
{
    const HostImportHost& host = payload_.hosts.at(static_cast<std::size_t>(index));
    return QString::fromStdString(trimmed(host.name).empty() ? host.hostname : host.name);
}

// User "deploy" on "web1" with port 22 and no group gives "deploy@web1:22 · 未分類"; without a user
// name the part up to the "@" is left out.
QString ImportPreviewView::hostSubtitle(std::int64_t index) const
{
    const HostImportHost& host = payload_.hosts.at(static_cast<std::size_t>(index));
    std::string address = host.hostname + ":" + std::to_string(host.port);
    if (!host.username.empty()) address = host.username + "@" + address;
    return QString::fromStdString(address + " · " + groupPathOf(index));
}

// Merges into a document made from the store's current groups and hosts and keeps only the result,
// so the counts come from a real merge. Success clears an earlier error; failure drops the
// preview, which sets the counts to 0 and disables the import button. The controls are refreshed
// either way.
void ImportPreviewView::refreshPreview()
{
    const InventoryDocument existing{InventoryDocument::currentSchemaVersion, hostStore_.groups(), hostStore_.hosts()};
    std::optional<HostImportPayload> narrowed;
    // Only a custom scope needs a payload of its own; with all hosts the original is passed on
    // without copying it.
    if (selectionMode_ == HostSelectionMode::custom) narrowed = activePayload();
    auto merged = HostTransferService::merge(existing, narrowed ? *narrowed : payload_, duplicatePolicy_);
    if (merged.ok()) {
        preview_ = std::move(merged.value());
        errorMessage_.reset();
    } else {
        preview_.reset();
        errorMessage_ = QString::fromStdString(localizedDescription(merged.error()));
    }
    refreshControls();
}

// Runs to the end before it returns, with the button disabled in between. If it fails, the dialog
// stays open with the error and the old preview is kept, so the user can try again. If it
// succeeds, the callback gets the summary before accept() closes the dialog.
void ImportPreviewView::applyImport()
{
    isImporting_ = true;
    refreshControls();
    auto applied = hostStore_.applyImport(activePayload(), duplicatePolicy_);
    isImporting_ = false;
    if (!applied.ok()) {
        errorMessage_ = QString::fromStdString(applied.error().localizedDescription());
        refreshControls();
        return;
    }
    // The summary takes its numbers from the merge the store carried out, not from the preview.
    const HostImportMergeResult& merge = applied.value().merge;
    const QString summary = text("已匯入 ") + QString::number(merge.importedHostCount) + text(" 台主機、建立 ") +
                            QString::number(merge.addedGroupCount) + text(" 個群組；跳過 ") +
                            QString::number(merge.skippedDuplicateCount) + text(" 筆重複資料。");
    refreshControls();
    if (onComplete_) onComplete_(summary);
    accept();
}

// Derives all changing controls from the state and stores nothing itself, so it may be called at
// any time after buildLayout(). It does not merge, so anything that alters the result must go
// through refreshPreview().
void ImportPreviewView::refreshControls()
{
    const bool custom = selectionMode_ == HostSelectionMode::custom;
    allCaption_->setVisible(!custom);
    customSelection_->setVisible(custom);

    const auto total = static_cast<std::int64_t>(payload_.hosts.size());
    const auto selected = static_cast<std::int64_t>(selectedHostIndexes_.size());
    selectedCount_->setText(text("已選 ") + QString::number(selected) + text("／") + QString::number(total) + text(" 台"));
    // Each button is enabled only while it would change something; the counts refer to the whole
    // file, whatever the search shows.
    selectAll_->setEnabled(selected != total);
    deselectAll_->setEnabled(selected != 0);
    // An empty result of the search switches to page 1, the "nothing found" page.
    listStack_->setCurrentIndex(model_->rowCount(QModelIndex()) == 0 ? 1 : 0);

    std::int64_t activeHosts = total;
    // In the full scope the payload's own count of referenced private keys applies; a custom scope
    // takes it from the narrowed payload, so the warning speaks only of the chosen hosts.
    std::int64_t activeKeys = payload_.referencedPrivateKeyCount;
    if (custom) {
        const HostImportPayload active = activePayload();
        activeHosts = static_cast<std::int64_t>(active.hosts.size());
        activeKeys = active.referencedPrivateKeyCount;
    }
    const std::int64_t values[] = {
        total,
        activeHosts,
        preview_ ? preview_->importedHostCount : 0,
        preview_ ? preview_->addedGroupCount : 0,
        preview_ ? preview_->skippedDuplicateCount : 0,
        preview_ ? preview_->invalidHostCount : 0,
    };
    // The selected count shows only in the custom scope, as it would otherwise repeat the total,
    // and the invalid count only from 1 upwards. Without a preview the merge rows remain and read
    // 0.
    const bool shown[] = {true, custom, true, true, true, preview_ && preview_->invalidHostCount >= 1};
    for (std::size_t row = 0; row < metrics_.size(); ++row) {
        metrics_[row].first->setVisible(shown[row]);
        metrics_[row].second->setVisible(shown[row]);
        metrics_[row].second->setText(count(values[row]));
    }

    keyWarning_->setVisible(activeKeys >= 1);
    keyWarning_->setText(text("所選主機中有 ") + QString::number(activeKeys) +
                         text(" 台原本參照私鑰，將改用 SSH Agent／SSH Config。"));

    const bool hasIssues = preview_ && !preview_->issues.empty();
    issuesToggle_->setVisible(hasIssues);
    QStringList issueLines;
    if (hasIssues) {
        for (const auto& issue : preview_->issues) issueLines << QString::fromStdString(issue);
    }
    issues_->setText(issueLines.join(QLatin1Char('\n')));
    // Follows the toggle's checked state, so an opened list reappears open when a later preview
    // has issues again.
    issues_->setVisible(hasIssues && issuesToggle_->isChecked());

    error_->setVisible(errorMessage_.has_value());
    error_->setText(errorMessage_.value_or(QString()));

    // Needs a preview that would add something. If 5 hosts are all duplicates and no group is new,
    // the button is off; with no host but 2 new groups it is on.
    import_->setEnabled(!isImporting_ && preview_ && (preview_->importedHostCount != 0 || preview_->addedGroupCount != 0));
}

int ImportPreviewView::targetHeight() const
{
    return selectionMode_ == HostSelectionMode::custom ? customHeight : allHeight;
}

// A running animation is stopped first, or its next step would overwrite the height set here. A
// dialog that is not yet visible takes its height at once, as there is nothing to see move.
void ImportPreviewView::resizeForScope(bool animated)
{
    if (heightAnimation_) heightAnimation_->stop();
    if (!animated || !isVisible()) {
        setFixedHeight(targetHeight());
        return;
    }
    if (!heightAnimation_) {
        heightAnimation_ = new QVariantAnimation(this);
        heightAnimation_->setDuration(scopeAnimationMilliseconds);
        heightAnimation_->setEasingCurve(QEasingCurve::InOutQuad);
        // Each step sets the fixed height, since a dialog of fixed height would not follow a plain
        // resize. Connected once, when the animation is first made, and reused afterwards.
        connect(heightAnimation_, &QVariantAnimation::valueChanged, this,
                [this](const QVariant& value) { setFixedHeight(value.toInt()); });
    }
    // Starts from the present height, so switching back halfway turns round where the dialog
    // stands instead of jumping.
    heightAnimation_->setStartValue(height());
    heightAnimation_->setEndValue(targetHeight());
    heightAnimation_->start();
}

// Tests isHidden(), which reflects what refreshControls() set, and not isVisible(), which would be
// false for every row before the dialog is shown. errorLine() and privateKeyWarning() do the same.
std::vector<std::pair<QString, QString>> ImportPreviewView::metricRows() const
{
    std::vector<std::pair<QString, QString>> rows;
    for (const auto& [label, value] : metrics_) {
        if (!label->isHidden()) rows.emplace_back(label->text(), value->text());
    }
    return rows;
}

QLabel* ImportPreviewView::errorLine() const
{
    return error_->isHidden() ? nullptr : error_;
}

QLabel* ImportPreviewView::privateKeyWarning() const
{
    return keyWarning_->isHidden() ? nullptr : keyWarning_->textLabel();
}

bool ImportPreviewView::showsEmptyList() const
{
    return listStack_->currentIndex() == 1;
}

} // namespace Kelvary
