/*
 * Turns the import snapshot into a JSON object and back. Both directions go through one shared
 * date coding, so the sync time is read by the counterpart of what wrote it. Decoding checks the
 * four top-level members first and only then walks the record array, keeping its order and giving
 * up at the first record that fails.
 */
#include "Kelvary/Models/KnownHosts/ImportedKnownHostsDocument.h"

#include "Kelvary/Models/Common/JSONObjectReader.h"
#include "Kelvary/Platform/Formats/DateCodec.h"

namespace Kelvary {

namespace {

const JSONDateCoding& snapshotDateCoding()
{
    static const JSONDateCoding coding{
        [](Date date) { return nlohmann::json(DateCodec::iso8601(date)); },
        [](const nlohmann::json& value) -> std::optional<Date> {
            if (!value.is_string()) return std::nullopt;
            return DateCodec::parseISO8601(value.get_ref<const std::string&>());
        },
    };
    return coding;
}

} // namespace

nlohmann::json encodeJSON(const ImportedKnownHostsDocument& document)
{
    nlohmann::json records = nlohmann::json::array();
    for (const auto& record : document.records) records.push_back(encodeJSON(record));
    return {
        {"schemaVersion", document.schemaVersion},
        {"sourcePath", document.sourcePath},
        {"lastSyncedAt", snapshotDateCoding().encode(document.lastSyncedAt)},
        {"records", std::move(records)},
    };
}

Result<ImportedKnownHostsDocument, DecodingError> decodeImportedKnownHostsDocument(const nlohmann::json& value)
{
    JSONObjectReader reader(value);
    ImportedKnownHostsDocument document;
    document.schemaVersion = reader.requiredInt64("schemaVersion");
    document.sourcePath = reader.requiredString("sourcePath");
    document.lastSyncedAt = reader.requiredDate("lastSyncedAt", snapshotDateCoding());
    const nlohmann::json* records = reader.requiredMember("records");
    if (records != nullptr && !records->is_array()) reader.fail("records", "應為陣列");
    // This has to stay ahead of the loop: the pointer is used below without a null test, so an
    // absent or non-array member must already have left an error in the reader.
    if (reader.error()) return fail(*reader.error());

    document.records.reserve(records->size());
    for (std::size_t i = 0; i < records->size(); ++i) {
        auto record = decodeKnownHostRecord((*records)[i]);
        // The index goes on first and the array name outside it, so a bad third record is reported
        // at "[2]" within "records".
        if (!record) return fail(record.error().nested("[" + std::to_string(i) + "]").nested("records"));
        document.records.push_back(std::move(record.value()));
    }
    return document;
}

} // namespace Kelvary
