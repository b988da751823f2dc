/*
 * Measures text in fractional pixels and rounds up, so 40.2 needs 41, and shortens it only when
 * that rounded width exceeds the room.
 */
#include "Kelvary/Views/Common/ElidedText.h"

#include <QFontMetricsF>

#include <cmath>

namespace Kelvary {

int ElidedText::width(const QFont& font, const QString& text)
{
    return static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(text)));
}

QString ElidedText::fitted(const QFont& font, const QString& text, int available, Qt::TextElideMode mode)
{
    if (width(font, text) <= available) return text;
    return QFontMetricsF(font).elidedText(text, mode, available);
}

} // namespace Kelvary
