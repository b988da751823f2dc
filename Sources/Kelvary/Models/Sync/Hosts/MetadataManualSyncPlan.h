#pragma once

// The three-way plan of host and group sync: for every record identifier found on this computer, in the cloud
// or in the baseline, what should happen to it (upload, download, deletion, a baseline repair, a conflict or
// nothing), why, and which cloud revision is involved. A value that callers act on and compare; the counts
// walk the items on each read.

#include "Kelvary/Models/Sync/Hosts/MetadataSyncPreview.h"
#include "Kelvary/Models/Sync/SyncRecordType.h"
#include "Kelvary/Platform/Formats/Date.h"
#include "Kelvary/Platform/Formats/UUID.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Kelvary {

enum class MetadataManualSyncDisposition {
    uploadCreate,
    uploadUpdate,
    baselineRepair,
    download,
    remoteDeletion,
    localDeletion,
    conflict,
    unchanged,
};

std::string_view rawValue(MetadataManualSyncDisposition disposition);
std::optional<MetadataManualSyncDisposition> metadataManualSyncDispositionFromRawValue(std::string_view raw);

struct MetadataManualSyncItem {
    UUID id;
    SyncRecordType recordType = SyncRecordType::host;
    std::string displayName;
    MetadataManualSyncDisposition disposition = MetadataManualSyncDisposition::unchanged;
    std::string detail;
    // Absent where no cloud record exists.
    std::optional<std::uint64_t> remoteRevision;

    friend bool operator==(const MetadataManualSyncItem&, const MetadataManualSyncItem&) = default;
};

struct MetadataManualSyncPlan {
    Date generatedAt;
    std::int64_t localGroupCount = 0;
    std::int64_t localHostCount = 0;
    // Live cloud records of each type; tombstones count in neither.
    std::int64_t remoteGroupCount = 0;
    std::int64_t remoteHostCount = 0;
    std::vector<MetadataManualSyncItem> items;

    std::int64_t uploadCount() const;
    std::int64_t downloadCount() const;
    std::int64_t deletionCount() const;
    std::int64_t repairCount() const;
    std::int64_t conflictCount() const;
    std::int64_t unchangedCount() const;
    // Downloads and nothing that a download could overwrite or hide: no upload, repair or conflict. Deletions
    // neither allow nor block it.
    bool canApplyRemoteChanges() const;
    // The same items in the two-way preview's shape, for the views that show either planner's result.
    MetadataSyncPreview preview() const;

    friend bool operator==(const MetadataManualSyncPlan&, const MetadataManualSyncPlan&) = default;
};

// Shared by every host and group sync path; the three-way planner raises `invalidBaseline` and
// `duplicateIdentity`, the other paths the cases of their own steps.
enum class MetadataManualSyncError {
    missingBaseline,
    invalidBaseline,
    duplicateIdentity,
    planOutdated,
    blockedByRemoteChanges,
    nothingToUpload,
    nothingToDownload,
    verificationFailed,
};

std::string localizedDescription(MetadataManualSyncError error);

} // namespace Kelvary
