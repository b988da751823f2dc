#pragma once

// The snapshot of the last known-hosts import (known-hosts-import.json): the parsed records in list order
// and when they were imported, so that the list comes back at the next start without reading the user's
// file again. Dates are whole-second UTC ISO-8601 texts.

#include "Kelvary/Models/Common/DecodingError.h"
#include "Kelvary/Models/KnownHosts/KnownHostRecord.h"
#include "Kelvary/Platform/Formats/Date.h"
#include "Kelvary/Platform/Result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace Kelvary {

struct ImportedKnownHostsDocument {
    static constexpr std::int64_t currentSchemaVersion = 1;
    // Shown to the user; never used to open a file.
    static constexpr const char* displayedSourcePath = "~/.ssh/known_hosts";

    std::int64_t schemaVersion = currentSchemaVersion;
    std::string sourcePath = displayedSourcePath;
    Date lastSyncedAt;
    std::vector<KnownHostRecord> records;

    friend bool operator==(const ImportedKnownHostsDocument&, const ImportedKnownHostsDocument&) = default;
};

nlohmann::json encodeJSON(const ImportedKnownHostsDocument& document);
// All four members are required and the schema version is not checked: a newer file is read the same way.
Result<ImportedKnownHostsDocument, DecodingError> decodeImportedKnownHostsDocument(const nlohmann::json& value);

} // namespace Kelvary
