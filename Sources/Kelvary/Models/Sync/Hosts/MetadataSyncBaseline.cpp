/*
 * Writes and reads the sync baseline and single-record changes to it as JSON. Both forms share one
 * entry codec, so an entry has the same five keys in either. Each decoder lets its reader collect
 * missing or mistyped members, checks it once, and only then tests what the reader did not: a
 * known type, a valid date, an array, matching identifiers. The first bad entry ends the decoding,
 * so a baseline is returned whole or not at all.
 */
#include "Kelvary/Models/Sync/Hosts/MetadataSyncBaseline.h"

#include "Kelvary/Models/Common/JSONObjectReader.h"
#include "Kelvary/Models/Sync/SyncJSONReading.h"
#include "Kelvary/Platform/Formats/DateCodec.h"

namespace Kelvary {

namespace {

nlohmann::json encodeEntry(const MetadataSyncBaselineEntry& entry)
{
    return nlohmann::json{
        {"localContentDigest", entry.localContentDigest},
        {"recordID", entry.recordID.uuidString()},
        {"recordType", std::string(rawValue(entry.recordType))},
        {"remoteRecordDigest", entry.remoteRecordDigest},
        {"remoteRevision", entry.remoteRevision},
    };
}

// Decodes one entry with error paths relative to that entry; the callers add the outer keys.
Result<MetadataSyncBaselineEntry, DecodingError> decodeEntry(const nlohmann::json& value)
{
    JSONObjectReader reader(value);
    MetadataSyncBaselineEntry entry;
    entry.localContentDigest = reader.requiredString("localContentDigest");
    entry.recordID = reader.requiredUUID("recordID");
    const std::string type = reader.requiredString("recordType");
    entry.remoteRecordDigest = reader.requiredString("remoteRecordDigest");
    entry.remoteRevision = SyncJSONReading::requiredUnsigned<std::uint64_t>(reader, "remoteRevision");
    if (reader.failed()) return fail(*reader.error());
    // Looked up after the reader's check, so a missing or mistyped `recordType` is reported as
    // such and not as an unknown type.
    auto recordType = syncRecordTypeFromRawValue(type);
    if (!recordType) return fail(DecodingError("recordType", "不是已知的紀錄類型"));
    entry.recordType = *recordType;
    return entry;
}

} // namespace

std::string localizedDescription(MetadataSyncBaselineError error)
{
    switch (error) {
    case MetadataSyncBaselineError::invalidFile: return "這台電腦的同步基線格式不正確。";
    case MetadataSyncBaselineError::previewNotEligible: return "只有本機與雲端全部相同時，才能建立同步基線。";
    case MetadataSyncBaselineError::previewOutdated: return "主機資料已在預覽後改變，請重新整理後再建立同步基線。";
    }
    return {};
}

nlohmann::json encodeJSON(const MetadataSyncBaseline& baseline)
{
    // Starts as an explicit array because a default JSON value is null: a baseline without entries
    // is then written as `[]`, which the decoder's array check accepts. Entries keep the order of
    // the vector.
    nlohmann::json entries = nlohmann::json::array();
    for (const MetadataSyncBaselineEntry& entry : baseline.entries) entries.push_back(encodeEntry(entry));
    return nlohmann::json{
        {"createdAt", DateCodec::iso8601(baseline.createdAt)},
        {"deviceID", baseline.deviceID.uuidString()},
        {"entries", std::move(entries)},
        {"ownerUIDDigest", baseline.ownerUIDDigest},
        {"schemaVersion", baseline.schemaVersion},
    };
}

Result<MetadataSyncBaseline, DecodingError> decodeMetadataSyncBaseline(const nlohmann::json& value)
{
    JSONObjectReader reader(value);
    MetadataSyncBaseline baseline;
    const std::string createdAt = reader.requiredString("createdAt");
    baseline.deviceID = reader.requiredUUID("deviceID");
    // Points into `value` instead of copying the array. It is used only after the reader's check
    // below, which rules out a missing member.
    const nlohmann::json* entries = reader.requiredMember("entries");
    baseline.ownerUIDDigest = reader.requiredString("ownerUIDDigest");
    baseline.schemaVersion = SyncJSONReading::requiredUnsigned<std::uint32_t>(reader, "schemaVersion");
    if (reader.failed()) return fail(*reader.error());
    // The date is read as text first and parsed here, so a malformed time gets its own message
    // under `createdAt`.
    auto date = DateCodec::parseISO8601(createdAt);
    if (!date) return fail(DecodingError("createdAt", "應為不含秒以下部分的 ISO 8601 時間"));
    baseline.createdAt = *date;
    if (!entries->is_array()) return fail(DecodingError("entries", "應為陣列"));
    baseline.entries.reserve(entries->size());
    for (std::size_t index = 0; index < entries->size(); ++index) {
        auto entry = decodeEntry((*entries)[index]);
        // The path grows from the inside out: an unknown type in the third entry starts as
        // `recordType`, then gains `[2]`, then `entries`. Swapping the two `nested` calls would
        // put the index outside the array's name.
        if (!entry) return fail(entry.error().nested("[" + std::to_string(index) + "]").nested("entries"));
        baseline.entries.push_back(std::move(entry.value()));
    }
    return baseline;
}

// Leaves the `entry` key out when the change carries no entry, rather than writing null; the
// decoder tells the two forms apart by the presence of that key.
nlohmann::json encodeJSON(const MetadataSyncBaselineChange& change)
{
    nlohmann::json value{{"recordID", change.recordID.uuidString()}};
    if (change.entry) value["entry"] = encodeEntry(*change.entry);
    return value;
}

Result<MetadataSyncBaselineChange, DecodingError> decodeMetadataSyncBaselineChange(const nlohmann::json& value)
{
    JSONObjectReader reader(value);
    MetadataSyncBaselineChange change;
    change.recordID = reader.requiredUUID("recordID");
    if (reader.failed()) return fail(*reader.error());
    // An absent key gives a change with an identifier only. A key that holds null counts as
    // present and goes on to `decodeEntry`.
    if (!value.contains("entry")) return change;
    auto entry = decodeEntry(value["entry"]);
    if (!entry) return fail(entry.error().nested("entry"));
    // The identifier is stored twice, in the change and in its entry. Refusing a mismatch keeps a
    // change for one record from carrying the baseline entry of another.
    if (entry->recordID != change.recordID) return fail(DecodingError("entry", "應與 recordID 為同一筆紀錄"));
    change.entry = std::move(entry.value());
    return change;
}

} // namespace Kelvary
