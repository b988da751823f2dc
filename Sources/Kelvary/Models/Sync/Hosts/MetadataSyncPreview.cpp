/*
 * Converts preview dispositions to and from their raw text, counts a preview's items and words the
 * preview errors. Parsing compares against the output of the writing switch, so both directions
 * share one spelling. The public counts of a preview all end in the private `count` here.
 */
#include "Kelvary/Models/Sync/Hosts/MetadataSyncPreview.h"

#include <algorithm>
#include <array>

namespace Kelvary {

std::string_view rawValue(MetadataSyncPreviewDisposition disposition)
{
    switch (disposition) {
    case MetadataSyncPreviewDisposition::upload: return "upload";
    case MetadataSyncPreviewDisposition::download: return "download";
    case MetadataSyncPreviewDisposition::conflict: return "conflict";
    case MetadataSyncPreviewDisposition::unchanged: return "unchanged";
    case MetadataSyncPreviewDisposition::remoteTombstone: return "remoteTombstone";
    }
    return {};
}

// The match is exact and case-sensitive: "upload" is found, while "Upload" or an empty text gives
// no value.
std::optional<MetadataSyncPreviewDisposition> metadataSyncPreviewDispositionFromRawValue(std::string_view raw)
{
    // A disposition left out of this list would still be written by `rawValue` but could not be
    // read back.
    constexpr std::array all = {
        MetadataSyncPreviewDisposition::upload,    MetadataSyncPreviewDisposition::download,
        MetadataSyncPreviewDisposition::conflict,  MetadataSyncPreviewDisposition::unchanged,
        MetadataSyncPreviewDisposition::remoteTombstone,
    };
    for (MetadataSyncPreviewDisposition disposition : all) {
        if (raw == rawValue(disposition)) return disposition;
    }
    return std::nullopt;
}

// Scans the items anew on each call; an empty preview gives 0.
std::int64_t MetadataSyncPreview::count(MetadataSyncPreviewDisposition disposition) const
{
    return std::count_if(items.begin(), items.end(),
                         [disposition](const MetadataSyncPreviewItem& item) { return item.disposition == disposition; });
}

std::string localizedDescription(MetadataSyncPreviewError error)
{
    switch (error) {
    case MetadataSyncPreviewError::tooManyRecords: return "同步預覽的紀錄數超過安全上限。";
    case MetadataSyncPreviewError::duplicateLocalIdentity: return "本機主機或群組包含重複的識別碼，已停止預覽。";
    case MetadataSyncPreviewError::duplicateRemoteIdentity:
        return "雲端同步資料包含重複或類型衝突的識別碼，已停止預覽。";
    case MetadataSyncPreviewError::invalidRemoteHierarchy: return "雲端群組階層含有循環或無效關係，已停止預覽。";
    case MetadataSyncPreviewError::missingRemoteGroup: return "雲端主機指向不存在的群組，已停止預覽。";
    case MetadataSyncPreviewError::missingMasterKey: return "這台電腦缺少端對端加密主金鑰。";
    }
    return {};
}

} // namespace Kelvary
