#pragma once

// What the automatic sync coordinator hands each pass of one round: the round's identifier (every journal
// entry a pass writes during the round carries it), the trigger that started the round, the round's
// cancellation, which the coordinator cancels at the round's deadline or when the account context changes,
// and what the passes of the round have noted for all of them (copies of one context share it).

#include "Kelvary/Models/Sync/Automatic/AutomaticSyncTrigger.h"
#include "Kelvary/Platform/Threads/CancellationToken.h"
#include "Kelvary/Platform/Formats/UUID.h"

#include <memory>

namespace Kelvary {

struct SyncRoundNotes {
    // A pass of the round has journalled that it went by this computer's clock.
    bool localClockJournalled = false;
};

struct SyncRoundContext {
    UUID id;
    AutomaticSyncTrigger trigger = AutomaticSyncTrigger::manual;
    CancellationToken cancellation;
    std::shared_ptr<SyncRoundNotes> notes = std::make_shared<SyncRoundNotes>();
};

} // namespace Kelvary
