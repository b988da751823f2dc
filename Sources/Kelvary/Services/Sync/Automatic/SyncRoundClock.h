#pragma once

// The date a pass of a round goes by for the cloud listing it has just read (Models/Sync/SyncReferenceDate.h):
// the listing's server date while it is trustworthy, else this computer's clock. The first pass of a round
// that falls back to this computer's clock journals it under its own component, once for the whole round.

#include "Kelvary/Models/Sync/SyncReferenceDate.h"
#include "Kelvary/Models/Sync/SyncRoundContext.h"
#include "Kelvary/Services/Sync/Diagnostics/SyncDiagnosticsJournal.h"

#include <optional>

namespace Kelvary {

inline SyncReferenceDate roundReferenceDate(const SyncRoundContext& round, const std::optional<Date>& serverDate,
                                            Date localNow, SyncDiagnosticsJournal& journal,
                                            SyncDiagnosticsJournal::Component component)
{
    const SyncReferenceDate reference = SyncReferenceDate::choose(serverDate, localNow);
    if (reference.isLocal() && round.notes && !round.notes->localClockJournalled) {
        round.notes->localClockJournalled = true;
        journal.record(component, SyncDiagnosticsJournal::Event::localClock, std::nullopt, round.id,
                       reference.skewSeconds);
    }
    return reference;
}

} // namespace Kelvary
