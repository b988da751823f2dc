#pragma once

// Why an automatic sync was asked for. Every request to the sync coordinator carries one, each pass of the
// round receives it, and the sync diagnostics journal stores it. The raw value equals the case name and is the
// trigger's whole JSON form (one string), so it never changes for a case.

#include "Kelvary/Models/Common/DecodingError.h"
#include "Kelvary/Platform/Result.h"

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <string_view>

namespace Kelvary {

enum class AutomaticSyncTrigger {
    launch,
    foreground,
    periodic,
    localChange,
    logsOpened,
    manual,
    confirmedRecentOverwrite,
    retry,
    wake,
    availability,
};

inline constexpr std::array<AutomaticSyncTrigger, 10> allAutomaticSyncTriggers = {
    AutomaticSyncTrigger::launch,
    AutomaticSyncTrigger::foreground,
    AutomaticSyncTrigger::periodic,
    AutomaticSyncTrigger::localChange,
    AutomaticSyncTrigger::logsOpened,
    AutomaticSyncTrigger::manual,
    AutomaticSyncTrigger::confirmedRecentOverwrite,
    AutomaticSyncTrigger::retry,
    AutomaticSyncTrigger::wake,
    AutomaticSyncTrigger::availability,
};

std::string_view rawValue(AutomaticSyncTrigger trigger);
// Only an exact raw value names a trigger: "Retry" or " retry" give none.
std::optional<AutomaticSyncTrigger> automaticSyncTriggerFromRawValue(std::string_view raw);

nlohmann::json encodeJSON(AutomaticSyncTrigger trigger);
// Fails for anything but a string that is one of the raw values.
Result<AutomaticSyncTrigger, DecodingError> decodeAutomaticSyncTrigger(const nlohmann::json& value);

} // namespace Kelvary
