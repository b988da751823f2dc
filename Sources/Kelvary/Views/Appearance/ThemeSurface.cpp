/*
 * Fills a widget's area with a theme colour looked up at each paint, and puts a fixed text colour
 * on other widgets.
 */
#include "Kelvary/Views/Appearance/ThemeSurface.h"

#include <QPainter>
#include <QPainterPath>

namespace Kelvary {

// Keeps a reference to the colour, which must outlive the widget.
ThemeSurface::ThemeSurface(const AppThemeColor& color, int radius, QWidget* parent)
    : QWidget(parent), color_(color), radius_(radius)
{
}

void ThemeSurface::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), radius_, radius_);
    painter.fillPath(path, color_.resolved(*this));
}

// The colour is stored as given, so callers repeat this after a palette change.
void setThemeTextColour(QWidget& widget, const QColor& colour)
{
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    palette.setColor(QPalette::ButtonText, colour);
    widget.setPalette(palette);
}

} // namespace Kelvary
