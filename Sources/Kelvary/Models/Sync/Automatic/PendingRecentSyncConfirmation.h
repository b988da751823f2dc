#pragma once

// Cloud records that another computer changed moments ago and that the automatic pass would overwrite with
// this computer's content: it waits for the user's decision instead. `id` names exactly this set of pending
// overwrites (one token per record: identifier, cloud revision, this computer's content), so a declined set is
// not asked about again while neither side changes; `recordNames` are the records' display names, sorted.

#include <string>
#include <vector>

namespace Kelvary {

struct PendingRecentSyncConfirmation {
    std::string id;
    std::vector<std::string> recordNames;

    // The one record's name, or "3 筆同步資料" for several.
    std::string title() const;

    friend bool operator==(const PendingRecentSyncConfirmation&, const PendingRecentSyncConfirmation&) = default;
};

} // namespace Kelvary
