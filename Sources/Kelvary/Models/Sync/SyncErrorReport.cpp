/*
 * Reduces failures to a category and a code, and turns categories into stored text and back.
 * Reading text back searches the same rawValue() strings that writing uses, so the spellings live
 * in one place.
 */
#include "Kelvary/Models/Sync/SyncErrorReport.h"

#include <array>

namespace Kelvary {

namespace {

// A new category must be added here too, or the text rawValue() writes for it reads back as
// nullopt.
constexpr std::array<SyncErrorCategory, 4> allCategories = {
    SyncErrorCategory::network,
    SyncErrorCategory::cocoa,
    SyncErrorCategory::posix,
    SyncErrorCategory::application,
};

} // namespace

std::string_view rawValue(SyncErrorCategory category)
{
    switch (category) {
    case SyncErrorCategory::network: return "network";
    case SyncErrorCategory::cocoa: return "cocoa";
    case SyncErrorCategory::posix: return "posix";
    case SyncErrorCategory::application: return "application";
    }
    return {};
}

std::optional<SyncErrorCategory> syncErrorCategoryFromRawValue(std::string_view raw)
{
    for (SyncErrorCategory category : allCategories) {
        if (raw == rawValue(category)) return category;
    }
    return std::nullopt;
}

SyncErrorReport syncErrorReport(const URLLoadingError& error)
{
    return {SyncErrorCategory::network, error.code};
}

SyncErrorReport syncErrorReport(URLLoadingError::Code code)
{
    return {SyncErrorCategory::network, code};
}

SyncErrorReport syncErrorReport(const FileError& error)
{
    // Zero means no errno was recorded: code 13 gives posix 13, while code 0 gives cocoa 512.
    if (error.code != 0) return {SyncErrorCategory::posix, error.code};
    return {SyncErrorCategory::cocoa, SyncErrorReport::fileErrorWithoutErrnoCode};
}

SyncErrorReport syncErrorReport(const DecodingError&)
{
    return {SyncErrorCategory::cocoa, SyncErrorReport::decodingErrorCode};
}

// Gives the same pair as the first case of an application enumeration, so the report alone does
// not tell them apart.
SyncErrorReport syncErrorReport(const TaskCancelled&)
{
    return {SyncErrorCategory::application, 0};
}

} // namespace Kelvary
