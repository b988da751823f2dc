#pragma once

// What the automatic sync coordinator hands each pass of one round: the round's identifier (every journal
// entry a pass writes during the round carries it), the trigger that started the round, the round's
// cancellation, which the coordinator cancels at the round's deadline or when the account context changes,
// which pass of the round it is, whether the round follows a completed one by moments, and what the passes of
// the round have noted for all of them (copies of one context share it).
//
// A pass notes the local state it took for synchronising as checks that it still holds: a local edit asked
// for while the round ran is covered by it when, at its end, every pass that took part finds its state as it
// took it (after the pass's own writes). A pass also notes how its listing read its collection, so that the
// round can tell what kind of round it was.

#include "Kelvary/Models/Sync/Automatic/AutomaticSyncTrigger.h"
#include "Kelvary/Platform/Threads/CancellationToken.h"
#include "Kelvary/Platform/Formats/UUID.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace Kelvary {

// How much of a collection a listing read, lightest first.
enum class SyncRoundReading {
    none,
    // Only the collection's change mark, which had not moved.
    mark,
    // The records written since the mark the copy held.
    changes,
    // The whole collection.
    whole,
};

struct SyncRoundNotes {
    static constexpr std::size_t passCount = 4;

    // A pass of the round has journalled that it went by this computer's clock.
    bool localClockJournalled = false;
    // For each pass, by what it names: whether the local state it took is still as it took it.
    std::array<std::map<std::string, std::function<bool()>>, passCount> localState;
    // The heaviest reading of any pass, and the documents all of them read.
    SyncRoundReading heaviestReading = SyncRoundReading::none;
    std::int64_t documentsRead = 0;
};

struct SyncRoundContext {
    // The passes of a round, as `pass` names them.
    static constexpr int metadataPass = 0;
    static constexpr int logsPass = 1;
    static constexpr int snippetsPass = 2;
    static constexpr int bookmarksPass = 3;

    UUID id;
    AutomaticSyncTrigger trigger = AutomaticSyncTrigger::manual;
    CancellationToken cancellation;
    std::shared_ptr<SyncRoundNotes> notes = std::make_shared<SyncRoundNotes>();
    // Which pass of the round this is; none outside a coordinator's round.
    int pass = -1;
    // A round completed with nothing left to do moments ago: a listing reads what the collection's mark asks
    // for and nothing more (the daily whole listing waits for a later round).
    bool recentlyChecked = false;

    // `unchanged` tells, when the round ends, whether the local state this pass took under `name` is still as
    // it was; noting a name again replaces its check. Nothing outside a coordinator's round.
    void noteLocalState(std::string name, std::function<bool()> unchanged) const
    {
        if (!notes || pass < 0 || static_cast<std::size_t>(pass) >= SyncRoundNotes::passCount) return;
        notes->localState[static_cast<std::size_t>(pass)].insert_or_assign(std::move(name), std::move(unchanged));
    }

    // A listing of this pass read its collection so, returning `documents`.
    void noteReading(SyncRoundReading reading, std::int64_t documents) const
    {
        if (!notes) return;
        if (reading > notes->heaviestReading) notes->heaviestReading = reading;
        notes->documentsRead += documents;
    }
};

} // namespace Kelvary
