#pragma once

// The one shape in which every synchronised item (host, group, saved password, bookmark, snippet, connection
// audit record) leaves this computer and comes back: the kind's payload sealed with AES-256-GCM, beside the
// clear fields that the tag binds to it. A plain value: it holds no key and checks none of its fields; the
// rules are enforced where records are sealed, opened and read from the cloud.

#include "Kelvary/Models/Common/DecodingError.h"
#include "Kelvary/Models/Common/JSONObjectReader.h"
#include "Kelvary/Models/Sync/SyncRecordType.h"
#include "Kelvary/Platform/Formats/Bytes.h"
#include "Kelvary/Platform/Formats/Date.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Formats/UUID.h"

#include <nlohmann/json.hpp>

#include <cstdint>

namespace Kelvary {

struct EncryptedSyncRecord {
    // Also the name of the item's cloud document.
    UUID id;
    SyncRecordType recordType = SyncRecordType::host;
    // As long as the payload; empty for most tombstones.
    Bytes ciphertext;
    // 12 bytes in every record this system writes.
    Bytes nonce;
    // 16 bytes.
    Bytes authenticationTag;
    std::uint32_t keyVersion = 1;
    std::uint32_t formatVersion = 1;
    // Never 0 in a record that can be sealed or opened.
    std::uint64_t revision = 1;
    // The one field the tag does not cover, so the cloud mapping may round it.
    Date modifiedAt;
    UUID modifiedByDeviceID;
    // A tombstone.
    bool deleted = false;

    // All eleven fields, exactly: dates without tolerance, byte strings with their lengths.
    friend bool operator==(const EncryptedSyncRecord&, const EncryptedSyncRecord&) = default;
};

// One object with all eleven keys named as the fields: UUIDs as upper-case canonical text, the type as its raw
// value, byte strings as padded standard Base64, integers as numbers, `modifiedAt` as `dates` writes it. The
// keys come out sorted (the only order the digest of a record uses).
nlohmann::json encodeJSON(const EncryptedSyncRecord& record, const JSONDateCoding& dates);

// Requires all eleven keys with values of those types and ignores any other key; checks no range or length.
Result<EncryptedSyncRecord, DecodingError> decodeEncryptedSyncRecord(const nlohmann::json& value,
                                                                     const JSONDateCoding& dates);

} // namespace Kelvary
