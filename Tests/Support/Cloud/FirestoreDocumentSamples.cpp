/*
 * Makes encrypted sync records with random content and spells records as the JSON that Firestore's
 * REST interface uses. A test gets a record from sampleRecord, RawRecordFields::of turns it into
 * field texts, and rawDocument sets their json() into a document under a name such as documentName
 * builds. rawListPage then joins finished documents into a listing. The steps pass plain strings,
 * so a test can change a field or a whole document in between. The one piece of shared state is
 * the random generator, which has no lock, so records are to be made on one thread at a time.
 */
#include "Support/Cloud/FirestoreDocumentSamples.h"

#include "Kelvary/Platform/Formats/Base64.h"
#include "Kelvary/Platform/Formats/DateCodec.h"

#include <nlohmann/json.hpp>

#include <random>

namespace TestSupport {

namespace {

Kelvary::Bytes randomBytes(std::size_t count)
{
    // Seeded once per process and then carried on, so ciphertext, nonce and tag differ within a
    // record and between runs; a test must compare with the record it was given, not with fixed
    // bytes.
    static std::mt19937 generator(std::random_device{}());
    Kelvary::Bytes bytes(count);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(generator());
    return bytes;
}

} // namespace

Kelvary::EncryptedSyncRecord sampleRecord(Kelvary::SyncRecordType type, std::size_t ciphertextBytes,
                                          std::uint64_t revision)
{
    Kelvary::EncryptedSyncRecord record;
    record.id = Kelvary::UUID::random();
    record.recordType = type;
    record.ciphertext = randomBytes(ciphertextBytes);
    record.nonce = randomBytes(12);
    record.authenticationTag = randomBytes(16);
    record.revision = revision;
    // Read as Unix seconds, this is the second of the default `modifiedAt` in RawRecordFields,
    // without its 789 milliseconds.
    record.modifiedAt = Kelvary::Date{1714566896};
    record.modifiedByDeviceID = Kelvary::UUID::random();
    record.deleted = ciphertextBytes == 0;
    return record;
}

RawRecordFields RawRecordFields::of(const Kelvary::EncryptedSyncRecord& record)
{
    RawRecordFields fields;
    fields.recordType = std::string(Kelvary::rawValue(record.recordType));
    fields.ciphertext = Kelvary::Base64::encode(record.ciphertext);
    fields.nonce = Kelvary::Base64::encode(record.nonce);
    fields.authenticationTag = Kelvary::Base64::encode(record.authenticationTag);
    // The REST interface carries 64-bit integers as decimal strings, so the three numbers become
    // text here and stay quoted under "integerValue".
    fields.keyVersion = std::to_string(record.keyVersion);
    fields.formatVersion = std::to_string(record.formatVersion);
    fields.revision = std::to_string(record.revision);
    fields.modifiedAt = Kelvary::DateCodec::iso8601Milliseconds(record.modifiedAt);
    fields.modifiedByDeviceID = record.modifiedByDeviceID.lowercaseString();
    fields.deleted = record.deleted;
    return fields;
}

std::string RawRecordFields::json() const
{
    // The ordered type keeps the fields in the order written; plain nlohmann::json would sort them
    // by key. The double braces matter too: a list of pairs becomes an object,
    // {"stringValue":"host"}, while single braces would give the array ["stringValue","host"].
    const nlohmann::ordered_json object = {
        {"recordType", {{"stringValue", recordType}}},
        {"ciphertext", {{"bytesValue", ciphertext}}},
        {"nonce", {{"bytesValue", nonce}}},
        {"authenticationTag", {{"bytesValue", authenticationTag}}},
        {"keyVersion", {{"integerValue", keyVersion}}},
        {"formatVersion", {{"integerValue", formatVersion}}},
        {"revision", {{"integerValue", revision}}},
        {"modifiedAt", {{"timestampValue", modifiedAt}}},
        {"modifiedByDeviceID", {{"stringValue", modifiedByDeviceID}}},
        {"deleted", {{"booleanValue", deleted}}},
    };
    return object.dump();
}

std::string rawDocument(const std::string& name, const RawRecordFields& fields,
                        const std::optional<std::string>& updateTime)
{
    // dump() adds the quotes and escapes the name, and throws if it is not valid UTF-8. The fields
    // are already JSON and go in unquoted.
    std::string document = "{\"name\":" + nlohmann::json(name).dump() + ",\"fields\":" + fields.json()
        + ",\"createTime\":\"2024-05-01T12:35:00.000001Z\"";
    if (updateTime) document += ",\"updateTime\":" + nlohmann::json(*updateTime).dump();
    return document + "}";
}

std::string rawListPage(const std::vector<std::string>& documents, const std::optional<std::string>& nextPageToken)
{
    std::string page = "{";
    if (!documents.empty()) {
        page += "\"documents\":[";
        // Documents are joined as they come, without parsing, so a malformed one reaches the code
        // under test unchanged.
        for (std::size_t index = 0; index < documents.size(); ++index) {
            if (index > 0) page += ",";
            page += documents[index];
        }
        page += "]";
    }
    // The comma belongs only after a documents array: the token "t" alone gives
    // {"nextPageToken":"t"}, and after one document D it gives
    // {"documents":[D],"nextPageToken":"t"}.
    if (nextPageToken) page += std::string(documents.empty() ? "" : ",") + "\"nextPageToken\":" + nlohmann::json(*nextPageToken).dump();
    return page + "}";
}

std::string documentName(const std::string& project, const std::string& owner, const std::string& collection,
                         const Kelvary::UUID& id)
{
    // Nothing is escaped: a slash in a part would add a path segment.
    return "projects/" + project + "/databases/(default)/documents/users/" + owner + "/" + collection + "/"
        + id.lowercaseString();
}

} // namespace TestSupport
