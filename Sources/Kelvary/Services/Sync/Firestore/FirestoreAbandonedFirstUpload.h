#pragma once

// Whether the unfinished first upload the vault's mark names is abandoned: its computer will not finish it (its
// disk died, the system was reinstalled), so another computer may take the vault as complete and clear the mark.
// Judged by the server's clock only. That computer's last commit is the latest update time among the records it
// wrote last, or, before it wrote any, the mark's own; the mark alone would not do, since the commits of the
// computers that use the vault meanwhile move it too and would keep it waiting for ever.
//
// A running first upload commits every few hundred records, each commit one request under the HTTP client's
// 60 s timeout, and between two of them only seals records, reads the keyring or lists the vault within its
// bounds: minutes at worst. Half a day is far past that, yet lets a joining computer go on the same working day,
// and stays within the day over which the server's date is trusted at all.

#include "Kelvary/Models/Sync/SyncReferenceDate.h"
#include "Kelvary/Platform/Formats/DateCodec.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreChangeMark.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreMetadataBackend.h"

#include <map>
#include <optional>
#include <string>

namespace Kelvary::FirestoreAbandonedFirstUpload {

inline constexpr double abandonedAfterSeconds = 12 * 3600.0;

// The latest update time of the records each device wrote last, by device (lower case).
inline std::map<std::string, Date> lastWritesByDevice(const FirestoreMetadataSnapshot& listing)
{
    std::map<std::string, Date> last;
    for (const EncryptedSyncRecord& record : listing.records) {
        const auto written = listing.updateTimes.find(record.id);
        if (written == listing.updateTimes.end()) continue;
        auto [held, inserted] = last.emplace(record.modifiedByDeviceID.lowercaseString(), written->second);
        if (!inserted && held->second.timeIntervalSince1970 < written->second.timeIntervalSince1970) {
            held->second = written->second;
        }
    }
    return last;
}

// `lastWrites` as `lastWritesByDevice` gives them for the vault as last listed, with `serverDate` the date its
// reply gave (none, or one farther than a day from `localNow`, is no date to judge by: the upload then counts
// as live); `mark` the vault's mark, naming `device` (lower case).
inline bool isAbandoned(const std::map<std::string, Date>& lastWrites, const std::optional<Date>& serverDate,
                        const FirestoreChangeMark& mark, const std::string& device, Date localNow,
                        double boundSeconds = abandonedAfterSeconds)
{
    const SyncReferenceDate reference = SyncReferenceDate::choose(serverDate, localNow);
    if (reference.isLocal()) return false;
    std::optional<Date> lastCommit;
    if (const auto written = lastWrites.find(device); written != lastWrites.end()) lastCommit = written->second;
    if (!lastCommit) lastCommit = DateCodec::parseRFC3339(mark.updateTime);
    if (!lastCommit) return false;
    return reference.date.timeIntervalSince1970 - lastCommit->timeIntervalSince1970 > boundSeconds;
}

} // namespace Kelvary::FirestoreAbandonedFirstUpload
