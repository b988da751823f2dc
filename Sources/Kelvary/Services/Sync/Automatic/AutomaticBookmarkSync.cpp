/*
 * Runs the bookmark part of a sync round by handing it to the shared automatic pass, instantiated
 * for BookmarkSyncKind.
 */
#include "Kelvary/Services/Sync/Automatic/AutomaticBookmarkSync.h"

#include "Kelvary/Services/Bookmarks/BookmarkSyncKind.h"
#include "Kelvary/Services/Sync/Automatic/AutomaticPartitionSync.h"

namespace Kelvary {

QCoro::Task<SyncAttemptOutcome> AutomaticBookmarkSync::synchronize(SyncRoundContext round, SFTPBookmarkStore& store,
                                                                   SyncSettingsStore& settings,
                                                                   CloudAccountStore& accountStore,
                                                                   VaultSetupStore& vault,
                                                                   AutomaticSyncPassDependencies dependencies)
{
    // Only the round and the dependencies are moved along. The four stores are passed by
    // reference, so they must live until the returned task has finished, not just until this call
    // returns.
    return AutomaticPartitionSync<BookmarkSyncKind>::synchronize(std::move(round), store, settings, accountStore,
                                                                 vault, std::move(dependencies));
}

} // namespace Kelvary
