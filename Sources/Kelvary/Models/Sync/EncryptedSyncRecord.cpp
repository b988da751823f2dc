/*
 * Converts a sealed record to and from its JSON object, leaving the ciphertext sealed. Encoding
 * and decoding name the same eleven keys, so a field added to one must be added to the other.
 * Decoding passes a single reader through all the fields and asks it for failure once at the end,
 * so a partly filled record is not returned. The caller supplies the date coding, and both
 * directions need a matching one.
 */
#include "Kelvary/Models/Sync/EncryptedSyncRecord.h"

#include "Kelvary/Models/Sync/SyncJSONReading.h"
#include "Kelvary/Platform/Formats/Base64.h"

namespace Kelvary {

namespace {

using namespace SyncJSONReading;

// Reads the type's raw value and records an unknown one as a failure on the reader. The `host` it
// returns in that case is a placeholder that the decoder discards when it checks the reader.
SyncRecordType requiredRecordType(JSONObjectReader& reader, const char* key)
{
    const std::string text = reader.requiredString(key);
    // Stops when the text could not be read, so that a missing key is not also reported as an
    // unknown type.
    if (reader.failed()) return SyncRecordType::host;
    const std::optional<SyncRecordType> type = syncRecordTypeFromRawValue(text);
    if (!type) reader.fail(key, "不是已知的紀錄類型");
    return type.value_or(SyncRecordType::host);
}

} // namespace

nlohmann::json encodeJSON(const EncryptedSyncRecord& record, const JSONDateCoding& dates)
{
    return nlohmann::json{
        {"id", record.id.uuidString()},
        {"recordType", std::string(rawValue(record.recordType))},
        {"ciphertext", Base64::encode(record.ciphertext)},
        {"nonce", Base64::encode(record.nonce)},
        {"authenticationTag", Base64::encode(record.authenticationTag)},
        {"keyVersion", record.keyVersion},
        {"formatVersion", record.formatVersion},
        {"revision", record.revision},
        {"modifiedAt", dates.encode(record.modifiedAt)},
        {"modifiedByDeviceID", record.modifiedByDeviceID.uuidString()},
        {"deleted", record.deleted},
    };
}

Result<EncryptedSyncRecord, DecodingError> decodeEncryptedSyncRecord(const nlohmann::json& value,
                                                                     const JSONDateCoding& dates)
{
    JSONObjectReader reader(value);
    EncryptedSyncRecord record;
    record.id = reader.requiredUUID("id");
    record.recordType = requiredRecordType(reader, "recordType");
    record.ciphertext = requiredBase64(reader, "ciphertext");
    record.nonce = requiredBase64(reader, "nonce");
    record.authenticationTag = requiredBase64(reader, "authenticationTag");
    record.keyVersion = requiredUnsigned<std::uint32_t>(reader, "keyVersion");
    record.formatVersion = requiredUnsigned<std::uint32_t>(reader, "formatVersion");
    record.revision = requiredUnsigned<std::uint64_t>(reader, "revision");
    record.modifiedAt = reader.requiredDate("modifiedAt", dates);
    record.modifiedByDeviceID = reader.requiredUUID("modifiedByDeviceID");
    record.deleted = requiredBool(reader, "deleted");
    if (reader.failed()) return fail(*reader.error());
    return record;
}

} // namespace Kelvary
