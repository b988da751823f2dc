/*
 * Converts hosts, groups and algorithm lists to and from JSON. The encoders build each object
 * directly and leave out optional members without a value. The decoders read member after member
 * through a JSONObjectReader and ask it once, at the end, whether to return the value or the
 * error. A nested algorithm object is decoded with its own reader, whose error is then passed to
 * the host's reader.
 */
#include "Kelvary/Models/Hosts/HostCoding.h"

namespace Kelvary {

namespace {

// Reads a text member and turns it into an enumeration value with the given parser. An empty
// result covers both a missing member and an unknown text, but the unknown text is also recorded
// as a failure. Callers may therefore apply a default at once, because their final check still
// rejects the host.
template <typename Enumeration, typename Parse>
std::optional<Enumeration> readEnumeration(JSONObjectReader& reader, const char* key, Parse parse)
{
    const auto raw = reader.optionalString(key);
    if (!raw) return std::nullopt;
    auto value = parse(*raw);
    if (!value) reader.fail(key, "不是可辨識的值");
    return value;
}

} // namespace

nlohmann::json encodeJSON(const CustomAlgorithms& algorithms)
{
    return nlohmann::json{
        {"hostKeyAlgorithms", algorithms.hostKeyAlgorithms},
        {"publicKeyAlgorithms", algorithms.publicKeyAlgorithms},
        {"keyExchangeAlgorithms", algorithms.keyExchangeAlgorithms},
        {"ciphers", algorithms.ciphers},
    };
}

Result<CustomAlgorithms, DecodingError> decodeCustomAlgorithms(const nlohmann::json& value)
{
    JSONObjectReader reader(value);
    CustomAlgorithms algorithms;
    algorithms.hostKeyAlgorithms = reader.requiredString("hostKeyAlgorithms");
    algorithms.publicKeyAlgorithms = reader.requiredString("publicKeyAlgorithms");
    algorithms.keyExchangeAlgorithms = reader.requiredString("keyExchangeAlgorithms");
    algorithms.ciphers = reader.requiredString("ciphers");
    // The reads above do not stop at a failure; this check keeps a partly filled value from being
    // returned.
    if (reader.failed()) return fail(*reader.error());
    return algorithms;
}

nlohmann::json encodeJSON(const HostProfile& profile, const JSONDateCoding& dates)
{
    nlohmann::json object{
        {"id", profile.id.uuidString()},
        {"name", profile.name},
        {"hostname", profile.hostname},
        {"port", profile.port},
        {"username", profile.username},
        {"notes", profile.notes},
        {"authenticationMethod", rawValue(profile.authenticationMethod)},
        {"privateKeyPath", profile.privateKeyPath},
        {"algorithmMode", rawValue(profile.algorithmMode)},
        {"customAlgorithms", encodeJSON(profile.customAlgorithms)},
        {"createdAt", dates.encode(profile.createdAt)},
        {"updatedAt", dates.encode(profile.updatedAt)},
    };
    // Optional members are omitted rather than written as null, and decoding then leaves them
    // empty again.
    if (profile.groupID) object["groupID"] = profile.groupID->uuidString();
    if (profile.detectedPlatform) object["detectedPlatform"] = rawValue(*profile.detectedPlatform);
    return object;
}

Result<HostProfile, DecodingError> decodeHostProfile(const nlohmann::json& value, const JSONDateCoding& dates)
{
    JSONObjectReader reader(value);
    HostProfile profile;
    // Without an identifier in the JSON, the profile keeps the one it was constructed with.
    if (auto id = reader.optionalUUID("id")) profile.id = *id;
    profile.name = reader.optionalString("name").value_or("");
    profile.hostname = reader.optionalString("hostname").value_or("");
    profile.port = reader.optionalInt64("port").value_or(22);
    profile.username = reader.optionalString("username").value_or("");
    profile.groupID = reader.optionalUUID("groupID");
    profile.legacyGroupName = reader.optionalString("group");
    profile.notes = reader.optionalString("notes").value_or("");
    profile.authenticationMethod =
        readEnumeration<AuthenticationMethod>(reader, "authenticationMethod", authenticationMethodFromRawValue)
            .value_or(AuthenticationMethod::password);
    profile.privateKeyPath = reader.optionalString("privateKeyPath").value_or("");
    profile.algorithmMode = readEnumeration<AlgorithmMode>(reader, "algorithmMode", algorithmModeFromRawValue)
                                .value_or(AlgorithmMode::systemDefault);
    // When the member is absent, the profile keeps its default algorithm lists. When it is
    // present, all four lists are required, so a partial object fails the host.
    if (const nlohmann::json* member = reader.optionalMember("customAlgorithms")) {
        auto algorithms = decodeCustomAlgorithms(*member);
        if (algorithms.ok())
            profile.customAlgorithms = std::move(algorithms.value());
        else
            reader.fail("customAlgorithms", algorithms.error());
    }
    // No default is applied here, so a host whose platform was not stored stays without one.
    profile.detectedPlatform = readEnumeration<HostPlatform>(reader, "detectedPlatform", hostPlatformFromRawValue);
    profile.createdAt = reader.optionalDate("createdAt", dates).value_or(Date::now());
    // This must follow the line above, because a missing update time falls back to the creation
    // time. A host with neither gets the same current time for both.
    profile.updatedAt = reader.optionalDate("updatedAt", dates).value_or(profile.createdAt);
    if (reader.failed()) return fail(*reader.error());
    return profile;
}

nlohmann::json encodeJSON(const HostGroup& group, const JSONDateCoding& dates)
{
    nlohmann::json object{
        {"id", group.id.uuidString()},
        {"name", group.name},
        {"createdAt", dates.encode(group.createdAt)},
    };
    if (group.parentID) object["parentID"] = group.parentID->uuidString();
    return object;
}

Result<HostGroup, DecodingError> decodeHostGroup(const nlohmann::json& value, const JSONDateCoding& dates)
{
    // Stricter than the host decoder: only the parent may be missing, and a group without one
    // decodes with an empty parentID.
    JSONObjectReader reader(value);
    HostGroup group;
    group.id = reader.requiredUUID("id");
    group.name = reader.requiredString("name");
    group.parentID = reader.optionalUUID("parentID");
    group.createdAt = reader.requiredDate("createdAt", dates);
    if (reader.failed()) return fail(*reader.error());
    return group;
}

} // namespace Kelvary
