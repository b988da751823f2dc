/*
 * Encodes a record into document fields and decodes them again in memory, so the result shows what
 * survives that form.
 */
#include "Kelvary/Services/Sync/Hosts/MetadataCommittedRecord.h"

#include "Kelvary/Services/Sync/Firestore/FirestoreRecordDocument.h"

#include <nlohmann/json.hpp>

namespace Kelvary::MetadataCommittedRecord {

std::optional<EncryptedSyncRecord> asListed(const EncryptedSyncRecord& record)
{
    // The encoder gives only the fields, so the name, which carries the record's identifier, is
    // put together here.
    const nlohmann::json document{{"name", "vault/" + record.id.lowercaseString()},
                                  {"fields", FirestoreRecordDocument::Fields::encode(record)}};
    auto decoded = FirestoreRecordDocument::decode(document);
    if (!decoded) return std::nullopt;
    return decoded->record();
}

} // namespace Kelvary::MetadataCommittedRecord
