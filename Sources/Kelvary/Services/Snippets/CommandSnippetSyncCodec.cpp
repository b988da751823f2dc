/*
 * Binds the two snippet codec functions to the shared partition codec by naming SnippetSyncKind as
 * its template argument. Arguments and results pass through unchanged, so the checks, the sealing
 * and the errors are those of PartitionRecordCodec for that kind.
 */
#include "Kelvary/Services/Snippets/CommandSnippetSyncCodec.h"

#include "Kelvary/Services/Snippets/SnippetSyncKind.h"
#include "Kelvary/Services/Sync/Partitions/PartitionRecordCodec.h"

namespace Kelvary::CommandSnippetSyncCodec {

Result<EncryptedSyncRecord, SnippetSyncFailure> encrypt(const SnippetRemoteValue& value, std::string_view projectID,
                                                        std::string_view ownerUID, const VaultMasterKey& masterKey,
                                                        const UUID& deviceID)
{
    return PartitionRecordCodec::encrypt<SnippetSyncKind>(value, projectID, ownerUID, masterKey, deviceID);
}

Result<SnippetRemoteValue, SnippetSyncFailure> open(const EncryptedSyncRecord& record, std::string_view scope,
                                                    const VaultMasterKey& masterKey)
{
    // The scope must be the one the record was sealed under; a record of another project or user
    // does not open.
    return PartitionRecordCodec::open<SnippetSyncKind>(record, scope, masterKey);
}

} // namespace Kelvary::CommandSnippetSyncCodec
