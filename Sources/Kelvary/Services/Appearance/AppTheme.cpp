/*
 * Translates themes to their stored strings and picker titles, and stored strings back to themes.
 */
#include "Kelvary/Services/Appearance/AppTheme.h"

namespace Kelvary {

QString rawValue(AppTheme theme)
{
    switch (theme) {
    case AppTheme::automatic:
        return QStringLiteral("automatic");
    case AppTheme::light:
        return QStringLiteral("light");
    case AppTheme::dark:
        return QStringLiteral("dark");
    }
    return QStringLiteral("automatic");
}

QString title(AppTheme theme)
{
    switch (theme) {
    case AppTheme::automatic:
        return QString::fromUtf8("自動（跟隨系統）");
    case AppTheme::light:
        return QString::fromUtf8("淺色");
    case AppTheme::dark:
        return QString::fromUtf8("深色");
    }
    return {};
}

std::optional<AppTheme> appThemeFromRawValue(const QString& raw)
{
    // Compares with what rawValue gives, so both directions agree by construction; a theme left
    // out of allAppThemes could be stored but never read back.
    for (const AppTheme theme : allAppThemes) {
        if (raw == rawValue(theme)) return theme;
    }
    return std::nullopt;
}

} // namespace Kelvary
