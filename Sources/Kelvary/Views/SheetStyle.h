#pragma once

// What the editor sheets share in their look: the text styles in the proportions of the original design,
// labels that never read outside text as rich text, and the red, orange and secondary colours of error
// lines, warnings and notes, each resolved by the palette of the widget that shows it.

#include <QColor>
#include <QFont>
#include <QString>

#include <optional>
#include <string>
#include <string_view>

class QLabel;
class QPalette;
class QWidget;

namespace Kelvary::SheetStyle {

// Sizes relative to the body text.
inline constexpr double title2Scale = 17.0 / 13.0;
inline constexpr double calloutScale = 12.0 / 13.0;
inline constexpr double captionScale = 10.0 / 13.0;

QString text(std::string_view utf8);
std::string utf8(const QString& text);

QFont scaledFont(QFont font, double scale, std::optional<QFont::Weight> weight = std::nullopt);
// The monospaced face at the caption size.
QFont monospacedCaptionFont(const QFont& body);
// The monospaced face at a size relative to the body text.
QFont monospacedFont(const QFont& body, double scale);

// A word-wrapping label that shows its text as plain text.
QLabel* plainLabel(const QString& content, QWidget* parent);

// The error line under a form.
QColor errorColor(const QPalette& palette);
// Warnings beside risky settings.
QColor warningColor(const QPalette& palette);

// Sets the label's text colour; called again whenever the palette changes.
void setTextColor(QLabel& label, const QColor& colour);

} // namespace Kelvary::SheetStyle
