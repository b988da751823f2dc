#pragma once

// Encrypted sync records and Firestore record documents for the cloud backends' tests. The documents are
// written here by hand, field by field, as the REST interface spells them, so that a test never reads back what
// the code under test wrote with the same code.

#include "Kelvary/Models/Sync/EncryptedSyncRecord.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace TestSupport {

// A record as sealing makes one: a random id and writer, `ciphertextBytes` bytes of ciphertext (none: a
// tombstone, `deleted` set), a 12-byte nonce, a 16-byte tag, versions 1, a whole-second `modifiedAt`.
Kelvary::EncryptedSyncRecord sampleRecord(Kelvary::SyncRecordType type, std::size_t ciphertextBytes = 48,
                                          std::uint64_t revision = 1);

// The texts of the ten fields of a record document; the defaults form a valid `host` record of revision 1.
struct RawRecordFields {
    std::string recordType = "host";
    std::string ciphertext = "q83v";                 // 3 bytes
    std::string nonce = "AAECAwQFBgcICQoL";          // 12 bytes
    std::string authenticationTag = "AAECAwQFBgcICQoLDA0ODw=="; // 16 bytes
    std::string keyVersion = "1";
    std::string formatVersion = "1";
    std::string revision = "1";
    std::string modifiedAt = "2024-05-01T12:34:56.789Z";
    std::string modifiedByDeviceID = "0b7f3c1e-5d1a-4c2b-9e8f-1a2b3c4d5e6f";
    bool deleted = false;

    static RawRecordFields of(const Kelvary::EncryptedSyncRecord& record);
    // The JSON object of "fields".
    std::string json() const;
};

// One document object as a listing or a write reply holds it.
std::string rawDocument(const std::string& name, const RawRecordFields& fields,
                        const std::optional<std::string>& updateTime = std::string("2024-05-01T12:35:00.123456Z"));

// A list response: {"documents":[...], "nextPageToken": ...}; no documents and no token give "{}".
std::string rawListPage(const std::vector<std::string>& documents, const std::optional<std::string>& nextPageToken = {});

// "projects/<project>/databases/(default)/documents/users/<owner>/<collection>/<lower-case id>"
std::string documentName(const std::string& project, const std::string& owner, const std::string& collection,
                         const Kelvary::UUID& id);

} // namespace TestSupport
