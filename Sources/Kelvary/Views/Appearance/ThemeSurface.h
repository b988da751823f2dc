#pragma once

// Small pieces the pages share: an area filled with one palette colour (optionally as a rounded rectangle),
// resolved each time it paints, and a way to give a label or field one text colour.

#include <QWidget>

#include "Kelvary/Views/Appearance/AppVisualTheme.h"

namespace Kelvary {

class ThemeSurface : public QWidget {
public:
    ThemeSurface(const AppThemeColor& color, int radius, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const AppThemeColor& color_;
    int radius_;
};

// The widget's text, window text and button text in `colour`.
void setThemeTextColour(QWidget& widget, const QColor& colour);

} // namespace Kelvary
