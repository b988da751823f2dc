/*
 * Shows the store's known hosts under a header with a search field, or an empty state while there
 * are no records, and lets the user start an import. Clicks go to the store, and the store's
 * signals come back to refresh(), which derives the texts, button states and visible page anew
 * from the store. Search text goes straight to the model and changes neither the summary nor the
 * choice of page. Colours take a separate path, applyColours(), run once after construction and
 * again when the palette changes.
 */
#include "Kelvary/Views/KnownHosts/KnownHostsView.h"

#include "Kelvary/Views/Appearance/AppVisualTheme.h"
#include "Kelvary/Views/KnownHosts/KnownHostsList.h"
#include "Kelvary/Views/Common/SystemSymbol.h"
#include "Kelvary/Views/Hosts/LibrarySearchField.h"
#include "Kelvary/Views/Appearance/ThemeSurface.h"

#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

namespace Kelvary {

namespace {

// The prominent button style: filled with the accent, title and symbol in the colour meant for it, dimmed
// while disabled, darker while pressed.
class ProminentButton : public QPushButton {
public:
    // The symbol name is kept as a pointer, so it must outlive the button; the callers pass string
    // literals. The black icon is never seen, because paintEvent() draws its own pixmap in the
    // current colour.
    ProminentButton(const char* symbol, QWidget* parent) : QPushButton(parent), symbol_(symbol)
    {
        setIconSize(QSize(symbolSide, symbolSide));
        // Room for the symbol in the size the style computes.
        setIcon(QIcon(SystemSymbol::pixmap(symbol_, Qt::black, symbolSide)));
    }

protected:
    // Replaces the style's drawing completely, so disabled, pressed and focused states are handled
    // here. The opacity is set before anything is drawn and therefore dims fill, symbol and title
    // alike.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (!isEnabled()) painter.setOpacity(0.45);
        QColor fill = AppVisualTheme::accent.resolved(*this);
        if (isDown()) fill = fill.darker(115);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        painter.fillPath(shape, fill);
        if (hasFocus()) {
            QColor ring = AppVisualTheme::onAccent.resolved(*this);
            ring.setAlphaF(0.7);
            painter.setPen(QPen(ring, 1.5));
            painter.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 4.5, 4.5);
        }

        const QColor ink = AppVisualTheme::onAccent.resolved(*this);
        const QFontMetrics metrics(font());
        const int textWidth = metrics.horizontalAdvance(text());
        const int spacing = 6;
        const int total = symbolSide + spacing + textWidth;
        // Centres symbol and title as one group. In a button 100 wide with a title of 40, the
        // group is 16 + 6 + 40 = 62 and starts at 19.
        const int left = (width() - total) / 2;
        painter.drawPixmap(left, (height() - symbolSide) / 2,
                           SystemSymbol::pixmap(symbol_, ink, symbolSide, devicePixelRatioF()));
        painter.setPen(ink);
        painter.drawText(QRect(left + symbolSide + spacing, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft,
                         text());
    }

private:
    static constexpr int symbolSide = 16;
    const char* symbol_;
};

// A bordered button whose symbol takes the colour of its title, also after the palette changes.
class BorderedSymbolButton : public QPushButton {
public:
    BorderedSymbolButton(const char* symbol, const QString& title, QWidget* parent) : QPushButton(title, parent), symbol_(symbol)
    {
        setIconSize(QSize(symbolSide, symbolSide));
        tint();
    }

protected:
    bool event(QEvent* event) override
    {
        // The icon is a coloured pixmap and can't follow the palette by itself. Polish is included
        // because the style may settle the button's palette only then, after the constructor's
        // first tint.
        if (event->type() == QEvent::PaletteChange || event->type() == QEvent::Polish) tint();
        return QPushButton::event(event);
    }

private:
    void tint()
    {
        setIcon(QIcon(SystemSymbol::pixmap(symbol_, palette().color(QPalette::ButtonText), symbolSide, devicePixelRatioF())));
    }

    static constexpr int symbolSide = 16;
    const char* symbol_;
};

QString syncTimeText(Date date)
{
    // Seconds with a fraction become whole milliseconds, so 1.5 gives 1500; the result is shown in
    // local time and the user's short formats.
    const QDateTime time =
        QDateTime::fromMSecsSinceEpoch(std::llround(date.timeIntervalSince1970 * 1000.0)).toLocalTime();
    const QLocale locale;
    return locale.toString(time.date(), QLocale::ShortFormat) + QLatin1Char(' ')
         + locale.toString(time.time(), QLocale::ShortFormat);
}

} // namespace

// The order matters: the model exists before the list takes it, the header creates the search
// field that is connected below, and content_ exists before makeEmptyState() uses it as parent.
// applyColours() and refresh() come last because they touch widgets from all of these steps.
KnownHostsView::KnownHostsView(KnownHostsStore& store, std::function<void()> onReturnToHosts, QWidget* parent)
    : QWidget(parent), store_(store), onReturnToHosts_(std::move(onReturnToHosts))
{
    model_ = new KnownHostsListModel(store_, this);

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(makeHeader());
    auto* divider = new ThemeSurface(AppVisualTheme::separator, 0, this);
    divider->setFixedHeight(1);
    page->addWidget(divider);

    content_ = new QStackedWidget(this);
    auto* listPage = new QWidget(content_);
    auto* listMargins = new QVBoxLayout(listPage);
    listMargins->setContentsMargins(0, 12, 0, 12);
    list_ = new QListView(listPage);
    listMargins->addWidget(list_);
    list_->setObjectName(QStringLiteral("knownHostsList"));
    list_->setModel(model_);
    // The view doesn't take ownership of a delegate, so the list is given as its parent; the page
    // is passed separately as the source of the palette.
    list_->setItemDelegate(new KnownHostsRowDelegate(*this, list_));
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Lets the view measure one row and use that size for the rest, which holds because the size
    // hint depends on the font and not on the record.
    list_->setUniformItemSizes(true);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setFrameShape(QFrame::NoFrame);
    // The page paints the content background; the list lies on it.
    list_->setAutoFillBackground(false);
    list_->viewport()->setAutoFillBackground(false);
    // The order of these two calls fixes the indices that refresh() selects: 0 is the list, 1 the
    // empty state.
    content_->addWidget(listPage);
    content_->addWidget(makeEmptyState());
    page->addWidget(content_, 1);

    // The model is rebuilt before the page is refreshed, so the list never comes back into view
    // with rows of the previous records. The page as context object ends these connections when it
    // is destroyed.
    connect(&store_, &KnownHostsStore::recordsChanged, this, [this] {
        model_->reload();
        refresh();
    });
    connect(&store_, &KnownHostsStore::lastSyncedAtChanged, this, &KnownHostsView::refresh);
    connect(&store_, &KnownHostsStore::lastErrorChanged, this, &KnownHostsView::refresh);
    connect(searchField_, &QLineEdit::textChanged, this, [this](const QString& text) { model_->setSearchText(text); });

    applyColours();
    refresh();
}

KnownHostsView::~KnownHostsView() = default;

// Creates the load button without a title and the summary without text; refresh() supplies both,
// so it has to run before the page is shown.
QWidget* KnownHostsView::makeHeader()
{
    const KnownHostsFonts fonts(font());
    auto* header = new ThemeSurface(AppVisualTheme::raisedSurface, 0, this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(20, 14, 20, 14);
    row->setSpacing(12);

    backButton_ = new BorderedSymbolButton("arrow.left", QStringLiteral("返回主機"), header);
    backButton_->setObjectName(QStringLiteral("returnToHosts"));
    backButton_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(backButton_, &QPushButton::clicked, this, [this] {
        // Calling an empty std::function throws, so a page built without a callback ignores the
        // click.
        if (onReturnToHosts_) onReturnToHosts_();
    });
    row->addWidget(backButton_, 0, Qt::AlignVCenter);

    auto* titleBlock = new QVBoxLayout;
    titleBlock->setSpacing(2);
    title_ = new QLabel(QStringLiteral("Known Hosts"), header);
    title_->setFont(fonts.title);
    summary_ = new QLabel(header);
    summary_->setObjectName(QStringLiteral("summary"));
    summary_->setFont(fonts.caption);
    // QLabel would otherwise guess from the content whether to treat it as rich text.
    summary_->setTextFormat(Qt::PlainText);
    titleBlock->addWidget(title_);
    titleBlock->addWidget(summary_);
    row->addLayout(titleBlock);
    row->addStretch(1);

    searchBox_ = new LibrarySearchField(QStringLiteral("搜尋主機或指紋"), header);
    searchField_ = searchBox_->field();
    row->addWidget(searchBox_, 0, Qt::AlignVCenter);

    loadButton_ = new ProminentButton("arrow.triangle.2.circlepath", header);
    loadButton_->setObjectName(QStringLiteral("load"));
    loadButton_->setToolTip(QStringLiteral("只有按下此按鈕時才讀取 ~/.ssh/known_hosts"));
    loadButton_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(loadButton_, &QPushButton::clicked, this, &KnownHostsView::runImport);
    row->addWidget(loadButton_, 0, Qt::AlignVCenter);
    return header;
}

// Sets content_'s second page up but leaves the symbol and the description empty, for
// applyColours() and refresh() to fill. The stretches above and below keep the column vertically
// centred.
QWidget* KnownHostsView::makeEmptyState()
{
    const KnownHostsFonts fonts(font());
    emptyState_ = new QWidget(content_);
    emptyState_->setObjectName(QStringLiteral("emptyState"));
    auto* column = new QVBoxLayout(emptyState_);
    column->setContentsMargins(40, 40, 40, 40);
    column->setSpacing(10);
    column->addStretch(1);
    emptySymbol_ = new QLabel(emptyState_);
    emptySymbol_->setAlignment(Qt::AlignCenter);
    emptyTitle_ = new QLabel(QStringLiteral("尚未載入 Known Hosts"), emptyState_);
    emptyTitle_->setFont(fonts.title);
    emptyTitle_->setAlignment(Qt::AlignCenter);
    emptyDescription_ = new QLabel(emptyState_);
    emptyDescription_->setObjectName(QStringLiteral("emptyDescription"));
    emptyDescription_->setTextFormat(Qt::PlainText);
    emptyDescription_->setAlignment(Qt::AlignCenter);
    emptyDescription_->setWordWrap(true);
    emptyLoadButton_ = new QPushButton(QStringLiteral("載入 Known Hosts"), emptyState_);
    emptyLoadButton_->setObjectName(QStringLiteral("emptyLoad"));
    connect(emptyLoadButton_, &QPushButton::clicked, this, &KnownHostsView::runImport);
    column->addWidget(emptySymbol_);
    column->addWidget(emptyTitle_);
    column->addWidget(emptyDescription_);
    column->addWidget(emptyLoadButton_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return emptyState_;
}

// Shared by both load buttons. A failure is handed to the store as its last error and not shown
// from here; a success needs no further step, since the page follows the store's signals.
void KnownHostsView::runImport()
{
    if (auto imported = store_.syncFromSystem(); !imported) {
        store_.setLastError(imported.error().localizedDescription());
    }
}

// Whether anything was loaded is judged by the sync time and not by the number of records, so a
// sync that found none reads as 0 records with a time.
QString KnownHostsView::summaryText() const
{
    const auto& syncedAt = store_.lastSyncedAt();
    if (!syncedAt) return QStringLiteral("獨立保存 · 尚未載入");
    // The count is of every record, whatever the search shows.
    return QString::number(store_.records().size()) + QStringLiteral(" 筆 · 上次同步 ") + syncTimeText(*syncedAt);
}

bool KnownHostsView::showsEmptyState() const
{
    return content_->currentWidget() == emptyState_;
}

QString KnownHostsView::emptyStateDescription() const
{
    return emptyDescription_->text();
}

// Can be called at any time and in any number, as it computes everything from the store's present
// state. The source file's existence is asked for again on each call, which is how a file created
// or removed in the meantime changes the buttons and the description.
void KnownHostsView::refresh()
{
    sourceExists_ = store_.sourceExists();
    loadButton_->setText(store_.lastSyncedAt() ? QStringLiteral("同步") : QStringLiteral("載入"));
    loadButton_->setEnabled(sourceExists_);
    summary_->setText(summaryText());
    // Decided by the store's records, not the filtered rows: a search without a match leaves the
    // list page in place with no rows.
    content_->setCurrentIndex(store_.records().empty() ? 1 : 0);
    emptyDescription_->setText(
        sourceExists_ ? QStringLiteral("按下「載入」才會讀取 ~/.ssh/known_hosts；Corvane 不會在背景自動同步。")
                      : QStringLiteral("找不到 ~/.ssh/known_hosts。建立該檔案後可回到這裡手動載入。"));
    emptyLoadButton_->setVisible(sourceExists_);
}

// Needed for what holds a fixed colour or pixmap: the labels, the search box and the empty state's
// symbol. The load button and the list rows resolve their colours while painting and need only a
// repaint.
void KnownHostsView::applyColours()
{
    const qreal ratio = devicePixelRatioF();
    const QColor primary = AppVisualTheme::primaryText.resolved(*this);
    const QColor secondary = AppVisualTheme::secondaryText.resolved(*this);
    setThemeTextColour(*title_, primary);
    setThemeTextColour(*summary_, secondary);
    setThemeTextColour(*emptyTitle_, primary);
    setThemeTextColour(*emptyDescription_, secondary);

    searchBox_->applyColours(primary, secondary, ratio);

    emptySymbol_->setPixmap(SystemSymbol::pixmap("checkmark.shield", secondary, 44, ratio));
    update();
}

void KnownHostsView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Visible behind the rows too, because the list and its viewport don't fill their own
    // backgrounds.
    painter.fillRect(rect(), AppVisualTheme::contentBackground.resolved(*this));
}

void KnownHostsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Catches a source file that appeared or vanished while the page was hidden, for which the
    // store's signals alone are not relied on.
    refresh();
}

void KnownHostsView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) applyColours();
    // ActivationChange arrives both when the window gains and when it loses activation; the test
    // keeps the gain. A user who creates the file in another program and returns finds the load
    // button enabled.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) refresh();
}

} // namespace Kelvary
