#include "Kelvary/Services/Appearance/AppAppearanceStore.h"

namespace Kelvary {

AppAppearanceStore::AppAppearanceStore(UserDefaults& defaults, SystemAppearance& system, QObject* parent)
    : QObject(parent), defaults_(defaults), system_(system)
{
    // Anything but the exact "light" or "dark" (another case, an old or foreign value) reads as automatic
    // and stays stored as it is until the user picks a theme.
    const std::optional<QString> stored = defaults_.stringValue(QString::fromLatin1(themeKey));
    selectedTheme_ = stored ? appThemeFromRawValue(*stored).value_or(AppTheme::automatic) : AppTheme::automatic;
    effectiveColorScheme_ = schemeOf(selectedTheme_);
    // Queued: a report is handled on a later turn of the event loop, and not at all once the store is gone.
    connect(&system_, &SystemAppearance::colorSchemeReported, this,
            &AppAppearanceStore::refreshForSystemAppearanceChange, Qt::QueuedConnection);
}

void AppAppearanceStore::selectTheme(const QString& raw)
{
    const std::optional<AppTheme> theme = appThemeFromRawValue(raw);
    if (!theme) return;
    defaults_.set(QString::fromLatin1(themeKey), rawValue(*theme));
    if (selectedTheme_ != *theme) {
        selectedTheme_ = *theme;
        emit selectedThemeChanged();
    }
    effectiveColorScheme_ = schemeOf(*theme);
    emit effectiveColorSchemeChanged();
}

ColorScheme AppAppearanceStore::schemeOf(AppTheme theme) const
{
    switch (theme) {
    case AppTheme::light:
        return ColorScheme::light;
    case AppTheme::dark:
        return ColorScheme::dark;
    case AppTheme::automatic:
        break;
    }
    return system_.colorScheme();
}

void AppAppearanceStore::refreshForSystemAppearanceChange()
{
    if (selectedTheme_ != AppTheme::automatic) return;
    const ColorScheme scheme = system_.colorScheme();
    if (scheme == effectiveColorScheme_) return;
    effectiveColorScheme_ = scheme;
    emit effectiveColorSchemeChanged();
}

} // namespace Kelvary
