/*
 * Translates groups and hosts to and from the encrypted records that are synced, and computes the
 * digests by which two states are compared. On the way out a value is stripped of what belongs to
 * this computer, checked, written as JSON, measured and sealed. On the way in the steps run
 * backwards, with the identifier inside the plaintext matched against the record's own. Content
 * digests hash the same checked JSON that an upload would carry, while record digests hash the
 * sealed form and need no key. Both kinds are remembered in process-wide memos, each behind its
 * own mutex.
 */
#include "Kelvary/Services/Sync/Hosts/MetadataSyncCodec.h"

#include "Kelvary/Models/Common/JSONObjectReader.h"
#include "Kelvary/Models/Common/UnicodeCharacters.h"
#include "Kelvary/Models/Common/UnicodeText.h"
#include "Kelvary/Models/Hosts/HostCoding.h"
#include "Kelvary/Models/Hosts/InventoryDocument.h"
#include "Kelvary/Models/Sync/SyncDateCoding.h"
#include "Kelvary/Models/Sync/SyncJSONReading.h"
#include "Kelvary/Platform/Crypto/Crypto.h"
#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Services/Sync/Vault/VaultRecordCrypto.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace Kelvary::MetadataSyncCodec {

namespace {

// Written into each payload and required by both isValid overloads, so a payload of another
// version is refused as invalid.
constexpr std::uint32_t payloadSchemaVersion = 1;

// The plaintext of a group record.
struct GroupPayload {
    std::uint32_t schemaVersion = payloadSchemaVersion;
    HostGroup group;
};

// The plaintext of a host record: the host without its key path and legacy group name, and whether it needs a
// key file.
struct HostPayload {
    std::uint32_t schemaVersion = payloadSchemaVersion;
    HostProfile host;
    // Stands in for the missing key path, so the receiving computer can tell that a key file is
    // needed. It must agree with the authentication method.
    bool privateKeyRequired = false;
};

GroupPayload payloadOf(const HostGroup& group)
{
    return {payloadSchemaVersion, group};
}

HostPayload payloadOf(const HostProfile& host)
{
    // The flag is derived from the method here, so the agreement that isValid demands holds for
    // each host encoded on this side.
    HostPayload payload{payloadSchemaVersion, host, host.authenticationMethod == AuthenticationMethod::privateKey};
    // Cleared in the payload's copy; the caller's host keeps its path. Two hosts that differ only
    // in key path therefore give the same JSON and the same content digest.
    payload.host.privateKeyPath.clear();
    payload.host.legacyGroupName.reset();
    return payload;
}

nlohmann::json encodeJSON(const GroupPayload& payload)
{
    const JSONDateCoding& dates = secondsSince1970DateCoding();
    // nlohmann::json keeps members sorted by key, so their order here has no effect on the text or
    // the digest. Adding, renaming or dropping a member changes the digest of every group.
    nlohmann::json object{
        {"schemaVersion", payload.schemaVersion},
        {"id", payload.group.id.uuidString()},
        {"name", payload.group.name},
        {"createdAt", dates.encode(payload.group.createdAt)},
    };
    // A group without a parent leaves the member out. Writing null instead would give the same
    // group another text and so another digest.
    if (payload.group.parentID) object["parentID"] = payload.group.parentID->uuidString();
    return object;
}

nlohmann::json encodeJSON(const HostPayload& payload)
{
    const JSONDateCoding& dates = secondsSince1970DateCoding();
    const HostProfile& host = payload.host;
    nlohmann::json object{
        {"schemaVersion", payload.schemaVersion},
        {"id", host.id.uuidString()},
        {"name", host.name},
        {"hostname", host.hostname},
        {"port", host.port},
        {"username", host.username},
        {"notes", host.notes},
        {"authenticationMethod", rawValue(host.authenticationMethod)},
        {"privateKeyRequired", payload.privateKeyRequired},
        {"algorithmMode", rawValue(host.algorithmMode)},
        {"customAlgorithms", Kelvary::encodeJSON(host.customAlgorithms)},
        {"createdAt", dates.encode(host.createdAt)},
        {"updatedAt", dates.encode(host.updatedAt)},
    };
    // As with a group's parent, an unset group or platform is left out and not written as null,
    // which keeps one text for one value.
    if (host.groupID) object["groupID"] = host.groupID->uuidString();
    if (host.detectedPlatform) object["detectedPlatform"] = rawValue(*host.detectedPlatform);
    return object;
}

// Reads a required text and maps it with `parse`. The fallback merely fills the return value after
// a failure: the reader stays failed, and the caller then discards the payload.
template <typename Enumeration, typename Parse>
Enumeration requiredEnumeration(JSONObjectReader& reader, const char* key, Parse parse, Enumeration fallback)
{
    const std::string raw = reader.requiredString(key);
    if (reader.failed()) return fallback;
    auto value = parse(raw);
    if (!value) reader.fail(key, "不是可辨識的值");
    return value.value_or(fallback);
}

std::optional<GroupPayload> decodeGroupPayload(const nlohmann::json& value)
{
    const JSONDateCoding& dates = secondsSince1970DateCoding();
    JSONObjectReader reader(value);
    GroupPayload payload;
    payload.schemaVersion = SyncJSONReading::requiredUnsigned<std::uint32_t>(reader, "schemaVersion");
    payload.group.id = reader.requiredUUID("id");
    payload.group.name = reader.requiredString("name");
    payload.group.parentID = reader.optionalUUID("parentID");
    payload.group.createdAt = reader.requiredDate("createdAt", dates);
    // The reader keeps its failure, so the fields can be read in a row and checked once here;
    // whatever was filled in after a failure is thrown away.
    if (reader.failed()) return std::nullopt;
    return payload;
}

std::optional<HostPayload> decodeHostPayload(const nlohmann::json& value)
{
    const JSONDateCoding& dates = secondsSince1970DateCoding();
    JSONObjectReader reader(value);
    HostPayload payload;
    HostProfile& host = payload.host;
    payload.schemaVersion = SyncJSONReading::requiredUnsigned<std::uint32_t>(reader, "schemaVersion");
    host.id = reader.requiredUUID("id");
    host.name = reader.requiredString("name");
    host.hostname = reader.requiredString("hostname");
    host.port = reader.requiredInt64("port");
    host.username = reader.requiredString("username");
    host.groupID = reader.optionalUUID("groupID");
    host.notes = reader.requiredString("notes");
    host.authenticationMethod = requiredEnumeration(reader, "authenticationMethod", authenticationMethodFromRawValue,
                                                    AuthenticationMethod::password);
    payload.privateKeyRequired = SyncJSONReading::requiredBool(reader, "privateKeyRequired");
    host.algorithmMode =
        requiredEnumeration(reader, "algorithmMode", algorithmModeFromRawValue, AlgorithmMode::systemDefault);
    // The nested object has its own decoder, whose error is handed to this reader so that the one
    // check at the end catches it too.
    if (const nlohmann::json* algorithms = reader.requiredMember("customAlgorithms")) {
        auto decoded = decodeCustomAlgorithms(*algorithms);
        if (decoded) host.customAlgorithms = decoded.value();
        else reader.fail("customAlgorithms", decoded.error());
    }
    // An absent platform is fine, but an unknown one refuses the record. Dropping it quietly would
    // give a host whose digest differs from the sender's.
    if (auto platform = reader.optionalString("detectedPlatform")) {
        host.detectedPlatform = hostPlatformFromRawValue(*platform);
        if (!host.detectedPlatform) reader.fail("detectedPlatform", "不是可辨識的平台");
    }
    host.createdAt = reader.requiredDate("createdAt", dates);
    host.updatedAt = reader.requiredDate("updatedAt", dates);
    if (reader.failed()) return std::nullopt;
    // The payload has no members for these two, so a decoded host carries neither, whatever a
    // default HostProfile holds.
    host.privateKeyPath.clear();
    host.legacyGroupName.reset();
    return payload;
}

bool isValid(const GroupPayload& payload)
{
    if (payload.schemaVersion != payloadSchemaVersion) return false;
    // Trimming is for the check alone: a name of nothing but spaces is refused, while " Web " is
    // accepted and encoded with its spaces.
    const std::string name = trimmed(payload.group.name);
    if (name.empty() || !hasAtMostCharacters(name, maximumNameCharacters)) return false;
    // An unset parent compares unequal to any identifier, so a top-level group passes. A loop over
    // several groups cannot be seen from one payload.
    return payload.group.parentID != payload.group.id;
}

bool isValid(const HostPayload& payload)
{
    if (payload.schemaVersion != payloadSchemaVersion) return false;
    if (!hasAtMostCharacters(payload.host.name, maximumNameCharacters)) return false;
    if (!hasAtMostCharacters(payload.host.notes, maximumNotesCharacters)) return false;
    const bool keyAuthentication = payload.host.authenticationMethod == AuthenticationMethod::privateKey;
    // A password host marked as needing a key, or a key host not so marked, contradicts itself and
    // is refused.
    if (payload.privateKeyRequired != keyAuthentication) return false;
    // The payload lacks the key path, so a copy gets a placeholder and the ordinary host
    // validation does not turn on that absence. Only the verdict is used; the payload itself stays
    // as it was.
    HostProfile probe = payload.host;
    if (keyAuthentication) probe.privateKeyPath = std::string(privateKeyPathPlaceholder);
    return probe.validated().ok();
}

// Any type but group gets the host limit. That holds because decrypt turns away other types first
// and the two encrypt functions pass a fixed one.
std::size_t limitOf(SyncRecordType type)
{
    return type == SyncRecordType::group ? maximumGroupPayloadBytes : maximumHostPayloadBytes;
}

// The checked payload's JSON, or `invalidPayload`.
template <typename Value>
Result<std::string, MetadataSyncCodecError> checkedPayloadJSON(const Value& value)
{
    // The overload is chosen by the value's type. The check runs on the stripped payload, so
    // encryption and digests accept exactly the same values.
    const auto payload = payloadOf(value);
    if (!isValid(payload)) return fail(MetadataSyncCodecError::invalidPayload);
    // Text that is not UTF-8 cannot be written as JSON, so such a value could never be uploaded either.
    auto text = Json::compact(encodeJSON(payload));
    if (!text) return fail(MetadataSyncCodecError::invalidPayload);
    return std::move(*text);
}

template <typename Value>
Result<EncryptedSyncRecord, MetadataSyncFailure> encryptValue(const Value& value, SyncRecordType type,
                                                              const VaultRecordContext& context,
                                                              const VaultMasterKey& masterKey)
{
    auto json = checkedPayloadJSON(value);
    if (!json) return fail(json.error());
    // Measured in bytes of JSON before sealing, with the same limit that decodeLive applies to the
    // opened plaintext, so an accepted upload is not too large to read back.
    if (json->size() > limitOf(type)) return fail(MetadataSyncCodecError::payloadTooLarge);
    auto record = VaultRecordCrypto::encrypt(byteView(*json), context, masterKey);
    if (!record) return fail(record.error());
    return std::move(record.value());
}

// Every field, each compared byte for byte (the values' own equality compares text canonically, which a digest
// does not).
auto exactFields(const HostGroup& group)
{
    // Stops the build when the size changes, as a reminder to extend the comparison below. The
    // number depends on the platform and the standard library's layout.
    static_assert(sizeof(HostGroup) == 80, "a field added to HostGroup is compared here too");
    // The tuple holds references, so it must not outlive the group; the callers here compare
    // within one expression.
    return std::tie(group.id, group.name, group.parentID, group.createdAt);
}

auto exactFields(const HostProfile& host)
{
    static_assert(sizeof(HostProfile) == 416, "a field added to HostProfile is compared here too");
    const CustomAlgorithms& algorithms = host.customAlgorithms;
    // The key path and legacy group name are compared although the payload omits them. For the
    // memo a difference there merely costs a fresh digest, while exactlyEqual has to notice it.
    return std::tie(host.id, host.name, host.hostname, host.port, host.username, host.groupID, host.notes,
                    host.authenticationMethod, host.privateKeyPath, host.algorithmMode, algorithms.hostKeyAlgorithms,
                    algorithms.publicKeyAlgorithms, algorithms.keyExchangeAlgorithms, algorithms.ciphers,
                    host.detectedPlatform, host.createdAt, host.updatedAt, host.legacyGroupName);
}

// The last value of each group and host digested in this process and its digest: every plan and check of every
// round digests the whole inventory, which mostly has not changed since. Far more entries than one library;
// past them it starts over. Any thread.
template <typename Value>
struct ContentDigestMemo {
    std::mutex mutex;
    // One entry for each identifier. When the local and the cloud form of one host alternate, they
    // displace each other, which costs time but gives no wrong digest, since the full value is
    // compared.
    std::unordered_map<UUID, std::pair<Value, std::string>> digests;
};

template <typename Value>
ContentDigestMemo<Value>& contentDigestMemo()
{
    // Never destroyed: a worker may still ask while static objects go.
    static auto* shared = new ContentDigestMemo<Value>();
    return *shared;
}

constexpr std::size_t maximumContentDigestMemoEntries = 40'000;

// Of the value as the inventory keeps it: a download digested before the host store holds it, or a value made
// with a finer clock, digests as it will read back from hosts.json.
template <typename Value>
Result<std::string, MetadataSyncCodecError> digestOf(const Value& value)
{
    ContentDigestMemo<Value>& memo = contentDigestMemo<Value>();
    {
        // The lock is released before encoding and hashing, so other threads do not wait for that
        // work. Two threads may compute the same digest; both arrive at the same text.
        std::lock_guard lock(memo.mutex);
        if (const auto known = memo.digests.find(value.id);
            known != memo.digests.end() && exactFields(known->second.first) == exactFields(value)) {
            return known->second.second;
        }
    }
    auto json = checkedPayloadJSON(storedInInventory(value));
    if (!json) return fail(json.error());
    std::string digest = Crypto::sha256Hex(byteView(*json));
    std::lock_guard lock(memo.mutex);
    // With 40,000 entries held, the next store empties the map and leaves one, even if it would
    // have replaced an existing entry.
    if (memo.digests.size() >= maximumContentDigestMemoEntries) memo.digests.clear();
    // The value is kept as it was passed in, not in its stored form, because the lookup above
    // compares against what callers pass.
    memo.digests.insert_or_assign(value.id, std::pair<Value, std::string>(value, digest));
    return digest;
}

Result<DecryptedMetadataRecord, MetadataSyncFailure> decodeLive(ByteView plaintext, const EncryptedSyncRecord& record)
{
    // Checked before parsing, so oversized plaintext is not built into a document. On this side it
    // counts as an invalid payload, not as too large.
    if (plaintext.size() > limitOf(record.recordType)) return fail(MetadataSyncCodecError::invalidPayload);
    auto document = Json::parse(plaintext);
    if (!document) return fail(MetadataSyncCodecError::invalidPayload);
    if (record.recordType == SyncRecordType::group) {
        auto payload = decodeGroupPayload(*document);
        if (!payload) return fail(MetadataSyncCodecError::invalidPayload);
        // A payload whose identifier differs from its record's would otherwise be applied to the
        // wrong group. The test precedes isValid, so a record with both defects is reported as a
        // mismatch.
        if (payload->group.id != record.id) return fail(MetadataSyncCodecError::recordIdentityMismatch);
        if (!isValid(*payload)) return fail(MetadataSyncCodecError::invalidPayload);
        return DecryptedMetadataRecord{std::move(payload->group)};
    }
    // Only hosts are left here, since decrypt admits no third type.
    auto payload = decodeHostPayload(*document);
    if (!payload) return fail(MetadataSyncCodecError::invalidPayload);
    if (payload->host.id != record.id) return fail(MetadataSyncCodecError::recordIdentityMismatch);
    if (!isValid(*payload)) return fail(MetadataSyncCodecError::invalidPayload);
    return DecryptedMetadataRecord{std::move(payload->host)};
}

// The digests of the sealed records this process digested, by the whole record (all eleven fields compared), so
// that the records of an unchanged collection, digested by every plan and check of every round, are encoded and
// hashed once. Far more entries than one account's records; past them it starts over. Any thread.
struct SealedRecordHash {
    // Mixes four fields; the map still compares whole records, so equal hashes cost time and do
    // not mix up digests.
    std::size_t operator()(const EncryptedSyncRecord& record) const
    {
        const auto ofBytes = [](const Bytes& bytes) {
            return std::hash<std::string_view>{}(
                std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        };
        std::size_t hash = std::hash<UUID>{}(record.id);
        for (const std::size_t part : {ofBytes(record.authenticationTag), ofBytes(record.ciphertext),
                                       std::hash<std::uint64_t>{}(record.revision)}) {
            // Multiplication binds tighter than the exclusive or, and unsigned overflow wraps.
            // From 2 with a part of 5: 2 times 1,000,003 is 2,000,006, which gives 2,000,003.
            hash = hash * 1'000'003 ^ part;
        }
        return hash;
    }
};

constexpr std::size_t maximumDigestMemoEntries = 40'000;

struct SealedDigestMemo {
    std::mutex mutex;
    // The whole record is the key, ciphertext included, so earlier revisions of a record stay
    // beside newer ones until the map is emptied.
    std::unordered_map<EncryptedSyncRecord, std::string, SealedRecordHash> digests;
};

SealedDigestMemo& sealedDigestMemo()
{
    // Never destroyed: a worker may still ask while static objects go.
    static SealedDigestMemo* shared = new SealedDigestMemo();
    return *shared;
}

} // namespace

Result<DecryptedMetadataRecord, MetadataSyncFailure> decrypt(const EncryptedSyncRecord& record, std::string_view ownerUID,
                                                             const VaultMasterKey& masterKey)
{
    if (record.recordType != SyncRecordType::group && record.recordType != SyncRecordType::host) {
        return fail(MetadataSyncCodecError::unsupportedRecordType);
    }
    // Deletion markers are opened too, before `deleted` is acted on, so a marker that fails to
    // decrypt with this owner and key is not taken as a deletion.
    auto plaintext = VaultRecordCrypto::decrypt(record, ownerUID, masterKey);
    if (!plaintext) return fail(plaintext.error());
    if (record.deleted) {
        // A marker has no content, so plaintext in one contradicts the flag and refuses the
        // record.
        if (!plaintext->empty()) return fail(MetadataSyncCodecError::invalidPayload);
        return DecryptedMetadataRecord{MetadataTombstone{record.id, record.recordType}};
    }
    return decodeLive(plaintext->view(), record);
}

// The record type passed on picks the size limit alone; the encryption itself sees the JSON,
// `context` and the key.
Result<EncryptedSyncRecord, MetadataSyncFailure> encrypt(const HostGroup& group, const VaultRecordContext& context,
                                                         const VaultMasterKey& masterKey)
{
    return encryptValue(group, SyncRecordType::group, context, masterKey);
}

Result<EncryptedSyncRecord, MetadataSyncFailure> encrypt(const HostProfile& host, const VaultRecordContext& context,
                                                         const VaultMasterKey& masterKey)
{
    return encryptValue(host, SyncRecordType::host, context, masterKey);
}

// Fails for a value that could not be uploaded, such as a group with a blank name, so callers must
// handle an error even though nothing is encrypted.
Result<std::string, MetadataSyncCodecError> contentDigest(const HostGroup& group)
{
    return digestOf(group);
}

Result<std::string, MetadataSyncCodecError> contentDigest(const HostProfile& host)
{
    return digestOf(host);
}

Result<std::string, MetadataSyncCodecError> encryptedRecordDigest(const EncryptedSyncRecord& record)
{
    SealedDigestMemo& memo = sealedDigestMemo();
    {
        std::lock_guard lock(memo.mutex);
        // Found by full equality, so a record that differs in one field, such as its revision, is
        // encoded and hashed anew.
        if (const auto known = memo.digests.find(record); known != memo.digests.end()) return known->second;
    }
    auto text = Json::compact(encodeJSON(record, secondsSince1970DateCoding()));
    if (!text) return fail(MetadataSyncCodecError::invalidPayload);
    std::string digest = Crypto::sha256Hex(byteView(*text));
    std::lock_guard lock(memo.mutex);
    if (memo.digests.size() >= maximumDigestMemoEntries) memo.digests.clear();
    memo.digests.insert_or_assign(record, digest);
    return digest;
}

// Stricter than equal digests or the type's own equality: "é" as one character (2 bytes) and as e
// with a combining accent (3 bytes) are unequal here.
bool exactlyEqual(const HostGroup& lhs, const HostGroup& rhs)
{
    return exactFields(lhs) == exactFields(rhs);
}

// Hosts that differ only in key path are unequal here although their content digests match.
bool exactlyEqual(const HostProfile& lhs, const HostProfile& rhs)
{
    return exactFields(lhs) == exactFields(rhs);
}

} // namespace Kelvary::MetadataSyncCodec
