#pragma once

// The files of the host and group baselines, one per account: "<folder>/metadata-baseline-<owner digest>.json",
// where the owner digest is the lower-case hexadecimal SHA-256 of the account identifier. Every caller uses the
// "Sync" folder under the application-support root. A file of another account or schema, or one that breaks a
// rule, is refused and never repaired, replaced or removed by a load. Saves are atomic, the file 0600 from its
// creation in a folder forced to 0700. A value: nothing but the folder is kept.
//
// Beside each file may lie its journal, "metadata-baseline-<owner digest>.journal": records registered one
// batch at a time since the file was last written, one change per line, appended and synced before a
// registration counts. A load folds a journal it finds into the file; a save supersedes it. A last line cut
// short by a crash was never registered and is left out.

#include "Kelvary/Models/Sync/Hosts/MetadataSyncBaseline.h"
#include "Kelvary/Models/Sync/Hosts/MetadataSyncFailure.h"
#include "Kelvary/Platform/Result.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Kelvary {

struct MetadataSyncBaselineStore {
    static constexpr std::size_t maximumFileSize = 4'194'304;
    static constexpr std::size_t maximumEntryCount = 10'000;
    static constexpr std::size_t digestLength = 64;
    static constexpr std::size_t maximumJournalSize = 16'777'216;

    std::string directoryURL;

    // The store of "<application-support root>/Sync".
    static MetadataSyncBaselineStore standard();
    static std::string ownerDigest(std::string_view ownerUID);

    std::string fileURL(std::string_view ownerUID) const;
    std::string journalURL(std::string_view ownerUID) const;

    // None when the account has no file. A read failure passes on as the file error; every other defect is
    // `invalidFile`: over 4 MiB, undecodable (a `createdAt` with a fraction included), schema other than 1,
    // another account's digest, over 10,000 entries, a repeated record, a type other than group or host,
    // revision 0, or a digest that is not 64 characters. A journal is applied to the file's baseline and the
    // result saved (which removes the journal); a journal over 16 MiB, with a line that does not decode or names
    // another account, or whose result breaks a rule, is `invalidFile` and left as it is. A journal without a
    // file has nothing to apply to: the load finds no baseline, and the next save removes it.
    Result<std::optional<MetadataSyncBaseline>, MetadataSyncFailure> load(std::string_view ownerUID) const;
    // The baseline `load` gives, with a journal applied in memory only: nothing is written, for a reader that
    // must leave the folder as it found it while a pass may be registering records.
    Result<std::optional<MetadataSyncBaseline>, MetadataSyncFailure> read(std::string_view ownerUID) const;

    // `invalidFile` for a baseline of another schema or account, before anything is touched; otherwise the
    // folder's or the write's file error, or the file's location. `createdAt` is written to the whole second.
    // A written file removes the journal: the baseline saved already holds what the journal registered.
    Result<std::string, MetadataSyncFailure> save(const MetadataSyncBaseline& baseline, std::string_view ownerUID) const;

    // Registers `changes`, by which the baseline last loaded or saved became `result`: appended to the journal
    // when the account's file exists, otherwise by saving `result` whole. `invalidFile` as for `save`.
    Result<void, MetadataSyncFailure> registerChanges(const std::vector<MetadataSyncBaselineChange>& changes,
                                                      const MetadataSyncBaseline& result, std::string_view ownerUID) const;
};

} // namespace Kelvary
