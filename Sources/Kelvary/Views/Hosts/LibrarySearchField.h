#pragma once

// The search field in the headers of the library pages: a magnifying glass and a frameless line edit on
// the rounded subtle surface, coloured by the page whenever its palette changes.

#include "Kelvary/Views/Appearance/ThemeSurface.h"

class QColor;
class QLabel;
class QLineEdit;
class QString;

namespace Kelvary {

class LibrarySearchField : public ThemeSurface {
public:
    LibrarySearchField(const QString& placeholder, QWidget* parent);

    QLineEdit* field() const { return field_; }
    void applyColours(const QColor& text, const QColor& secondaryText, qreal devicePixelRatio);

private:
    QLabel* symbol_;
    QLineEdit* field_;
};

} // namespace Kelvary
