/*
 * Brings the passwords saved on this computer and the sealed password records in Firestore into
 * agreement, using a per-owner baseline of what both sides last agreed on to tell which side has
 * changed. `synchronize` reads the saved passwords on the secret worker, sorts the records into a
 * `Plan` on the compute worker, and may stop there to ask for confirmation before anything is
 * written. Otherwise the plan is applied through a `Pass` in a fixed order: downloads, refreshes,
 * uploads, tombstones, then a fresh read of both sides that is checked against the baseline. The
 * baseline in `Plan` is the shared state of these steps: it gains an entry only after the matching
 * write has succeeded, and its file is saved even when the pass fails. `unchangedSince` lets a
 * caller learn from a salted digest whether the local inputs still are what a finished pass left
 * behind.
 */
#include "Kelvary/Services/Sync/Passwords/PasswordSyncService.h"

#include "Kelvary/Models/Common/UnicodeText.h"
#include "Kelvary/Platform/Crypto/Crypto.h"
#include "Kelvary/Platform/Files/PrivateFile.h"
#include "Kelvary/Platform/Desktop/KeychainBackend.h"
#include "Kelvary/Platform/Threads/WorkerAwaiter.h"
#include "Kelvary/Services/Credentials/KeychainStore.h"
#include "Kelvary/Services/Credentials/LocalSecretVaultStore.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreRecordDocument.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncBaselineStore.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncCodec.h"
#include "Kelvary/Services/Sync/Passwords/PasswordSyncCodec.h"
#include "Kelvary/Services/Sync/Vault/OpenedRecordMemo.h"
#include "Kelvary/Services/Sync/Vault/VaultRecordCrypto.h"

#include <algorithm>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace Kelvary {

namespace {

// A password saved on this computer, keyed in `Plan::local` by the record identifier that the
// codec derives from its host.
struct LocalPassword {
    UUID hostID;
    std::string name;
    SecretBytes passwordData;
    // Computed with the master key over the password and its host, so it can be compared with
    // `RemotePassword::digest` and with the baseline's `localSecretDigest` without handling the
    // password again.
    std::string digest;
};

struct RemotePassword {
    UUID hostID;
    std::string name;
    // Empty for a record the plan did not open (agreed and unchanged on both sides): nothing of it is taken in.
    SecretBytes passwordData;
    // Computed from the opened password, or copied from the baseline entry's `localSecretDigest`
    // when the record was not opened.
    std::string digest;
    // Kept whole because a later upload or tombstone needs its revision to number the record that
    // replaces it.
    EncryptedSyncRecord record;
    std::string recordDigest;
};

// Maps keyed by record identifier iterate in the order of the identifiers' upper-case text, since the bytes
// of a UUID compare as its hexadecimal digits do.
struct Plan {
    // Filled by `collectLocal` before any record is looked at, since whether a record has to be
    // opened depends on what is saved here.
    std::map<UUID, LocalPassword> local;
    // Password hosts with no entry whose entry carries the vault's removal mark: deleted on this computer.
    std::set<UUID> removedHere;
    std::map<UUID, RemotePassword> remote;
    // Deleted password records, found to have an empty payload. An upload over one of them
    // continues its revision rather than starting again at 1.
    std::map<UUID, EncryptedSyncRecord> tombstones;
    // Live records whose host is no password host here and is not merely waiting to be merged.
    // `applyTombstones` replaces them with tombstones.
    std::map<UUID, EncryptedSyncRecord> orphans;
    // Live records of hosts that are not here yet but are still live host records in the cloud.
    std::set<UUID> leftAlone;
    // Starts as the loaded baseline without the entries of tombstoned and orphaned records, then
    // takes in each agreement as the pass reaches it. This is the copy that goes to the file.
    PasswordSyncBaseline baseline;
    // The baseline as its file held it; none when there was no file.
    std::optional<PasswordSyncBaseline> stored;

    // `decide` puts a record identifier into at most one of these six lists, and each list is in
    // ascending order because the identifiers are walked as a set.
    std::vector<UUID> downloads;
    // Both sides hold the same password but the baseline does not say so: only the baseline entry
    // is rewritten, with no password saved and no record sent.
    std::vector<UUID> refreshes;
    // Passwords to seal and send, either as a first record or over a listed record or tombstone.
    std::vector<UUID> uploads;
    // Both sides differ and neither can be shown to be the older one. Stays empty under
    // `preferCloud`; otherwise these are uploaded after `uploads`, over the cloud's password.
    std::vector<UUID> conflicts;
    // A tombstone over a password agreed on and unchanged here: delete it here.
    std::vector<UUID> localDeletions;
    // A password deleted here over a record unchanged since the agreement: tombstone the record.
    std::vector<UUID> remoteDeletions;
};

// A name that is empty once trimmed gives way to the hostname, so a confirmation does not show a
// blank line for such a host.
std::string displayName(const HostProfile& host)
{
    std::string name = trimmed(host.name);
    return name.empty() ? host.hostname : name;
}

bool isPasswordHost(const HostProfile& host) { return host.authenticationMethod == AuthenticationMethod::password; }

// Turns the token's state into a result so that callers can pass the stop on as their own failure;
// success means that the work may go on.
PasswordSyncResult<void> cancelled(const CancellationToken& cancellation)
{
    if (cancellation.isCancelled()) return fail(TaskCancelled{});
    return {};
}

// The pointers lead into `hosts`, so that vector must outlive the result and must not be resized
// while it is in use. Both coroutines that call this keep the vector in their own frame.
std::vector<const HostProfile*> passwordHosts(const std::vector<HostProfile>& hosts)
{
    std::vector<const HostProfile*> found;
    for (const HostProfile& host : hosts) {
        if (isPasswordHost(host)) found.push_back(&host);
    }
    return found;
}

// Keeps the order of `hosts`: lookups are matched back to their hosts by position, in
// `collectLocal`, `settledDigest` and `verify`.
std::vector<std::string> accountsOf(const std::vector<const HostProfile*>& hosts)
{
    std::vector<std::string> accounts;
    accounts.reserve(hosts.size());
    for (const HostProfile* host : hosts) accounts.push_back(host->id.uuidString());
    return accounts;
}

using Lookups = std::vector<LocalSecretVaultStore::EntryLookup>;
// Handed back from a worker in a shared box: the awaiter is copied, and a container of move-only values
// cannot be.
using LookupsBox = std::shared_ptr<Lookups>;

// Meant to run on the secret worker. The lookups come back in the order of `accounts`, which the
// callers rely on when they pair them with hosts.
LocalSecretVaultStore::Outcome<LookupsBox> lookUpBoxed(LocalSecretVaultStore& vault, const std::vector<std::string>& accounts)
{
    auto found = vault.lookUp(KeychainStore::service, accounts);
    if (!found) return fail(found.error());
    return std::make_shared<Lookups>(std::move(*found));
}

// The secret that salts every settled digest of this process, so that a digest tells nothing of the passwords
// it covers: made once, never stored. Empty when the system gave no random bytes: nothing then settles.
const SecretBytes& settledSalt()
{
    // A function-local static is initialised once even when threads race for it, so the whole
    // process shares one salt. The object is never destroyed, which keeps the returned reference
    // valid through shutdown. A failed attempt is not repeated either: the salt then stays empty
    // until the process ends.
    static const SecretBytes* salt = [] {
        auto made = Crypto::randomSecret(Crypto::sha256Length);
        return new SecretBytes(made ? std::move(*made) : SecretBytes());
    }();
    return *salt;
}

// Writes the length before the bytes so that neighbouring fields cannot run together: "ab" then
// "c" feeds 2, ab, 1, c, while "a" then "bc" feeds 1, a, 2, bc. The length goes in as the machine
// lays it out, which does no harm because the salt confines these digests to one process.
void feedSettled(Crypto::SHA256Stream& stream, ByteView bytes)
{
    const std::uint64_t size = bytes.size();
    stream.update(ByteView(reinterpret_cast<const std::uint8_t*>(&size), sizeof size));
    stream.update(bytes);
}

// The baseline file's bytes as they stand; none when there is no file. A file that cannot be read settles nothing.
struct BaselineFile {
    bool readable = false;
    std::optional<Bytes> bytes;
};

BaselineFile baselineFileOf(const PasswordSyncBaselineStore& store, std::string_view ownerUID)
{
    auto read = PrivateFile::read(store.fileURL(ownerUID), PasswordSyncBaselineStore::maximumFileSize + 1);
    if (read) return {true, std::move(*read)};
    // A missing file is a state of its own and may settle; any other read error leaves `readable`
    // false, and no digest is made from it.
    if (read.error().kind == FileError::Kind::notFound) return {true, std::nullopt};
    return {};
}

// The digest of a pass's inputs besides the listing (see `PasswordSyncService::Settled`); none when they cannot be
// told apart from another's (no salt, an unreadable baseline file).
std::optional<std::string> settledDigest(const PasswordSyncService::Environment& environment,
                                         const std::vector<HostProfile>& hosts,
                                         const std::vector<const HostProfile*>& passwordHosts, const Lookups& lookups,
                                         const BaselineFile& baseline, std::string_view ownerUID, const UUID& deviceID,
                                         const VaultMasterKey& masterKey)
{
    const SecretBytes& salt = settledSalt();
    // The size check guards the indexing below, where a host and its lookup share a position.
    if (salt.size() == 0 || !baseline.readable || lookups.size() != passwordHosts.size()) return std::nullopt;
    Crypto::SHA256Stream stream;
    stream.update(salt.view());
    feedSettled(stream, byteView(environment.baselineStore.directoryURL));
    feedSettled(stream, byteView(ownerUID));
    feedSettled(stream, byteView(deviceID.uuidString()));
    // Ties the digest to the owner and the master key together, so that a pass made under another
    // key does not count as settled.
    feedSettled(stream, byteView(OpenedRecordMemo::scopeOf(ownerUID, masterKey)));
    // The marker tells an empty file from a missing one, which would otherwise feed the same
    // bytes.
    feedSettled(stream, byteView(baseline.bytes ? "file" : "none"));
    if (baseline.bytes) feedSettled(stream, ByteView(baseline.bytes->data(), baseline.bytes->size()));
    // Every host decides how a record is taken (a password host's, an orphan's, one left alone), in an order
    // that does not depend on the caller's.
    std::vector<const HostProfile*> byID;
    // Pointers are sorted rather than the hosts themselves, since the caller's vector is only
    // borrowed.
    byID.reserve(hosts.size());
    for (const HostProfile& host : hosts) byID.push_back(&host);
    std::sort(byID.begin(), byID.end(), [](const HostProfile* lhs, const HostProfile* rhs) { return lhs->id < rhs->id; });
    for (const HostProfile* host : byID) {
        feedSettled(stream, byteView(host->id.uuidString()));
        // Only the distinction that the plan makes goes in: changing a host between two methods
        // other than password leaves the digest as it was.
        feedSettled(stream, byteView(isPasswordHost(*host) ? "password" : "other"));
    }
    // Positions are sorted instead of hosts, because a host and its lookup must stay paired.
    // Password hosts with identifiers C, A, B give the order 1, 2, 0, and `lookups[1]` is then
    // still read for A.
    std::vector<std::size_t> order(passwordHosts.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(),
              [&](std::size_t lhs, std::size_t rhs) { return passwordHosts[lhs]->id < passwordHosts[rhs]->id; });
    for (const std::size_t index : order) {
        const LocalSecretVaultStore::EntryLookup& lookup = lookups[index];
        feedSettled(stream, byteView(passwordHosts[index]->id.uuidString()));
        feedSettled(stream, byteView(displayName(*passwordHosts[index])));
        // The removal mark counts as well as the password: with no secret present it decides
        // between deleting the cloud's record and downloading it again.
        feedSettled(stream, byteView(lookup.removed ? "removed" : "kept"));
        feedSettled(stream, byteView(lookup.secret ? "secret" : "none"));
        if (lookup.secret) feedSettled(stream, lookup.secret->view());
    }
    return stream.finishHex();
}

// The inputs of one plan, all borrowed except the resolution: the coroutine that owns them waits
// while the worker plans. `lookups` is not const because `collectLocal` moves the passwords out of
// it, so it cannot serve for reading them a second time.
struct DecisionInput {
    const std::vector<HostProfile>& hosts;
    const std::vector<const HostProfile*>& passwordHosts;
    Lookups& lookups;
    const FirestoreMetadataSnapshot& snapshot;
    const PasswordSyncBaselineStore& baselineStore;
    const std::string& ownerUID;
    const VaultMasterKey& masterKey;
    const UUID& deviceID;
    PasswordSyncConflictResolution resolution;
};

// Returns the baseline to decide with, and leaves in `plan.stored` what the file held. With no
// file the baseline is an empty one and `stored` stays unset, which makes the pass write a file
// even if it changes nothing. A baseline made by another device is refused, because its entries
// describe that device's saved passwords.
PasswordSyncResult<PasswordSyncBaseline> loadBaseline(const DecisionInput& input, Plan& plan)
{
    auto loaded = input.baselineStore.load(input.ownerUID);
    if (!loaded) return fail(loaded.error());
    if (!loaded->has_value()) return PasswordSyncBaselineStore::empty(input.ownerUID, input.deviceID);
    if ((*loaded)->deviceID != input.deviceID) return fail(PasswordSyncError::invalidBaseline);
    // Copied before the next line moves the value away; in the other order `stored` would hold an
    // emptied baseline and the comparison in `synchronize` would be meaningless.
    plan.stored = **loaded;
    return std::move(**loaded);
}

// The agreed entry of a record the cloud holds as it was agreed on, whose password here is still the agreed
// one: such a record needs no opening. None otherwise.
const PasswordSyncBaselineEntry* agreedAsItStands(const EncryptedSyncRecord& record, const std::string& recordDigest,
                                                  const PasswordSyncBaseline& baseline, const Plan& plan)
{
    const auto entry = std::find_if(baseline.entries.begin(), baseline.entries.end(),
                                    [&](const PasswordSyncBaselineEntry& held) { return held.recordID == record.id; });
    // Both the revision and the digest of the sealed record must match, so a record sealed anew
    // under the same revision number still counts as changed.
    if (entry == baseline.entries.end() || entry->remoteRevision != record.revision
        || entry->remoteRecordDigest != recordDigest) {
        return nullptr;
    }
    // Reads what `collectLocal` has gathered. A password missing or changed here means that the
    // record may have to be downloaded or weighed as a conflict, and for that it must be opened.
    const auto local = plan.local.find(record.id);
    if (local == plan.local.end() || local->second.hostID != entry->hostID || local->second.digest != entry->localSecretDigest) {
        return nullptr;
    }
    return &*entry;
}

// Moves the saved passwords from the lookups into the plan, pairing host and lookup by position. A
// host with neither a password nor a removal mark leaves no trace here, so its record in the cloud
// is downloaded.
PasswordSyncResult<void> collectLocal(const DecisionInput& input, Plan& plan)
{
    for (std::size_t index = 0; index < input.passwordHosts.size(); ++index) {
        const HostProfile& host = *input.passwordHosts[index];
        LocalSecretVaultStore::EntryLookup& lookup = input.lookups[index];
        const UUID recordID = PasswordSyncCodec::recordID(host.id);
        if (!lookup.secret) {
            if (lookup.removed) plan.removedHere.insert(recordID);
            continue;
        }
        auto digest = PasswordSyncCodec::contentDigest(lookup.secret->view(), host.id, input.masterKey);
        if (!digest) return fail(digest.error());
        // `recordID` is derived from the host alone, and `makePlan` has already refused a host
        // listed twice, so two hosts do not compete for one place here.
        plan.local.emplace(recordID, LocalPassword{host.id, displayName(host), std::move(*lookup.secret), std::move(*digest)});
    }
    return {};
}

// Hosts that the cloud still lists as live, by record identifier. `collectRemote` looks up a
// password's `hostID` in this set to tell a host not merged here yet from one that is gone.
std::unordered_set<UUID> liveHostRecords(const FirestoreMetadataSnapshot& snapshot)
{
    std::unordered_set<UUID> live;
    for (const EncryptedSyncRecord& record : snapshot.records) {
        if (record.recordType == SyncRecordType::host && !record.deleted) live.insert(record.id);
    }
    return live;
}

// Sorts the password records of the listing into remote passwords, tombstones, orphans and records
// left alone. Records that still stand as agreed are taken without being opened, which spares the
// decryption in the common case of an unchanged vault. One record that cannot be digested or
// opened fails the whole plan, before anything has been written.
PasswordSyncResult<void> collectRemote(const DecisionInput& input, const std::unordered_map<UUID, const HostProfile*>& hostsByID,
                                       const PasswordSyncBaseline& baseline, Plan& plan)
{
    const std::unordered_set<UUID> liveHosts = liveHostRecords(input.snapshot);
    for (const EncryptedSyncRecord& record : input.snapshot.records) {
        if (record.recordType != SyncRecordType::password) continue;
        if (!record.deleted) {
            auto recordDigest = MetadataSyncCodec::encryptedRecordDigest(record);
            if (!recordDigest) return fail(recordDigest.error());
            const PasswordSyncBaselineEntry* agreed = agreedAsItStands(record, *recordDigest, baseline, plan);
            // An agreed record whose host is missing here, or no longer uses a password, falls
            // through and is opened like the rest: it may have become an orphan.
            const auto host = agreed != nullptr ? hostsByID.find(agreed->hostID) : hostsByID.end();
            if (host != hostsByID.end() && isPasswordHost(*host->second)) {
                // Two live records with one identifier fail the plan instead of letting the later
                // one win silently.
                if (plan.remote.count(record.id) > 0) return fail(PasswordSyncError::invalidPayload);
                // The password can stay empty because the digest put here equals the one saved on
                // this computer: `decide` then finds both sides the same and never lists the
                // record as a download.
                plan.remote.emplace(record.id, RemotePassword{agreed->hostID, displayName(*host->second), SecretBytes(),
                                                              agreed->localSecretDigest, record, std::move(*recordDigest)});
                continue;
            }
        }
        if (record.deleted) {
            auto recordDigest = MetadataSyncCodec::encryptedRecordDigest(record);
            if (!recordDigest) return fail(recordDigest.error());
            // Opening a tombstone is worth doing once. The memo is asked by the digest of the
            // whole sealed record, so a tombstone with other contents is not covered by an earlier
            // check.
            if (!OpenedRecordMemo::knowsTombstone(input.ownerUID, input.masterKey, *recordDigest)) {
                auto plaintext = VaultRecordCrypto::decrypt(record, input.ownerUID, input.masterKey);
                if (!plaintext) return fail(plaintext.error());
                // A record marked deleted must carry nothing, as `sealedTombstone` writes it. A
                // payload under that mark contradicts it and stops the plan.
                if (!plaintext->empty()) return fail(PasswordSyncError::invalidPayload);
                OpenedRecordMemo::rememberTombstone(input.ownerUID, input.masterKey, *recordDigest);
            }
            if (!plan.tombstones.emplace(record.id, record).second) return fail(PasswordSyncError::invalidPayload);
            continue;
        }
        // The host is named only inside the sealed payload, so a record without a standing
        // agreement must be opened before it can be classified.
        auto opened = PasswordSyncCodec::decrypt(record, input.ownerUID, input.masterKey);
        if (!opened) return fail(opened.error());
        const auto host = hostsByID.find(opened->hostID);
        if (host != hostsByID.end() && isPasswordHost(*host->second)) {
            if (plan.remote.count(record.id) > 0) return fail(PasswordSyncError::invalidPayload);
            // Made with the same codec function and key as the local digests, so that equal
            // passwords for the same host compare equal in `decide`.
            auto digest = PasswordSyncCodec::contentDigest(opened->passwordData.view(), opened->hostID, input.masterKey);
            if (!digest) return fail(digest.error());
            auto recordDigest = MetadataSyncCodec::encryptedRecordDigest(record);
            if (!recordDigest) return fail(recordDigest.error());
            plan.remote.emplace(record.id, RemotePassword{opened->hostID, displayName(*host->second),
                                                          std::move(opened->passwordData), std::move(*digest), record,
                                                          std::move(*recordDigest)});
            continue;
        }
        // A host that is still live in the cloud has only not been merged here yet: its password is not orphaned.
        if (host == hostsByID.end() && liveHosts.count(opened->hostID) > 0) {
            plan.leftAlone.insert(record.id);
            // If an identifier occurs more than once, the later record settles where it belongs;
            // taking it out of the other collection keeps it from being both left alone and
            // tombstoned.
            plan.orphans.erase(record.id);
            continue;
        }
        // Also reached when the host is known here but uses another way to sign in: its password
        // record is then an orphan even though the host itself is live in the cloud.
        plan.leftAlone.erase(record.id);
        plan.orphans.insert_or_assign(record.id, record);
    }
    return {};
}

// Compares three states per record: the password here, the record in the cloud and the baseline
// entry. `plan.baseline` has lost the entries of tombstoned and orphaned records and drives the
// decisions; `agreed` still has them and serves only to recognise a password that was deleted in
// the cloud. Nothing is written here, the lists in `plan` are the whole result.
PasswordSyncResult<void> decide(const DecisionInput& input, const PasswordSyncBaseline& agreed, Plan& plan)
{
    std::map<UUID, const PasswordSyncBaselineEntry*> entries;
    for (const PasswordSyncBaselineEntry& entry : plan.baseline.entries) {
        // A record with two entries would have two versions of what was agreed, and the choice
        // between them would be arbitrary.
        if (!entries.emplace(entry.recordID, &entry).second) return fail(PasswordSyncError::invalidBaseline);
    }
    std::map<UUID, const PasswordSyncBaselineEntry*> agreedEntries;
    for (const PasswordSyncBaselineEntry& entry : agreed.entries) agreedEntries.emplace(entry.recordID, &entry);

    // A tombstone with no password here is not gathered: its baseline entry is already gone and
    // there is nothing left to delete.
    std::set<UUID> identifiers;
    for (const auto& [id, password] : plan.local) identifiers.insert(id);
    for (const auto& [id, password] : plan.remote) identifiers.insert(id);
    for (const auto& [id, entry] : entries) identifiers.insert(id);

    // Under `preferCloud` a conflict is simply a download, so no confirmation is raised for it
    // later.
    auto conflict = [&](const UUID& id) {
        if (input.resolution == PasswordSyncConflictResolution::preferCloud) plan.downloads.push_back(id);
        else plan.conflicts.push_back(id);
    };

    for (const UUID& id : identifiers) {
        // The host will arrive with a later merge. Until then the password is neither downloaded
        // nor removed, and an entry it may have in the baseline stays.
        if (plan.leftAlone.count(id) > 0) continue;
        const auto local = plan.local.find(id);
        const auto remote = plan.remote.find(id);
        const auto entry = entries.find(id);
        const bool hasLocal = local != plan.local.end();
        const bool hasRemote = remote != plan.remote.end();
        const PasswordSyncBaselineEntry* baseline = entry == entries.end() ? nullptr : entry->second;

        if (!hasRemote) {
            // With an entry still in `plan.baseline`, the record has vanished without a tombstone.
            // Such a listing is taken as incomplete, and the pass fails instead of sending the
            // password again or deleting it. What remains below is a password here with no entry.
            if (!hasLocal || baseline != nullptr) return fail(PasswordSyncError::remoteRecordMissing);
            // Deleted in the cloud while this computer kept the password it had agreed on.
            const auto before = agreedEntries.find(id);
            // All three must hold for a deletion here: a tombstone, an earlier agreement, and a
            // password unchanged since. If A was agreed, B is saved here and the tombstone has
            // revision 5, the digests differ, so B is uploaded over the tombstone as revision 6.
            const bool deletedThere = plan.tombstones.count(id) > 0 && before != agreedEntries.end()
                && before->second->localSecretDigest == local->second.digest;
            if (deletedThere) plan.localDeletions.push_back(id);
            else plan.uploads.push_back(id);
            continue;
        }
        const RemotePassword& cloud = remote->second;
        // Without a baseline entry this is false, but it then has no say: the branches that lack
        // an entry do not rely on it.
        const bool remoteChanged = baseline != nullptr
            && (cloud.record.revision != baseline->remoteRevision || cloud.recordDigest != baseline->remoteRecordDigest);
        // A change in the cloud outweighs a deletion here. With revision 4 agreed and 5 listed,
        // the password is downloaded again even if this computer carries the removal mark.
        if (!hasLocal) {
            // Deleted here after the agreement; a vault rebuilt empty has no removal mark and downloads again.
            const bool deletedHere = baseline != nullptr && !remoteChanged && plan.removedHere.count(id) > 0;
            if (deletedHere) plan.remoteDeletions.push_back(id);
            else plan.downloads.push_back(id);
            continue;
        }
        const LocalPassword& mine = local->second;
        const bool same = mine.digest == cloud.digest;
        // With no agreement on record, nobody can say which side is older. Equal passwords need
        // only an entry, different ones are a conflict.
        if (baseline == nullptr) {
            if (same) plan.refreshes.push_back(id);
            else conflict(id);
            continue;
        }
        const bool localChanged = mine.digest != baseline->localSecretDigest;
        // Suppose password A was agreed. A here and a changed record: download. B here and an
        // unchanged record: upload. B on both sides: refresh. B here and C there: conflict. A
        // record sealed anew with the same password A still counts as a download, which brings its
        // new revision into the baseline.
        if (!localChanged && !remoteChanged) continue;
        if (!localChanged) plan.downloads.push_back(id);
        else if (!remoteChanged) plan.uploads.push_back(id);
        else if (same) plan.refreshes.push_back(id);
        else conflict(id);
    }
    return {};
}

// Runs on the compute worker and only reads and decides. The order matters: the baseline and the
// saved passwords must be in place before `collectRemote` can tell which records need no opening,
// and the tombstones and orphans must be known before the baseline is trimmed for `decide`.
PasswordSyncResult<std::shared_ptr<Plan>> makePlan(const DecisionInput& input)
{
    auto boxed = std::make_shared<Plan>();
    Plan& plan = *boxed;
    std::unordered_map<UUID, const HostProfile*> hostsByID;
    for (const HostProfile& host : input.hosts) {
        // The map holds pointers into `input.hosts`. A host listed twice makes the input ambiguous
        // and fails the plan.
        if (!hostsByID.emplace(host.id, &host).second) return fail(PasswordSyncError::invalidPayload);
    }
    auto baseline = loadBaseline(input, plan);
    if (!baseline) return fail(baseline.error());
    if (auto local = collectLocal(input, plan); !local) return fail(local.error());
    if (auto remote = collectRemote(input, hostsByID, *baseline, plan); !remote) return fail(remote.error());

    // Entries of tombstoned and orphaned records must go before `decide` runs: it would otherwise
    // meet an entry with no live record and fail with `remoteRecordMissing`.
    std::set<UUID> stale;
    for (const auto& [id, record] : plan.tombstones) stale.insert(id);
    for (const auto& [id, record] : plan.orphans) stale.insert(id);
    // `removing` works on a copy, so `*baseline` keeps the full agreement that `decide` needs to
    // recognise deletions made in the cloud.
    plan.baseline = PasswordSyncService::removing(stale, baseline.value());
    if (auto decided = decide(input, *baseline, plan); !decided) return fail(decided.error());
    return boxed;
}

// Asks before this computer's password replaces one that changed in the cloud only recently. Just
// the conflicts are looked at, since an ordinary upload replaces a record that has not changed
// since the agreement. An empty optional means that the pass may go on.
PasswordSyncResult<std::optional<PasswordSyncConfirmationRequired>> confirmation(const Plan& plan,
                                                                                 const FirestoreMetadataSnapshot& snapshot,
                                                                                 bool force)
{
    std::vector<UUID> recent;
    for (const UUID& id : plan.conflicts) {
        if (PasswordSyncService::isRecentChange(snapshot, id)) recent.push_back(id);
    }
    if (recent.empty() || force) return std::optional<PasswordSyncConfirmationRequired>();
    // Sorted so that the same set of conflicts always yields the same `id` text.
    std::sort(recent.begin(), recent.end());
    PasswordSyncConfirmationRequired required;
    for (const UUID& id : recent) {
        const auto local = plan.local.find(id);
        const auto remote = plan.remote.find(id);
        // `decide` lists a conflict only when both sides are present, so a missing one means that
        // the plan contradicts itself.
        if (local == plan.local.end() || remote == plan.remote.end()) return fail(PasswordSyncError::verificationFailed);
        if (!required.id.empty()) required.id += "|";
        // Names exactly what would be overwritten and by what: a record at revision 7 adds
        // "password:", its identifier, ":7:" and the digest of the password here, with "|" between
        // records. If either side changes, the text changes too, so an answer to an earlier
        // question can be told from one to this.
        required.id += "password:" + id.uuidString() + ":" + std::to_string(remote->second.record.revision) + ":"
            + local->second.digest;
        required.recordNames.push_back(local->second.name);
    }
    // The names are sorted on their own for display and therefore do not line up with the order of
    // the parts in `id`.
    std::sort(required.recordNames.begin(), required.recordNames.end());
    return std::optional<PasswordSyncConfirmationRequired>(std::move(required));
}

// What a write must find before it is applied: the document as the snapshot listed it, or, where the snapshot
// listed no time for it, no document at all.
FirestorePrecondition overListed(const FirestoreMetadataSnapshot& snapshot, const UUID& id)
{
    const auto found = snapshot.updateTimeTexts.find(id);
    if (found == snapshot.updateTimeTexts.end()) return FirestorePrecondition::mustNotExist();
    return FirestorePrecondition::updatedAt(found->second);
}

// Revision 4 becomes 5. At the maximum the write is refused, because a larger number would leave
// the permitted range.
PasswordSyncResult<std::uint64_t> nextRevision(std::uint64_t revision)
{
    if (revision >= PasswordSyncService::maximumRevision) return fail(PasswordSyncError::invalidPayload);
    return revision + 1;
}

// `replacing` for many entries at once: one sort instead of one insertion per entry.
PasswordSyncBaseline replacingAll(std::vector<PasswordSyncBaselineEntry> replacements, PasswordSyncBaseline baseline)
{
    if (replacements.empty()) return baseline;
    std::set<UUID> replaced;
    for (const PasswordSyncBaselineEntry& entry : replacements) replaced.insert(entry.recordID);
    // Old entries go first, so that each replaced record ends up with its new entry and not with
    // both.
    baseline = PasswordSyncService::removing(replaced, std::move(baseline));
    for (PasswordSyncBaselineEntry& entry : replacements) baseline.entries.push_back(std::move(entry));
    // Keeps the entries in the identifier order that `replacing` also maintains and that lets it
    // insert without sorting.
    std::stable_sort(baseline.entries.begin(), baseline.entries.end(),
                     [](const auto& lhs, const auto& rhs) { return lhs.recordID < rhs.recordID; });
    return baseline;
}

// Everything the writing half of a pass needs, kept in the coroutine's frame.
struct Pass {
    const PasswordSyncService::Environment& environment;
    PasswordSyncService::Request& request;
    const VaultMasterKey& masterKey;
    Plan& plan;
    // Set once the whole step has succeeded, so a failed pass does not report a partial count.
    // Passwords deleted here are not included.
    std::size_t downloaded = 0;
    std::size_t uploaded = 0;
    // Whether the baseline file holds the plan's baseline as it stands: none does before the first save.
    bool baselineSaved = false;
    // The saved passwords as the read-back found them, after every write.
    LookupsBox finalLookups;
};

// The description that goes with each sealed record. Uploads and tombstones differ only in the
// revision and the deletion flag, and the time is taken from the environment's clock at the moment
// of sealing.
VaultRecordContext contextFor(const Pass& pass, const UUID& recordID, std::uint64_t revision, bool deleted)
{
    VaultRecordContext context;
    context.ownerUID = pass.request.ownerUID;
    context.recordID = recordID;
    context.recordType = SyncRecordType::password;
    context.keyVersion = pass.masterKey.version();
    context.formatVersion = 1;
    context.revision = revision;
    context.modifiedAt = pass.environment.clock();
    context.modifiedByDeviceID = pass.request.deviceID;
    context.deleted = deleted;
    return context;
}

// Marks the file as current only when the save succeeded. After a failure the mark stays down, and
// `synchronize` tries once more as the pass ends.
QCoro::Task<PasswordSyncResult<void>> saveBaseline(Pass& pass)
{
    const PasswordSyncBaselineStore& store = pass.environment.baselineStore;
    OnSerialWorker<PasswordSyncResult<void>> saving(*pass.environment.computeWorker,
                                                    [&] { return store.save(pass.plan.baseline, pass.request.ownerUID); });
    auto saved = co_await saving;
    if (saved) pass.baselineSaved = true;
    co_return saved;
}

// Saves the cloud's passwords here and removes those deleted in the cloud, in one call to the
// keychain. The baseline is touched only after that call has succeeded: an entry written earlier
// would claim an agreement on a password that is not saved, and the next pass would mistake the
// old password for a local change.
QCoro::Task<PasswordSyncResult<void>> applyDownloads(Pass& pass)
{
    if (pass.plan.downloads.empty() && pass.plan.localDeletions.empty()) co_return {};
    // The last look at the token before the keychain is changed. None follows within this step, so
    // a saved password is not left without its baseline entry because of a cancellation.
    if (auto stop = cancelled(pass.request.cancellation); !stop) co_return stop;
    std::vector<KeychainStore::PasswordChange> saves;
    for (const UUID& id : pass.plan.downloads) {
        const auto remote = pass.plan.remote.find(id);
        if (remote == pass.plan.remote.end()) co_return fail(PasswordSyncError::verificationFailed);
        // Points at the password inside the plan, which must therefore stay untouched until the
        // worker is done. It is cleared only further down.
        saves.push_back({remote->second.hostID, &remote->second.passwordData});
    }
    std::vector<UUID> deletions;
    for (const UUID& id : pass.plan.localDeletions) deletions.push_back(pass.plan.local.at(id).hostID);

    KeychainStore& keychain = *pass.environment.keychain;
    OnSerialWorker<Result<void, SecretStoreError>> saving(*pass.environment.secretWorker,
                                                          [&] { return keychain.applyPasswordChanges(saves, deletions); });
    auto saved = co_await saving;
    // Nothing has been entered in the baseline yet, so the next pass plans these changes again.
    if (!saved) co_return fail(saved.error());

    std::vector<PasswordSyncBaselineEntry> agreed;
    for (const UUID& id : pass.plan.downloads) {
        RemotePassword& remote = pass.plan.remote.at(id);
        // The password here is now the cloud's, so the remote digest is entered as the agreed
        // local one.
        agreed.push_back({id, remote.hostID, remote.record.revision, remote.digest, remote.recordDigest});
        remote.passwordData.clear();
    }
    pass.plan.baseline = replacingAll(std::move(agreed), std::move(pass.plan.baseline));
    // The plan's baseline is now ahead of its file. The next registered commit saves it, or else
    // the end of `synchronize` does.
    pass.baselineSaved = false;
    // These need no baseline change: their records are tombstones, and `makePlan` has already
    // dropped the entries of those.
    for (const UUID& id : pass.plan.localDeletions) pass.plan.local.at(id).passwordData.clear();
    pass.downloaded = pass.plan.downloads.size();
    co_return {};
}

// Records agreements that exist in fact but not in the baseline, for instance after the same
// password was entered on two computers. It only changes the plan's baseline in memory, so there
// is nothing to wait for.
PasswordSyncResult<void> applyRefreshes(Pass& pass)
{
    std::vector<PasswordSyncBaselineEntry> agreed;
    for (const UUID& id : pass.plan.refreshes) {
        const auto local = pass.plan.local.find(id);
        const auto remote = pass.plan.remote.find(id);
        if (local == pass.plan.local.end() || remote == pass.plan.remote.end()) return fail(PasswordSyncError::verificationFailed);
        agreed.push_back({id, local->second.hostID, remote->second.record.revision, local->second.digest,
                          remote->second.recordDigest});
    }
    if (agreed.empty()) return {};
    pass.plan.baseline = replacingAll(std::move(agreed), std::move(pass.plan.baseline));
    pass.baselineSaved = false;
    return {};
}

// What the baseline takes of a record once it is written.
struct Registration {
    UUID recordID;
    // An upload's entry, its record digest that of the record as the cloud stores it.
    std::optional<PasswordSyncBaselineEntry> entry;
    // A tombstone over a password this computer had agreed on: its entry goes.
    bool forgetsEntry = false;
};

// One record on its way to the cloud.
struct OutgoingRecord {
    FirestoreMetadataWrite write;
    Registration registration;
};

// The record of the index-th item of a phase, or why it cannot be written.
using RecordMaker = std::function<PasswordSyncResult<OutgoingRecord>(std::size_t index)>;

// A commit's share of a phase: written in one walk and registered once it is back.
constexpr std::size_t commitSize = FirestoreBatchCommit::maximumWrites;

// Seals one password and prepares the baseline entry that becomes valid once the record is
// written. A record that is new to the cloud gets revision 1 and must not exist yet; one that
// replaces a listed record or tombstone gets the next revision and requires the document to be as
// listed. Over a record at revision 3 this gives revision 4, and a change by another device in the
// meantime makes the write fail instead of being overwritten.
PasswordSyncResult<OutgoingRecord> sealedUpload(const Pass& pass, const UUID& id)
{
    const auto local = pass.plan.local.find(id);
    if (local == pass.plan.local.end()) return fail(PasswordSyncError::verificationFailed);
    const LocalPassword& mine = local->second;
    const auto remote = pass.plan.remote.find(id);
    const auto tombstone = pass.plan.tombstones.find(id);

    std::uint64_t revision = 1;
    // A new record only where no document exists; over a listed one only while it is as listed.
    FirestorePrecondition precondition = FirestorePrecondition::mustNotExist();
    const bool replaces = remote != pass.plan.remote.end() || tombstone != pass.plan.tombstones.end();
    if (replaces) {
        // A live record takes precedence if a tombstone with the same identifier was listed as
        // well.
        const EncryptedSyncRecord& current = remote != pass.plan.remote.end() ? remote->second.record : tombstone->second;
        auto next = nextRevision(current.revision);
        if (!next) return fail(next.error());
        revision = *next;
        precondition = overListed(pass.request.snapshot, id);
    }
    // Checked before sealing, so a password that the codec does not accept never becomes a record.
    if (auto valid = PasswordSyncCodec::validate(mine.passwordData.view()); !valid) return fail(valid.error());
    // The payload lives only inside this lambda, so the password's plain encoding is gone as soon
    // as the record is sealed.
    auto sealed = [&] {
        SecretBytes payload = PasswordSyncCodec::encodePayload(mine.hostID, mine.passwordData.view());
        return VaultRecordCrypto::encrypt(payload.view(), contextFor(pass, id, revision, false), pass.masterKey);
    }();
    if (!sealed) return fail(sealed.error());
    // The baseline takes the record as the cloud will hold it (its time to the millisecond), as a listing reads it.
    const std::optional<EncryptedSyncRecord> stored = FirestoreRecordDocument::stored(*sealed);
    if (!stored) return fail(PasswordSyncFailure(FirestoreMetadataBackendError::invalidRecord()));
    auto recordDigest = MetadataSyncCodec::encryptedRecordDigest(*stored);
    if (!recordDigest) return fail(recordDigest.error());
    // Built before `*sealed` is moved into the write below, since it still reads the revision from
    // it.
    PasswordSyncBaselineEntry entry{id, mine.hostID, sealed->revision, mine.digest, std::move(*recordDigest)};
    return OutgoingRecord{{std::move(*sealed), std::move(precondition)}, {id, std::move(entry), false}};
}

// Seals an empty payload, which is what `collectRemote` demands of a record marked deleted. A
// record at revision 3 gets a tombstone with revision 4, and only if the document is still as the
// snapshot listed it.
PasswordSyncResult<OutgoingRecord> sealedTombstone(const Pass& pass, const EncryptedSyncRecord& current, bool forgetsEntry)
{
    auto revision = nextRevision(current.revision);
    if (!revision) return fail(revision.error());
    auto sealed = VaultRecordCrypto::encrypt(ByteView(), contextFor(pass, current.id, *revision, true), pass.masterKey);
    if (!sealed) return fail(sealed.error());
    return OutgoingRecord{{std::move(*sealed), overListed(pass.request.snapshot, current.id)},
                          {current.id, std::nullopt, forgetsEntry}};
}

// Puts what the written records of a commit mean into the baseline, and the baseline into its file before
// anything else is sent: a registered record survives whatever follows.
QCoro::Task<PasswordSyncResult<void>> registerWritten(Pass& pass, std::vector<Registration>& registrations,
                                                      const FirestoreBatchOutcome& outcome)
{
    std::vector<PasswordSyncBaselineEntry> entries;
    std::set<UUID> forgotten;
    for (std::size_t index = 0; index < registrations.size(); ++index) {
        // States and registrations are matched by position, so both must follow the order in which
        // the writes were handed over. Records that were not written leave the baseline as it was.
        if (outcome.states[index] != FirestoreBatchOutcome::State::written) continue;
        Registration& registration = registrations[index];
        if (registration.entry) entries.push_back(std::move(*registration.entry));
        if (registration.forgetsEntry) forgotten.insert(registration.recordID);
    }
    // Tombstones over orphans change nothing here, since `makePlan` removed their entries at the
    // start. A commit made of those alone causes no save.
    if (entries.empty() && forgotten.empty()) co_return {};
    pass.plan.baseline = replacingAll(std::move(entries), PasswordSyncService::removing(forgotten, std::move(pass.plan.baseline)));
    pass.baselineSaved = false;
    auto saving = saveBaseline(pass);
    co_return co_await saving;
}

// Writes the records of a phase in its order, a commit at a time, each under the precondition its single
// write would carry. A record that cannot be made ends the phase once the records before it are written; a
// refused write ends it as the single write would have (`documentAlreadyExists`), but only once the rest of
// the phase is written and registered: the next plan classifies the refused record again. Written records
// that meet a cancellation on their way back are left unregistered, for the next plan.
QCoro::Task<PasswordSyncResult<void>> writeInCommits(Pass& pass, std::size_t count, RecordMaker make)
{
    const FirestoreMetadataBackend& backend = pass.request.backend;
    bool refused = false;
    // If `commitSize` were 4, ten records would go out as 0 to 3, 4 to 7 and 8 to 9, the last
    // bound being min(10, 12). A count of zero sends nothing and succeeds.
    for (std::size_t first = 0; first < count; first += commitSize) {
        if (auto stop = cancelled(pass.request.cancellation); !stop) co_return stop;
        const std::size_t last = std::min(count, first + commitSize);
        std::vector<FirestoreMetadataWrite> writes;
        std::vector<Registration> registrations;
        writes.reserve(last - first);
        registrations.reserve(last - first);
        std::optional<PasswordSyncFailure> unmade;
        for (std::size_t index = first; index < last; ++index) {
            auto record = make(index);
            // The records made so far still go out in this commit. The failure is kept and
            // returned once they are registered.
            if (!record) {
                unmade = record.error();
                break;
            }
            writes.push_back(std::move(record->write));
            registrations.push_back(std::move(record->registration));
        }
        // The inner loop runs at least once, so an empty list means that the first record of this
        // share could not be made and `unmade` is set.
        if (writes.empty()) co_return fail(std::move(*unmade));

        auto committing = backend.commitRecords(std::move(writes), pass.request.ownerUID, pass.request.idToken, {},
                                                pass.request.cancellation);
        const FirestoreBatchOutcome outcome = co_await committing;
        if (auto stop = cancelled(pass.request.cancellation); !stop) co_return stop;
        // Comes before the outcome's failure is looked at, because a commit may have written some
        // of its records before failing, and those must reach the baseline.
        auto registering = registerWritten(pass, registrations, outcome);
        auto registered = co_await registering;
        if (!registered) co_return registered;
        if (outcome.failure) co_return fail(PasswordSyncFailure(FirestoreMetadataBackend::failure(*outcome.failure)));
        if (unmade) co_return fail(std::move(*unmade));
        // Remembered across commits, so a refusal in the first one is still reported after the
        // later ones have been written.
        refused = refused
            || std::find(outcome.states.begin(), outcome.states.end(), FirestoreBatchOutcome::State::refused)
                != outcome.states.end();
    }
    if (refused) co_return fail(PasswordSyncFailure(FirestoreMetadataBackendError::documentAlreadyExists()));
    co_return {};
}

// Writes the plain uploads first and then the conflicts, which this computer's password wins. By
// now they have passed `confirmation`: the cloud's change is not recent, or the caller forced the
// overwrite.
QCoro::Task<PasswordSyncResult<void>> applyUploads(Pass& pass)
{
    std::vector<UUID> order = pass.plan.uploads;
    order.insert(order.end(), pass.plan.conflicts.begin(), pass.plan.conflicts.end());
    // The lambda refers to `order` and `pass`, both of which outlive the awaited write.
    auto writing = writeInCommits(pass, order.size(), [&](std::size_t index) { return sealedUpload(pass, order[index]); });
    auto written = co_await writing;
    if (!written) co_return written;
    // Counts conflicts as well, and is reached only when no record was refused.
    pass.uploaded = order.size();
    co_return {};
}

// After every upload: the deletions made here over agreed records, then the orphaned records in the order of
// their identifiers.
QCoro::Task<PasswordSyncResult<void>> applyTombstones(Pass& pass)
{
    // The pointers lead into the plan's maps. They stay valid while the commits run because
    // registering a commit changes the baseline only. The flag beside each says whether its
    // baseline entry goes once the tombstone is written.
    std::vector<std::pair<const EncryptedSyncRecord*, bool>> order;
    order.reserve(pass.plan.remoteDeletions.size() + pass.plan.orphans.size());
    // These records still have an entry, since the plan saw them live and unchanged. It must go
    // with the tombstone, or the next pass would find an entry without a live record.
    for (const UUID& id : pass.plan.remoteDeletions) order.emplace_back(&pass.plan.remote.at(id).record, true);
    for (const auto& [id, record] : pass.plan.orphans) order.emplace_back(&record, false);
    auto writing = writeInCommits(pass, order.size(), [&](std::size_t index) {
        return sealedTombstone(pass, *order[index].first, order[index].second);
    });
    co_return co_await writing;
}

struct ReadBackRecord {
    EncryptedSyncRecord record;
    std::optional<PasswordSyncCodec::DecryptedPassword> password;
};

// Proves that the cloud, the saved passwords and the baseline tell the same story after the pass.
// The live records are checked against the baseline and the saved passwords, and the final set
// comparison covers the other direction. Any difference fails, including one made by another
// device while the pass was running.
PasswordSyncResult<void> verify(const Pass& pass, const std::vector<EncryptedSyncRecord>& records,
                                const std::vector<const HostProfile*>& hosts, Lookups& saved)
{
    std::unordered_map<UUID, const SecretBytes*> savedByHost;
    std::set<UUID> expected;
    for (std::size_t index = 0; index < hosts.size(); ++index) {
        // A host without a saved password is not expected to have a live record.
        if (!saved[index].secret) continue;
        savedByHost.emplace(hosts[index]->id, &*saved[index].secret);
        expected.insert(PasswordSyncCodec::recordID(hosts[index]->id));
    }
    std::map<UUID, const PasswordSyncBaselineEntry*> entries;
    for (const PasswordSyncBaselineEntry& entry : pass.plan.baseline.entries) entries.emplace(entry.recordID, &entry);

    // Each record as the baseline registered it (its revision and sealed bytes) and each saved password as the
    // baseline agreed it (its digest): the entry ties the two, made from the record this pass sealed or opened.
    // A record of another state is opened; it does not verify.
    std::set<UUID> verified;
    for (const EncryptedSyncRecord& record : records) {
        if (record.recordType != SyncRecordType::password) continue;
        if (record.deleted) {
            // A tombstone this pass wrote was sealed here; any other was opened by the plan.
            continue;
        }
        if (pass.plan.leftAlone.count(record.id) > 0) continue;
        // A live record without an entry appeared after the plan was made, or was not handled by
        // it; either way the pass cannot vouch for it.
        const auto entry = entries.find(record.id);
        if (entry == entries.end() || entry->second->remoteRevision != record.revision)
            return fail(PasswordSyncError::verificationFailed);
        auto recordDigest = MetadataSyncCodec::encryptedRecordDigest(record);
        if (!recordDigest) return fail(recordDigest.error());
        if (*recordDigest != entry->second->remoteRecordDigest) return fail(PasswordSyncError::verificationFailed);
        const auto mine = savedByHost.find(entry->second->hostID);
        // The agreement names a password that is no longer saved here, for instance because it was
        // removed during the pass.
        if (mine == savedByHost.end()) return fail(PasswordSyncError::verificationFailed);
        auto digest = PasswordSyncCodec::contentDigest(mine->second->view(), entry->second->hostID, pass.masterKey);
        if (!digest) return fail(digest.error());
        if (*digest != entry->second->localSecretDigest) return fail(PasswordSyncError::verificationFailed);
        verified.insert(record.id);
    }
    // Catches a saved password whose record is missing from the listing or is a tombstone: its
    // identifier is then in `expected` but not in `verified`.
    if (verified != expected) return fail(PasswordSyncError::verificationFailed);
    return {};
}

// Lists the cloud again and looks the passwords up again instead of relying on what the pass
// believes it wrote. A second lookup is needed in any case, because planning moved the passwords
// out of the first one.
QCoro::Task<PasswordSyncResult<void>> readBack(Pass& pass, const std::vector<const HostProfile*>& hosts)
{
    auto listed = co_await pass.request.backend.fetchSnapshot(pass.request.ownerUID, pass.request.idToken,
                                                              pass.request.cancellation);
    if (!listed) co_return fail(PasswordSyncFailure(listed.error()));
    if (auto stop = cancelled(pass.request.cancellation); !stop) co_return stop;

    LocalSecretVaultStore& vault = *pass.environment.vault;
    const std::vector<std::string> accounts = accountsOf(hosts);
    OnSerialWorker<LocalSecretVaultStore::Outcome<LookupsBox>> reading(*pass.environment.secretWorker,
                                                                       [&] { return lookUpBoxed(vault, accounts); });
    auto saved = co_await reading;
    if (!saved) co_return fail(saved.error());

    OnSerialWorker<PasswordSyncResult<void>> checking(*pass.environment.computeWorker,
                                                      [&] { return verify(pass, listed->records, hosts, **saved); });
    auto checked = co_await checking;
    // Kept only after a successful check, so the settled digest is built from passwords known to
    // match the baseline.
    if (checked) pass.finalLookups = *saved;
    co_return checked;
}

// The first failure ends the sequence, and what earlier steps agreed stays in the plan's baseline
// for `synchronize` to save. Tombstones come after the uploads, and the read-back comes last
// because it must see the result of all the writes.
QCoro::Task<PasswordSyncResult<void>> applyAndVerify(Pass& pass, const std::vector<const HostProfile*>& hosts)
{
    auto downloads = co_await applyDownloads(pass);
    if (!downloads) co_return downloads;
    if (auto refreshes = applyRefreshes(pass); !refreshes) co_return refreshes;
    auto uploads = co_await applyUploads(pass);
    if (!uploads) co_return uploads;
    auto tombstones = co_await applyTombstones(pass);
    if (!tombstones) co_return tombstones;
    auto verified = co_await readBack(pass, hosts);
    co_return verified;
}

} // namespace

// The worker is shared by the services made here and is never destroyed, so work still queued at
// shutdown does not meet a dead worker. Access to saved passwords goes through the keychain's own
// worker, while planning, digests and the baseline file use this one.
PasswordSyncService PasswordSyncService::standard()
{
    static SerialWorker* worker = new SerialWorker("Corvane.password-sync");
    Environment environment;
    environment.keychain = &KeychainStore::shared();
    environment.vault = &LocalSecretVaultStore::shared();
    environment.baselineStore = PasswordSyncBaselineStore::standard();
    environment.secretWorker = &keychainWorker();
    environment.computeWorker = worker;
    return PasswordSyncService(std::move(environment));
}

// An environment that names no keychain store gets the shared one.
KeychainStore& PasswordSyncService::keychain() const
{
    return environment_.keychain != nullptr ? *environment_.keychain : KeychainStore::shared();
}

// Selects by record identifier and leaves the remaining entries in their order, so a sorted
// baseline stays sorted.
PasswordSyncBaseline PasswordSyncService::removing(const std::set<UUID>& recordIDs, PasswordSyncBaseline baseline)
{
    if (recordIDs.empty()) return baseline;
    std::erase_if(baseline.entries, [&](const PasswordSyncBaselineEntry& entry) { return recordIDs.count(entry.recordID) > 0; });
    return baseline;
}

PasswordSyncBaseline PasswordSyncService::replacing(PasswordSyncBaselineEntry entry, PasswordSyncBaseline baseline)
{
    auto& entries = baseline.entries;
    // The old entry goes before the place is searched, since erasing would invalidate the
    // iterator, and the record is left with a single entry.
    std::erase_if(entries, [&](const PasswordSyncBaselineEntry& held) { return held.recordID == entry.recordID; });
    // Entries stay sorted, so the new one goes where it belongs and the list needs no full sort.
    const auto place = std::lower_bound(entries.begin(), entries.end(), entry.recordID,
                                        [](const PasswordSyncBaselineEntry& held, const UUID& id) { return held.recordID < id; });
    // The place found above is used only if the entries really are in order: with 1 and 3 held, 2
    // goes in front of 3. Entries in any other order are sorted as a whole once the new one is
    // appended.
    if (std::is_sorted(entries.begin(), entries.end(),
                       [](const auto& lhs, const auto& rhs) { return lhs.recordID < rhs.recordID; })) {
        entries.insert(place, std::move(entry));
        return baseline;
    }
    entries.push_back(std::move(entry));
    std::stable_sort(entries.begin(), entries.end(), [](const auto& lhs, const auto& rhs) { return lhs.recordID < rhs.recordID; });
    return baseline;
}

// A missing update time or server date counts as recent, so doubt leads to a question and not to a
// silent overwrite. Both times come with the snapshot, which keeps this computer's clock out of
// it.
bool PasswordSyncService::isRecentChange(const FirestoreMetadataSnapshot& snapshot, const UUID& recordID)
{
    const auto updated = snapshot.updateTimes.find(recordID);
    if (updated == snapshot.updateTimes.end() || !snapshot.serverDate) return true;
    // The limit itself is no longer recent: a difference of exactly `recentChangeSeconds` gives
    // false. An update dated after the server date gives a negative difference and counts as
    // recent.
    return snapshot.serverDate->timeIntervalSince1970 - updated->second.timeIntervalSince1970 < recentChangeSeconds;
}

// Drops the baseline entries of the given hosts without touching passwords or records. The next
// plan treats those records as never agreed on: equal passwords are entered again, different ones
// become a conflict.
QCoro::Task<PasswordSyncResult<void>> PasswordSyncService::forgetAgreements(std::set<UUID> hostIDs, std::string ownerUID,
                                                                           UUID deviceID) const
{
    if (hostIDs.empty()) co_return PasswordSyncResult<void>();
    // A copy of its own, so the work does not depend on the service still being there when the
    // worker runs it.
    const PasswordSyncBaselineStore store = environment_.baselineStore;
    OnSerialWorker<PasswordSyncResult<void>> forgetting(*environment_.computeWorker, [&]() -> PasswordSyncResult<void> {
        auto loaded = store.load(ownerUID);
        if (!loaded) return fail(loaded.error());
        if (!loaded->has_value()) return {};
        PasswordSyncBaseline baseline = std::move(**loaded);
        // Entries made by another device are not this one's to change.
        if (baseline.deviceID != deviceID) return fail(PasswordSyncError::invalidBaseline);
        const std::size_t before = baseline.entries.size();
        std::erase_if(baseline.entries,
                      [&](const PasswordSyncBaselineEntry& entry) { return hostIDs.count(entry.hostID) > 0; });
        // The file is written only when an entry was really dropped.
        if (baseline.entries.size() == before) return {};
        return store.save(baseline, ownerUID);
    });
    co_return co_await forgetting;
}

// Computes the digest again from the present local state and compares it with the one a finished
// pass handed out. The cloud's listing is not part of it, so the answer covers only this side. A
// failed lookup is returned as an error, while a digest that cannot be made counts as changed.
QCoro::Task<PasswordSyncResult<bool>> PasswordSyncService::unchangedSince(Settled settled, std::vector<HostProfile> hosts,
                                                                         std::string ownerUID, UUID deviceID,
                                                                         VaultMasterKey masterKey) const
{
    const Environment environment = environment_;
    // An empty digest means that no pass has settled, so the passwords need not be read at all.
    if (settled.digest.empty()) co_return false;
    const std::vector<const HostProfile*> passwordHostList = passwordHosts(hosts);
    const std::vector<std::string> accounts = accountsOf(passwordHostList);
    LocalSecretVaultStore& vault = *environment.vault;
    OnSerialWorker<LocalSecretVaultStore::Outcome<LookupsBox>> reading(*environment.secretWorker,
                                                                       [&] { return lookUpBoxed(vault, accounts); });
    auto lookups = co_await reading;
    if (!lookups) co_return fail(lookups.error());
    OnSerialWorker<std::optional<std::string>> digesting(*environment.computeWorker, [&] {
        return settledDigest(environment, hosts, passwordHostList, **lookups,
                             baselineFileOf(environment.baselineStore, ownerUID), ownerUID, deviceID, masterKey);
    });
    const std::optional<std::string> digest = co_await digesting;
    co_return digest && *digest == settled.digest;
}

// One complete pass. The parameters are taken by value so that they live in the coroutine's frame,
// where the host pointers, the plan's input and the worker lambdas refer to them across
// suspensions.
QCoro::Task<PasswordSyncResult<PasswordSyncOutcome>> PasswordSyncService::synchronize(Request request,
                                                                                     VaultMasterKey masterKey) const
{
    // The service may be gone before the pass ends.
    const Environment environment = environment_;
    // Cleared first, so a pass that fails, is cancelled or stops for a confirmation does not leave
    // an older digest standing.
    if (request.settled != nullptr) *request.settled = Settled{};
    if (auto stop = cancelled(request.cancellation); !stop) co_return fail(stop.error());

    const std::vector<const HostProfile*> hosts = passwordHosts(request.hosts);
    const std::vector<std::string> accounts = accountsOf(hosts);
    LocalSecretVaultStore& vault = *environment.vault;
    OnSerialWorker<LocalSecretVaultStore::Outcome<LookupsBox>> reading(*environment.secretWorker,
                                                                       [&] { return lookUpBoxed(vault, accounts); });
    auto lookups = co_await reading;
    if (!lookups) co_return fail(lookups.error());

    // Borrows from this frame and from `lookups`, whose passwords are moved into the plan by the
    // next step.
    const DecisionInput input{request.hosts, hosts, **lookups, request.snapshot, environment.baselineStore,
                              request.ownerUID, masterKey, request.deviceID, request.conflictResolution};
    OnSerialWorker<PasswordSyncResult<std::shared_ptr<Plan>>> planning(*environment.computeWorker, [&] { return makePlan(input); });
    auto plan = co_await planning;
    if (!plan) co_return fail(plan.error());

    auto pending = confirmation(**plan, request.snapshot, request.forceRecentOverwrite);
    if (!pending) co_return fail(pending.error());
    // Returned before anything is changed on either side. The caller can start again with
    // `forceRecentOverwrite` set.
    if (pending->has_value()) co_return PasswordSyncOutcome(std::move(**pending));

    Pass pass{environment, request, masterKey, **plan, 0, 0, false, {}};
    // Nothing to save when the file already holds the baseline the plan starts from.
    pass.baselineSaved = (*plan)->stored && *(*plan)->stored == (*plan)->baseline;
    // The result is held back instead of being returned at once, because the baseline must be
    // saved after a failure too.
    auto applied = co_await applyAndVerify(pass, hosts);

    // A save as the pass ends, whatever the ending, unless the save after the last commit already holds the
    // baseline as it stands: the file then holds exactly what was finished.
    PasswordSyncResult<void> saved;
    if (!pass.baselineSaved) {
        auto saving = saveBaseline(pass);
        saved = co_await saving;
    }
    // The failure of the pass itself is reported ahead of a failed save, which is often only its
    // consequence.
    if (!applied) co_return fail(applied.error());
    if (!saved) co_return fail(saved.error());
    // Taken from the passwords as read back and from the baseline file as just saved, so
    // `unchangedSince` arrives at the same digest as long as nothing is altered here.
    if (request.settled != nullptr && pass.finalLookups) {
        Settled* settled = request.settled;
        OnSerialWorker<std::optional<std::string>> digesting(*environment.computeWorker, [&] {
            return settledDigest(environment, request.hosts, hosts, *pass.finalLookups,
                                 baselineFileOf(environment.baselineStore, request.ownerUID), request.ownerUID,
                                 request.deviceID, masterKey);
        });
        const std::optional<std::string> digest = co_await digesting;
        // Without a digest the caller's value stays empty, and its next question to
        // `unchangedSince` is answered with false.
        if (digest) *settled = Settled{*digest};
    }
    co_return PasswordSyncOutcome(PasswordSyncCompleted{pass.uploaded, pass.downloaded});
}

} // namespace Kelvary
