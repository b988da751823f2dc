/*
 * Draws one line of text, elided afresh at each paint from the current font and width, while the
 * stored text stays whole. The size hint and the elision both measure through ElidedText, so a
 * label given its hinted width shows everything.
 */
#include "Kelvary/Views/Common/MiddleElidedLabel.h"

#include "Kelvary/Views/Common/ElidedText.h"

#include <QPainter>

namespace Kelvary {

MiddleElidedLabel::MiddleElidedLabel(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void MiddleElidedLabel::setText(const QString& text)
{
    if (text_ == text) return;
    text_ = text;
    setAccessibleName(text);
    // The layout must ask for the new size hint; the separate update() covers a text change that
    // leaves the size as it was.
    updateGeometry();
    update();
}

QString MiddleElidedLabel::shownText() const
{
    return ElidedText::fitted(font(), text_, width(), Qt::ElideMiddle);
}

QSize MiddleElidedLabel::sizeHint() const
{
    return {ElidedText::width(font(), text_), fontMetrics().height()};
}

QSize MiddleElidedLabel::minimumSizeHint() const
{
    // Zero width lets a layout squeeze the label and so elide it.
    return {0, fontMetrics().height()};
}

void MiddleElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shownText());
}

} // namespace Kelvary
