/*
 * Turns a password sync baseline into JSON and back. Decoding sends each field through small typed
 * readers that answer nullopt both for a missing key and for a wrong type, so a decoder reads all
 * its fields first and tests them together. One unreadable entry fails the whole decode, so the
 * caller gets the complete list or nothing, not a baseline with entries silently dropped.
 */
#include "Kelvary/Models/Sync/Passwords/PasswordSyncBaseline.h"

#include <limits>

namespace Kelvary {

namespace {

// The pointer aims into the caller's JSON and holds only while that object stays alive and
// unchanged. A key present with JSON null still gives a non-null pointer; the type checks in the
// callers turn it down.
const nlohmann::json* member(const nlohmann::json& object, const char* key)
{
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> stringMember(const nlohmann::json& object, const char* key)
{
    const nlohmann::json* value = member(object, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<UUID> uuidMember(const nlohmann::json& object, const char* key)
{
    auto text = stringMember(object, key);
    if (!text) return std::nullopt;
    return UUID::parse(*text);
}

std::optional<std::uint64_t> unsignedMember(const nlohmann::json& object, const char* key, std::uint64_t maximum)
{
    const nlohmann::json* value = member(object, key);
    if (value == nullptr) return std::nullopt;
    // Must come before the signed branch: is_number_integer() is also true for unsigned values,
    // and 2^63 or more read as int64 would come out negative and be refused. A fractional form
    // such as 1.0 matches neither branch.
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        if (number > maximum) return std::nullopt;
        return number;
    }
    if (value->is_number_integer()) {
        const auto number = value->get<std::int64_t>();
        // The sign is tested before the cast because -1 would become 2^64-1, which passes when the
        // maximum is the full 64-bit range, as it is for remoteRevision.
        if (number < 0 || static_cast<std::uint64_t>(number) > maximum) return std::nullopt;
        return static_cast<std::uint64_t>(number);
    }
    return std::nullopt;
}

std::optional<PasswordSyncBaselineEntry> decodeEntry(const nlohmann::json& json)
{
    if (!json.is_object()) return std::nullopt;
    auto recordID = uuidMember(json, "recordID");
    auto hostID = uuidMember(json, "hostID");
    auto revision = unsignedMember(json, "remoteRevision", std::numeric_limits<std::uint64_t>::max());
    auto localDigest = stringMember(json, "localSecretDigest");
    auto remoteDigest = stringMember(json, "remoteRecordDigest");
    if (!recordID || !hostID || !revision || !localDigest || !remoteDigest) return std::nullopt;
    return PasswordSyncBaselineEntry{*recordID, *hostID, *revision, std::move(*localDigest), std::move(*remoteDigest)};
}

} // namespace

nlohmann::json encodeJSON(const PasswordSyncBaseline& baseline)
{
    // Made an array explicitly, so a baseline without entries writes [] and not null, which the
    // decoder would refuse.
    nlohmann::json entries = nlohmann::json::array();
    for (const PasswordSyncBaselineEntry& entry : baseline.entries) {
        entries.push_back({{"hostID", entry.hostID.uuidString()},
                           {"localSecretDigest", entry.localSecretDigest},
                           {"recordID", entry.recordID.uuidString()},
                           {"remoteRecordDigest", entry.remoteRecordDigest},
                           {"remoteRevision", entry.remoteRevision}});
    }
    return {{"deviceID", baseline.deviceID.uuidString()},
            {"entries", std::move(entries)},
            {"ownerUIDDigest", baseline.ownerUIDDigest},
            {"schemaVersion", baseline.schemaVersion}};
}

std::optional<PasswordSyncBaseline> decodePasswordSyncBaseline(const nlohmann::json& json)
{
    if (!json.is_object()) return std::nullopt;
    auto schema = unsignedMember(json, "schemaVersion", std::numeric_limits<std::uint32_t>::max());
    auto ownerDigest = stringMember(json, "ownerUIDDigest");
    auto deviceID = uuidMember(json, "deviceID");
    const nlohmann::json* entries = member(json, "entries");
    if (!schema || !ownerDigest || !deviceID || entries == nullptr || !entries->is_array()) return std::nullopt;

    PasswordSyncBaseline baseline;
    // The cast loses nothing, since the read above was capped at the 32-bit maximum. The version
    // is not compared with currentSchemaVersion, so a 2 decodes as 2.
    baseline.schemaVersion = static_cast<std::uint32_t>(*schema);
    baseline.ownerUIDDigest = std::move(*ownerDigest);
    baseline.deviceID = *deviceID;
    baseline.entries.reserve(entries->size());
    // Entries keep their order, and repeated hosts or records are kept as they come.
    for (const nlohmann::json& item : *entries) {
        auto entry = decodeEntry(item);
        if (!entry) return std::nullopt;
        baseline.entries.push_back(std::move(*entry));
    }
    return baseline;
}

} // namespace Kelvary
