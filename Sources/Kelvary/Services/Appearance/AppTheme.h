#pragma once

// The user's appearance choice: follow the desktop, or always light, or always dark. The raw values are
// the strings kept in the preferences and passed by the settings page.

#include <QString>

#include <array>
#include <optional>

namespace Kelvary {

enum class AppTheme { automatic, light, dark };

inline constexpr std::array<AppTheme, 3> allAppThemes = {AppTheme::automatic, AppTheme::light, AppTheme::dark};

QString rawValue(AppTheme theme);
// The theme's name in the settings page's picker.
QString title(AppTheme theme);
// The theme whose raw value is exactly `raw` (case-sensitive); nothing for any other text.
std::optional<AppTheme> appThemeFromRawValue(const QString& raw);

} // namespace Kelvary
