/*
 * Builds inventory documents from legacy host lists and converts whole documents to and from JSON.
 * Decoding a current document gathers failures in one JSONObjectReader, which is checked once at
 * the end; the legacy array decoder returns at its first bad host. Its result has the type
 * migrating takes, which replaces group names with links to new groups.
 */
#include "Kelvary/Models/Hosts/InventoryDocument.h"

#include "Kelvary/Models/Hosts/HostCoding.h"
#include "Kelvary/Models/Common/LocalizedComparison.h"
#include "Kelvary/Models/Common/UnicodeText.h"

#include <algorithm>
#include <map>
#include <string>

namespace Kelvary {

namespace {

// Older inventories put hosts without a group under this name; it never becomes a real group.
constexpr std::string_view uncategorizedGroupName = "未分類";

// Failures are recorded in the reader rather than returned, so an empty vector may mean an empty
// array or a failed one; the caller has to ask the reader. One bad element discards the elements
// decoded before it.
template <typename T, typename Decode>
std::vector<T> decodeArray(JSONObjectReader& reader, const char* key, Decode decode)
{
    std::vector<T> elements;
    const nlohmann::json* member = reader.requiredMember(key);
    if (member == nullptr) return elements;
    if (!member->is_array()) {
        reader.fail(key, "應為陣列");
        return elements;
    }
    elements.reserve(member->size());
    for (std::size_t index = 0; index < member->size(); ++index) {
        auto element = decode((*member)[index]);
        if (!element.ok()) {
            // The index becomes part of the error's path: a fault in the third element is reported
            // under the key with "[2]".
            reader.fail(key, element.error().nested("[" + std::to_string(index) + "]"));
            return {};
        }
        elements.push_back(std::move(element.value()));
    }
    return elements;
}

} // namespace

InventoryDocument InventoryDocument::migrating(std::vector<HostProfile> legacyHosts)
{
    struct MigratedGroup {
        HostGroup group;
        std::string sortKey;
    };
    // Maps a folded name to a position in migratedGroups. A position stays usable when push_back
    // reallocates the vector, which a pointer to an element would not.
    std::map<std::string, std::size_t> groupIndexByKey;
    std::vector<MigratedGroup> migratedGroups;

    for (HostProfile& host : legacyHosts) {
        const std::string name = trimmed(host.legacyGroupName.value_or(""));
        host.legacyGroupName.reset();
        // Skipped hosts keep the groupID they arrived with, and no group is made for them.
        if (name.empty() || name == uncategorizedGroupName) continue;

        // The folded key only finds the group; the first spelling met becomes its name. Hosts
        // labelled "Web", "web" and "DB" get positions 0, 0 and 1, and the first two share the
        // group "Web".
        const std::string key = caseAndDiacriticFolded(name);
        auto found = groupIndexByKey.find(key);
        if (found == groupIndexByKey.end()) {
            HostGroup group;
            group.name = name;
            group.createdAt = Date::now().truncatedToSeconds();
            found = groupIndexByKey.emplace(key, migratedGroups.size()).first;
            migratedGroups.push_back({group, localizedStandardSortKey(name)});
        }
        // Hosts refer to the group by id, so the sort below can reorder groups without breaking
        // links. The positions in the map no longer hold after that sort, so this has to happen
        // first.
        host.groupID = migratedGroups[found->second].group.id;
    }

    // Groups with equal sort keys stay in the order in which the hosts first named them.
    std::stable_sort(migratedGroups.begin(), migratedGroups.end(),
                     [](const MigratedGroup& lhs, const MigratedGroup& rhs) { return lhs.sortKey < rhs.sortKey; });

    InventoryDocument document;
    document.schemaVersion = currentSchemaVersion;
    document.groups.reserve(migratedGroups.size());
    for (auto& migrated : migratedGroups) document.groups.push_back(std::move(migrated.group));
    document.hosts = std::move(legacyHosts);
    return document;
}

nlohmann::json encodeJSON(const InventoryDocument& document, const JSONDateCoding& dates)
{
    nlohmann::json groups = nlohmann::json::array();
    for (const auto& group : document.groups) groups.push_back(encodeJSON(group, dates));
    nlohmann::json hosts = nlohmann::json::array();
    for (const auto& host : document.hosts) hosts.push_back(encodeJSON(host, dates));
    return nlohmann::json{
        {"groups", std::move(groups)},
        {"hosts", std::move(hosts)},
        {"schemaVersion", document.schemaVersion},
    };
}

Result<InventoryDocument, DecodingError> decodeInventoryDocument(const nlohmann::json& value,
                                                                 const JSONDateCoding& dates)
{
    JSONObjectReader reader(value);
    InventoryDocument document;
    document.groups = decodeArray<HostGroup>(reader, "groups",
                                             [&](const nlohmann::json& element) { return decodeHostGroup(element, dates); });
    document.hosts = decodeArray<HostProfile>(
        reader, "hosts", [&](const nlohmann::json& element) { return decodeHostProfile(element, dates); });
    document.schemaVersion = reader.requiredInt64("schemaVersion");
    // Nothing decoded above may be used before this check, because a failed member leaves only a
    // placeholder such as an empty list in the document.
    if (reader.failed()) return fail(*reader.error());
    return document;
}

Result<std::vector<HostProfile>, DecodingError> decodeLegacyHostArray(const nlohmann::json& value,
                                                                      const JSONDateCoding& dates)
{
    // The array is the root of the file, so this error carries an empty path.
    if (!value.is_array()) return fail(DecodingError({}, "應為主機陣列"));
    std::vector<HostProfile> hosts;
    hosts.reserve(value.size());
    for (std::size_t index = 0; index < value.size(); ++index) {
        auto host = decodeHostProfile(value[index], dates);
        // A single unreadable host rejects the whole array, so a partial list is never returned as
        // a success.
        if (!host.ok()) return fail(host.error().nested("[" + std::to_string(index) + "]"));
        hosts.push_back(std::move(host.value()));
    }
    return hosts;
}

} // namespace Kelvary
