#pragma once

// What this computer and the cloud last agreed on for each synchronised saved password of one account: per
// host, the password record's identifier and revision, a keyed digest of the password and a digest of the
// encrypted record. No password and no ciphertext. Plain values with their JSON form (sorted keys, UUIDs in
// upper case); decoding checks shape and types only, the rules are the store's.

#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Formats/UUID.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace Kelvary {

struct PasswordSyncBaselineEntry {
    UUID recordID;
    UUID hostID;
    std::uint64_t remoteRevision = 1;
    std::string localSecretDigest;
    std::string remoteRecordDigest;

    friend bool operator==(const PasswordSyncBaselineEntry&, const PasswordSyncBaselineEntry&) = default;
};

struct PasswordSyncBaseline {
    static constexpr std::uint32_t currentSchemaVersion = 1;

    std::uint32_t schemaVersion = currentSchemaVersion;
    std::string ownerUIDDigest;
    UUID deviceID;
    std::vector<PasswordSyncBaselineEntry> entries;

    friend bool operator==(const PasswordSyncBaseline&, const PasswordSyncBaseline&) = default;
};

nlohmann::json encodeJSON(const PasswordSyncBaseline& baseline);
// Every key required with its type, unknown keys ignored, UUIDs of either case; nothing else is checked.
std::optional<PasswordSyncBaseline> decodePasswordSyncBaseline(const nlohmann::json& json);

} // namespace Kelvary
