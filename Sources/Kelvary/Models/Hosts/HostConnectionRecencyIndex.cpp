/*
 * Keeps the latest connection time of each host, orders hosts by it, and converts the index to and
 * from JSON. Single connections and audit records both pass through recordInto, so the same rules
 * decide which time is kept. Recording and sorting both use the host's uuidString text as the map
 * key, and the two must stay in step for times to be found.
 */
#include "Kelvary/Models/Hosts/HostConnectionRecencyIndex.h"

#include "Kelvary/Models/Hosts/InventoryDocument.h"
#include "Kelvary/Models/Common/JSONObjectReader.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>

namespace Kelvary {

namespace {

// NaN has no place in an ordering, and both recordInto and the sort compare times.
bool isUsable(Date date)
{
    return std::isfinite(date.timeIntervalSince1970);
}

// Keeps the maximum, so the order of calls does not matter: with 500 stored, an incoming 300
// changes nothing and 700 replaces it.
void recordInto(std::map<std::string, Date>& times, const UUID& hostID, Date date)
{
    if (!isUsable(date)) return;
    const std::string key = hostID.uuidString();
    auto found = times.find(key);
    if (found == times.end())
        times.emplace(key, date);
    else if (found->second < date)
        found->second = date;
}

} // namespace

void HostConnectionRecencyIndex::recordSuccessfulConnection(const UUID& hostID, Date date)
{
    recordInto(lastConnectedAtByHostID, hostID, date);
}

void HostConnectionRecencyIndex::prune(const std::unordered_set<UUID>& validHostIDs)
{
    std::erase_if(lastConnectedAtByHostID, [&](const auto& entry) {
        // Decoding accepts keys without checking that they are identifiers, so one that does not
        // parse is dropped here.
        const auto id = UUID::parse(entry.first);
        return !id || !validHostIDs.contains(*id);
    });
}

void HostConnectionRecencyIndex::mergeSuccessfulConnections(const std::vector<ConnectionAuditRecord>& records,
                                                            const std::unordered_set<UUID>& validHostIDs)
{
    prune(validHostIDs);
    for (const auto& record : records) {
        // The check for a connected time must come before the dereference below; records without
        // one are skipped.
        if (!validHostIDs.contains(record.hostID) || record.connectionProtocol != "ssh" || !record.connectedAt)
            continue;
        recordInto(lastConnectedAtByHostID, record.hostID, *record.connectedAt);
    }
}

std::vector<HostProfile> HostConnectionRecencyIndex::sortingByMostRecentConnection(
    const std::vector<HostProfile>& hosts, const std::vector<HostProfile>& canonicalHosts) const
{
    std::unordered_map<UUID, std::size_t> positions;
    // emplace keeps the first position when an identifier occurs twice.
    for (std::size_t index = 0; index < canonicalHosts.size(); ++index)
        positions.emplace(canonicalHosts[index].id, index);

    struct Entry {
        const HostProfile* host;
        std::optional<Date> time;
        std::size_t position;
        std::string identifier;
    };
    std::vector<Entry> entries;
    entries.reserve(hosts.size());
    for (const auto& host : hosts) {
        // The largest possible position puts a host missing from canonicalHosts after the listed
        // ones. The pointer refers into hosts, which outlives the entries.
        Entry entry{&host, std::nullopt, std::numeric_limits<std::size_t>::max(), host.id.uuidString()};
        if (auto found = lastConnectedAtByHostID.find(entry.identifier); found != lastConnectedAtByHostID.end())
            entry.time = found->second;
        if (auto found = positions.find(host.id); found != positions.end()) entry.position = found->second;
        entries.push_back(std::move(entry));
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& lhs, const Entry& rhs) {
        // Hosts with a time come first. With A at 200, B without a time and C at 300, the order is
        // C, A, B, even if B leads the inventory.
        if (lhs.time.has_value() != rhs.time.has_value()) return lhs.time.has_value();
        if (lhs.time && *lhs.time != *rhs.time) return *lhs.time > *rhs.time;
        // Reached when both times are equal or both are missing.
        if (lhs.position != rhs.position) return lhs.position < rhs.position;
        return lhs.identifier < rhs.identifier;
    });

    std::vector<HostProfile> sorted;
    sorted.reserve(entries.size());
    for (const auto& entry : entries) sorted.push_back(*entry.host);
    return sorted;
}

nlohmann::json encodeJSON(const HostConnectionRecencyIndex& index)
{
    const auto& dates = inventoryDateCoding();
    nlohmann::json times = nlohmann::json::object();
    for (const auto& [key, date] : index.lastConnectedAtByHostID) times[key] = dates.encode(date);
    return nlohmann::json{{"schemaVersion", index.schemaVersion}, {"lastConnectedAtByHostID", std::move(times)}};
}

Result<HostConnectionRecencyIndex, DecodingError> decodeHostConnectionRecencyIndex(const nlohmann::json& value)
{
    const auto& dates = inventoryDateCoding();
    JSONObjectReader reader(value);
    HostConnectionRecencyIndex index;
    index.schemaVersion = reader.requiredInt64("schemaVersion");
    const nlohmann::json* times = reader.requiredMember("lastConnectedAtByHostID");
    if (times != nullptr && !times->is_object()) reader.fail("lastConnectedAtByHostID", "應為物件");
    // Returning here keeps the loop below from running on a value that is not an object.
    if (reader.failed()) return fail(*reader.error());
    for (const auto& [key, text] : times->items()) {
        auto date = dates.decode(text);
        // One unreadable date rejects the whole index, and the error path ends in the key of that
        // entry.
        if (!date) return fail(DecodingError("lastConnectedAtByHostID." + key, "日期格式不正確"));
        index.lastConnectedAtByHostID.emplace(key, *date);
    }
    return index;
}

} // namespace Kelvary
