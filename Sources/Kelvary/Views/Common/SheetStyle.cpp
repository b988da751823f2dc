/*
 * Provides the shared pieces of dialog sheets: text conversion, fonts scaled from a body font,
 * plain labels, status colours and the closing button row. The functions keep no state; colours
 * follow the lightness of the palette passed in, and created widgets belong to the parent given.
 */
#include "Kelvary/Views/Common/SheetStyle.h"

#include <QDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPushButton>

#include "Kelvary/Views/Appearance/AppVisualTheme.h"

namespace Kelvary::SheetStyle {

QString text(std::string_view utf8)
{
    // The length is passed explicitly because a string_view need not end in a null byte.
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string utf8(const QString& text)
{
    return text.toStdString();
}

QFont scaledFont(QFont font, double scale, std::optional<QFont::Weight> weight)
{
    // The scale is relative: a 10-point font at 0.9 becomes 9 points. Without a weight the font
    // keeps its own.
    font.setPointSizeF(font.pointSizeF() * scale);
    if (weight) font.setWeight(*weight);
    return font;
}

QFont monospacedCaptionFont(const QFont& body)
{
    return monospacedFont(body, captionScale);
}

QFont monospacedFont(const QFont& body, double scale)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // A platform without a fixed font of its own answers its proportional one; fontconfig's alias then
    // finds a monospaced face.
    if (!QFontInfo(font).fixedPitch()) {
        font.setFamily(QStringLiteral("monospace"));
        font.setStyleHint(QFont::TypeWriter);
        font.setFixedPitch(true);
    }
    // The size comes from the body font, not the system's fixed font, so both scale alike.
    font.setPointSizeF(body.pointSizeF() * scale);
    return font;
}

QLabel* plainLabel(const QString& content, QWidget* parent)
{
    auto* label = new QLabel(content, parent);
    // Markup in the content is shown literally; QLabel would otherwise detect and render rich
    // text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// None of these colours has a role in the palette, so each keeps the lightness that reads on the window's.
QColor errorColor(const QPalette& palette)
{
    return AppVisualTheme::isDark(palette) ? QColor(0xFF, 0x6B, 0x6B) : QColor(0xC6, 0x28, 0x28);
}

QColor warningColor(const QPalette& palette)
{
    return AppVisualTheme::isDark(palette) ? QColor(0xFF, 0xA9, 0x4D) : QColor(0xC2, 0x5E, 0x00);
}

QColor successColor(const QPalette& palette)
{
    return AppVisualTheme::isDark(palette) ? QColor(0x6C, 0xCB, 0x7A) : QColor(0x2E, 0x7D, 0x32);
}

void setTextColor(QLabel& label, const QColor& colour)
{
    // Works on a copy of the label's palette, so its other roles stay as they are.
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, colour);
    label.setPalette(palette);
}

ButtonRow addButtonRow(QDialog& sheet, QBoxLayout& layout, const QString& actionTitle)
{
    auto* row = new QHBoxLayout();
    row->addStretch();
    auto* cancel = new QPushButton(text("取消"), &sheet);
    // Buttons in a dialog are auto-default, so a focused cancel button would otherwise take over
    // the Enter key from the action.
    cancel->setAutoDefault(false);
    auto* action = new QPushButton(actionTitle, &sheet);
    action->setDefault(true);
    row->addWidget(cancel);
    row->addWidget(action);
    layout.addLayout(row);
    // Only cancel is connected here; the caller connects the returned action button, so a sheet
    // can validate before it closes.
    QObject::connect(cancel, &QPushButton::clicked, &sheet, &QDialog::reject);
    return {row, cancel, action};
}

} // namespace Kelvary::SheetStyle
