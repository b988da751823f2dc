/*
 * Maps the theme's colours onto the roles of a Qt palette for one scheme and installs the result
 * as the application palette. followAppearance() does this once at the call and again from the
 * store's signal, reading the scheme from the store each time. The window and window text roles
 * matter beyond drawing, since theme colours later resolve to light or dark by comparing those
 * two.
 */
#include "Kelvary/Views/Appearance/AppAppearancePalette.h"

#include <QApplication>

#include "Kelvary/Services/Appearance/AppAppearanceStore.h"
#include "Kelvary/Views/Appearance/AppVisualTheme.h"

namespace Kelvary {

QPalette appearancePalette(ColorScheme scheme)
{
    const bool dark = scheme == ColorScheme::dark;
    const auto value = [dark](const AppThemeColor& colour) { return dark ? colour.dark() : colour.light(); };
    using namespace AppVisualTheme;

    QPalette palette;
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        // isDark() compares this role with WindowText, so the pair must keep its order: lightness
        // is about 0.14 against 0.96 in dark, and 0.96 against 0.16 in light.
        palette.setColor(group, QPalette::Window, value(contentBackground));
        palette.setColor(group, QPalette::WindowText, value(primaryText));
        palette.setColor(group, QPalette::Base, value(raisedSurface));
        palette.setColor(group, QPalette::AlternateBase, value(subtleSurface));
        palette.setColor(group, QPalette::ToolTipBase, value(raisedSurface));
        palette.setColor(group, QPalette::ToolTipText, value(primaryText));
        palette.setColor(group, QPalette::PlaceholderText, value(secondaryText));
        palette.setColor(group, QPalette::Text, value(primaryText));
        palette.setColor(group, QPalette::Button, value(raisedSurface));
        palette.setColor(group, QPalette::ButtonText, value(primaryText));
        palette.setColor(group, QPalette::BrightText, value(onAccent));
        // The style's bevels and frames, from the surfaces and outlines.
        palette.setColor(group, QPalette::Light, value(hoverSurface));
        palette.setColor(group, QPalette::Midlight, value(subtleSurface));
        palette.setColor(group, QPalette::Mid, value(separator));
        palette.setColor(group, QPalette::Dark, value(inactiveOutline));
        palette.setColor(group, QPalette::Shadow, value(activeOutline));
        // Qt has no accent role: the tint is the selection and the links.
        palette.setColor(group, QPalette::Highlight, value(accent));
        palette.setColor(group, QPalette::HighlightedText, value(onAccent));
        palette.setColor(group, QPalette::Link, value(accent));
        palette.setColor(group, QPalette::LinkVisited, value(accent));
    }
    // Has to follow the loop, which writes the Disabled group too. The dimmed WindowText stays on
    // the same side of Window, so a disabled widget still resolves to the same scheme.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, value(secondaryText));
    palette.setColor(QPalette::Disabled, QPalette::Highlight, value(inactiveOutline));
    return palette;
}

QMetaObject::Connection followAppearance(const AppAppearanceStore& store)
{
    // Set once directly, because the signal tells only of later changes.
    QApplication::setPalette(appearancePalette(store.effectiveColorScheme()));
    // The store is the context object as well as the sender, so the reference held by the lambda
    // goes when the store does.
    return QObject::connect(&store, &AppAppearanceStore::effectiveColorSchemeChanged, &store, [&store] {
        QApplication::setPalette(appearancePalette(store.effectiveColorScheme()));
    });
}

} // namespace Kelvary
