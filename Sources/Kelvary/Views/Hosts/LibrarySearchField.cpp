/*
 * Lays out a search symbol beside a frameless line edit and recolours both on request. The
 * constructor gives the symbol label no pixmap, so the glyph shows only once applyColours has run,
 * and the owner calls that again after a palette change.
 */
#include "Kelvary/Views/Hosts/LibrarySearchField.h"

#include <QColor>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>

#include "Kelvary/Views/Appearance/AppVisualTheme.h"
#include "Kelvary/Views/Common/SystemSymbol.h"

namespace Kelvary {

LibrarySearchField::LibrarySearchField(const QString& placeholder, QWidget* parent)
    : ThemeSurface(AppVisualTheme::subtleSurface, 8, parent), symbol_(new QLabel(this)), field_(new QLineEdit(this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 7, 10, 7);
    row->setSpacing(6);
    field_->setObjectName(QStringLiteral("search"));
    field_->setFrame(false);
    field_->setFixedWidth(220);
    field_->setPlaceholderText(placeholder);
    row->addWidget(symbol_);
    row->addWidget(field_);
}

void LibrarySearchField::applyColours(const QColor& text, const QColor& secondaryText, qreal devicePixelRatio)
{
    // Starting from the field's current palette keeps the roles that are not set here.
    QPalette palette = field_->palette();
    palette.setColor(QPalette::Text, text);
    // Without a transparent base the edit would fill its own rectangle over the rounded surface.
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::PlaceholderText, secondaryText);
    field_->setPalette(palette);
    symbol_->setPixmap(SystemSymbol::pixmap("magnifyingglass", secondaryText, 14, devicePixelRatio));
}

} // namespace Kelvary
