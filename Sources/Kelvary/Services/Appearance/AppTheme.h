#pragma once

// The user's appearance choice: follow the desktop, or always light, or always dark. The raw values are
// the strings kept in the preferences and passed by the settings page.

#include <QString>

#include <optional>

namespace Kelvary {

enum class AppTheme { automatic, light, dark };

QString rawValue(AppTheme theme);
// The theme whose raw value is exactly `raw` (case-sensitive); nothing for any other text.
std::optional<AppTheme> appThemeFromRawValue(const QString& raw);

} // namespace Kelvary
