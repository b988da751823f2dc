#include "Kelvary/Services/Snippets/CommandSnippetSyncCodec.h"

#include "Kelvary/Models/Sync/SyncPartition.h"
#include "Kelvary/Models/Sync/VaultRecordContext.h"
#include "Kelvary/Platform/Json.h"
#include "Kelvary/Services/Sync/VaultRecordCrypto.h"

#include <cmath>

namespace Kelvary::CommandSnippetSyncCodec {

namespace {

bool revisionInRange(std::uint64_t revision)
{
    return revision >= 1 && revision <= SyncPartitionLimits::maximumRevision;
}

// A snippet the cloud may hold: its own record's id, valid, and already in the form validation returns.
Result<void, SnippetSyncFailure> checkCloudForm(const CommandSnippet& snippet, const UUID& recordID)
{
    if (snippet.id != recordID) return fail(SnippetSyncError::invalidData);
    auto normalised = snippet.validated();
    if (!normalised.ok()) return fail(normalised.error());
    if (!(normalised.value() == snippet)) return fail(SnippetSyncError::invalidData);
    return {};
}

} // namespace

Result<EncryptedSyncRecord, SnippetSyncFailure> encrypt(const SnippetRemoteValue& value, std::string_view projectID,
                                                        std::string_view ownerUID, const VaultMasterKey& masterKey,
                                                        const UUID& deviceID)
{
    if (!revisionInRange(value.revision)) return fail(SnippetSyncError::invalidData);
    if (value.value && value.value->id != value.id) return fail(SnippetSyncError::invalidData);
    std::string plaintext;
    if (value.value) {
        // The check only: the snippet is sealed exactly as the partition holds it.
        if (auto normalised = value.value->validated(); !normalised.ok()) return fail(normalised.error());
        const std::optional<std::string> json = Json::compact(encodeJSON(*value.value));
        if (!json) return fail(SnippetSyncError::invalidData);
        plaintext = *json;
        if (plaintext.size() > maximumPayloadBytes) return fail(SnippetSyncError::capacity);
    }
    VaultRecordContext context;
    context.ownerUID = SnippetSyncPolicy::scope(projectID, ownerUID);
    context.recordID = value.id;
    context.recordType = SyncRecordType::commandSnippet;
    context.keyVersion = masterKey.version();
    context.formatVersion = VaultRecordCrypto::supportedFormatVersion;
    context.revision = value.revision;
    context.modifiedAt = Date::fromTimeIntervalSince1970(std::floor(Date::now().timeIntervalSince1970));
    context.modifiedByDeviceID = deviceID;
    context.deleted = !value.value;
    auto sealed = VaultRecordCrypto::encrypt(byteView(plaintext), context, masterKey);
    if (!sealed.ok()) return fail(sealed.error());
    return std::move(sealed.value());
}

Result<SnippetRemoteValue, SnippetSyncFailure> open(const EncryptedSyncRecord& record, std::string_view scope,
                                                    const VaultMasterKey& masterKey)
{
    if (record.recordType != SyncRecordType::commandSnippet) return fail(SnippetSyncError::invalidData);
    if (!revisionInRange(record.revision)) return fail(SnippetSyncError::invalidData);
    if (record.ciphertext.size() > maximumPayloadBytes) return fail(SnippetSyncError::invalidData);
    if (record.deleted != record.ciphertext.empty()) return fail(SnippetSyncError::invalidData);
    auto plaintext = VaultRecordCrypto::decrypt(record, scope, masterKey);
    if (!plaintext.ok()) return fail(plaintext.error());
    if (record.deleted) {
        if (!plaintext.value().empty()) return fail(SnippetSyncError::invalidData);
        return SnippetRemoteValue{record.id, std::nullopt, record.revision};
    }
    const std::optional<nlohmann::json> json = Json::parse(plaintext.value().view());
    if (!json) return fail(DecodingError({}, "不是有效的 JSON"));
    auto snippet = decodeCommandSnippet(*json);
    if (!snippet.ok()) return fail(snippet.error());
    if (auto checked = checkCloudForm(snippet.value(), record.id); !checked.ok()) return fail(checked.error());
    return SnippetRemoteValue{record.id, std::move(snippet.value()), record.revision};
}

} // namespace Kelvary::CommandSnippetSyncCodec
