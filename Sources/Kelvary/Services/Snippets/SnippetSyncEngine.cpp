#include "Kelvary/Services/Snippets/SnippetSyncEngine.h"

#include "Kelvary/Services/Sync/Partitions/PartitionSyncPass.h"

namespace Kelvary {

namespace {

struct SnippetSyncKind {
    using Value = CommandSnippet;
    using Store = CommandSnippetStore;
    using Collection = SnippetSyncCollection;
    using Failure = SnippetSyncFailure;
    using Pass = SnippetSyncPass;

    static std::string scope(const std::string& project, const std::string& uid)
    {
        return SnippetSyncPolicy::scope(project, uid);
    }
    static Result<EncryptedSyncRecord, Failure> encrypt(const SnippetRemoteValue& value, const std::string& project,
                                                        const std::string& uid, const VaultMasterKey& key,
                                                        const UUID& deviceID)
    {
        return CommandSnippetSyncCodec::encrypt(value, project, uid, key, deviceID);
    }
    static Result<SnippetRemoteValue, Failure> open(const EncryptedSyncRecord& record, const std::string& scope,
                                                    const VaultMasterKey& key)
    {
        return CommandSnippetSyncCodec::open(record, scope, key);
    }
    static Failure storeFailure(const CommandSnippetStoreError& error) { return Failure::carrying(error.value()); }
};

} // namespace

namespace SnippetSyncEngine {

QCoro::Task<Result<SnippetSyncPass, SnippetSyncFailure>> perform(CommandSnippetStore& store, std::string project,
                                                                 std::string uid, std::string token,
                                                                 VaultMasterKey key, UUID deviceID,
                                                                 SnippetSyncBackend& backend, Validate validate)
{
    return PartitionSyncPass::perform<SnippetSyncKind>(store, std::move(project), std::move(uid), std::move(token),
                                                       std::move(key), deviceID, backend, std::move(validate));
}

} // namespace SnippetSyncEngine

} // namespace Kelvary
