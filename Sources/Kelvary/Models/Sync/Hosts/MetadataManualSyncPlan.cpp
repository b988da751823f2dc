/*
 * Derives the counts, the go-ahead for a download and the two-way preview from a plan's items, and
 * holds the stored names of the dispositions and the texts of the sync errors. The counts share
 * one helper that scans the items, so they follow any change to the list. The preview has fewer
 * dispositions than the plan, so its totals need not equal the plan's counts.
 */
#include "Kelvary/Models/Sync/Hosts/MetadataManualSyncPlan.h"

#include <algorithm>
#include <array>
#include <initializer_list>

namespace Kelvary {

namespace {

using Disposition = MetadataManualSyncDisposition;

// Counts the items whose disposition is in the given set. An item has one disposition, so it adds
// at most 1 even when the set names several.
std::int64_t countOf(const std::vector<MetadataManualSyncItem>& items, std::initializer_list<Disposition> dispositions)
{
    return std::count_if(items.begin(), items.end(), [dispositions](const MetadataManualSyncItem& item) {
        return std::find(dispositions.begin(), dispositions.end(), item.disposition) != dispositions.end();
    });
}

// Folds the eight dispositions into the preview's four by the direction in which the change
// travels. A plan with one `uploadCreate`, one `localDeletion` and one `baselineRepair` previews
// as two uploads and one unchanged item, while the plan itself counts one upload, one deletion and
// one repair.
MetadataSyncPreviewDisposition previewDisposition(Disposition disposition)
{
    switch (disposition) {
    case Disposition::uploadCreate:
    case Disposition::uploadUpdate:
    // A deletion made here still has to be sent to the cloud, so it shows as an upload; a remote
    // deletion is its mirror image and shows as a download.
    case Disposition::localDeletion: return MetadataSyncPreviewDisposition::upload;
    case Disposition::download:
    case Disposition::remoteDeletion: return MetadataSyncPreviewDisposition::download;
    case Disposition::conflict: return MetadataSyncPreviewDisposition::conflict;
    case Disposition::baselineRepair:
    // A repair shows as unchanged in the preview; `repairCount` still tells it apart.
    case Disposition::unchanged: return MetadataSyncPreviewDisposition::unchanged;
    }
    // A value outside the enumeration shows as a conflict rather than as something ready to sync.
    return MetadataSyncPreviewDisposition::conflict;
}

} // namespace

std::string_view rawValue(MetadataManualSyncDisposition disposition)
{
    switch (disposition) {
    case Disposition::uploadCreate: return "uploadCreate";
    case Disposition::uploadUpdate: return "uploadUpdate";
    case Disposition::baselineRepair: return "baselineRepair";
    case Disposition::download: return "download";
    case Disposition::remoteDeletion: return "remoteDeletion";
    case Disposition::localDeletion: return "localDeletion";
    case Disposition::conflict: return "conflict";
    case Disposition::unchanged: return "unchanged";
    }
    return {};
}

std::optional<MetadataManualSyncDisposition> metadataManualSyncDispositionFromRawValue(std::string_view raw)
{
    // This list is kept by hand: a disposition missing from it would still get a name from
    // `rawValue`, but that name would not be recognised here.
    constexpr std::array all = {
        Disposition::uploadCreate,   Disposition::uploadUpdate,  Disposition::baselineRepair, Disposition::download,
        Disposition::remoteDeletion, Disposition::localDeletion, Disposition::conflict,       Disposition::unchanged,
    };
    for (Disposition disposition : all) {
        if (raw == rawValue(disposition)) return disposition;
    }
    return std::nullopt;
}

std::int64_t MetadataManualSyncPlan::uploadCount() const
{
    return countOf(items, {Disposition::uploadCreate, Disposition::uploadUpdate});
}

std::int64_t MetadataManualSyncPlan::downloadCount() const
{
    return countOf(items, {Disposition::download});
}

// Covers deletions in both directions, which is why `uploadCount` and `downloadCount` leave them
// out.
std::int64_t MetadataManualSyncPlan::deletionCount() const
{
    return countOf(items, {Disposition::remoteDeletion, Disposition::localDeletion});
}

std::int64_t MetadataManualSyncPlan::repairCount() const
{
    return countOf(items, {Disposition::baselineRepair});
}

std::int64_t MetadataManualSyncPlan::conflictCount() const
{
    return countOf(items, {Disposition::conflict});
}

std::int64_t MetadataManualSyncPlan::unchangedCount() const
{
    return countOf(items, {Disposition::unchanged});
}

// Two downloads and one local deletion give true; one `uploadUpdate` added to them gives false. A
// plan of deletions alone also gives false, because its `downloadCount` is 0.
bool MetadataManualSyncPlan::canApplyRemoteChanges() const
{
    return downloadCount() > 0 && uploadCount() == 0 && repairCount() == 0 && conflictCount() == 0;
}

// Keeps the items in the plan's order and copies the counts as stored, without recounting them
// from the items.
MetadataSyncPreview MetadataManualSyncPlan::preview() const
{
    MetadataSyncPreview result;
    result.generatedAt = generatedAt;
    result.localGroupCount = localGroupCount;
    result.localHostCount = localHostCount;
    result.remoteGroupCount = remoteGroupCount;
    result.remoteHostCount = remoteHostCount;
    result.items.reserve(items.size());
    for (const MetadataManualSyncItem& item : items) {
        result.items.push_back({item.id, item.recordType, item.displayName, previewDisposition(item.disposition),
                                item.detail, item.remoteRevision});
    }
    return result;
}

std::string localizedDescription(MetadataManualSyncError error)
{
    switch (error) {
    case MetadataManualSyncError::missingBaseline: return "這台電腦尚未建立同步基線。";
    case MetadataManualSyncError::invalidBaseline: return "同步基線與目前帳號或主機資料不一致。";
    case MetadataManualSyncError::duplicateIdentity: return "同步資料含有重複識別碼，已停止操作。";
    case MetadataManualSyncError::planOutdated: return "資料已在預覽後改變，請重新整理再同步。";
    case MetadataManualSyncError::blockedByRemoteChanges: return "雲端也有變更、下載或刪除項目，已停止上傳以避免覆蓋。";
    case MetadataManualSyncError::nothingToUpload: return "目前沒有可安全上傳的本機變更。";
    case MetadataManualSyncError::nothingToDownload: return "目前沒有可安全下載的雲端變更。";
    case MetadataManualSyncError::verificationFailed: return "上傳後重新下載驗證失敗；已停止後續操作。";
    }
    return {};
}

} // namespace Kelvary
