#pragma once

// The files of the host and group baselines, one per account: "<folder>/metadata-baseline-<owner digest>.json",
// where the owner digest is the lower-case hexadecimal SHA-256 of the account identifier. Every caller uses the
// "Sync" folder under the application-support root. A file of another account or schema, or one that breaks a
// rule, is refused and never repaired, replaced or removed by a load. Saves are atomic, the file 0600 from its
// creation in a folder forced to 0700. A value: nothing but the folder is kept.

#include "Kelvary/Models/Sync/Hosts/MetadataSyncBaseline.h"
#include "Kelvary/Models/Sync/Hosts/MetadataSyncFailure.h"
#include "Kelvary/Platform/Result.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace Kelvary {

struct MetadataSyncBaselineStore {
    static constexpr std::size_t maximumFileSize = 4'194'304;
    static constexpr std::size_t maximumEntryCount = 10'000;
    static constexpr std::size_t digestLength = 64;

    std::string directoryURL;

    // The store of "<application-support root>/Sync".
    static MetadataSyncBaselineStore standard();
    static std::string ownerDigest(std::string_view ownerUID);

    std::string fileURL(std::string_view ownerUID) const;

    // None when the account has no file. A read failure passes on as the file error; every other defect is
    // `invalidFile`: over 4 MiB, undecodable (a `createdAt` with a fraction included), schema other than 1,
    // another account's digest, over 10,000 entries, a repeated record, a type other than group or host,
    // revision 0, or a digest that is not 64 characters.
    Result<std::optional<MetadataSyncBaseline>, MetadataSyncFailure> load(std::string_view ownerUID) const;

    // `invalidFile` for a baseline of another schema or account, before anything is touched; otherwise the
    // folder's or the write's file error, or the file's location. `createdAt` is written to the whole second.
    Result<std::string, MetadataSyncFailure> save(const MetadataSyncBaseline& baseline, std::string_view ownerUID) const;
};

} // namespace Kelvary
