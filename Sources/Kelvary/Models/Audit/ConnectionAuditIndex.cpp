/*
 * Applies audit changes by searching and rewriting one vector in place. Two orders matter here:
 * updates to a session look for its record from the back, where appended ones land, while listing
 * and pruning go by start time. Merging appends finalized records and then prunes, so the capacity
 * holds again as far as open records allow.
 */
#include "Kelvary/Models/Audit/ConnectionAuditIndex.h"

#include "Kelvary/Models/Common/UnicodeText.h"

#include <algorithm>
#include <unordered_set>

namespace Kelvary {

std::vector<ConnectionAuditRecord> ConnectionAuditIndex::newestFirst() const
{
    std::vector<ConnectionAuditRecord> sorted = records;
    std::stable_sort(sorted.begin(), sorted.end(), [](const ConnectionAuditRecord& lhs, const ConnectionAuditRecord& rhs) {
        // Equal start times fall back to the identifier text, so records with different
        // identifiers list the same way whatever their insertion order.
        if (lhs.startedAt != rhs.startedAt) return lhs.startedAt > rhs.startedAt;
        return lhs.id.uuidString() > rhs.id.uuidString();
    });
    return sorted;
}

void ConnectionAuditIndex::pruneIfNeeded()
{
    // Each round removes one record and searches afresh, since erasing invalidates iterators. With
    // a maximum of 2 and starts 5 (open), 7 and 9 (both finalized), the record of 7 goes.
    while (records.size() > maximumRecordCount) {
        auto oldest = records.end();
        for (auto candidate = records.begin(); candidate != records.end(); ++candidate) {
            if (candidate->isOpen()) continue;
            if (oldest == records.end() || candidate->startedAt < oldest->startedAt
                || (candidate->startedAt == oldest->startedAt && candidate->id.uuidString() < oldest->id.uuidString()))
                oldest = candidate;
        }
        // With no finalized record left, oldest is still the end marker, which must not be erased;
        // the count then stays above the maximum.
        if (oldest == records.end()) return;
        records.erase(oldest);
    }
}

bool ConnectionAuditIndex::markConnected(const UUID& sessionID, Date date)
{
    for (auto record = records.rbegin(); record != records.rend(); ++record) {
        if (record->sessionID != sessionID || !record->isOpen()) continue;
        if (!record->connectedAt) record->connectedAt = date;
        record->status = ConnectionAuditStatus::connected;
        return true;
    }
    return false;
}

bool ConnectionAuditIndex::recordDetectedPlatform(const UUID& sessionID, HostPlatform platform)
{
    for (auto record = records.rbegin(); record != records.rend(); ++record) {
        if (record->sessionID != sessionID) continue;
        // The search ends at the session's newest record even when its platform is known, so older
        // ones stay untouched.
        if (record->platform) return false;
        record->platform = platform;
        return true;
    }
    return false;
}

bool ConnectionAuditIndex::recoverInterruptedSessions()
{
    bool changed = false;
    for (auto& record : records) {
        if (!record.isOpen()) continue;
        record.status = ConnectionAuditStatus::interrupted;
        record.endedAt.reset();
        changed = true;
    }
    return changed;
}

bool ConnectionAuditIndex::backfillSourceDevice(const UUID& deviceID, const std::string& deviceName)
{
    bool changed = false;
    for (auto& record : records) {
        if (!record.sourceDeviceID) {
            record.sourceDeviceID = deviceID;
            changed = true;
        }
        if (!record.sourceDeviceName || trimmed(*record.sourceDeviceName).empty()) {
            // Compared before the assignment: a blank name replaced by the same blank name is not
            // a change.
            if (record.sourceDeviceName != deviceName) changed = true;
            record.sourceDeviceName = deviceName;
        }
    }
    return changed;
}

bool ConnectionAuditIndex::mergeFinalized(const std::vector<ConnectionAuditRecord>& incoming)
{
    std::unordered_set<UUID> present;
    for (const auto& record : records) present.insert(record.id);
    bool appended = false;
    for (const auto& record : incoming) {
        if (record.isOpen() || present.contains(record.id)) continue;
        records.push_back(record);
        // A second incoming copy of the same record is not a new record either.
        present.insert(record.id);
        appended = true;
    }
    if (!appended) return false;
    pruneIfNeeded();
    return true;
}

} // namespace Kelvary
