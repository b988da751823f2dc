#pragma once

// A whole host inventory, the group tree and the saved hosts, with its schema version: the content of
// hosts.json and of its backups, and the shape in which an inventory passes between the host store and the
// import and sync code. The document enforces no reference rules; whoever receives one checks or repairs them.

#include "Kelvary/Models/Common/DecodingError.h"
#include "Kelvary/Models/Hosts/HostGroup.h"
#include "Kelvary/Models/Hosts/HostProfile.h"
#include "Kelvary/Models/Common/JSONObjectReader.h"
#include "Kelvary/Platform/Result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <vector>

namespace Kelvary {

struct InventoryDocument {
    static constexpr std::int64_t currentSchemaVersion = 3;
    // The newest shape that still names a group on each host instead of holding a group tree.
    static constexpr std::int64_t lastPreHierarchySchemaVersion = 2;

    std::int64_t schemaVersion = currentSchemaVersion;
    std::vector<HostGroup> groups;
    std::vector<HostProfile> hosts;

    // Turns the oldest form, a bare array of hosts that name their group, into a current document: one
    // top-level group per distinct name (case and accents ignored), hosts pointing at it, legacy names cleared.
    static InventoryDocument migrating(std::vector<HostProfile> legacyHosts);

    friend bool operator==(const InventoryDocument&, const InventoryDocument&) = default;
};

// ISO-8601 date-times in UTC with whole seconds ("2026-03-01T08:15:30Z"), the coding of hosts.json.
const JSONDateCoding& inventoryDateCoding();

// A host or group as hosts.json keeps it: its dates cut to the whole seconds the file writes. The host store
// holds every value in this form and the sync digests are taken of it, so a value that is saved and read back
// after a restart is the value it was before, whoever made it (an editor, an import, a cloud record).
HostProfile storedInInventory(HostProfile host);
HostGroup storedInInventory(HostGroup group);

nlohmann::json encodeJSON(const InventoryDocument& document, const JSONDateCoding& dates = inventoryDateCoding());
// All three members are required; any schema version is accepted and kept.
Result<InventoryDocument, DecodingError> decodeInventoryDocument(const nlohmann::json& value,
                                                                 const JSONDateCoding& dates = inventoryDateCoding());
// The oldest form of the file: a JSON array of host objects.
Result<std::vector<HostProfile>, DecodingError> decodeLegacyHostArray(
    const nlohmann::json& value, const JSONDateCoding& dates = inventoryDateCoding());

} // namespace Kelvary
