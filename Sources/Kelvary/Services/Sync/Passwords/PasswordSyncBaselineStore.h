#pragma once

// The files of the saved-password baselines, one per account: "<folder>/password-baseline-<owner digest>.json",
// beside the host and group baseline under the same owner digest. A file of another account or schema, or one
// that breaks a rule (over 4 MiB or 10,000 entries, a repeated record, a record identifier not derived from its
// host, revision 0, a digest that is not 64 characters), is `invalidBaseline` and is never repaired, replaced or
// removed by a load. Saves are atomic, the file 0600 from its creation in a folder forced to 0700. A value:
// nothing but the folder is kept; file work happens on the caller's thread.

#include "Kelvary/Models/Sync/Passwords/PasswordSyncBaseline.h"
#include "Kelvary/Services/Sync/Passwords/PasswordSyncFailure.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace Kelvary {

struct PasswordSyncBaselineStore {
    static constexpr std::size_t maximumFileSize = 4'194'304;
    static constexpr std::size_t maximumEntryCount = 10'000;
    static constexpr std::size_t digestLength = 64;

    std::string directoryURL;

    // The store of "<application-support root>/Sync".
    static PasswordSyncBaselineStore standard();

    std::string fileURL(std::string_view ownerUID) const;

    // None when the account has no file (the folder is not created). A read failure passes on as the file
    // error; every content defect is `invalidBaseline`.
    PasswordSyncResult<std::optional<PasswordSyncBaseline>> load(std::string_view ownerUID) const;

    // `invalidBaseline` for a baseline of another schema or account, before anything is touched. Entries are
    // not checked here.
    PasswordSyncResult<void> save(const PasswordSyncBaseline& baseline, std::string_view ownerUID) const;

    // A baseline of the account without entries.
    static PasswordSyncBaseline empty(std::string_view ownerUID, const UUID& deviceID);
};

} // namespace Kelvary
