/*
 * Converts audit records, and the versioned document that holds them, to JSON and back. Encoding
 * builds a JSON value from each record, and the document wraps those values in an array before the
 * text is made. Decoding runs the other way through a reader that gathers failures, so a record is
 * handed out once all its fields have been read without one. Both directions share the key names,
 * the status strings and one date coding, so a change to any of these has to be made on both
 * sides.
 */
#include "Kelvary/Models/Audit/ConnectionAuditRecord.h"

#include "Kelvary/Platform/Formats/Json.h"

#include <cmath>

namespace Kelvary {

// These strings are the stored form of a status, and decoding compares against them; changing one
// makes records already written with it undecodable.
std::string rawValue(ConnectionAuditStatus status)
{
    switch (status) {
    case ConnectionAuditStatus::connecting: return "connecting";
    case ConnectionAuditStatus::connected: return "connected";
    case ConnectionAuditStatus::completed: return "completed";
    case ConnectionAuditStatus::failed: return "failed";
    case ConnectionAuditStatus::cancelled: return "cancelled";
    case ConnectionAuditStatus::interrupted: return "interrupted";
    }
    return {};
}

std::optional<ConnectionAuditStatus> connectionAuditStatusFromRawValue(std::string_view raw)
{
    // Searching through rawValue avoids a second table of strings. The match is exact, so
    // "Connected" yields nothing, and a status missing from the list could be written but not read
    // back.
    for (auto status : allConnectionAuditStatuses) {
        if (raw == rawValue(status)) return status;
    }
    return std::nullopt;
}

bool isOngoing(ConnectionAuditStatus status)
{
    return status == ConnectionAuditStatus::connecting || status == ConnectionAuditStatus::connected;
}

const JSONDateCoding& connectionAuditDateCoding()
{
    // Dates are stored as milliseconds since 1970 and held as seconds: 1.5 seconds is written as
    // 1500.0 and divided back to 1.5. Built once, on first use.
    static const JSONDateCoding coding{
        [](Date date) { return nlohmann::json(date.timeIntervalSince1970 * 1000.0); },
        [](const nlohmann::json& value) -> std::optional<Date> {
            if (!value.is_number()) return std::nullopt;
            const double milliseconds = value.get<double>();
            // Infinite and NaN values are refused here, so neither becomes a date.
            if (!std::isfinite(milliseconds)) return std::nullopt;
            return Date::fromTimeIntervalSince1970(milliseconds / 1000.0);
        },
    };
    return coding;
}

nlohmann::json encodeJSON(const ConnectionAuditRecord& record)
{
    const auto& dates = connectionAuditDateCoding();
    // A braced list of pairs that each start with a string becomes a JSON object, not an array.
    nlohmann::json object{
        {"id", record.id.uuidString()},
        {"sessionID", record.sessionID.uuidString()},
        {"hostID", record.hostID.uuidString()},
        {"hostName", record.hostName},
        {"hostname", record.hostname},
        {"port", record.port},
        {"username", record.username},
        {"connectionProtocol", record.connectionProtocol},
        {"startedAt", dates.encode(record.startedAt)},
        {"status", rawValue(record.status)},
    };
    // An empty optional leaves its key out instead of writing null.
    if (record.sourceDeviceID) object["sourceDeviceID"] = record.sourceDeviceID->uuidString();
    if (record.sourceDeviceName) object["sourceDeviceName"] = *record.sourceDeviceName;
    if (record.platform) object["platform"] = rawValue(*record.platform);
    if (record.connectedAt) object["connectedAt"] = dates.encode(*record.connectedAt);
    if (record.endedAt) object["endedAt"] = dates.encode(*record.endedAt);
    if (record.exitCode) object["exitCode"] = *record.exitCode;
    if (record.failureCode) object["failureCode"] = *record.failureCode;
    if (record.failureTitle) object["failureTitle"] = *record.failureTitle;
    return object;
}

Result<ConnectionAuditRecord, DecodingError> decodeConnectionAuditRecord(const nlohmann::json& value)
{
    const auto& dates = connectionAuditDateCoding();
    JSONObjectReader reader(value);
    ConnectionAuditRecord record;
    record.id = reader.requiredUUID("id");
    record.sessionID = reader.requiredUUID("sessionID");
    record.hostID = reader.requiredUUID("hostID");
    record.hostName = reader.requiredString("hostName");
    record.hostname = reader.requiredString("hostname");
    record.port = reader.requiredInt64("port");
    record.username = reader.requiredString("username");
    record.connectionProtocol = reader.requiredString("connectionProtocol");
    record.sourceDeviceID = reader.optionalUUID("sourceDeviceID");
    record.sourceDeviceName = reader.optionalString("sourceDeviceName");
    if (auto platform = reader.optionalString("platform")) {
        record.platform = hostPlatformFromRawValue(*platform);
        // A platform that is present but unknown fails the whole record; an absent one is accepted
        // and stays empty.
        if (!record.platform) reader.fail("platform", "不是可辨識的值");
    }
    record.startedAt = reader.requiredDate("startedAt", dates);
    record.connectedAt = reader.optionalDate("connectedAt", dates);
    record.endedAt = reader.optionalDate("endedAt", dates);
    const std::string status = reader.requiredString("status");
    // After a failed read the status text may not be a stored value, so it is parsed only while no
    // failure is recorded. A missing status is thus not also reported as an unrecognisable one.
    if (!reader.failed()) {
        if (auto parsed = connectionAuditStatusFromRawValue(status))
            record.status = *parsed;
        else
            reader.fail("status", "不是可辨識的值");
    }
    record.exitCode = reader.optionalInt32("exitCode");
    record.failureCode = reader.optionalString("failureCode");
    record.failureTitle = reader.optionalString("failureTitle");
    if (reader.failed()) return fail(*reader.error());
    return record;
}

nlohmann::json encodeJSON(const ConnectionAuditDocument& document)
{
    // Made an array explicitly, because a default JSON value is null and a document without
    // records would then not decode.
    nlohmann::json records = nlohmann::json::array();
    for (const auto& record : document.records) records.push_back(encodeJSON(record));
    return nlohmann::json{{"schemaVersion", document.schemaVersion}, {"records", std::move(records)}};
}

Result<ConnectionAuditDocument, DecodingError> decodeConnectionAuditDocument(const nlohmann::json& value)
{
    JSONObjectReader reader(value);
    ConnectionAuditDocument document;
    document.schemaVersion = reader.requiredInt64("schemaVersion");
    const nlohmann::json* records = reader.requiredMember("records");
    if (records != nullptr && !records->is_array()) reader.fail("records", "應為陣列");
    // Has to come before the pointer is used below: it stops a member of the wrong type and relies
    // on the reader having recorded a missing one as a failure.
    if (reader.failed()) return fail(*reader.error());
    document.records.reserve(records->size());
    for (std::size_t index = 0; index < records->size(); ++index) {
        auto record = decodeConnectionAuditRecord((*records)[index]);
        // One bad record fails the whole document. The error path grows from the inside out: for
        // the third record "[2]" is added first, then "records" around it.
        if (!record.ok()) return fail(record.error().nested("[" + std::to_string(index) + "]").nested("records"));
        document.records.push_back(std::move(record.value()));
    }
    return document;
}

// Goes through the same JSON value as a document's entries, so a record written alone has the same
// keys and millisecond dates.
std::optional<std::string> encodedConnectionAuditRecord(const ConnectionAuditRecord& record)
{
    return Json::compact(encodeJSON(record));
}

std::optional<std::string> encodedConnectionAuditDocument(const ConnectionAuditDocument& document)
{
    return Json::compact(encodeJSON(document));
}

} // namespace Kelvary
