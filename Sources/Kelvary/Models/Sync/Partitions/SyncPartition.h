#pragma once

// The shape shared by every kind kept per cloud account (snippets, remote-folder bookmarks): a partition is an
// ordered list of sync entries, each holding the local value beside the value last agreed with the cloud and
// the cloud revision it belongs to. Here are the entry values, the limits and invariants common to all kinds,
// the JSON layout of a partition and the three-way merge; each kind's values bring their own rules
// (`validated()`, which returns the value in its normalised form or the kind's error) and coding.

#include "Kelvary/Models/Common/DecodingError.h"
#include "Kelvary/Models/Common/JSONObjectReader.h"
#include "Kelvary/Platform/Crypto/Crypto.h"
#include "Kelvary/Platform/Formats/Bytes.h"
#include "Kelvary/Platform/Formats/JsonRead.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Formats/UUID.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Kelvary {

namespace SyncPartitionLimits {

inline constexpr std::size_t maximumEntries = 6000;
// Live values, conflict copies included; tombstones count only towards `maximumEntries`.
inline constexpr std::size_t maximumLiveValues = 500;
// 2^63 - 2: one below what a signed 64-bit revision can still be raised to.
inline constexpr std::uint64_t maximumRevision = 0x7ffffffffffffffeULL;

} // namespace SyncPartitionLimits

template <typename Value>
struct SyncEntry {
    // Also the identifier of the cloud record, and the id of `value` and `baseline` whenever they are present.
    UUID id;
    // Absent: deleted here (a tombstone).
    std::optional<Value> value;
    // The cloud record at `revision`; absent when never synchronised or when that record is a deletion.
    std::optional<Value> baseline;
    // 0: never synchronised.
    std::uint64_t revision = 0;
    // A conflict copy waiting for the user.
    bool needsReview = false;

    bool isLive() const { return value.has_value(); }
    // A local change the cloud has not accepted yet.
    bool hasPendingChange() const { return value != baseline; }

    friend bool operator==(const SyncEntry&, const SyncEntry&) = default;
};

template <typename Value>
struct SyncPartition {
    // Whether the partition has joined cloud sync; only the store changes it.
    bool enrolled = false;
    std::vector<SyncEntry<Value>> entries;

    std::size_t liveCount() const
    {
        std::size_t count = 0;
        for (const auto& entry : entries) count += entry.isLive() ? 1 : 0;
        return count;
    }
    // The first entry with the identifier (identifiers are unique in a valid partition).
    const SyncEntry<Value>* entry(const UUID& id) const
    {
        for (const auto& candidate : entries) {
            if (candidate.id == id) return &candidate;
        }
        return nullptr;
    }
    SyncEntry<Value>* entry(const UUID& id)
    {
        return const_cast<SyncEntry<Value>*>(static_cast<const SyncPartition&>(*this).entry(id));
    }

    friend bool operator==(const SyncPartition&, const SyncPartition&) = default;
};

// One decrypted cloud record: its identifier, its value (absent for a deletion) and its revision.
template <typename Value>
struct SyncRemoteValue {
    UUID id;
    std::optional<Value> value;
    std::uint64_t revision = 0;

    friend bool operator==(const SyncRemoteValue&, const SyncRemoteValue&) = default;
};

// The rule of every value a partition holds or the cloud delivers: its kind's rules hold and leave it as it
// stands. Otherwise the rules' error, or `notNormalised` for a value not in its validated form.
template <typename Error, typename Value>
std::optional<Error> storedFormError(const Value& value, const Error& notNormalised)
{
    auto normalised = value.validated();
    if (!normalised.ok()) return Error(normalised.error());
    if (!(normalised.value() == value)) return notNormalised;
    return std::nullopt;
}

// The limits and invariants of a partition, in this order: more than 6000 entries, more than 500 live values
// or an identifier twice give `capacity`; then per entry a revision above the maximum, a baseline at revision
// 0, or a value or baseline carrying another identifier give `invalidData`, and each present value and
// baseline must be in its stored form (`storedFormError`, `invalidData` for one not normalised).
template <typename Value, typename Error>
Result<void, Error> validateSyncPartition(const SyncPartition<Value>& partition, const Error& capacity,
                                          const Error& invalidData)
{
    if (partition.entries.size() > SyncPartitionLimits::maximumEntries) return fail(capacity);
    if (partition.liveCount() > SyncPartitionLimits::maximumLiveValues) return fail(capacity);
    std::unordered_set<UUID> identifiers;
    identifiers.reserve(partition.entries.size());
    for (const auto& entry : partition.entries) {
        if (!identifiers.insert(entry.id).second) return fail(capacity);
    }
    for (const auto& entry : partition.entries) {
        if (entry.revision > SyncPartitionLimits::maximumRevision) return fail(invalidData);
        if (entry.revision == 0 && entry.baseline) return fail(invalidData);
        for (const std::optional<Value>* side : {&entry.value, &entry.baseline}) {
            if (!*side) continue;
            if ((*side)->id != entry.id) return fail(invalidData);
            if (std::optional<Error> problem = storedFormError(**side, invalidData)) return fail(*problem);
        }
    }
    return {};
}

// JSON layout of a partition: {"enrolled": bool, "entries": [{"id", "value"?, "baseline"?, "revision",
// "needsReview"}]}. An absent value or baseline is left out; null reads as absent. Decoding is strict: a
// missing member, another JSON type, a malformed UUID or a revision that is negative or beyond 64 unsigned bits
// fails the whole partition, and nothing is converted.
template <typename Value, typename Encode>
nlohmann::json encodeSyncPartition(const SyncPartition<Value>& partition, Encode&& encodeValue)
{
    nlohmann::json entries = nlohmann::json::array();
    for (const auto& entry : partition.entries) {
        nlohmann::json object = {
            {"id", entry.id.uuidString()},
            {"revision", entry.revision},
            {"needsReview", entry.needsReview},
        };
        if (entry.value) object["value"] = encodeValue(*entry.value);
        if (entry.baseline) object["baseline"] = encodeValue(*entry.baseline);
        entries.push_back(std::move(object));
    }
    return nlohmann::json{{"enrolled", partition.enrolled}, {"entries", std::move(entries)}};
}

namespace SyncPartitionCoding {

inline bool requiredBool(JSONObjectReader& reader, const char* key)
{
    const nlohmann::json* member = reader.requiredMember(key);
    if (member == nullptr) return false;
    const std::optional<bool> flag = Json::boolValue(member);
    if (!flag) reader.fail(key, "應為布林值");
    return flag.value_or(false);
}

inline std::uint64_t requiredRevision(JSONObjectReader& reader, const char* key)
{
    const nlohmann::json* member = reader.requiredMember(key);
    if (member == nullptr) return 0;
    const std::optional<std::uint64_t> number = Json::integerValue<std::uint64_t>(member);
    if (!number) reader.fail(key, "應為 64 位元內的非負整數");
    return number.value_or(0);
}

template <typename Value, typename Decode>
std::optional<Value> optionalValue(JSONObjectReader& reader, const char* key, Decode& decodeValue)
{
    const nlohmann::json* member = reader.optionalMember(key);
    if (member == nullptr) return std::nullopt;
    auto decoded = decodeValue(*member);
    if (!decoded.ok()) {
        reader.fail(key, decoded.error());
        return std::nullopt;
    }
    return std::move(decoded.value());
}

template <typename Value, typename Decode>
Result<SyncEntry<Value>, DecodingError> decodeEntry(const nlohmann::json& value, Decode& decodeValue)
{
    JSONObjectReader reader(value);
    SyncEntry<Value> entry;
    entry.id = reader.requiredUUID("id");
    entry.value = optionalValue<Value>(reader, "value", decodeValue);
    entry.baseline = optionalValue<Value>(reader, "baseline", decodeValue);
    entry.revision = requiredRevision(reader, "revision");
    entry.needsReview = requiredBool(reader, "needsReview");
    if (reader.failed()) return fail(*reader.error());
    return entry;
}

} // namespace SyncPartitionCoding

// `decodeValue` turns one JSON value into `Result<Value, DecodingError>`.
template <typename Value, typename Decode>
Result<SyncPartition<Value>, DecodingError> decodeSyncPartition(const nlohmann::json& value, Decode&& decodeValue)
{
    JSONObjectReader reader(value);
    SyncPartition<Value> partition;
    partition.enrolled = SyncPartitionCoding::requiredBool(reader, "enrolled");
    const nlohmann::json* entries = reader.requiredMember("entries");
    if (entries != nullptr && !entries->is_array()) reader.fail("entries", "應為陣列");
    if (reader.failed()) return fail(*reader.error());
    partition.entries.reserve(entries->size());
    for (std::size_t index = 0; index < entries->size(); ++index) {
        auto entry = SyncPartitionCoding::decodeEntry<Value>((*entries)[index], decodeValue);
        if (!entry.ok()) return fail(entry.error().nested("[" + std::to_string(index) + "]").nested("entries"));
        partition.entries.push_back(std::move(entry.value()));
    }
    return partition;
}

// The "partitions" object of a library document: partition key to partition.
template <typename Value, typename Encode>
nlohmann::json encodeSyncPartitions(const std::map<std::string, SyncPartition<Value>>& partitions, Encode&& encodeValue)
{
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [key, partition] : partitions) object[key] = encodeSyncPartition(partition, encodeValue);
    return object;
}

template <typename Value, typename Decode>
Result<std::map<std::string, SyncPartition<Value>>, DecodingError> decodeSyncPartitions(const nlohmann::json& value,
                                                                                        Decode&& decodeValue)
{
    if (!value.is_object()) return fail(DecodingError({}, "應為物件"));
    std::map<std::string, SyncPartition<Value>> partitions;
    for (auto it = value.begin(); it != value.end(); ++it) {
        auto partition = decodeSyncPartition<Value>(it.value(), decodeValue);
        if (!partition.ok()) return fail(partition.error().nested(it.key()));
        partitions.emplace(it.key(), std::move(partition.value()));
    }
    return partitions;
}

// The identifier of a conflict copy, which every computer meeting one conflict derives alike: the first 16
// bytes of SHA-256 over the kind's label, the base revision in decimal, ":" and the value's canonical JSON.
inline UUID conflictCopyIdentifier(std::string_view label, std::uint64_t baseRevision, std::string_view canonicalJSON)
{
    std::string input(label);
    input += std::to_string(baseRevision);
    input += ':';
    input += canonicalJSON;
    const Crypto::SHA256Digest digest = Crypto::sha256(byteView(input));
    UUID::Storage identifier{};
    std::copy_n(digest.begin(), identifier.size(), identifier.begin());
    return UUID(identifier);
}

// What a kind brings to the three-way merge: its two error cases, its conflict copy (under
// `conflictCopyIdentifier`, so every computer meeting one conflict derives one copy), an optional step on the
// merged list before the final check, and that check. A present remote value must pass its kind's rules
// (`validated()`); one not in its normalised form is left to the final check.
template <typename Value, typename Error>
struct SyncMergeRules {
    Error invalidData;
    Error conflict;
    std::function<Result<Value, Error>(const Value& source, std::uint64_t baseRevision)> conflictCopy;
    // May be empty.
    std::function<Result<void, Error>(SyncPartition<Value>&)> beforeValidation;
    std::function<Result<void, Error>(const SyncPartition<Value>&)> validate;
};

namespace SyncPartitionMerging {

// Identifier to the position of its first entry, kept up to date as entries are appended.
template <typename Value>
class FirstEntryIndex {
public:
    explicit FirstEntryIndex(const std::vector<SyncEntry<Value>>& entries)
    {
        positions_.reserve(entries.size() * 2);
        for (std::size_t index = 0; index < entries.size(); ++index) positions_.try_emplace(entries[index].id, index);
    }
    std::optional<std::size_t> find(const UUID& id) const
    {
        const auto found = positions_.find(id);
        if (found == positions_.end()) return std::nullopt;
        return found->second;
    }
    void appended(const UUID& id, std::size_t index) { positions_.try_emplace(id, index); }

private:
    std::unordered_map<UUID, std::size_t> positions_;
};

// Nothing is changed unless the cloud list is one this computer can accept: at most 6000 records, each
// identifier once, and every record this computer has already seen still there, at no lower revision and,
// at the same revision, with the content agreed then.
template <typename Value, typename Error>
Result<void, Error> checkRemoteList(const SyncPartition<Value>& partition,
                                    const std::vector<SyncRemoteValue<Value>>& remote,
                                    const SyncMergeRules<Value, Error>& rules)
{
    if (remote.size() > SyncPartitionLimits::maximumEntries) return fail(rules.invalidData);
    std::unordered_map<UUID, const SyncRemoteValue<Value>*> byID;
    byID.reserve(remote.size());
    for (const auto& value : remote) {
        if (!byID.emplace(value.id, &value).second) return fail(rules.invalidData);
    }
    for (const auto& entry : partition.entries) {
        if (entry.revision == 0) continue;
        const auto found = byID.find(entry.id);
        if (found == byID.end()) return fail(rules.invalidData);
        const SyncRemoteValue<Value>& value = *found->second;
        if (value.revision < entry.revision) return fail(rules.invalidData);
        if (value.revision == entry.revision && value.value != entry.baseline) return fail(rules.invalidData);
    }
    return {};
}

// Keeps the losing side of a conflict: a copy for review, added once however often the conflict is met.
template <typename Value, typename Error>
Result<void, Error> keepConflictCopy(std::vector<SyncEntry<Value>>& entries, FirstEntryIndex<Value>& index,
                                     const Value& source, std::uint64_t baseRevision,
                                     const SyncMergeRules<Value, Error>& rules)
{
    auto copy = rules.conflictCopy(source, baseRevision);
    if (!copy.ok()) return fail(copy.error());
    if (const auto existing = index.find(copy.value().id)) {
        const SyncEntry<Value>& holder = entries[*existing];
        if (!holder.value || !(*holder.value == copy.value())) return fail(rules.conflict);
        return {};
    }
    const UUID id = copy.value().id;
    entries.push_back({id, std::move(copy.value()), std::nullopt, 0, true});
    index.appended(id, entries.size() - 1);
    return {};
}

template <typename Value, typename Error>
Result<void, Error> mergeOne(std::vector<SyncEntry<Value>>& entries, FirstEntryIndex<Value>& index,
                             const SyncRemoteValue<Value>& remote, const SyncMergeRules<Value, Error>& rules)
{
    if (remote.revision == 0 || remote.revision > SyncPartitionLimits::maximumRevision) return fail(rules.invalidData);
    if (remote.value) {
        if (remote.value->id != remote.id) return fail(rules.invalidData);
        if (auto normalised = remote.value->validated(); !normalised.ok()) return fail(Error(normalised.error()));
    }
    const std::optional<std::size_t> position = index.find(remote.id);
    if (!position) {
        entries.push_back({remote.id, remote.value, remote.value, remote.revision, false});
        index.appended(remote.id, entries.size() - 1);
        return {};
    }
    // Copied, not referenced: keeping a conflict copy may grow the list.
    SyncEntry<Value> entry = entries[*position];
    if (entry.value == remote.value) {
        entry.baseline = remote.value;
        entry.revision = remote.revision;
        entry.needsReview = false;
    } else if (entry.revision != 0 && entry.baseline == remote.value) {
        // The cloud did not move: the local change stays pending.
        entry.revision = remote.revision;
    } else if (entry.revision != 0 && entry.value == entry.baseline) {
        entry.value = remote.value;
        entry.baseline = remote.value;
        entry.revision = remote.revision;
    } else {
        const Value& source = entry.value ? *entry.value : *remote.value;
        if (auto kept = keepConflictCopy(entries, index, source, entry.revision, rules); !kept.ok()) return kept;
        // Both sides edited: the cloud's version wins. Either side deleted: the deletion stands.
        entry.value = (entry.value && remote.value) ? remote.value : std::nullopt;
        entry.baseline = remote.value;
        entry.revision = remote.revision;
    }
    entries[*position] = std::move(entry);
    return {};
}

} // namespace SyncPartitionMerging

// Folds the decrypted records of one cloud listing, in the order listed, into a copy of the partition, three
// ways against each entry's baseline, and returns the copy only when the whole merge succeeded. A record new
// here is appended; one whose content this computer already holds is adopted; a local change the cloud has not
// touched stays pending; an unchanged entry takes the cloud's content; anything else is a conflict, whose losing
// side survives as a copy for review.
template <typename Value, typename Error>
Result<SyncPartition<Value>, Error> mergeSyncPartition(const SyncPartition<Value>& partition,
                                                       const std::vector<SyncRemoteValue<Value>>& remote,
                                                       const SyncMergeRules<Value, Error>& rules)
{
    if (auto checked = SyncPartitionMerging::checkRemoteList(partition, remote, rules); !checked.ok())
        return fail(checked.error());
    SyncPartition<Value> merged{partition.enrolled, partition.entries};
    SyncPartitionMerging::FirstEntryIndex<Value> index(merged.entries);
    for (const auto& value : remote) {
        if (auto one = SyncPartitionMerging::mergeOne(merged.entries, index, value, rules); !one.ok())
            return fail(one.error());
    }
    if (rules.beforeValidation) {
        if (auto prepared = rules.beforeValidation(merged); !prepared.ok()) return fail(prepared.error());
    }
    if (auto valid = rules.validate(merged); !valid.ok()) return fail(valid.error());
    return merged;
}

} // namespace Kelvary
