#include "Kelvary/Services/Snippets/CommandSnippetSyncCodec.h"

#include "Kelvary/Services/Sync/Partitions/PartitionRecordCodec.h"

namespace Kelvary::CommandSnippetSyncCodec {

namespace {

struct SnippetRecordKind {
    using Value = CommandSnippet;
    using Failure = SnippetSyncFailure;
    using SyncError = SnippetSyncError;
    static constexpr SyncRecordType recordType = SyncRecordType::commandSnippet;

    static std::string scope(std::string_view project, std::string_view uid)
    {
        return SnippetSyncPolicy::scope(project, uid);
    }
    static Result<CommandSnippet, DecodingError> decode(const nlohmann::json& json) { return decodeCommandSnippet(json); }
    static std::optional<Failure> checkOutgoing(const CommandSnippet& snippet)
    {
        if (auto normalised = snippet.validated(); !normalised.ok()) return Failure(normalised.error());
        return std::nullopt;
    }
    // Valid, and already in the form validation returns.
    static std::optional<Failure> checkIncoming(const CommandSnippet& snippet)
    {
        auto normalised = snippet.validated();
        if (!normalised.ok()) return Failure(normalised.error());
        if (!(normalised.value() == snippet)) return Failure(SnippetSyncError::invalidData);
        return std::nullopt;
    }
};

} // namespace

Result<EncryptedSyncRecord, SnippetSyncFailure> encrypt(const SnippetRemoteValue& value, std::string_view projectID,
                                                        std::string_view ownerUID, const VaultMasterKey& masterKey,
                                                        const UUID& deviceID)
{
    return PartitionRecordCodec::encrypt<SnippetRecordKind>(value, projectID, ownerUID, masterKey, deviceID);
}

Result<SnippetRemoteValue, SnippetSyncFailure> open(const EncryptedSyncRecord& record, std::string_view scope,
                                                    const VaultMasterKey& masterKey)
{
    return PartitionRecordCodec::open<SnippetRecordKind>(record, scope, masterKey);
}

} // namespace Kelvary::CommandSnippetSyncCodec
