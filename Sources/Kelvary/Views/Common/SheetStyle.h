#pragma once

// What the editor sheets share in their look: the text styles in the proportions of the original design,
// labels that never read outside text as rich text, the red, orange and secondary colours of error
// lines, warnings and notes, each resolved by the palette of the widget that shows it, and the row of
// buttons at a sheet's foot.

#include <QColor>
#include <QFont>
#include <QString>

#include <optional>
#include <string>
#include <string_view>

class QBoxLayout;
class QDialog;
class QHBoxLayout;
class QLabel;
class QPalette;
class QPushButton;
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
// Confirmations of a finished action.
QColor successColor(const QPalette& palette);

// Sets the label's text colour; called again whenever the palette changes.
void setTextColor(QLabel& label, const QColor& colour);

// The buttons at the foot of a sheet, at its right: "取消", which rejects the sheet, then the sheet's own
// action, the default button. Return never reaches "取消", even when the focus lands on it. The caller
// connects the action.
struct ButtonRow {
    QHBoxLayout* row;
    QPushButton* cancel;
    QPushButton* action;
};
ButtonRow addButtonRow(QDialog& sheet, QBoxLayout& layout, const QString& actionTitle);

} // namespace Kelvary::SheetStyle
