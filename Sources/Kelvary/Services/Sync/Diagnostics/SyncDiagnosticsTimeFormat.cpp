/*
 * Formats a date as UTF-8 text with ICU, after turning the language tag into a locale.
 */
#include "Kelvary/Services/Sync/Diagnostics/SyncDiagnosticsTimeFormat.h"

#include "Kelvary/Models/Common/AppLanguage.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>

namespace Kelvary::SyncDiagnosticsTimeFormat {

namespace {

icu::Locale locale(const std::string& tag)
{
    const std::string chosen = tag.empty() ? std::string(appLanguageTag) : tag;
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale found = icu::Locale::forLanguageTag(chosen, status);
    // A tag that ICU refuses falls back to the process's default locale.
    return U_FAILURE(status) ? icu::Locale::getDefault() : found;
}

} // namespace

std::string mediumDateTime(Date date, const std::string& localeTag, const std::string& timeZoneID)
{
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kMedium, locale(localeTag)));
    if (!format) return {};
    // The format takes ownership of the zone, so it must not be deleted here. An ID unknown to ICU
    // gives a zone that behaves as GMT, not an error.
    if (!timeZoneID.empty()) format->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZoneID)));
    icu::UnicodeString text;
    // ICU counts in milliseconds: 1.5 s becomes 1500.0.
    format->format(static_cast<UDate>(date.timeIntervalSince1970 * 1000.0), text);
    std::string utf8;
    text.toUTF8String(utf8);
    return utf8;
}

} // namespace Kelvary::SyncDiagnosticsTimeFormat
