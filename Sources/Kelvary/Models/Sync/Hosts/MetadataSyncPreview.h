#pragma once

// The two-way comparison of this computer's hosts and groups with the account's cloud records: for every
// identifier on either side, whether it exists only here, only in the cloud, the same on both, differently,
// or as a cloud deletion marker against nothing. An immutable value; the counts walk the items on each read.

#include "Kelvary/Models/Sync/SyncRecordType.h"
#include "Kelvary/Platform/Formats/Date.h"
#include "Kelvary/Platform/Formats/UUID.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Kelvary {

enum class MetadataSyncPreviewDisposition {
    upload,          // only on this computer
    download,        // only in the cloud, live
    conflict,        // both hold something and it differs
    unchanged,       // the same kind with equal content on both
    remoteTombstone, // a cloud deletion marker and nothing here
};

std::string_view rawValue(MetadataSyncPreviewDisposition disposition);
std::optional<MetadataSyncPreviewDisposition> metadataSyncPreviewDispositionFromRawValue(std::string_view raw);

struct MetadataSyncPreviewItem {
    UUID id;
    // For a cloud-only deletion marker: the type the marker names.
    SyncRecordType recordType = SyncRecordType::host;
    std::string displayName;
    MetadataSyncPreviewDisposition disposition = MetadataSyncPreviewDisposition::unchanged;
    std::string detail;
    // Absent for items that exist only on this computer.
    std::optional<std::uint64_t> remoteRevision;

    friend bool operator==(const MetadataSyncPreviewItem&, const MetadataSyncPreviewItem&) = default;
};

struct MetadataSyncPreview {
    Date generatedAt;
    std::int64_t localGroupCount = 0;
    std::int64_t localHostCount = 0;
    // Live cloud records only; deletion markers count in neither.
    std::int64_t remoteGroupCount = 0;
    std::int64_t remoteHostCount = 0;
    std::vector<MetadataSyncPreviewItem> items;

    std::int64_t uploadCount() const { return count(MetadataSyncPreviewDisposition::upload); }
    std::int64_t downloadCount() const { return count(MetadataSyncPreviewDisposition::download); }
    std::int64_t conflictCount() const { return count(MetadataSyncPreviewDisposition::conflict); }
    std::int64_t unchangedCount() const { return count(MetadataSyncPreviewDisposition::unchanged); }
    std::int64_t remoteTombstoneCount() const { return count(MetadataSyncPreviewDisposition::remoteTombstone); }

    friend bool operator==(const MetadataSyncPreview&, const MetadataSyncPreview&) = default;

private:
    std::int64_t count(MetadataSyncPreviewDisposition disposition) const;
};

// Shared by every host and group sync path: the preview planner raises all but `missingMasterKey`, which the
// callers raise when this computer holds no vault master key for the account.
enum class MetadataSyncPreviewError {
    tooManyRecords,
    duplicateLocalIdentity,
    duplicateRemoteIdentity,
    invalidRemoteHierarchy,
    missingRemoteGroup,
    missingMasterKey,
};

std::string localizedDescription(MetadataSyncPreviewError error);

} // namespace Kelvary
