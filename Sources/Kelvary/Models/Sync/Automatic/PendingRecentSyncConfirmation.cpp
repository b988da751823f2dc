/*
 * Picks the confirmation's title by the number of record names: a single name stands for itself,
 * any other number is counted, so an empty list reads "0 筆同步資料".
 */
#include "Kelvary/Models/Sync/Automatic/PendingRecentSyncConfirmation.h"

namespace Kelvary {

std::string PendingRecentSyncConfirmation::title() const
{
    if (recordNames.size() == 1) return recordNames.front();
    return std::to_string(recordNames.size()) + " 筆同步資料";
}

} // namespace Kelvary
