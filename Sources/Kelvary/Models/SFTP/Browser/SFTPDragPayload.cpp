/*
 * Converts drag payloads to JSON text and back. Encoding builds an ordered object and dumps it
 * without whitespace; decoding parses the bytes, reads the members through a JSONObjectReader and
 * returns either a full payload or an error. The clipboard functions drop that error and return
 * nothing instead, so malformed text and a wrong shape look the same to their callers.
 */
#include "Kelvary/Models/SFTP/Browser/SFTPDragPayload.h"

#include "Kelvary/Models/Common/JSONObjectReader.h"
#include "Kelvary/Platform/Formats/JsonRead.h"

namespace Kelvary {

namespace {

// Every element must be a string: one of another type fails the whole array.
std::vector<std::string> stringArray(JSONObjectReader& reader, const char* key)
{
    std::vector<std::string> values;
    const nlohmann::json* member = reader.requiredMember(key);
    if (member == nullptr) return values;
    if (!member->is_array()) {
        reader.fail(key, "expected an array");
        return values;
    }
    for (const auto& element : *member) {
        if (!element.is_string()) {
            reader.fail(key, "expected an array of strings");
            // Returns an empty list rather than the strings gathered so far, so no partial array
            // gets out.
            return {};
        }
        values.push_back(element.get<std::string>());
    }
    return values;
}

nlohmann::json parsed(std::string_view data)
{
    // With exceptions switched off, bad input yields a discarded value. That is not an object, so
    // the decoders' first check turns it into an ordinary failure.
    return nlohmann::json::parse(data.begin(), data.end(), nullptr, false);
}

} // namespace

nlohmann::ordered_json encodeJSON(const SFTPLocalDragPayload& payload)
{
    nlohmann::ordered_json json;
    json["paths"] = payload.paths;
    return json;
}

nlohmann::ordered_json encodeJSON(const SFTPRemoteDragPayload& payload)
{
    // ordered_json keeps insertion order, so the members are written in the order assigned here.
    nlohmann::ordered_json json;
    json["sessionID"] = payload.sessionID.uuidString();
    json["sourceDirectory"] = payload.sourceDirectory;
    json["names"] = payload.names;
    return json;
}

Result<SFTPLocalDragPayload, DecodingError> decodeSFTPLocalDragPayload(const nlohmann::json& value)
{
    if (!value.is_object()) return fail(DecodingError("", "expected an object"));
    JSONObjectReader reader(value);
    SFTPLocalDragPayload payload;
    payload.paths = stringArray(reader, "paths");
    if (reader.failed()) return fail(*reader.error());
    return payload;
}

Result<SFTPRemoteDragPayload, DecodingError> decodeSFTPRemoteDragPayload(const nlohmann::json& value)
{
    if (!value.is_object()) return fail(DecodingError("", "expected an object"));
    JSONObjectReader reader(value);
    SFTPRemoteDragPayload payload;
    payload.sessionID = reader.requiredUUID("sessionID");
    payload.sourceDirectory = reader.requiredString("sourceDirectory");
    payload.names = stringArray(reader, "names");
    // One check covers all three reads above. It has to come before the return, since a failed
    // read still leaves some value in the payload.
    if (reader.failed()) return fail(*reader.error());
    return payload;
}

std::string dragData(const SFTPLocalDragPayload& payload)
{
    return encodeJSON(payload).dump();
}

std::string dragData(const SFTPRemoteDragPayload& payload)
{
    return encodeJSON(payload).dump();
}

std::optional<SFTPLocalDragPayload> localDragPayload(std::string_view data)
{
    auto decoded = decodeSFTPLocalDragPayload(parsed(data));
    if (!decoded) return std::nullopt;
    return std::move(decoded.value());
}

std::optional<SFTPRemoteDragPayload> remoteDragPayload(std::string_view data)
{
    auto decoded = decodeSFTPRemoteDragPayload(parsed(data));
    if (!decoded) return std::nullopt;
    return std::move(decoded.value());
}

} // namespace Kelvary
