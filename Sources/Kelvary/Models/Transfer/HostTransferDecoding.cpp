/*
 * Turns the bytes of an import file into a HostImportPayload or a HostTransferError. decodeImport
 * checks the size, probes the format and record counts, then reads the data again into a pruned
 * document for that format's decoder. The record decoders read their members through a
 * JSONObjectReader and ask it for failure after the last one; a single unusable record refuses the
 * whole file. Corvane hosts refer to groups by identifier, which is kept as written, while Termius
 * hosts name a group path that is matched against the paths of the file's groups.
 */
#include "Kelvary/Models/Transfer/HostTransferService.h"

#include "Kelvary/Models/Common/JSONObjectReader.h"
#include "Kelvary/Models/Common/UnicodeText.h"
#include "Kelvary/Models/Hosts/HostCoding.h"
#include "Kelvary/Models/Transfer/HostImportGroupWalk.h"
#include "Kelvary/Models/Transfer/HostTransferJSONScan.h"
#include "Kelvary/Platform/Formats/DateCodec.h"

namespace Kelvary::HostTransferService {

namespace {

constexpr const char* termiusSourceFallback = "Termius";

// Every element of a required array member, or nothing when the member or an element is unusable.
template <typename Element, typename Decode>
std::optional<std::vector<Element>> decodeArray(JSONObjectReader& reader, const char* key, Decode decode)
{
    const nlohmann::json* member = reader.requiredMember(key);
    // An empty array is usable and gives an empty vector, so the optional alone tells the caller
    // about failure.
    if (member == nullptr || !member->is_array()) return std::nullopt;
    std::vector<Element> elements;
    elements.reserve(member->size());
    for (const auto& value : *member) {
        auto element = decode(value);
        if (!element) return std::nullopt;
        elements.push_back(std::move(*element));
    }
    return elements;
}

std::optional<HostImportGroup> decodeCorvaneGroup(const nlohmann::json& value)
{
    JSONObjectReader reader(value);
    HostImportGroup group;
    group.sourceID = reader.requiredString("sourceID");
    group.name = reader.requiredString("name");
    group.parentSourceID = reader.optionalString("parentSourceID");
    // A text that parseDate cannot read leaves the date empty and does not reject the group.
    group.createdAt = parseDate(reader.optionalString("createdAt"));
    if (reader.failed()) return std::nullopt;
    return group;
}

std::optional<HostImportHost> decodeCorvaneHost(const nlohmann::json& value)
{
    JSONObjectReader reader(value);
    HostImportHost host;
    // Read for the check alone: HostImportHost has no field for the identifier, but the format
    // requires it.
    reader.requiredString("sourceID");
    host.name = reader.requiredString("name");
    host.hostname = reader.requiredString("hostname");
    host.port = reader.requiredInt64("port");
    host.username = reader.requiredString("username");
    host.groupSourceID = reader.optionalString("groupSourceID");
    host.notes = reader.requiredString("notes");
    const std::string authentication = reader.requiredString("authenticationMethod");
    const std::string algorithmMode = reader.requiredString("algorithmMode");
    if (const nlohmann::json* algorithms = reader.requiredMember("customAlgorithms")) {
        // Lists that do not decode reject the host even when its algorithmMode is not "custom".
        auto decoded = decodeCustomAlgorithms(*algorithms);
        if (!decoded.ok()) return std::nullopt;
        host.customAlgorithms = std::move(decoded.value());
    }
    const auto platform = reader.optionalString("detectedPlatform");
    const auto createdAt = reader.optionalString("createdAt");
    const auto updatedAt = reader.optionalString("updatedAt");
    if (reader.failed()) return std::nullopt;

    // A key path never travels in the file, so a key host can only come back as an agent host.
    host.referencedPrivateKey = authentication == "privateKey";
    // "privateKey" gives sshAgent with the key mark set, "sshAgent" gives sshAgent without it, and
    // other texts fall back to password instead of rejecting the host.
    host.authenticationMethod = authentication == "privateKey" || authentication == "sshAgent"
                                    ? AuthenticationMethod::sshAgent
                                    : AuthenticationMethod::password;
    // Unknown mode texts become systemDefault; the decoded custom lists stay on the host whatever
    // the mode.
    host.algorithmMode = algorithmMode == "rsaCompatibility" ? AlgorithmMode::rsaCompatibility
                         : algorithmMode == "custom"         ? AlgorithmMode::custom
                                                             : AlgorithmMode::systemDefault;
    if (platform) host.detectedPlatform = hostPlatformFromRawValue(*platform);
    host.createdAt = parseDate(createdAt);
    host.updatedAt = parseDate(updatedAt);
    return host;
}

// Checks that the members are there with the right types; their values are not looked at.
// containsPrivateKeyPaths may be absent.
bool hasValidSecurityRecord(JSONObjectReader& document)
{
    const nlohmann::json* member = document.requiredMember("security");
    if (member == nullptr) return false;
    JSONObjectReader security(*member);
    security.requiredBool("containsPasswords");
    security.requiredBool("containsPrivateKeys");
    security.optionalBool("containsPrivateKeyPaths");
    security.requiredString("note");
    return !security.failed();
}

Result<HostImportPayload, HostTransferError> decodeCorvaneDocument(const nlohmann::json& value)
{
    JSONObjectReader reader(value);
    // The values of format and exportedAt are dropped: decodeImport has matched the format
    // already, and the export date need only be a text, as it is not parsed.
    reader.requiredString("format");
    reader.requiredString("exportedAt");
    const std::string source = reader.requiredString("source");
    if (reader.failed() || !hasValidSecurityRecord(reader)) return fail(HostTransferError::malformedFile);
    auto groups = decodeArray<HostImportGroup>(reader, "groups", decodeCorvaneGroup);
    auto hosts = decodeArray<HostImportHost>(reader, "hosts", decodeCorvaneHost);
    if (!groups || !hosts || reader.failed()) return fail(HostTransferError::malformedFile);

    HostImportPayload payload;
    payload.format = HostTransferFormat::corvane;
    payload.groups = std::move(*groups);
    payload.hosts = std::move(*hosts);
    payload.sourceDescription = source;
    for (const auto& host : payload.hosts) {
        if (host.referencedPrivateKey) ++payload.referencedPrivateKeyCount;
    }
    payload.preserveStandaloneGroups = true;
    // The file's own groups are checked by the merge; their paths are bounded here already, since the
    // preview lists every host with its group's path.
    if (HostImportGroupWalk::totalPathBytes(payload.groups, maximumGroupPathBytes) > maximumGroupPathBytes)
        return fail(HostTransferError::tooManyRecords);
    return payload;
}

std::optional<HostImportGroup> decodeTermiusGroup(const nlohmann::json& value)
{
    JSONObjectReader reader(value);
    HostImportGroup group;
    // Numeric identifiers become decimal text, 42 to "42", so that both formats share one
    // identifier type. The parent goes through the same conversion, which keeps the two
    // comparable.
    group.sourceID = std::to_string(reader.requiredInt64("sourceID"));
    group.name = reader.requiredString("name");
    if (auto parent = reader.optionalInt64("parentSourceID")) group.parentSourceID = std::to_string(*parent);
    // The shape has no creation date; its modification date stands in.
    group.createdAt = parseDate(reader.optionalString("updatedAt"));
    if (reader.failed()) return std::nullopt;
    return group;
}

// Keeps the group text beside the host, because it can be resolved only after the file's groups
// are decoded and their paths built.
struct TermiusHostRecord {
    HostImportHost host;
    std::string groupPath;
};

std::optional<TermiusHostRecord> decodeTermiusHost(const nlohmann::json& value)
{
    JSONObjectReader reader(value);
    TermiusHostRecord record;
    HostImportHost& host = record.host;
    host.name = reader.requiredString("name");
    host.hostname = reader.requiredString("hostname");
    host.port = reader.requiredInt64("port");
    host.username = reader.requiredString("username");
    // The member is required but may be blank, which later leaves the host without a group.
    record.groupPath = reader.requiredString("group");
    const auto platform = reader.optionalString("detectedPlatform");
    const bool usedPrivateKey = reader.requiredBool("hasTermiusPrivateKey");
    const auto updatedAt = reader.optionalString("updatedAt");
    if (reader.failed()) return std::nullopt;

    // This shape has one Boolean for the login, so an agent login in the source cannot be told
    // from a password login. Notes and algorithm settings are not read and keep their defaults.
    host.authenticationMethod = usedPrivateKey ? AuthenticationMethod::sshAgent : AuthenticationMethod::password;
    host.referencedPrivateKey = usedPrivateKey;
    if (platform) host.detectedPlatform = hostPlatformFromRawValue(*platform);
    host.createdAt = parseDate(updatedAt);
    host.updatedAt = host.createdAt;
    return record;
}

Result<HostImportPayload, HostTransferError> decodeTermiusDocument(const nlohmann::json& value)
{
    JSONObjectReader reader(value);
    reader.requiredString("format");
    const auto source = reader.optionalString("source");
    auto groups = decodeArray<HostImportGroup>(reader, "groups", decodeTermiusGroup);
    auto records = decodeArray<TermiusHostRecord>(reader, "hosts", decodeTermiusHost);
    if (!groups || !records || reader.failed()) return fail(HostTransferError::malformedFile);

    // Checks names, identifiers, parents, cycles and total path size, so a broken hierarchy
    // refuses a Termius file here, while a Corvane file leaves that to the merge. It has to run
    // before the groups are moved into the payload.
    auto paths = importedGroupPaths(*groups);
    if (!paths.ok()) return fail(paths.error());
    // Two groups whose paths fold alike: the first in file order stands for both.
    std::unordered_map<std::string, std::string> sourceIDByFoldedPath;
    // Going through the vector, not the path map, is what lets the first group win: emplace leaves
    // a stored key alone.
    for (const auto& group : *groups) {
        const auto path = paths.value().find(group.sourceID);
        if (path != paths.value().end()) sourceIDByFoldedPath.emplace(importFolded(path->second), group.sourceID);
    }

    HostImportPayload payload;
    payload.format = HostTransferFormat::termius;
    payload.groups = std::move(*groups);
    payload.hosts.reserve(records->size());
    for (auto& record : *records) {
        HostImportHost host = std::move(record.host);
        const std::string groupText = trimmed(record.groupPath);
        if (!groupText.empty()) {
            // Both sides are folded, so "lab / web" finds the group whose path is "Lab / Web". An
            // unmatched path is not dropped: the host gets the prefix plus the trimmed text as its
            // group identifier, and no group is added for it here.
            const auto found = sourceIDByFoldedPath.find(importFolded(groupText));
            host.groupSourceID = found != sourceIDByFoldedPath.end()
                                     ? found->second
                                     : std::string(missingGroupPathPrefix) + groupText;
        }
        if (host.referencedPrivateKey) ++payload.referencedPrivateKeyCount;
        payload.hosts.push_back(std::move(host));
    }
    payload.sourceDescription = source.value_or(termiusSourceFallback);
    payload.preserveStandaloneGroups = true;
    return payload;
}

} // namespace

std::optional<Date> parseDate(const std::optional<std::string>& text)
{
    if (!text || text->empty()) return std::nullopt;
    if (auto date = DateCodec::parseRFC3339(*text)) return date;
    // "yyyy-MM-ddTHH:mm:ss" without a zone is read as UTC; nothing else without a zone is.
    constexpr std::size_t zonelessLength = 19;
    // The date takes 10 characters, the T sits at index 10 and the time takes 8, which makes 19.
    // Only the length and the T are checked here; the digits and separators are left to
    // parseISO8601.
    if (text->size() != zonelessLength || (*text)[10] != 'T') return std::nullopt;
    return DateCodec::parseISO8601(*text + "Z");
}

Result<HostImportPayload, HostTransferError> decodeImport(ByteView data)
{
    if (data.size() > maximumImportBytes) return fail(HostTransferError::fileTooLarge);
    // The first pass builds nothing, so a huge array is refused before anything of it is built.
    const auto probe = HostTransferJSONScan::probe(data);
    // A format member that is not a text leaves probe->format empty and counts as malformed, while
    // a text naming no known format is reported as unsupported below.
    if (!probe || !probe->topLevelIsObject || !probe->format) return fail(HostTransferError::malformedFile);
    const auto format = hostTransferFormatFromRawValue(*probe->format);
    if (!format) return fail(HostTransferError::unsupportedFormat);
    // Each list has the limit to itself, and a count equal to it still passes.
    if (probe->groupCount > maximumImportRecords || probe->hostCount > maximumImportRecords)
        return fail(HostTransferError::tooManyRecords);

    // The second pass needs the format, since that decides which members are kept.
    const auto document = HostTransferJSONScan::readPruned(data, *format);
    if (!document) return fail(HostTransferError::malformedFile);
    return *format == HostTransferFormat::termius ? decodeTermiusDocument(*document) : decodeCorvaneDocument(*document);
}

} // namespace Kelvary::HostTransferService
