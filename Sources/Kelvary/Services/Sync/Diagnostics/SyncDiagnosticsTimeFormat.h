#pragma once

// How the self-test writes a point in time for the user: the medium date and medium time of a locale, in a
// time zone, through ICU.

#include <string>

#include "Kelvary/Platform/Formats/Date.h"

namespace Kelvary::SyncDiagnosticsTimeFormat {

// `localeTag` is a BCP 47 tag and `timeZoneID` an Olson identifier; empty ones stand for the application's
// language (`appLanguageTag`) and the system's time zone. For zh-TW in Asia/Taipei: "2026年12月16日 清晨6:15:09".
std::string mediumDateTime(Date date, const std::string& localeTag = {}, const std::string& timeZoneID = {});

} // namespace Kelvary::SyncDiagnosticsTimeFormat
