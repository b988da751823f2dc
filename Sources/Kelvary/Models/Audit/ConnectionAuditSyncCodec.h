#pragma once

// Which connection audit records may leave or enter this computer through the sync, and the two values that
// stand in the record context of every synced audit record in place of a real device and modification time.
// The cloud documents of connection logs do not store a device or a time, so every computer seals and reads
// them under the same constants.

#include "Kelvary/Models/Audit/ConnectionAuditRecord.h"
#include "Kelvary/Platform/Formats/Date.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Formats/UUID.h"

#include <string>

namespace Kelvary {

enum class ConnectionAuditSyncCodecError {
    // The record itself may not be synced.
    invalidRecord,
    // A downloaded encrypted record is no well-formed connection audit record.
    invalidPayload,
};

// The text the user sees, unchanged.
std::string localizedDescription(ConnectionAuditSyncCodecError error);

namespace ConnectionAuditSyncCodec {

inline constexpr std::size_t maximumDeviceNameCharacters = 128;

// The all-zero identifier.
const UUID& fixedDeviceID();
// The start of 1970 (UTC).
const Date& fixedModifiedAt();

// A finalized record with a device identifier, a device name of 1 to 128 user-perceived characters once white
// space and line breaks around it are trimmed, the protocol "ssh" exactly and a port from 1 to 65535.
Result<void, ConnectionAuditSyncCodecError> validate(const ConnectionAuditRecord& record);

} // namespace ConnectionAuditSyncCodec

} // namespace Kelvary
