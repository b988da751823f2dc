/*
 * Converts the record of an edit work to and from JSON, and its state to and from a name. Encoding
 * fills an ordered object, so the order of the assignments is the order of the keys in the written
 * bytes. Decoding runs the members through one reader that carries the failure, and hands out the
 * record only if none was reported by the end. Errors from the nested target and revisions are
 * passed on under the key of the member that held them.
 */
#include "Kelvary/Models/SFTP/Editing/SFTPEditWork.h"

#include "Kelvary/Models/Common/JSONObjectReader.h"
#include "Kelvary/Platform/Formats/JsonRead.h"

namespace Kelvary {

namespace {

// Writes the same members as encodeJSON() for a revision, but a plain nlohmann::json object sorts
// its keys and would put groupID before size. A field added to one of the two functions has to be
// added to the other.
nlohmann::ordered_json orderedRevision(const SFTPEditRevision& revision)
{
    nlohmann::ordered_json json;
    json["digest"] = revision.digest;
    json["size"] = revision.size;
    json["userID"] = revision.userID;
    json["groupID"] = revision.groupID;
    json["permissions"] = revision.permissions;
    return json;
}

} // namespace

std::string rawValue(SFTPEditWork::State state)
{
    using State = SFTPEditWork::State;
    switch (state) {
    case State::paused: return "paused";
    case State::watching: return "watching";
    case State::waiting: return "waiting";
    case State::uploading: return "uploading";
    case State::failed: return "failed";
    case State::conflict: return "conflict";
    case State::unknown: return "unknown";
    case State::stopped: return "stopped";
    case State::cleanup: return "cleanup";
    }
    // Reached only by a value outside the enumerators; paused is also the state a new record
    // starts in.
    return "paused";
}

std::optional<SFTPEditWork::State> sftpEditWorkStateFromRawValue(std::string_view raw)
{
    // Searches the listed states, so one missing from allSFTPEditWorkStates could be written but
    // not read back.
    for (SFTPEditWork::State state : allSFTPEditWorkStates) {
        if (rawValue(state) == raw) return state;
    }
    return std::nullopt;
}

nlohmann::ordered_json encodeJSON(const SFTPEditWork& work)
{
    nlohmann::ordered_json json;
    json["schemaVersion"] = work.schemaVersion;
    json["id"] = work.id.uuidString();
    json["target"] = encodeJSON(work.target);
    json["hostName"] = work.hostName;
    json["remotePath"] = work.remotePath;
    json["trustDigest"] = work.trustDigest;
    json["baseline"] = orderedRevision(work.baseline);
    json["latestDigest"] = work.latestDigest;
    if (work.possiblePublished) json["possiblePublished"] = orderedRevision(*work.possiblePublished);
    json["state"] = rawValue(work.state);
    if (work.message) json["message"] = *work.message;
    // Tests presence, not the flag: a stored false is written as false, and only an absent value
    // leaves the key out.
    if (work.cleanupStarted) json["cleanupStarted"] = *work.cleanupStarted;
    return json;
}

Bytes encodeWorkFile(const SFTPEditWork& work)
{
    // Without an indent argument dump() writes a single line. With its default error handling it
    // throws if a string is not valid UTF-8.
    const std::string text = encodeJSON(work).dump();
    return Bytes(text.begin(), text.end());
}

Result<SFTPEditWork, DecodingError> decodeSFTPEditWork(const nlohmann::json& value)
{
    if (!value.is_object()) return fail(DecodingError("", "expected an object"));
    JSONObjectReader reader(value);
    SFTPEditWork work;
    // No value can mean an absent member or a failure the reader already holds; only the first is
    // reported as missing.
    if (auto version = reader.optionalInt32("schemaVersion"))
        work.schemaVersion = *version;
    else if (!reader.failed())
        reader.fail("schemaVersion", "missing");
    work.id = reader.requiredUUID("id");
    if (const nlohmann::json* member = reader.requiredMember("target")) {
        auto target = decodeSFTPConnectionTarget(*member);
        if (target.ok())
            work.target = std::move(target.value());
        else
            reader.fail("target", target.error());
    }
    work.hostName = reader.requiredString("hostName");
    work.remotePath = reader.requiredString("remotePath");
    work.trustDigest = reader.requiredString("trustDigest");
    if (const nlohmann::json* member = reader.requiredMember("baseline")) {
        auto baseline = decodeSFTPEditRevision(*member);
        if (baseline.ok())
            work.baseline = std::move(baseline.value());
        else
            reader.fail("baseline", baseline.error());
    }
    work.latestDigest = reader.requiredString("latestDigest");
    // Presence alone makes hasUnsavedChanges() true, so a malformed revision fails the whole
    // decoding instead of being dropped as if absent.
    if (const nlohmann::json* member = reader.optionalMember("possiblePublished")) {
        auto published = decodeSFTPEditRevision(*member);
        if (published.ok())
            work.possiblePublished = std::move(published.value());
        else
            reader.fail("possiblePublished", published.error());
    }
    const std::string state = reader.requiredString("state");
    // After an earlier failure the state text may not be a real value, so it is not looked up and
    // no "unknown state" is reported on top.
    if (!reader.failed()) {
        if (auto parsed = sftpEditWorkStateFromRawValue(state))
            work.state = *parsed;
        else
            reader.fail("state", "unknown state");
    }
    work.message = reader.optionalString("message");
    if (const nlohmann::json* member = reader.optionalMember("cleanupStarted")) {
        if (auto flag = Json::boolValue(member))
            work.cleanupStarted = *flag;
        else
            reader.fail("cleanupStarted", "expected a Boolean");
    }
    // The one exit for all reader failures: the record, which may still hold default values by
    // then, is discarded here.
    if (reader.failed()) return fail(*reader.error());
    return work;
}

} // namespace Kelvary
