/*
 * Converts sync triggers to and from their stored text. `rawValue` is the single table of names:
 * encoding writes from it, and decoding searches `allAutomaticSyncTriggers` for the trigger whose
 * name matches, so the two directions cannot disagree on a spelling.
 */
#include "Kelvary/Models/Sync/Automatic/AutomaticSyncTrigger.h"

#include <string>

namespace Kelvary {

std::string_view rawValue(AutomaticSyncTrigger trigger)
{
    switch (trigger) {
    case AutomaticSyncTrigger::launch: return "launch";
    case AutomaticSyncTrigger::foreground: return "foreground";
    case AutomaticSyncTrigger::periodic: return "periodic";
    case AutomaticSyncTrigger::localChange: return "localChange";
    case AutomaticSyncTrigger::logsOpened: return "logsOpened";
    case AutomaticSyncTrigger::manual: return "manual";
    case AutomaticSyncTrigger::confirmedRecentOverwrite: return "confirmedRecentOverwrite";
    case AutomaticSyncTrigger::retry: return "retry";
    case AutomaticSyncTrigger::wake: return "wake";
    case AutomaticSyncTrigger::availability: return "availability";
    }
    return {};
}

std::optional<AutomaticSyncTrigger> automaticSyncTriggerFromRawValue(std::string_view raw)
{
    // The search sees just what the array lists: a trigger added to the enumeration and to
    // `rawValue` but not to the array would be written and then refused when read back.
    for (AutomaticSyncTrigger trigger : allAutomaticSyncTriggers) {
        if (raw == rawValue(trigger)) return trigger;
    }
    return std::nullopt;
}

nlohmann::json encodeJSON(AutomaticSyncTrigger trigger)
{
    return std::string(rawValue(trigger));
}

Result<AutomaticSyncTrigger, DecodingError> decodeAutomaticSyncTrigger(const nlohmann::json& value)
{
    // This check has to come first, because `get_ref` throws when the JSON value is not a string.
    if (!value.is_string()) return fail(DecodingError({}, "應為字串"));
    auto trigger = automaticSyncTriggerFromRawValue(value.get_ref<const std::string&>());
    if (!trigger) return fail(DecodingError({}, "不是已知的同步觸發原因"));
    return *trigger;
}

} // namespace Kelvary
