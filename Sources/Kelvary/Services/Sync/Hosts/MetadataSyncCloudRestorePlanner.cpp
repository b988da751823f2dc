/*
 * Turns the cloud's records into one inventory document, using a preview against empty local lists
 * as a gate before each record is opened and sorted into groups or hosts.
 */
#include "Kelvary/Services/Sync/Hosts/MetadataSyncCloudRestorePlanner.h"

#include "Kelvary/Services/Sync/Hosts/CloudInventoryRestoreValidator.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncCodec.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncPreviewPlanner.h"

namespace Kelvary::MetadataSyncCloudRestorePlanner {

Result<InventoryDocument, MetadataSyncFailure> makeInventory(const std::vector<EncryptedSyncRecord>& remoteRecords,
                                                             std::string_view ownerUID, const VaultMasterKey& masterKey)
{
    auto preview = MetadataSyncPreviewPlanner::makePreview({}, {}, remoteRecords, ownerUID, masterKey, Date::now());
    if (!preview) return fail(preview.error());
    const MetadataSyncPreview& comparison = preview.value();
    // With no local values there is nothing to upload, match or conflict with, so a count other
    // than zero means the records are not a plain download.
    if (comparison.uploadCount() != 0 || comparison.conflictCount() != 0 || comparison.unchangedCount() != 0)
        return fail(MetadataSyncRestoreError::previewNotEligible);
    if (comparison.downloadCount() < 1) return fail(MetadataSyncRestoreError::nothingToDownload);

    InventoryDocument document;
    document.schemaVersion = InventoryDocument::currentSchemaVersion;
    // A deletion marker is neither group nor host and adds nothing: a group, a host and a marker
    // give one of each. The first record that fails to open ends the whole restore, so no partial
    // inventory is returned.
    for (const auto& record : remoteRecords) {
        auto decrypted = MetadataSyncCodec::decrypt(record, ownerUID, masterKey);
        if (!decrypted) return fail(decrypted.error());
        if (const HostGroup* group = decrypted.value().group()) document.groups.push_back(*group);
        if (const HostProfile* host = decrypted.value().host()) document.hosts.push_back(*host);
    }
    // Decryption checked each record by itself; this looks at them together.
    if (auto valid = CloudInventoryRestoreValidator::validate(document); !valid) return fail(valid.error());
    return document;
}

} // namespace Kelvary::MetadataSyncCloudRestorePlanner
