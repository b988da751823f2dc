#pragma once

// What the cloud holds of a host or group record that a batched commit wrote. A commit gives no document
// back, and the document keeps less than a record can say (its modification time to the millisecond), so
// the record is read back through the document form a listing reads: what a baseline registers of it then
// agrees with the next listing, as the reply of a single write would.

#include "Kelvary/Models/Sync/EncryptedSyncRecord.h"

#include <optional>

namespace Kelvary::MetadataCommittedRecord {

// The record as its document lists it; none when it could not be written as a document at all.
std::optional<EncryptedSyncRecord> asListed(const EncryptedSyncRecord& record);

} // namespace Kelvary::MetadataCommittedRecord
