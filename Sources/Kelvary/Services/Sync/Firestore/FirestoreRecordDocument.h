#pragma once

// One encrypted sync record as one Firestore document, and a page of such documents as a listing returns it.
// The document id is the record id (lower-case UUID text in the path; read back from the last non-empty piece
// of `name`); the ten fields carry the rest: the raw record type, the three byte strings in Base64, the two
// versions and the revision in decimal, `modifiedAt` with milliseconds, the writer's id in lower case and the
// deletion flag.
//
// Reading happens in two steps so that each backend can tell them apart: `decode` checks the JSON shape (every
// field present with its wrapper and JSON type) and fails with a `DecodingError`; `record()` then applies the
// reading rules to the texts and yields nothing when one of them breaks. The rules of a kind (which types, how
// large, which revisions) are its backend's own.

#include "Kelvary/Models/Common/DecodingError.h"
#include "Kelvary/Models/Sync/EncryptedSyncRecord.h"
#include "Kelvary/Platform/Result.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Kelvary {

struct FirestoreRecordDocument {
    // The ten fields as the document holds them, texts not yet read.
    struct Fields {
        std::string recordType;
        std::string ciphertext;
        std::string nonce;
        std::string authenticationTag;
        std::string keyVersion;
        std::string formatVersion;
        std::string revision;
        std::string modifiedAt;
        std::string modifiedByDeviceID;
        bool deleted = false;

        static Result<Fields, DecodingError> decode(const nlohmann::json& fields);
        // The wrapped values of `record` in their written forms.
        static nlohmann::json encode(const EncryptedSyncRecord& record);
    };

    // "projects/<project>/databases/(default)/documents/users/<owner>/<collection>/<id>"; only read.
    std::optional<std::string> name;
    Fields fields;
    std::optional<std::string> createTime;
    std::optional<std::string> updateTime;

    static Result<FirestoreRecordDocument, DecodingError> decode(const nlohmann::json& document);

    // The record the document holds, when its name ends in a UUID and every field reads by the rules.
    std::optional<EncryptedSyncRecord> record() const;

    // The record a document written from `record` reads back as: `modifiedAt` to the millisecond, as the document
    // keeps it. Nothing when the written form would not read by the rules.
    static std::optional<EncryptedSyncRecord> stored(const EncryptedSyncRecord& record);

    // The compact JSON of a write: an object with the single key "fields".
    static std::string writeBody(const EncryptedSyncRecord& record);
};

// One page of a collection listing.
struct FirestoreListResponse {
    // In the server's order; a missing key is an empty page.
    std::vector<FirestoreRecordDocument> documents;
    // Present while more documents follow.
    std::optional<std::string> nextPageToken;

    // A body that is no JSON, or no list response, fails.
    static Result<FirestoreListResponse, DecodingError> decode(std::string_view body);

    // Whether the page names a next page (an empty token does not).
    bool hasNextPage() const { return nextPageToken && !nextPageToken->empty(); }
};

// A body that must hold one document (a write's reply).
Result<FirestoreRecordDocument, DecodingError> decodeFirestoreDocumentBody(std::string_view body);

// The record id a document name ends in: its last non-empty "/"-separated piece as a UUID of either case.
std::optional<UUID> recordIDFromDocumentName(std::string_view name);

} // namespace Kelvary
