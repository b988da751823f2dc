/*
 * Builds the Corvane export document from the inventory's groups and hosts. exportData turns each
 * record into a JSON object in the order given, adds the format name, export date and security
 * record, and encodes the result as bytes. The member names are those the Corvane decoder reads
 * and the scan's shapes list, so a renamed member has to change in all three places.
 */
#include "Kelvary/Models/Transfer/HostTransferService.h"

#include "Kelvary/Models/Hosts/HostCoding.h"
#include "Kelvary/Platform/Formats/DateCodec.h"
#include "Kelvary/Platform/Formats/Json.h"

namespace Kelvary::HostTransferService {

namespace {

nlohmann::json exportedGroup(const HostGroup& group)
{
    nlohmann::json record{
        {"sourceID", group.id.uuidString()},
        {"name", group.name},
        {"createdAt", DateCodec::iso8601Milliseconds(group.createdAt)},
    };
    // Left out for a top-level group; the decoder takes an absent parent as none.
    if (group.parentID) record["parentSourceID"] = group.parentID->uuidString();
    return record;
}

// Neither the key path nor the legacy group name is written, and saved passwords are never read.
nlohmann::json exportedHost(const HostProfile& host)
{
    // The login method is written as stored, which lets the decoder mark a host that used a
    // private key although no key travels with it.
    nlohmann::json record{
        {"sourceID", host.id.uuidString()},
        {"name", host.name},
        {"hostname", host.hostname},
        {"port", host.port},
        {"username", host.username},
        {"notes", host.notes},
        {"authenticationMethod", rawValue(host.authenticationMethod)},
        {"algorithmMode", rawValue(host.algorithmMode)},
        {"customAlgorithms", encodeJSON(host.customAlgorithms)},
        {"createdAt", DateCodec::iso8601Milliseconds(host.createdAt)},
        {"updatedAt", DateCodec::iso8601Milliseconds(host.updatedAt)},
    };
    if (host.groupID) record["groupSourceID"] = host.groupID->uuidString();
    if (host.detectedPlatform) record["detectedPlatform"] = rawValue(*host.detectedPlatform);
    return record;
}

} // namespace

Result<Bytes, HostTransferEncodingError> exportData(const std::vector<HostGroup>& groups,
                                                    const std::vector<HostProfile>& hosts, Date now)
{
    // Starting from array() makes an empty inventory export as []. A default JSON value would be
    // null, which decodeArray refuses.
    nlohmann::json exportedGroups = nlohmann::json::array();
    for (const auto& group : groups) exportedGroups.push_back(exportedGroup(group));
    nlohmann::json exportedHosts = nlohmann::json::array();
    for (const auto& host : hosts) exportedHosts.push_back(exportedHost(host));

    // nlohmann::json keeps the members of every object sorted, which is the order the file promises.
    const nlohmann::json document{
        {"format", rawValue(HostTransferFormat::corvane)},
        {"exportedAt", DateCodec::iso8601Milliseconds(now)},
        {"source", "Corvane"},
        {"security",
         {
             {"containsPasswords", false},
             {"containsPrivateKeys", false},
             {"containsPrivateKeyPaths", false},
             {"note", exportFormatNote},
         }},
        {"groups", std::move(exportedGroups)},
        {"hosts", std::move(exportedHosts)},
    };
    // One text that cannot be encoded fails the whole export; no partial document is returned.
    auto text = Json::pretty(document);
    if (!text) return fail(HostTransferEncodingError{});
    return bytesOf(*text);
}

} // namespace Kelvary::HostTransferService
