#pragma once

// This computer's memory of the last state of hosts and groups on which it and the cloud agreed, one per
// account: for every synchronised record, the cloud revision, the digest of the local content and the digest
// of the encrypted cloud record at that moment. It holds no secret and no plaintext.
//
// Its file form: compact JSON with sorted keys, `createdAt` as ISO-8601 text to the whole second.

#include "Kelvary/Models/Common/DecodingError.h"
#include "Kelvary/Models/Sync/SyncRecordType.h"
#include "Kelvary/Platform/Formats/Date.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Formats/UUID.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Kelvary {

struct MetadataSyncBaselineEntry {
    // The host's or group's `id`.
    UUID recordID;
    // `group` or `host` only.
    SyncRecordType recordType = SyncRecordType::host;
    // At least 1.
    std::uint64_t remoteRevision = 1;
    std::string localContentDigest;
    std::string remoteRecordDigest;

    friend bool operator==(const MetadataSyncBaselineEntry&, const MetadataSyncBaselineEntry&) = default;
};

// One registration in a baseline: the entry takes the place of its record's, or, with none, the record is
// forgotten.
struct MetadataSyncBaselineChange {
    UUID recordID;
    std::optional<MetadataSyncBaselineEntry> entry;

    friend bool operator==(const MetadataSyncBaselineChange&, const MetadataSyncBaselineChange&) = default;
};

struct MetadataSyncBaseline {
    static constexpr std::uint32_t currentSchemaVersion = 1;

    std::uint32_t schemaVersion = currentSchemaVersion;
    // The owner digest of the account it belongs to.
    std::string ownerUIDDigest;
    // When it was first made, to the whole second; every edit keeps it.
    Date createdAt;
    // This computer's sync device identifier when it was made.
    UUID deviceID;
    // At most 10,000, record identifiers unique.
    std::vector<MetadataSyncBaselineEntry> entries;

    friend bool operator==(const MetadataSyncBaseline&, const MetadataSyncBaseline&) = default;
};

struct MetadataSyncBaselineSummary {
    std::int64_t recordCount = 0;
    Date createdAt;
    // Both 0 without entries.
    std::uint64_t minimumRevision = 0;
    std::uint64_t maximumRevision = 0;

    friend bool operator==(const MetadataSyncBaselineSummary&, const MetadataSyncBaselineSummary&) = default;
};

enum class MetadataSyncBaselineError {
    invalidFile,
    previewNotEligible,
    previewOutdated,
};

std::string localizedDescription(MetadataSyncBaselineError error);

nlohmann::json encodeJSON(const MetadataSyncBaseline& baseline);
// Every key of the baseline and of each entry is required; unknown keys are ignored. A `createdAt` with a
// fraction of a second, or a record type outside the known raw values, does not decode. Checks no rule.
Result<MetadataSyncBaseline, DecodingError> decodeMetadataSyncBaseline(const nlohmann::json& value);

// A change as a baseline journal keeps it: {"recordID": ...} to forget the record, with "entry" (in the file's
// entry form) to put one in its place. Decoding checks that the entry names the same record, no other rule.
nlohmann::json encodeJSON(const MetadataSyncBaselineChange& change);
Result<MetadataSyncBaselineChange, DecodingError> decodeMetadataSyncBaselineChange(const nlohmann::json& value);

} // namespace Kelvary
