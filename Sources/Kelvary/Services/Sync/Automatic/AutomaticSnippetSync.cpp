/*
 * Runs the shared partition pass for command snippets by fixing its `Kind` to `SnippetSyncKind`;
 * only this source needs the template and the kind, as callers see just the declaration.
 */
#include "Kelvary/Services/Sync/Automatic/AutomaticSnippetSync.h"

#include "Kelvary/Services/Snippets/SnippetSyncKind.h"
#include "Kelvary/Services/Sync/Automatic/AutomaticPartitionSync.h"

namespace Kelvary {

QCoro::Task<SyncAttemptOutcome> AutomaticSnippetSync::synchronize(SyncRoundContext round, CommandSnippetStore& store,
                                                                  SyncSettingsStore& settings,
                                                                  CloudAccountStore& accountStore, VaultSetupStore& vault,
                                                                  AutomaticSyncPassDependencies dependencies)
{
    // Not a coroutine itself: it hands back the template's own task, whose parameters take over
    // `round` and `dependencies`.
    return AutomaticPartitionSync<SnippetSyncKind>::synchronize(std::move(round), store, settings, accountStore, vault,
                                                                std::move(dependencies));
}

} // namespace Kelvary
