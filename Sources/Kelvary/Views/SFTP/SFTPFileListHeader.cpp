/*
 * Builds the clickable header row of the file list and paints its titles and sort chevron. The
 * header holds the current sorting and copies it into every cell; each cell paints and describes
 * itself from its copy. A click changes a copy of the sorting, applies it through setSorting and
 * then emits it, whereas a sorting set from outside takes only the setSorting step, so a receiver
 * can hand the value back without starting a loop.
 */
#include "Kelvary/Views/SFTP/SFTPFileListHeader.h"

#include <QHBoxLayout>
#include <QPainter>

#include "Kelvary/Views/Appearance/AppVisualTheme.h"
#include "Kelvary/Views/SFTP/SFTPFileList.h"
#include "Kelvary/Views/Common/SheetStyle.h"
#include "Kelvary/Views/Common/SystemSymbol.h"

namespace Kelvary {

namespace {

constexpr int headerHeight = 40;
constexpr int indicatorSize = 9;
// Gap and chevron together take 3 + 9 = 12 pixels from the sorted cell's title.
constexpr int indicatorSpacing = 3;

QString titleText(SFTPListColumn column)
{
    return QString::fromStdString(title(column));
}

} // namespace

namespace SFTPFileListHeaderText {

QString helpText(SFTPListColumn column)
{
    return QString::fromUtf8("依") + titleText(column) + QString::fromUtf8("排序；再次點擊反轉順序");
}

QString accessibilityLabel(SFTPListColumn column)
{
    return QString::fromUtf8("依") + titleText(column) + QString::fromUtf8("排序");
}

// With the list sorted by size, ascending, the size cell reads "遞增" and the other cells "未選取".
QString accessibilityValue(const SFTPListSort& sorting, SFTPListColumn column)
{
    if (sorting.column != column) return QString::fromUtf8("未選取");
    return sorting.ascending ? QString::fromUtf8("遞增") : QString::fromUtf8("遞減");
}

} // namespace SFTPFileListHeaderText

SFTPFileListHeaderCell::SFTPFileListHeaderCell(SFTPListColumn column, Qt::Alignment alignment, QWidget* parent)
    : QAbstractButton(parent), column_(column), alignment_(alignment)
{
    setFont(SheetStyle::scaledFont(font(), SheetStyle::calloutScale, QFont::DemiBold));
    setToolTip(SFTPFileListHeaderText::helpText(column));
    setAccessibleName(SFTPFileListHeaderText::accessibilityLabel(column));
    setCursor(Qt::ArrowCursor);
    setMinimumHeight(headerHeight);
    // Sets the accessible description from the default sorting, so the cell has one before the
    // header passes its own.
    setSorting(sorting_);
}

void SFTPFileListHeaderCell::setSorting(const SFTPListSort& sorting)
{
    sorting_ = sorting;
    setAccessibleDescription(SFTPFileListHeaderText::accessibilityValue(sorting, column_));
    update();
}

QSize SFTPFileListHeaderCell::sizeHint() const
{
    // Room for the chevron is counted even when the cell shows none, so a change of sorting does
    // not change the hint.
    const int width = fontMetrics().horizontalAdvance(titleText(column_)) + indicatorSpacing + indicatorSize;
    return QSize(width, headerHeight);
}

QSize SFTPFileListHeaderCell::minimumSizeHint() const
{
    // A zero minimum width lets the layout squeeze the cell below its title, which paintEvent then
    // shortens.
    return QSize(0, headerHeight);
}

void SFTPFileListHeaderCell::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const bool sorted = showsIndicator();
    const QColor colour = sorted ? AppVisualTheme::primaryText.resolved(*this) : AppVisualTheme::secondaryText.resolved(*this);
    const QString title = titleText(column_);
    const int indicatorWidth = sorted ? indicatorSpacing + indicatorSize : 0;
    const int available = std::max(0, width() - indicatorWidth);
    const QString shown = fontMetrics().elidedText(title, Qt::ElideRight, available);
    const int contentWidth = fontMetrics().horizontalAdvance(shown) + indicatorWidth;
    int x = 0;
    // Title and chevron move as one block, so right alignment shifts the starting point and the
    // text itself is drawn from the left. In a 78-pixel cell with a 30-pixel title and the
    // chevron, the content is 42 wide and starts at 36; the chevron then covers 69 to 78 and ends
    // flush with the edge.
    if (alignment_ & Qt::AlignRight) x = std::max(0, width() - contentWidth);
    painter.setPen(colour);
    painter.setFont(font());
    painter.drawText(QRect(x, 0, contentWidth, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    if (sorted) {
        const QPixmap chevron = SystemSymbol::pixmap(sorting_.ascending ? "chevron.up" : "chevron.down", colour,
                                                     indicatorSize, devicePixelRatioF());
        // Measured from the shortened title, so that the chevron follows what is really drawn.
        const int left = x + fontMetrics().horizontalAdvance(shown) + indicatorSpacing;
        painter.drawPixmap(left, (height() - indicatorSize) / 2, chevron);
    }
}

SFTPFileListHeader::SFTPFileListHeader(QWidget* parent) : QWidget(parent)
{
    using namespace SFTPFileColumns;
    setFixedHeight(headerHeight);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(sideInset, 0, sideInset, 0);
    layout->setSpacing(spacing);
    // The index serves both the column list and cells_, so the two must have the same length. A
    // new column also needs a width in the switch below.
    for (std::size_t i = 0; i < allSFTPListColumns.size(); ++i) {
        const SFTPListColumn column = allSFTPListColumns[i];
        const Qt::Alignment alignment = column == SFTPListColumn::size ? Qt::AlignRight : Qt::AlignLeft;
        auto* cell = new SFTPFileListHeaderCell(column, alignment, this);
        switch (column) {
        // With its hint ignored and the only stretch factor, the name cell takes whatever the
        // fixed cells leave, as the name column does in the rows.
        case SFTPListColumn::name: cell->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed); break;
        case SFTPListColumn::modified: cell->setFixedWidth(modifiedWidth); break;
        case SFTPListColumn::size: cell->setFixedWidth(sizeWidth); break;
        case SFTPListColumn::kind: cell->setFixedWidth(kindWidth); break;
        }
        layout->addWidget(cell, column == SFTPListColumn::name ? 1 : 0);
        connect(cell, &QAbstractButton::clicked, this, [this, column] {
            SFTPListSort next = sorting_;
            next.select(column);
            // Applied before the signal goes out, so a receiver that calls sorting() already gets
            // the new value.
            setSorting(next);
            emit sortingChanged(next);
        });
        cells_[i] = cell;
    }
    // Must follow the loop, because setSorting goes through every pointer in cells_.
    setSorting(sorting_);
}

void SFTPFileListHeader::setSorting(const SFTPListSort& sorting)
{
    // The argument may be sorting_ itself, as in the constructor; assigning it to itself changes
    // nothing.
    sorting_ = sorting;
    for (auto* cell : cells_) cell->setSorting(sorting);
}

SFTPFileListHeaderCell* SFTPFileListHeader::cell(SFTPListColumn column) const
{
    for (auto* cell : cells_) {
        if (cell->column() == column) return cell;
    }
    // Reached only when no cell has the column, so the caller has to expect null.
    return nullptr;
}

void SFTPFileListHeader::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The cells paint no background of their own, so this fill shows through behind their titles.
    painter.fillRect(rect(), AppVisualTheme::subtleSurface.resolved(*this));
}

} // namespace Kelvary
