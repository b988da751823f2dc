/*
 * Turns the store's records into painted rows. The model keeps only indices into the store's
 * records, chosen by the search text, and rebuilds them inside a model reset; the delegate asks it
 * for the host, key line and flags through roles and paints each row itself. Row height is
 * computed in one place and the row is laid out in another from the same constants and fonts, so
 * the two have to change together. Model and delegate hold references, to the store and to the
 * page, which must outlive them.
 */
#include "Kelvary/Views/KnownHosts/KnownHostsList.h"

#include "Kelvary/Models/KnownHosts/KnownHostsSearch.h"
#include "Kelvary/Views/Appearance/AppVisualTheme.h"
#include "Kelvary/Views/Common/SystemSymbol.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

namespace Kelvary {

namespace {

// Scales in whichever unit the base font uses, since pointSizeF() is not positive for a font set
// in pixels. A 13 point base with factor 17/13 gives 17 points. The pixel branch rounds to a whole
// number and stays at 1 or above, because Qt rejects a pixel size of zero.
QFont scaled(const QFont& base, qreal factor, QFont::Weight weight = QFont::Normal)
{
    QFont font = base;
    if (base.pointSizeF() > 0) font.setPointSizeF(base.pointSizeF() * factor);
    else font.setPixelSize(qMax(1, qRound(base.pixelSize() * factor)));
    font.setWeight(weight);
    return font;
}

// Row layout, in logical pixels.
constexpr int rowPaddingVertical = 5;
constexpr int rowInsetVertical = 6;
constexpr int rowInsetHorizontal = 14;
constexpr int iconWidth = 30;
constexpr int iconSide = 20;
constexpr int itemSpacing = 12;
constexpr int lineSpacing = 3;
constexpr int badgeSpacing = 6;
constexpr int cornerRadius = 10;

// The symbol sets the minimum: two short text lines totalling 18 pixels still give a content
// height of 20.
int contentHeight(const KnownHostsFonts& fonts)
{
    const int text = QFontMetrics(fonts.headline).height() + lineSpacing + QFontMetrics(fonts.monospacedCaption).height();
    return qMax(iconSide, text);
}

} // namespace

KnownHostsFonts::KnownHostsFonts(const QFont& base)
    : title(scaled(base, 17.0 / 13.0, QFont::DemiBold)),
      headline(scaled(base, 1.0, QFont::DemiBold)),
      caption(scaled(base, 10.0 / 13.0)),
      caption2(scaled(base, 10.0 / 13.0)),
      monospacedCaption(QFontDatabase::systemFont(QFontDatabase::FixedFont))
{
    // The system's fixed font comes with its own size, so it takes the caption's, in the unit that
    // scaled() left the caption in.
    if (caption.pointSizeF() > 0) monospacedCaption.setPointSizeF(caption.pointSizeF());
    else monospacedCaption.setPixelSize(caption.pixelSize());
}

QColor revokedColor(bool dark)
{
    return dark ? QColor(0xFF, 0x45, 0x3A) : QColor(0xFF, 0x3B, 0x30);
}

KnownHostsListModel::KnownHostsListModel(const KnownHostsStore& store, QObject* parent)
    : QAbstractListModel(parent), store_(store)
{
    reload();
}

// Unchanged text returns early, because a reset makes attached views drop their scroll position
// and selection for nothing.
void KnownHostsListModel::setSearchText(const QString& text)
{
    const std::string search = text.toStdString();
    if (search == searchText_) return;
    searchText_ = search;
    reload();
}

// Must run after each change of the store's records, as the stored indices describe the list they
// were computed from. The indices change between begin and end so that views discard their old
// ones.
void KnownHostsListModel::reload()
{
    beginResetModel();
    rows_ = KnownHostsSearch::matchingIndices(store_.records(), searchText_);
    endResetModel();
}

int KnownHostsListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

const KnownHostRecord* KnownHostsListModel::record(int row) const
{
    if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return nullptr;
    // A row is translated to a store index, which is checked again: the records can have shrunk
    // since the last reload. The returned pointer refers into the store and should not be kept
    // across a change of its records.
    const std::size_t index = rows_[static_cast<std::size_t>(row)];
    if (index >= store_.records().size()) return nullptr;
    return &store_.records()[index];
}

QVariant KnownHostsListModel::data(const QModelIndex& index, int role) const
{
    // An invalid index has row -1, for which record() gives null, so it yields an empty value.
    const KnownHostRecord* record = this->record(index.row());
    if (record == nullptr) return {};
    switch (role) {
    case Qt::DisplayRole: return QString::fromStdString(record->displayHost());
    case KeyLineRole:
        return QString::fromStdString(record->keyType + "  \u00B7  " + record->fingerprint());
    case MarkerRole: return record->marker ? QVariant(QString::fromStdString(*record->marker)) : QVariant();
    case HashedRole: return record->isHashedHost();
    // Comparing optionals makes a record without a marker unequal, so it needs no separate test.
    case RevokedRole: return record->marker == std::optional<std::string>(revokedMarker);
    case Qt::AccessibleTextRole: {
        std::string text = record->displayHost();
        if (record->marker) text += " " + *record->marker;
        return QString::fromStdString(text + ", " + record->keyType + " " + record->fingerprint());
    }
    default: return {};
    }
}

KnownHostsRowDelegate::KnownHostsRowDelegate(const QWidget& themeSource, QObject* parent)
    : QStyledItemDelegate(parent), themeSource_(themeSource)
{
}

// The height adds 2 * (6 + 5) = 22 pixels to the content, the same insets that paint() takes off
// again. The width is only nominal, with 200 pixels for text: 40 + 28 + 30 + 12 + 200 = 310. The
// painted row uses the width of the rectangle it is given.
QSize KnownHostsRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    const KnownHostsFonts fonts(option.font);
    const int height = rowInsetVertical + rowPaddingVertical + contentHeight(fonts) + rowPaddingVertical
                     + rowInsetVertical;
    return QSize(2 * horizontalInset + 2 * rowInsetHorizontal + iconWidth + itemSpacing + 200, height);
}

void KnownHostsRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const
{
    const bool dark = AppVisualTheme::isDark(themeSource_.palette());
    auto colour = [&](const AppThemeColor& named) { return named.resolved(themeSource_.palette()); };
    const KnownHostsFonts fonts(option.font);
    const int rows = index.model()->rowCount();
    const bool first = index.row() == 0;
    const bool last = index.row() == rows - 1;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    // The inset list: one rounded group of rows on the raised surface, separated by thin lines.
    const QRectF row = QRectF(option.rect).adjusted(horizontalInset, 0, -horizontalInset, 0);
    QPainterPath background;
    // Rounded corners belong only to the ends of the group. At an inner edge the shape is extended
    // by the corner radius, which pushes its curves outside the row, where the clip cuts them off.
    // A middle row thus gets straight edges on both sides, and a single row, being first and last,
    // keeps four round corners.
    background.addRoundedRect(row.adjusted(0, first ? 0 : -cornerRadius, 0, last ? 0 : cornerRadius), cornerRadius,
                              cornerRadius);
    painter->setClipRect(row);
    painter->fillPath(background, colour(AppVisualTheme::raisedSurface));
    painter->setClipping(false);

    const QRect content = option.rect.adjusted(horizontalInset + rowInsetHorizontal, rowInsetVertical + rowPaddingVertical,
                                               -(horizontalInset + rowInsetHorizontal),
                                               -(rowInsetVertical + rowPaddingVertical));
    const bool hashed = index.data(KnownHostsListModel::HashedRole).toBool();
    const bool revoked = index.data(KnownHostsListModel::RevokedRole).toBool();
    const QColor tint = revoked ? revokedColor(dark) : colour(AppVisualTheme::accent);
    const QPixmap symbol = SystemSymbol::pixmap(hashed ? "number.square" : "checkmark.shield.fill", tint, iconSide,
                                              painter->device()->devicePixelRatioF());
    const QRect iconBox(content.left(), content.top(), iconWidth, content.height());
    // QRect::center() rounds down for an even width, hence the + 1. With the box at x = 0 and 30
    // wide, the centre is 14 and the symbol starts at 14 - 10 + 1 = 5, leaving 5 pixels on either
    // side.
    painter->drawPixmap(iconBox.center().x() - iconSide / 2 + 1, iconBox.center().y() - iconSide / 2 + 1, symbol);

    // QRect::right() is the last pixel inside, so + 1 gives the true edge. For a row starting at 0
    // the content begins at 34, the icon box ends at 64 and the text starts at 76.
    const int textLeft = iconBox.right() + 1 + itemSpacing;
    const int textWidth = qMax(0, content.right() + 1 - textLeft);
    const QFontMetrics headlineMetrics(fonts.headline);
    const QFontMetrics badgeMetrics(fonts.caption2);
    const QFontMetrics keyMetrics(fonts.monospacedCaption);
    const int textHeight = headlineMetrics.height() + lineSpacing + keyMetrics.height();
    const int top = content.top() + (content.height() - textHeight) / 2;

    const QString marker = index.data(KnownHostsListModel::MarkerRole).toString();
    const int badgeWidth = marker.isEmpty() ? 0 : badgeMetrics.horizontalAdvance(marker) + 10;
    // The badge is reserved first, with 10 pixels of padding around its text, and the host is
    // elided to what remains, so a long host never pushes the marker out of the row. An absent
    // marker reads as an empty string and reserves nothing.
    const int hostRoom = qMax(0, textWidth - (badgeWidth > 0 ? badgeWidth + badgeSpacing : 0));
    const QString host = headlineMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, hostRoom);
    painter->setFont(fonts.headline);
    painter->setPen(colour(AppVisualTheme::primaryText));
    // The rectangle is as wide as the elided host, not the room it had, so the badge follows
    // directly after the text.
    const QRect hostRect(textLeft, top, headlineMetrics.horizontalAdvance(host), headlineMetrics.height());
    painter->drawText(hostRect, Qt::AlignLeft | Qt::AlignVCenter, host);

    if (badgeWidth > 0) {
        const int badgeHeight = badgeMetrics.height() + 4;
        const QRectF badge(hostRect.right() + 1 + badgeSpacing, hostRect.center().y() + 1 - badgeHeight / 2.0,
                           badgeWidth, badgeHeight);
        QPainterPath capsule;
        capsule.addRoundedRect(badge, badgeHeight / 2.0, badgeHeight / 2.0);
        painter->fillPath(capsule, colour(AppVisualTheme::subtleSurface));
        painter->setFont(fonts.caption2);
        // Drawn with the pen still set for the host, so the marker has the primary text colour.
        painter->drawText(badge, Qt::AlignCenter, marker);
    }

    painter->setFont(fonts.monospacedCaption);
    painter->setPen(colour(AppVisualTheme::secondaryText));
    const QString keyLine =
        keyMetrics.elidedText(index.data(KnownHostsListModel::KeyLineRole).toString(), Qt::ElideRight, textWidth);
    painter->drawText(QRect(textLeft, top + headlineMetrics.height() + lineSpacing, textWidth, keyMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter, keyLine);

    if (!last) {
        painter->setPen(QPen(colour(AppVisualTheme::separator), 1));
        // bottom() is the row's last pixel line; adding 0.5 puts a line one unit wide on its
        // centre, so antialiasing doesn't spread it over two. The last row has no neighbour to be
        // separated from.
        const qreal y = option.rect.bottom() + 0.5;
        painter->drawLine(QPointF(textLeft, y), QPointF(row.right() - rowInsetHorizontal, y));
    }
    painter->restore();
}

} // namespace Kelvary
