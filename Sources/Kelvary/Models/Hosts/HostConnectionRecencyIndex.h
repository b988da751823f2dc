#pragma once

// When an interactive SSH login to each saved host last succeeded, and the most-recently-used ordering of
// hosts that the library and the quick-action palette show. A plain value: the host store keeps one, writes
// it to host-connection-recency.json and replaces it as a whole on every change.

#include "Kelvary/Models/Audit/ConnectionAuditRecord.h"
#include "Kelvary/Models/Common/DecodingError.h"
#include "Kelvary/Models/Hosts/HostProfile.h"
#include "Kelvary/Platform/Formats/Date.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Formats/UUID.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

namespace Kelvary {

struct HostConnectionRecencyIndex {
    static constexpr std::int64_t currentSchemaVersion = 1;

    std::int64_t schemaVersion = currentSchemaVersion;
    // Host identifier text (upper-case UUID) to the time of its last successful connection.
    std::map<std::string, Date> lastConnectedAtByHostID;

    // Keeps the later of the stored and the given time; a time that is not a finite number is ignored.
    void recordSuccessfulConnection(const UUID& hostID, Date date);
    // Prunes, then takes the connected time of every SSH audit record of a valid host.
    void mergeSuccessfulConnections(const std::vector<ConnectionAuditRecord>& records,
                                    const std::unordered_set<UUID>& validHostIDs);
    // Keeps only entries whose key reads as the identifier (any letter case) of a valid host.
    void prune(const std::unordered_set<UUID>& validHostIDs);

    // `hosts` ordered newest connection first; hosts without a time follow in the order of `canonicalHosts`
    // (the inventory), and hosts missing from it come last, by identifier text.
    std::vector<HostProfile> sortingByMostRecentConnection(const std::vector<HostProfile>& hosts,
                                                           const std::vector<HostProfile>& canonicalHosts) const;

    friend bool operator==(const HostConnectionRecencyIndex&, const HostConnectionRecencyIndex&) = default;
};

// Dates as ISO-8601 texts with whole seconds.
nlohmann::json encodeJSON(const HostConnectionRecencyIndex& index);
// Both members are required; the schema version is kept as read.
Result<HostConnectionRecencyIndex, DecodingError> decodeHostConnectionRecencyIndex(const nlohmann::json& value);

} // namespace Kelvary
