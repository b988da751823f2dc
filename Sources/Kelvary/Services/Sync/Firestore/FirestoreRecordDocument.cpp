/*
 * Converts encrypted sync records to and from the JSON of Firestore documents. Listing pages and
 * write replies both pass through `FirestoreRecordDocument::decode`, whose fields stay texts until
 * `record()` parses them. Writing goes through `Fields::encode`, and `stored` feeds that output
 * back into the reading side, so both directions have to change together. No state is kept between
 * calls, and a decoding error gains one level of its path from each caller it passes.
 */
#include "Kelvary/Services/Sync/Firestore/FirestoreRecordDocument.h"

#include "Kelvary/Models/Common/JSONObjectReader.h"
#include "Kelvary/Platform/Formats/Base64.h"
#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreValue.h"

#include <cstdint>
#include <limits>

namespace Kelvary {

namespace {

// Keeps the first failure of the field reads.
template <typename T>
bool take(Result<T, DecodingError> read, T& target, std::optional<DecodingError>& error)
{
    // The read has already run as an argument by now; its result is dropped, so the error reported
    // is that of the earliest failing field in call order.
    if (error) return false;
    if (!read) {
        error = read.error();
        return false;
    }
    target = std::move(*read);
    return true;
}

// Walks the pieces between slashes and keeps the latest one that is not empty: "a/b/" yields "a",
// then "b", and the empty piece after the last slash leaves "b" in place.
std::optional<std::string> lastNonEmptyPiece(std::string_view name)
{
    std::optional<std::string> last;
    std::size_t start = 0;
    while (start <= name.size()) {
        // Without a further slash `find` gives `npos`, which the minimum turns into the end of the
        // text; the next start then lies one past the size and ends the loop.
        const std::size_t slash = std::min(name.find('/', start), name.size());
        if (slash > start) last = std::string(name.substr(start, slash - start));
        start = slash + 1;
    }
    return last;
}

} // namespace

Result<FirestoreRecordDocument::Fields, DecodingError> FirestoreRecordDocument::Fields::decode(
    const nlohmann::json& fields)
{
    using namespace FirestoreValue;
    Fields decoded;
    std::optional<DecodingError> error;
    take(readString(fields, "recordType"), decoded.recordType, error);
    take(readBytesText(fields, "ciphertext"), decoded.ciphertext, error);
    take(readBytesText(fields, "nonce"), decoded.nonce, error);
    take(readBytesText(fields, "authenticationTag"), decoded.authenticationTag, error);
    take(readIntegerText(fields, "keyVersion"), decoded.keyVersion, error);
    take(readIntegerText(fields, "formatVersion"), decoded.formatVersion, error);
    take(readIntegerText(fields, "revision"), decoded.revision, error);
    take(readTimestampText(fields, "modifiedAt"), decoded.modifiedAt, error);
    take(readString(fields, "modifiedByDeviceID"), decoded.modifiedByDeviceID, error);
    take(readBoolean(fields, "deleted"), decoded.deleted, error);
    // One check serves all ten reads: after a failure `decoded` may be partly filled, so it is
    // handed out only when no read failed.
    if (error) return fail(*error);
    return decoded;
}

// The member names and wrappers here must match those `decode` reads; a field added or renamed on
// one side only makes `stored` yield nothing or lose the value.
nlohmann::json FirestoreRecordDocument::Fields::encode(const EncryptedSyncRecord& record)
{
    return {
        {"recordType", FirestoreValue::string(rawValue(record.recordType))},
        {"ciphertext", FirestoreValue::bytes(record.ciphertext)},
        {"nonce", FirestoreValue::bytes(record.nonce)},
        {"authenticationTag", FirestoreValue::bytes(record.authenticationTag)},
        {"keyVersion", FirestoreValue::integer(record.keyVersion)},
        {"formatVersion", FirestoreValue::integer(record.formatVersion)},
        {"revision", FirestoreValue::integer(record.revision)},
        {"modifiedAt", FirestoreValue::timestamp(record.modifiedAt)},
        {"modifiedByDeviceID", FirestoreValue::string(record.modifiedByDeviceID.lowercaseString())},
        {"deleted", FirestoreValue::boolean(record.deleted)},
    };
}

Result<FirestoreRecordDocument, DecodingError> FirestoreRecordDocument::decode(const nlohmann::json& document)
{
    if (!document.is_object()) return fail(DecodingError("", "應為物件"));
    FirestoreRecordDocument decoded;
    JSONObjectReader reader(document);
    decoded.name = reader.optionalString("name");
    const nlohmann::json* fields = reader.requiredMember("fields");
    decoded.createTime = reader.optionalString("createTime");
    decoded.updateTime = reader.optionalString("updateTime");
    // Has to come before `*fields` is used below: a document without that member is reported here
    // instead of being dereferenced.
    if (reader.error()) return fail(*reader.error());
    auto readFields = Fields::decode(*fields);
    // Puts the field's error beneath "fields", so that the path tells a field of the record from a
    // member of the document itself.
    if (!readFields) return fail(readFields.error().nested("fields"));
    decoded.fields = std::move(*readFields);
    return decoded;
}

// Parses the texts one after another and gives nothing at the first that does not read. The record
// is assembled only once all of them have passed, so a half-filled one never leaves.
std::optional<EncryptedSyncRecord> FirestoreRecordDocument::record() const
{
    if (!name) return std::nullopt;
    const std::optional<UUID> id = recordIDFromDocumentName(*name);
    if (!id) return std::nullopt;
    const std::optional<SyncRecordType> type = syncRecordTypeFromRawValue(fields.recordType);
    if (!type) return std::nullopt;
    std::optional<Bytes> ciphertext = Base64::decode(fields.ciphertext);
    std::optional<Bytes> nonce = Base64::decode(fields.nonce);
    std::optional<Bytes> tag = Base64::decode(fields.authenticationTag);
    if (!ciphertext || !nonce || !tag) return std::nullopt;
    // Both versions are parsed against the largest 32-bit value, 4294967295, which is what lets
    // the casts below narrow them without loss. The revision may use the full 64 bits.
    constexpr std::uint64_t max32 = std::numeric_limits<std::uint32_t>::max();
    constexpr std::uint64_t max64 = std::numeric_limits<std::uint64_t>::max();
    const auto keyVersion = FirestoreValue::parseUnsigned(fields.keyVersion, max32);
    const auto formatVersion = FirestoreValue::parseUnsigned(fields.formatVersion, max32);
    const auto revision = FirestoreValue::parseUnsigned(fields.revision, max64);
    if (!keyVersion || !formatVersion || !revision) return std::nullopt;
    const std::optional<Date> modifiedAt = FirestoreTimestamp::parse(fields.modifiedAt);
    if (!modifiedAt) return std::nullopt;
    const std::optional<UUID> device = UUID::parse(fields.modifiedByDeviceID);
    if (!device) return std::nullopt;

    EncryptedSyncRecord record;
    record.id = *id;
    record.recordType = *type;
    record.ciphertext = std::move(*ciphertext);
    record.nonce = std::move(*nonce);
    record.authenticationTag = std::move(*tag);
    record.keyVersion = static_cast<std::uint32_t>(*keyVersion);
    record.formatVersion = static_cast<std::uint32_t>(*formatVersion);
    record.revision = *revision;
    record.modifiedAt = *modifiedAt;
    record.modifiedByDeviceID = *device;
    record.deleted = fields.deleted;
    return record;
}

// The body holds neither the record's id nor the document's times, so the request's target has to
// name the document.
std::string FirestoreRecordDocument::writeBody(const EncryptedSyncRecord& record)
{
    const nlohmann::json body = {{"fields", Fields::encode(record)}};
    // Every text in a record document is ASCII, which JSON always carries.
    return Json::compact(body).value_or(std::string());
}

Result<FirestoreListResponse, DecodingError> FirestoreListResponse::decode(std::string_view body)
{
    const std::optional<nlohmann::json> parsed = Json::parse(body);
    if (!parsed) return fail(DecodingError("", "不是有效的 JSON"));
    if (!parsed->is_object()) return fail(DecodingError("", "應為物件"));
    FirestoreListResponse page;
    JSONObjectReader reader(*parsed);
    const nlohmann::json* documents = reader.optionalMember("documents");
    page.nextPageToken = reader.optionalString("nextPageToken");
    if (reader.error()) return fail(*reader.error());
    // The token has been read by now, so a page without documents can still name a next page.
    if (documents == nullptr) return page;
    if (!documents->is_array()) return fail(DecodingError("documents", "應為陣列"));
    page.documents.reserve(documents->size());
    // One unreadable document fails the whole page; skipping it would make the listing look
    // complete while a record is missing.
    for (std::size_t index = 0; index < documents->size(); ++index) {
        auto document = FirestoreRecordDocument::decode((*documents)[index]);
        if (!document) {
            // Nested from the inside out: an error in the third document is placed under "[2]"
            // first and then under "documents".
            return fail(document.error().nested("[" + std::to_string(index) + "]").nested("documents"));
        }
        page.documents.push_back(std::move(*document));
    }
    return page;
}

Result<FirestoreRecordDocument, DecodingError> decodeFirestoreDocumentBody(std::string_view body)
{
    const std::optional<nlohmann::json> parsed = Json::parse(body);
    if (!parsed) return fail(DecodingError("", "不是有效的 JSON"));
    return FirestoreRecordDocument::decode(*parsed);
}

std::optional<UUID> recordIDFromDocumentName(std::string_view name)
{
    // Only the last piece counts and the path before it is not compared with anything, so a full
    // document name and a bare id give the same result. `stored` relies on this.
    return UUID::parse(lastNonEmptyPiece(name).value_or(std::string()));
}

// Runs the record through `encode`, `decode` and `record()` in memory, without a request, so what
// the written form cannot carry is dropped just as a later reading would drop it.
std::optional<EncryptedSyncRecord> FirestoreRecordDocument::stored(const EncryptedSyncRecord& record)
{
    auto fields = Fields::decode(Fields::encode(record));
    if (!fields) return std::nullopt;
    FirestoreRecordDocument document;
    // `record()` refuses a document without a name; the bare id is enough for it.
    document.name = record.id.lowercaseString();
    document.fields = std::move(fields.value());
    return document.record();
}

} // namespace Kelvary
