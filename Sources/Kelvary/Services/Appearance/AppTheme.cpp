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

std::optional<AppTheme> appThemeFromRawValue(const QString& raw)
{
    for (const AppTheme theme : {AppTheme::automatic, AppTheme::light, AppTheme::dark}) {
        if (raw == rawValue(theme)) return theme;
    }
    return std::nullopt;
}

} // namespace Kelvary
