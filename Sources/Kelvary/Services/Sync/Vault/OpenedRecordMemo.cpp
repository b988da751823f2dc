/*
 * Remembers tombstones and opened audit records for the life of the process. Both kinds sit in one
 * mutex-guarded memo and are found by one composite text made from the owner, a tag of the master
 * key and the record digest, so a hit needs all of them equal. A lookup that misses adds nothing;
 * the caller opens the record and stores the outcome itself.
 */
#include "Kelvary/Services/Sync/Vault/OpenedRecordMemo.h"

#include "Kelvary/Platform/Crypto/Crypto.h"

#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace Kelvary::OpenedRecordMemo {

namespace {

// Far more than the records of one account's collections; past it the memo starts over.
constexpr std::size_t maximumEntries = 40'000;

// One mutex guards both containers, but each is bounded and emptied on its own.
struct Memo {
    std::mutex mutex;
    std::unordered_set<std::string> tombstones;
    std::unordered_map<std::string, ConnectionAuditRecord> auditRecords;
};

Memo& memo()
{
    // Never destroyed: a worker may still ask while static objects go.
    static Memo* shared = new Memo();
    return *shared;
}

// The digest goes last, after the scope: owner "u1" with key version 2 gives "u1", "2", the 32 raw
// tag bytes and the digest, parted by newlines.
std::string keyOf(std::string_view ownerUID, const VaultMasterKey& key, std::string_view recordDigest)
{
    std::string memoKey = scopeOf(ownerUID, key);
    memoKey += '\n';
    memoKey += recordDigest;
    return memoKey;
}

} // namespace

std::string scopeOf(std::string_view ownerUID, const VaultMasterKey& key)
{
    static constexpr std::string_view label = "Corvane opened record memo";
    // Keyed with the master key over a fixed label, so two different keys of the same version
    // still get different scopes.
    const Bytes tag = Crypto::hmacSHA256(key.rawRepresentation().view(), byteView(label));
    std::string scope(ownerUID);
    scope += '\n';
    scope += std::to_string(key.version());
    scope += '\n';
    // Appended by length, because the raw tag may contain zero bytes at which a C string would
    // end.
    scope.append(reinterpret_cast<const char*>(tag.data()), tag.size());
    return scope;
}

bool knowsTombstone(std::string_view ownerUID, const VaultMasterKey& key, std::string_view recordDigest)
{
    Memo& held = memo();
    std::lock_guard lock(held.mutex);
    return held.tombstones.contains(keyOf(ownerUID, key, recordDigest));
}

void rememberTombstone(std::string_view ownerUID, const VaultMasterKey& key, std::string_view recordDigest)
{
    Memo& held = memo();
    std::lock_guard lock(held.mutex);
    // Emptied before the insert, so the set never passes the limit: with 40,000 held, the next
    // call leaves one. Forgetting costs only another opening.
    if (held.tombstones.size() >= maximumEntries) held.tombstones.clear();
    held.tombstones.insert(keyOf(ownerUID, key, recordDigest));
}

std::optional<ConnectionAuditRecord> auditRecord(std::string_view ownerUID, const VaultMasterKey& key,
                                                 std::string_view recordDigest)
{
    Memo& held = memo();
    std::lock_guard lock(held.mutex);
    const auto found = held.auditRecords.find(keyOf(ownerUID, key, recordDigest));
    if (found == held.auditRecords.end()) return std::nullopt;
    // The copy is made while the lock is still held, so a later clear cannot touch it.
    return found->second;
}

void rememberAuditRecord(std::string_view ownerUID, const VaultMasterKey& key, std::string_view recordDigest,
                         const ConnectionAuditRecord& record)
{
    Memo& held = memo();
    std::lock_guard lock(held.mutex);
    if (held.auditRecords.size() >= maximumEntries) held.auditRecords.clear();
    held.auditRecords.insert_or_assign(keyOf(ownerUID, key, recordDigest), record);
}

} // namespace Kelvary::OpenedRecordMemo
