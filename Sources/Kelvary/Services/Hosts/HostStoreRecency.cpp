/*
 * Keeps the index of when each host was last connected to, in a file of its own next to
 * connectionRecency_ in memory. Updates from a new connection or from audit records are made on a
 * copy, which is written to disk before it replaces the index in memory, so a failed write leaves
 * memory unchanged. Loading and removal set memory first and write afterwards. The ids of the
 * hosts in the store decide which entries are kept, so the hosts must be loaded before the index.
 */
#include "Kelvary/Services/Hosts/HostStore.h"

#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Platform/Files/PrivateFile.h"

#include <QtGlobal>

namespace Kelvary {

namespace {

// The size limit passed when reading the index file: 16,777,216 bytes.
constexpr std::size_t maximumRecencyBytes = 16 * 1024 * 1024;

} // namespace

// A host that is no longer in the store is ignored without an error, as it may be deleted while
// its connection is being set up.
Result<void, HostStoreError> HostStore::recordSuccessfulConnection(const UUID& hostID, Date date)
{
    PublicationBatch batch(*this);
    const std::unordered_set<UUID> valid = hostIDs();
    if (!valid.contains(hostID)) return {};
    HostConnectionRecencyIndex copy = connectionRecency_;
    copy.prune(valid);
    copy.recordSuccessfulConnection(hostID, date);
    // The comparison comes after pruning, so dropping stale entries is reason enough to write,
    // while an unchanged index costs no disk access.
    if (copy == connectionRecency_) return {};
    if (auto written = persistConnectionRecency(copy); !written) return written;
    setConnectionRecency(std::move(copy));
    return {};
}

Result<void, HostStoreError> HostStore::mergeConnectionRecency(const std::vector<ConnectionAuditRecord>& records)
{
    PublicationBatch batch(*this);
    HostConnectionRecencyIndex copy = connectionRecency_;
    copy.mergeSuccessfulConnections(records, hostIDs());
    if (copy == connectionRecency_) return {};
    if (auto written = persistConnectionRecency(copy); !written) return written;
    setConnectionRecency(std::move(copy));
    return {};
}

// A missing file is not an error and leaves the index as it is.
Result<void, HostStoreError> HostStore::loadConnectionRecency()
{
    if (!PrivateFile::exists(connectionRecencyFilePath_)) return {};
    auto bytes = PrivateFile::read(connectionRecencyFilePath_, maximumRecencyBytes);
    if (!bytes) return fail(bytes.error());
    auto parsed = Json::parse(ByteView(bytes.value()));
    if (!parsed) return fail(DecodingError({}, "不是有效的 JSON"));
    auto decoded = decodeHostConnectionRecencyIndex(*parsed);
    if (!decoded.ok()) return fail(decoded.error());

    HostConnectionRecencyIndex index = std::move(decoded.value());
    const std::size_t before = index.lastConnectedAtByHostID.size();
    index.prune(hostIDs());
    // With 5 entries of which 2 belong to deleted hosts, 3 remain; the differing count causes the
    // file to be rewritten.
    const bool pruned = index.lastConnectedAtByHostID.size() != before;
    setConnectionRecency(index);
    if (pruned) return persistConnectionRecency(index);
    return {};
}

// Returns nothing, so a failed write is only logged. An entry left in the file this way is pruned
// at the next load, once its host is gone.
void HostStore::removeConnectionRecency(const UUID& hostID)
{
    HostConnectionRecencyIndex index = connectionRecency_;
    // Entries are keyed by the text form of the id; with no entry for the host, nothing is
    // written.
    if (index.lastConnectedAtByHostID.erase(hostID.uuidString()) == 0) return;
    setConnectionRecency(index);
    if (auto written = persistConnectionRecency(index); !written) {
        qWarning("Corvane host connection recency cleanup failed: %s",
                 written.error().localizedDescription().c_str());
    }
}

Result<void, HostStoreError> HostStore::persistConnectionRecency(const HostConnectionRecencyIndex& index)
{
    const auto text = Json::pretty(encodeJSON(index));
    if (!text) {
        // No system call has failed here, so the error is filled in by hand to reach callers in
        // the same form as a failed write.
        FileError error;
        error.code = EILSEQ;
        error.operation = "寫入";
        error.path = connectionRecencyFilePath_;
        return fail(error);
    }
    if (auto written = PrivateFile::write(connectionRecencyFilePath_, byteView(*text)); !written)
        return fail(written.error());
    return {};
}

} // namespace Kelvary
