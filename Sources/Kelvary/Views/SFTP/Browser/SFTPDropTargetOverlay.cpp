/*
 * Paints a highlight over its parent widget and keeps itself at the parent's size through an event
 * filter. It starts hidden, and whoever owns the drag shows and hides it. Colours are resolved at
 * each paint, so a repaint picks up the current theme.
 */
#include "Kelvary/Views/SFTP/Browser/SFTPDropTargetOverlay.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include "Kelvary/Views/Appearance/AppVisualTheme.h"
#include "Kelvary/Views/Common/SheetStyle.h"
#include "Kelvary/Views/Common/SystemSymbol.h"

namespace Kelvary {

SFTPDropTargetOverlay::SFTPDropTargetOverlay(QString title, QWidget* parent) : QWidget(parent), title_(std::move(title))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    if (parent) {
        // No layout manages the overlay, so watching the parent's events is how it learns of a new
        // size.
        parent->installEventFilter(this);
        setGeometry(parent->rect());
    }
    hide();
}

bool SFTPDropTargetOverlay::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void SFTPDropTargetOverlay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor wash = AppVisualTheme::selectedSurface.resolved(*this);
    wash.setAlphaF(0.72);
    painter.fillRect(rect(), wash);

    QPen dashed(AppVisualTheme::accent.resolved(*this), 3);
    dashed.setDashPattern({3.0, 2.0}); // 9 drawn, 6 skipped, in units of the pen's width
    painter.setPen(dashed);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(10, 10, -10, -10), 12, 12);

    const QFont font = SheetStyle::scaledFont(this->font(), 1.0, QFont::DemiBold);
    const QFontMetrics metrics(font);
    const int symbol = metrics.height();
    // The 32 is a 16 pixel margin on each side, and 6 separates symbol and title. A 17 pixel
    // symbol with a 100 pixel title gives 155.
    const int width = symbol + 6 + metrics.horizontalAdvance(title_) + 32;
    const int height = metrics.height() + 22;
    const QRectF capsule((this->width() - width) / 2.0, (this->height() - height) / 2.0, width, height);
    QPainterPath shape;
    // A radius of half the height makes both ends full half circles.
    shape.addRoundedRect(capsule, height / 2.0, height / 2.0);
    painter.fillPath(shape, AppVisualTheme::raisedSurface.resolved(*this));
    const QColor ink = AppVisualTheme::primaryText.resolved(*this);
    const QPixmap image = SystemSymbol::pixmap("tray.and.arrow.down.fill", ink, symbol, devicePixelRatioF());
    // The offset of 11 is half of the 22 added to the height, which centres the symbol. A missing
    // symbol leaves its space blank and the title stays in place.
    if (!image.isNull()) painter.drawPixmap(QPointF(capsule.left() + 16, capsule.top() + 11), image);
    painter.setPen(ink);
    painter.setFont(font);
    painter.drawText(QRectF(capsule.left() + 16 + symbol + 6, capsule.top(), metrics.horizontalAdvance(title_) + 2, height),
                     Qt::AlignVCenter | Qt::AlignLeft, title_);
}

} // namespace Kelvary
