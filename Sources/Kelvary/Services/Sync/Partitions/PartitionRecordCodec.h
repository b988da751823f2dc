#pragma once

// The sealed cloud record of one item of a kind kept in account partitions (snippets, remote-folder
// bookmarks), both ways. The plaintext is the item as compact JSON with sorted keys (nothing for a deletion);
// the record is sealed with the account's partition key as its owner, so it opens only for the same project
// and user, stamped with the current whole second and the writing computer. A listed record is checked in its
// clear fields before it is opened (deletions too, which authenticates them), and its item is accepted only
// in the form the kind's rules (`validated()`) leave unchanged; an outgoing item need only pass them.
//
// A `Kind` names the `Value`, the `Failure` and the `SyncError`, its `recordType`, and supplies
// `scope(project, uid)` and `decode(json)` (PartitionSyncKind.h).

#include "Kelvary/Models/Common/DecodingError.h"
#include "Kelvary/Models/Sync/EncryptedSyncRecord.h"
#include "Kelvary/Models/Sync/Partitions/SyncPartition.h"
#include "Kelvary/Models/Sync/Vault/VaultMasterKey.h"
#include "Kelvary/Models/Sync/Vault/VaultRecordContext.h"
#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Formats/UUID.h"
#include "Kelvary/Services/Sync/Vault/VaultRecordCrypto.h"

#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace Kelvary::PartitionRecordCodec {

// The bound of a plaintext, and of a listed record's ciphertext.
inline constexpr std::size_t maximumPayloadBytes = 131072;

inline bool revisionInRange(std::uint64_t revision)
{
    return revision >= 1 && revision <= SyncPartitionLimits::maximumRevision;
}

// `invalidData` for a revision outside 1 ... 2^63 - 2 or an item with another id, the kind's rule error,
// `capacity` for a plaintext over the bound, or the record crypto's error.
template <typename Kind>
Result<EncryptedSyncRecord, typename Kind::Failure> encrypt(const SyncRemoteValue<typename Kind::Value>& value,
                                                            std::string_view projectID, std::string_view ownerUID,
                                                            const VaultMasterKey& masterKey, const UUID& deviceID)
{
    using SyncError = typename Kind::SyncError;
    if (!revisionInRange(value.revision)) return fail(SyncError::invalidData);
    if (value.value && value.value->id != value.id) return fail(SyncError::invalidData);
    std::string plaintext;
    if (value.value) {
        // The check only: the item is sealed exactly as the partition holds it.
        if (auto checked = value.value->validated(); !checked.ok()) return fail(checked.error());
        const std::optional<std::string> json = Json::compact(encodeJSON(*value.value));
        if (!json) return fail(SyncError::invalidData);
        plaintext = *json;
        if (plaintext.size() > maximumPayloadBytes) return fail(SyncError::capacity);
    }
    VaultRecordContext context;
    context.ownerUID = Kind::scope(projectID, ownerUID);
    context.recordID = value.id;
    context.recordType = Kind::recordType;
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

// `invalidData` for a rule of the record or an item that is not the record's or not in its rules' form; the
// crypto's, the decoder's or the kind's rule error unchanged.
template <typename Kind>
Result<SyncRemoteValue<typename Kind::Value>, typename Kind::Failure>
open(const EncryptedSyncRecord& record, std::string_view scope, const VaultMasterKey& masterKey)
{
    using SyncError = typename Kind::SyncError;
    using RemoteValue = SyncRemoteValue<typename Kind::Value>;
    if (record.recordType != Kind::recordType) return fail(SyncError::invalidData);
    if (!revisionInRange(record.revision)) return fail(SyncError::invalidData);
    if (record.ciphertext.size() > maximumPayloadBytes) return fail(SyncError::invalidData);
    if (record.deleted != record.ciphertext.empty()) return fail(SyncError::invalidData);
    auto plaintext = VaultRecordCrypto::decrypt(record, scope, masterKey);
    if (!plaintext.ok()) return fail(plaintext.error());
    if (record.deleted) {
        if (!plaintext.value().empty()) return fail(SyncError::invalidData);
        return RemoteValue{record.id, std::nullopt, record.revision};
    }
    const std::optional<nlohmann::json> json = Json::parse(plaintext.value().view());
    if (!json) return fail(DecodingError({}, "不是有效的 JSON"));
    auto item = Kind::decode(*json);
    if (!item.ok()) return fail(item.error());
    if (item.value().id != record.id) return fail(SyncError::invalidData);
    using Failure = typename Kind::Failure;
    if (auto problem = storedFormError(item.value(), Failure(SyncError::invalidData))) return fail(*problem);
    return RemoteValue{record.id, std::move(item.value()), record.revision};
}

} // namespace Kelvary::PartitionRecordCodec
