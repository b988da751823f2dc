#pragma once

// The one language the application speaks, whatever the locale of the session it runs in: dates, times and
// the toolkit's own texts (standard dialogs, context menus) follow it, as the application's own texts do.

namespace Kelvary {

// BCP 47: Traditional Chinese as written in Taiwan.
inline constexpr const char* appLanguageTag = "zh-Hant-TW";

} // namespace Kelvary
