/*
 * Starts a snippet pass by handing all its inputs to the shared partition pass, instantiated for
 * SnippetSyncKind.
 */
#include "Kelvary/Services/Snippets/SnippetSyncEngine.h"

#include "Kelvary/Services/Snippets/SnippetSyncKind.h"
#include "Kelvary/Services/Sync/Partitions/PartitionSyncPass.h"

namespace Kelvary::SnippetSyncEngine {

QCoro::Task<Result<SnippetSyncPass, SnippetSyncFailure>> perform(CommandSnippetStore& store, std::string project,
                                                                 std::string uid, std::string token,
                                                                 VaultMasterKey key, UUID deviceID,
                                                                 SnippetSyncBackend& backend, Validate validate,
                                                                 CancellationToken cancellation)
{
    // Returns the shared pass's task without being a coroutine itself, so its own parameters are
    // gone once it returns; hence the moves. The store and the backend go by reference and must
    // stay alive until the task ends.
    return PartitionSyncPass::perform<SnippetSyncKind>(store, std::move(project), std::move(uid), std::move(token),
                                                       std::move(key), deviceID, backend, std::move(validate),
                                                       std::move(cancellation));
}

} // namespace Kelvary::SnippetSyncEngine
