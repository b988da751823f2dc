/*
 * Recognises staging folder paths and turns upload records into JSON and back. folderIdentifier is
 * the test a path must pass in decoding, so a record naming some other folder is refused on
 * reading; encodeJSON makes no such check and would write a record that cannot be read back.
 */
#include "Kelvary/Models/SFTP/SFTPUploadStagingRecord.h"

#include "Kelvary/Models/Common/JSONObjectReader.h"

namespace Kelvary {

std::optional<UUID> SFTPUploadStagingRecord::folderIdentifier(std::string_view path)
{
    // Without a slash the whole path is the name; a trailing slash leaves an empty name, which
    // fails the prefix test.
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.substr(0, folderPrefix.size()) != folderPrefix) return std::nullopt;
    const std::string_view text = name.substr(folderPrefix.size());
    auto identifier = UUID::parse(text);
    // Only the form an upload writes: anything else was not made by one.
    if (!identifier || identifier->uuidString() != text) return std::nullopt;
    return identifier;
}

nlohmann::json encodeJSON(const SFTPUploadStagingRecord& record)
{
    // Every element is a pair starting with a string, so nlohmann builds an object and not an
    // array.
    nlohmann::json value{
        {"schemaVersion", SFTPUploadStagingRecord::schemaVersion},
        {"hostID", record.connection.hostID.uuidString()},
        {"hostname", record.connection.hostname},
        {"port", record.connection.port},
        {"username", record.connection.username},
        {"path", record.path},
    };
    // Absent items and false flags are left out, and decoding reads a missing flag as false, so
    // both survive a round trip.
    if (record.name) value["name"] = *record.name;
    if (record.localPath) value["localPath"] = *record.localPath;
    if (record.hostName) value["hostName"] = *record.hostName;
    if (record.noticeDismissed) value["noticeDismissed"] = true;
    if (record.settled) value["settled"] = true;
    return value;
}

Result<SFTPUploadStagingRecord, DecodingError> decodeSFTPUploadStagingRecord(const nlohmann::json& value)
{
    if (!value.is_object()) return fail(DecodingError("", "expected an object"));
    JSONObjectReader reader(value);
    const std::int64_t schema = reader.requiredInt64("schemaVersion");
    SFTPUploadStagingRecord record;
    record.connection.hostID = reader.requiredUUID("hostID");
    record.connection.hostname = reader.requiredString("hostname");
    record.connection.port = reader.requiredInt64("port");
    record.connection.username = reader.requiredString("username");
    record.path = reader.requiredString("path");
    record.name = reader.optionalString("name");
    record.localPath = reader.optionalString("localPath");
    record.hostName = reader.optionalString("hostName");
    record.noticeDismissed = reader.optionalBool("noticeDismissed").value_or(false);
    record.settled = reader.optionalBool("settled").value_or(false);
    if (reader.failed()) return fail(*reader.error());
    // Tested after the reader's check, because schema has no usable value when schemaVersion could
    // not be read.
    if (schema != SFTPUploadStagingRecord::schemaVersion) return fail(DecodingError("schemaVersion", "unsupported version"));
    if (!SFTPUploadStagingRecord::folderIdentifier(record.path)) return fail(DecodingError("path", "not a staging folder"));
    return record;
}

} // namespace Kelvary
