/*
 * Paints the file rows and tracks which one the pointer is over, in a list view that holds its
 * model and delegate as members. New rows or a new query reach the screen through the model's
 * signals, and the delegate reads the row contents and the query back from the model while
 * painting. Hover takes another path: mouse, scroll and leave events end in setHovered, which
 * restarts one fade, and each step of it repaints the viewport, where the delegate asks the view
 * for every row's amount through a callback.
 */
#include "Kelvary/Views/SFTP/SFTPFileList.h"

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QPainter>

#include "Kelvary/Views/Appearance/AppVisualTheme.h"
#include "Kelvary/Views/SFTP/SFTPHighlightedFilename.h"
#include "Kelvary/Views/Common/SheetStyle.h"
#include "Kelvary/Views/Common/SystemSymbol.h"

namespace Kelvary {

namespace {

// The 16-pixel icon sits centred in a 20-pixel frame with 2 pixels on each side, so the text
// starts 20 + 9 = 29 pixels from the left edge of the name column.
constexpr int iconFrame = 20;
constexpr int iconSize = 16;
constexpr int iconSpacing = 9;
constexpr int nameLineSpacing = 2;

// Mixes each channel linearly: 0 gives `from`, 1 gives `to`, and 0.2 towards 0.6 at 0.5 gives 0.4.
// The result is opaque, as alpha is not carried over.
QColor blend(const QColor& from, const QColor& to, qreal amount)
{
    return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * amount,
                            from.greenF() + (to.greenF() - from.greenF()) * amount,
                            from.blueF() + (to.blueF() - from.blueF()) * amount);
}

// Measures and draws with the painter's current font and pen, so both must be set before the call.
void drawCell(QPainter& painter, const QRect& rect, const QString& text, Qt::Alignment alignment)
{
    const QString shown = painter.fontMetrics().elidedText(text, Qt::ElideRight, rect.width());
    painter.drawText(rect, static_cast<int>(alignment | Qt::AlignVCenter | Qt::TextSingleLine), shown);
}

} // namespace

void SFTPFileRowModel::setRows(std::vector<SFTPFileRowContent> rows)
{
    // A reset makes attached views drop their selection and old indexes; a caller that wants the
    // selection kept has to restore it afterwards.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

void SFTPFileRowModel::setQuery(const QString& query)
{
    if (query == query_) return;
    query_ = query;
    // Only a repaint is needed, so rows and selection stay. An empty list has no last row to name,
    // hence the check.
    if (!rows_.empty()) emit dataChanged(index(0), index(rowCount() - 1));
}

int SFTPFileRowModel::rowCount(const QModelIndex& parent) const
{
    // A list's rows have no children, so a valid parent has none to report.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant SFTPFileRowModel::data(const QModelIndex& index, int role) const
{
    // row() does no range check of its own, so a stale index has to be stopped here.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const SFTPFileRowContent& content = row(index.row());
    switch (role) {
    case Qt::DisplayRole: return content.name;
    case Qt::ToolTipRole: return content.helpText;
    case Qt::AccessibleTextRole: return content.accessibilityLabel;
    default: return {};
    }
}

QSize SFTPFileRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    // No width of its own: the list gives every row the viewport's width. A width taken from the option
    // outlived the appearance of the vertical scroll bar and made the rows wider than the list.
    return QSize(0, SFTPFileColumns::rowHeight);
}

// Draws the whole row without calling the base class, so selection, hover and text appear only as
// far as they are drawn here.
void SFTPFileRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto* model = qobject_cast<const SFTPFileRowModel*>(index.model());
    // The contents come from the model's own accessors, not from roles, so a view on another
    // model, a proxy included, would get blank rows.
    if (model == nullptr) return;
    const SFTPFileRowContent& content = model->row(index.row());
    const QPalette& palette = option.palette;
    const bool dark = AppVisualTheme::isDark(palette);
    painter->save();

    // Selection wins over hover.
    QColor background = AppVisualTheme::raisedSurface.resolved(palette);
    if (option.state & QStyle::State_Selected) {
        background = AppVisualTheme::selectedSurface.resolved(palette);
    } else {
        // Without a callback the style's mouse-over flag decides, giving full hover or none and no
        // fade.
        const qreal amount = hoverAmount ? hoverAmount(index.row()) : ((option.state & QStyle::State_MouseOver) ? 1 : 0);
        if (amount > 0) background = blend(background, AppVisualTheme::hoverSurface.resolved(palette), amount);
    }
    painter->fillRect(option.rect, background);

    using namespace SFTPFileColumns;
    // Columns are placed from the right edge and the name takes the rest. QRect::right() is the
    // last pixel inside, hence the + 1. In a row 600 wide starting at 0, kind starts at 588 - 62 =
    // 526, size at 526 - 8 - 78 = 440, modified at 440 - 8 - 132 = 300, and the name gets 300 - 8
    // - 12 = 280 pixels.
    const QRect inner = option.rect.adjusted(sideInset, 0, -sideInset, 0);
    const QRect kind(inner.right() + 1 - kindWidth, inner.top(), kindWidth, inner.height());
    const QRect size(kind.left() - spacing - sizeWidth, inner.top(), sizeWidth, inner.height());
    const QRect modified(size.left() - spacing - modifiedWidth, inner.top(), modifiedWidth, inner.height());
    const QRect name(inner.left(), inner.top(), std::max(0, modified.left() - spacing - inner.left()), inner.height());

    const QFont body = option.font;
    const QFont callout = SheetStyle::scaledFont(body, SheetStyle::calloutScale);
    const QFont mono = SheetStyle::monospacedCaptionFont(body);
    const QColor primary = AppVisualTheme::primaryText.resolved(palette);
    const QColor secondary = AppVisualTheme::secondaryText.resolved(palette);

    const QColor tint = content.accentTint ? AppVisualTheme::accent.resolved(palette) : secondary;
    const QPixmap icon = symbol(content.symbol, tint, painter->device()->devicePixelRatioF());
    const QRect iconRect(name.left(), name.top(), iconFrame, name.height());
    if (!icon.isNull()) {
        painter->drawPixmap(iconRect.left() + (iconFrame - iconSize) / 2,
                            iconRect.top() + (iconRect.height() - iconSize) / 2, icon);
    }

    const int textLeft = iconRect.right() + 1 + iconSpacing;
    const int textWidth = std::max(0, name.right() + 1 - textLeft);
    const int nameHeight = QFontMetrics(body).height();
    const int permissionHeight = QFontMetrics(mono).height();
    // Centres name and permissions as one block: with heights of 18 and 14 in a 54-pixel row, (54
    // - 18 - 2 - 14) / 2 = 10 pixels stay free above.
    const int stackTop = name.top() + (name.height() - nameHeight - nameLineSpacing - permissionHeight) / 2;
    SFTPHighlightedFilename::draw(*painter, QRectF(textLeft, stackTop, textWidth, nameHeight), content.name,
                                  model->query(), body, primary, dark);
    painter->setFont(mono);
    painter->setPen(secondary);
    drawCell(*painter, QRect(textLeft, stackTop + nameHeight + nameLineSpacing, textWidth, permissionHeight),
             content.permissionLine, Qt::AlignLeft);

    painter->setFont(callout);
    painter->setPen(primary);
    drawCell(*painter, modified, content.dateText, Qt::AlignLeft);
    drawCell(*painter, size, content.sizeText, Qt::AlignRight);
    drawCell(*painter, kind, content.kindText, Qt::AlignLeft);
    painter->restore();
}

QPixmap SFTPFileRowDelegate::symbol(const char* name, const QColor& tint, qreal ratio) const
{
    // Tint and pixel ratio belong to the key, so a theme change or a screen with another scale
    // gets a fresh pixmap, not one drawn for the old setting.
    const QString key = QString::fromLatin1(name) + u'|' + QString::number(tint.rgba(), 16) + u'|' + QString::number(ratio);
    auto found = symbols_.constFind(key);
    if (found != symbols_.constEnd()) return *found;
    const QPixmap drawn = SystemSymbol::pixmap(name, tint, iconSize, ratio);
    symbols_.insert(key, drawn);
    return drawn;
}

// Model and delegate are members as well as children of the view. Members are destroyed before the
// base class deletes its children, and by then they have left the child list, so nothing is
// deleted twice.
SFTPFileListView::SFTPFileListView(QWidget* parent) : QListView(parent), model_(this), delegate_(this)
{
    setModel(&model_);
    setItemDelegate(&delegate_);
    // Lets the view take one row's size for all of them, which holds because sizeHint gives the
    // same height for each row.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Without tracking, move events would arrive only while a button is held.
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
    setFrameShape(QFrame::NoFrame);
    setSpacing(0);
    // The rows always fit the list's width; there is never anything to scroll sideways.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    delegate_.hoverAmount = [this](int row) { return hoverAmount(row); };
    fade_.setDuration(100);
    fade_.setEasingCurve(QEasingCurve::OutQuad);
    fade_.setStartValue(0.0);
    fade_.setEndValue(1.0);
    connect(&fade_, &QVariantAnimation::valueChanged, viewport(), [this] { viewport()->update(); });
}

qreal SFTPFileListView::hoverAmount(int row) const
{
    const qreal progress = fade_.state() == QAbstractAnimation::Running ? fade_.currentValue().toReal() : 1.0;
    if (row == hovered_) return progress;
    if (row == previous_) return 1.0 - progress;
    return 0;
}

void SFTPFileListView::setHovered(int row)
{
    // Moves within one row must not restart the fade.
    if (row == hovered_) return;
    previous_ = hovered_;
    hovered_ = row;
    fade_.stop();
    fade_.start();
    viewport()->update();
}

void SFTPFileListView::mouseMoveEvent(QMouseEvent* event)
{
    QListView::mouseMoveEvent(event);
    // Empty space below the last row gives an invalid index, which clears the hover.
    const QModelIndex index = indexAt(event->position().toPoint());
    setHovered(index.isValid() ? index.row() : -1);
}

void SFTPFileListView::scrollContentsBy(int dx, int dy)
{
    // The base class scrolls first, so that indexAt below sees the rows in their new places.
    QListView::scrollContentsBy(dx, dy);
    // Scrolling by keyboard or code while the pointer is elsewhere must not light up a row.
    if (!viewport()->underMouse()) return;
    const QModelIndex index = indexAt(viewport()->mapFromGlobal(QCursor::pos()));
    setHovered(index.isValid() ? index.row() : -1);
}

void SFTPFileListView::leaveEvent(QEvent* event)
{
    QListView::leaveEvent(event);
    // No row has the number -1, so the fade this starts only takes the old row's colour away.
    setHovered(-1);
}

} // namespace Kelvary
