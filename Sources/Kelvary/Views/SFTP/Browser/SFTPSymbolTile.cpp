/*
 * Paints one symbol centred in a fixed square, over an optional rounded fill. The tint is stored
 * as a function and called in each paint, so a palette change needs no stored colour updated.
 */
#include "Kelvary/Views/SFTP/Browser/SFTPSymbolTile.h"

#include <QPainter>
#include <QPainterPath>

#include "Kelvary/Views/Common/SystemSymbol.h"

namespace Kelvary {

// `fill` is kept as a pointer and must outlive the tile. `tint` must not be empty, because
// painting calls it unchecked.
SFTPSymbolTile::SFTPSymbolTile(QString symbol, int symbolSize, int frame, Tint tint, const AppThemeColor* fill,
                               int radius, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), symbolSize_(symbolSize), tint_(std::move(tint)), fill_(fill),
      radius_(radius)
{
    setFixedSize(frame, frame);
}

void SFTPSymbolTile::setSymbol(QString symbol)
{
    if (symbol == symbol_) return;
    symbol_ = std::move(symbol);
    update();
}

SFTPSymbolTile::Tint SFTPSymbolTile::accent()
{
    return [](const QWidget& widget) { return AppVisualTheme::accent.resolved(widget); };
}

SFTPSymbolTile::Tint SFTPSymbolTile::secondary()
{
    return [](const QWidget& widget) { return AppVisualTheme::secondaryText.resolved(widget); };
}

SFTPSymbolTile::Tint SFTPSymbolTile::fixed(QColor colour)
{
    return [colour](const QWidget&) { return colour; };
}

void SFTPSymbolTile::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (fill_) {
        QPainterPath tile;
        tile.addRoundedRect(QRectF(rect()), radius_, radius_);
        painter.fillPath(tile, fill_->resolved(*this));
    }
    const QPixmap image =
        SystemSymbol::pixmap(symbol_.toStdString(), tint_(*this), symbolSize_, devicePixelRatioF());
    if (image.isNull()) return;
    // Converts device pixels to logical ones before centring: 36 pixels at ratio 2 are 18 wide, so
    // a 32 frame puts them at x = 7.
    const QSizeF size = QSizeF(image.size()) / image.devicePixelRatio();
    painter.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), image);
}

} // namespace Kelvary
