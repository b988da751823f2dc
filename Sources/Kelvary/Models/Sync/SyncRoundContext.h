#pragma once

// What the automatic sync coordinator hands each pass of one round: the round's identifier (every journal
// entry a pass writes during the round carries it), the trigger that started the round, and the round's
// cancellation, which the coordinator cancels at the round's deadline or when the account context changes.

#include "Kelvary/Models/Sync/Automatic/AutomaticSyncTrigger.h"
#include "Kelvary/Platform/Threads/CancellationToken.h"
#include "Kelvary/Platform/Formats/UUID.h"

namespace Kelvary {

struct SyncRoundContext {
    UUID id;
    AutomaticSyncTrigger trigger = AutomaticSyncTrigger::manual;
    CancellationToken cancellation;
};

} // namespace Kelvary
