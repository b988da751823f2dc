#pragma once

// How a saved-password sync pass ended, and how it decides a password that changed differently on both sides.

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

namespace Kelvary {

enum class PasswordSyncConflictResolution {
    // Upload this computer's password, after the recent-change guard.
    preferLocal,
    // Take the cloud's password; the guard never applies.
    preferCloud,
};

struct PasswordSyncCompleted {
    // Records written from this computer in the upload phase, and passwords saved from the cloud.
    std::size_t uploaded = 0;
    std::size_t downloaded = 0;

    friend bool operator==(const PasswordSyncCompleted&, const PasswordSyncCompleted&) = default;
};

// Nothing was written: a conflicting record changed in the cloud less than 300 seconds ago. `id` names
// exactly this set of pending overwrites (it stays the same only while neither side changes again);
// `recordNames` are the affected hosts' names, sorted.
struct PasswordSyncConfirmationRequired {
    std::string id;
    std::vector<std::string> recordNames;

    friend bool operator==(const PasswordSyncConfirmationRequired&, const PasswordSyncConfirmationRequired&) = default;
};

using PasswordSyncOutcome = std::variant<PasswordSyncCompleted, PasswordSyncConfirmationRequired>;

} // namespace Kelvary
