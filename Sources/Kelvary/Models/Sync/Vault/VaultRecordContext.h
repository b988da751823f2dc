#pragma once

// What a record is sealed under: the owning account, the record's identity, kind, versions and revision,
// the writing device and the deletion flag are bound by the tag; `modifiedAt` is only copied into the record.

#include "Kelvary/Models/Sync/SyncRecordType.h"
#include "Kelvary/Platform/Formats/Date.h"
#include "Kelvary/Platform/Formats/UUID.h"

#include <cstdint>
#include <string>

namespace Kelvary {

struct VaultRecordContext {
    // The cloud account identifier, bound exactly as given (no trimming, no case folding).
    std::string ownerUID;
    UUID recordID;
    SyncRecordType recordType = SyncRecordType::host;
    // Must equal the master key's version.
    std::uint32_t keyVersion = 1;
    // Must be 1.
    std::uint32_t formatVersion = 1;
    // Must not be 0.
    std::uint64_t revision = 1;
    Date modifiedAt;
    UUID modifiedByDeviceID;
    bool deleted = false;

    friend bool operator==(const VaultRecordContext&, const VaultRecordContext&) = default;
};

} // namespace Kelvary
