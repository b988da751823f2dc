#pragma once

// The audit records in insertion order with their capacity, and every change the audit store applies to them.
// Each change reports whether anything changed, so the store publishes and persists only real changes. Open
// records are never pruned; only finalized ones are pruned, merged or synced.

#include "Kelvary/Models/Audit/ConnectionAuditRecord.h"

#include <string>
#include <vector>

namespace Kelvary {

struct ConnectionAuditIndex {
    std::vector<ConnectionAuditRecord> records;
    std::size_t maximumRecordCount = 0;

    ConnectionAuditIndex() = default;
    explicit ConnectionAuditIndex(std::size_t maximum, std::vector<ConnectionAuditRecord> initial = {})
        : records(std::move(initial)), maximumRecordCount(maximum)
    {
    }

    // Latest start first; equal starts by identifier text, greater first.
    std::vector<ConnectionAuditRecord> newestFirst() const;

    // Removes finalized records, oldest start first, until the count is within the maximum or only open
    // records remain.
    void pruneIfNeeded();
    // The session's newest open record becomes connected; its connected time is set only once.
    bool markConnected(const UUID& sessionID, Date date);
    // Fills in the platform of the session's newest record when it has none yet.
    bool recordDetectedPlatform(const UUID& sessionID, HostPlatform platform);
    // Every record still open from an earlier run becomes interrupted, without an end time.
    bool recoverInterruptedSessions();
    // Records without a device identifier or with a blank device name get the given ones.
    bool backfillSourceDevice(const UUID& deviceID, const std::string& deviceName);
    // Appends the finalized records whose identifiers are not present yet, then prunes.
    bool mergeFinalized(const std::vector<ConnectionAuditRecord>& incoming);

    friend bool operator==(const ConnectionAuditIndex&, const ConnectionAuditIndex&) = default;
};

} // namespace Kelvary
