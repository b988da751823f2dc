// The first half of the automatic host and group pass: its prerequisites, the listing, the three-way plan, the
// recent-change decision and the cloud's changes merged into a copy of the inventory. Nothing is written here.

#include "Kelvary/Services/Sync/Automatic/AutomaticMetadataSyncStore.h"

#include <QPointer>

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "Kelvary/Platform/HTTP/HTTPClient.h"
#include "Kelvary/Services/Cloud/CloudAccountStore.h"
#include "Kelvary/Services/Credentials/KeychainStore.h"
#include "Kelvary/Services/Hosts/HostStore.h"
#include "Kelvary/Services/Sync/Automatic/AutomaticMetadataSyncPass.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreCollectionMirror.h"
#include "Kelvary/Services/Sync/Hosts/MetadataManualSyncPlanner.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncBaselinePlanner.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncCodec.h"
#include "Kelvary/Services/Sync/SyncSettingsStore.h"
#include "Kelvary/Services/Sync/Vault/OpenedRecordMemo.h"
#include "Kelvary/Services/Sync/Vault/VaultSetupStore.h"

namespace Kelvary {

namespace {

using Event = SyncDiagnosticsJournal::Event;
using PassFailure = AutomaticMetadataSyncFailure;
using Disposition = MetadataManualSyncDisposition;

// The backend reports its failure as a variant. Visiting it re-wraps whichever alternative is
// held, so each alternative has to be convertible to PassFailure for this to compile.
PassFailure fromBackend(const FirestoreMetadataFailure& failure)
{
    return std::visit([](const auto& held) { return PassFailure{held}; }, failure);
}

// Both the record filter in prepare and the comparison in changedSinceSettled go through this
// test. They have to agree, or a record could enter the scope without being planned.
bool isMetadataType(SyncRecordType type)
{
    return type == SyncRecordType::group || type == SyncRecordType::host;
}

// Tells which planned items go into the queue. Downloads and remote deletions are left out because
// mergeRecord applies them to the merged inventory instead, and an unchanged item needs no step at
// all.
bool isQueued(Disposition disposition)
{
    switch (disposition) {
    case Disposition::uploadCreate:
    case Disposition::uploadUpdate:
    case Disposition::baselineRepair:
    case Disposition::localDeletion:
    case Disposition::conflict: return true;
    case Disposition::download:
    case Disposition::remoteDeletion:
    case Disposition::unchanged: return false;
    }
    // Reached only by a value that no case names. A disposition added later without a case would
    // end here and stay out of the queue.
    return false;
}

// This computer's side of a recent record: the content it would write, or that it deleted the record.
Result<std::string, PassFailure> localMarker(const MetadataManualSyncItem& item,
                                         const std::unordered_map<UUID, const HostGroup*>& groups,
                                         const std::unordered_map<UUID, const HostProfile*>& hosts)
{
    // The empty string is only a starting value: both branches that go on to the check below
    // replace it.
    Result<std::string, MetadataSyncCodecError> digest = std::string();
    if (auto group = groups.find(item.id); group != groups.end()) {
        digest = MetadataSyncCodec::contentDigest(*group->second);
    } else if (auto host = hosts.find(item.id); host != hosts.end()) {
        digest = MetadataSyncCodec::contentDigest(*host->second);
    } else {
        // An identifier found neither among the groups nor among the hosts was deleted here. The
        // prefix keeps this marker apart from a content digest, so deleting a record changes the
        // identity of the question about it.
        return "deleted:" + std::string(rawValue(item.recordType)) + ":" + item.id.lowercaseString();
    }
    if (!digest) return fail(PassFailure{MetadataSyncFailure(digest.error())});
    return std::move(*digest);
}

// The question about the recent conflicts: one token per record (identifier, cloud revision, this computer's
// marker) in identifier order, so that the same set of pending overwrites always has the same identity.
Result<PendingRecentSyncConfirmation, PassFailure> makeConfirmation(std::vector<const MetadataManualSyncItem*> items,
                                                                const std::unordered_map<UUID, EncryptedSyncRecord>& remoteByID,
                                                                const std::vector<HostGroup>& localGroups,
                                                                const std::vector<HostProfile>& localHosts)
{
    // Both maps point into the caller's vectors, which therefore have to stay in place until the
    // markers are made.
    std::unordered_map<UUID, const HostGroup*> groups;
    for (const HostGroup& group : localGroups) groups.emplace(group.id, &group);
    std::unordered_map<UUID, const HostProfile*> hosts;
    for (const HostProfile& host : localHosts) hosts.emplace(host.id, &host);

    std::vector<std::string> names;
    for (const MetadataManualSyncItem* item : items) names.push_back(item->displayName);
    // The planner's order must not reach the identity, so the items are sorted by identifier text
    // before the tokens are joined.
    std::stable_sort(items.begin(), items.end(), [](const auto* a, const auto* b) {
        return a->id.uuidString() < b->id.uuidString();
    });

    PendingRecentSyncConfirmation confirmation;
    for (const MetadataManualSyncItem* item : items) {
        const auto remote = remoteByID.find(item->id);
        // The token needs the cloud revision, so a conflict without a cloud record cannot be
        // described. prepare has already refused such items, which makes this a second line of
        // defence.
        if (remote == remoteByID.end()) return fail(PassFailure{AutomaticMetadataSyncError::unsupportedConflict});
        auto marker = localMarker(*item, groups, hosts);
        if (!marker) return fail(marker.error());
        // Records A at revision 3 and B at revision 7 give "A:3:markerA|B:7:markerB". If B moves
        // to revision 8, or is edited here, the text differs and counts as a new question.
        if (!confirmation.id.empty()) confirmation.id += "|";
        confirmation.id += item->id.uuidString() + ":" + std::to_string(remote->second.revision) + ":" + *marker;
    }
    // Names are sorted by their own text and so do not line up with the tokens by position. Equal
    // names are kept, so the length of the list is still the number of records.
    std::sort(names.begin(), names.end());
    confirmation.recordNames = std::move(names);
    return confirmation;
}

// The two digests are neighbouring strings of the same type, so swapping them would still compile.
// The first is of the readable content on this computer, the second of the encrypted record in the
// cloud.
MetadataSyncBaselineEntry entryFor(const EncryptedSyncRecord& record, std::string localDigest, std::string recordDigest)
{
    return {record.id, record.recordType, record.revision, std::move(localDigest), std::move(recordDigest)};
}

// Writes one downloaded record or remote deletion into the merged inventory, and what the working baseline must
// record of it into `changes`. The plan opened every such record already; one it did not is opened here.
Result<void, PassFailure> mergeRecord(const EncryptedSyncRecord& record, std::string_view owner, const VaultMasterKey& key,
                                  const std::unordered_map<UUID, DecryptedMetadataRecord>& planned,
                                  std::map<UUID, HostGroup>& groups, std::map<UUID, HostProfile>& hosts,
                                  std::vector<MetadataSyncBaselineChange>& changes)
{
    Result<DecryptedMetadataRecord, MetadataSyncFailure> opened = DecryptedMetadataRecord{};
    // Reusing what the planner opened saves a second decryption. The fallback decrypts with the
    // same owner and key, and its failure ends the merge.
    if (const auto found = planned.find(record.id); found != planned.end()) opened = found->second;
    else opened = MetadataSyncCodec::decrypt(record, owner, key);
    if (!opened) return fail(PassFailure{opened.error()});
    if (const MetadataTombstone* tombstone = opened->tombstone()) {
        // The identifier and type inside the decrypted tombstone must match those of the record
        // that carried it. Otherwise a tombstone for one record could remove another, so a
        // mismatch fails before anything is erased.
        if (tombstone->recordID != record.id || tombstone->recordType != record.recordType) {
            return fail(PassFailure{AutomaticMetadataSyncError::verificationFailed});
        }
        if (record.recordType == SyncRecordType::host) hosts.erase(record.id);
        if (record.recordType == SyncRecordType::group) groups.erase(record.id);
        // A change without an entry stands for a record that is gone. It is pushed even if the
        // inventory no longer held the record, where the erase above does nothing.
        changes.push_back({record.id, std::nullopt});
        return {};
    }

    auto recordDigest = MetadataSyncCodec::encryptedRecordDigest(record);
    if (!recordDigest) return fail(PassFailure{MetadataSyncFailure(recordDigest.error())});
    Result<std::string, MetadataSyncCodecError> contentDigest = std::string();
    if (const HostGroup* group = opened->group()) {
        contentDigest = MetadataSyncCodec::contentDigest(*group);
        groups[group->id] = *group;
    } else {
        // Neither a tombstone nor a group, so the opened record is taken to be a host. The copy is
        // needed because the key path may be filled in below.
        HostProfile host = *opened->host();
        // The cloud carries no key path: this computer keeps its own for the same host.
        const auto current = hosts.find(host.id);
        // The path is carried over only if the downloaded host still uses a private key and this
        // computer has a path for it. With another authentication method the host is stored as it
        // was decrypted.
        if (host.authenticationMethod == AuthenticationMethod::privateKey && current != hosts.end()
            && !current->second.privateKeyPath.empty()) {
            host.privateKeyPath = current->second.privateKeyPath;
        }
        // The digest is taken after the key path is restored and before the host is moved away, so
        // it describes exactly the host that the merged inventory receives.
        contentDigest = MetadataSyncCodec::contentDigest(host);
        hosts[host.id] = std::move(host);
    }
    // The maps may already hold the new content when this fails. That does no harm, since prepare
    // then returns without handing over its working copy.
    if (!contentDigest) return fail(PassFailure{MetadataSyncFailure(contentDigest.error())});
    changes.push_back({record.id, entryFor(record, std::move(*contentDigest), std::move(*recordDigest))});
    return {};
}

} // namespace

// There are three outcomes. A returned failure ends the pass; no failure with `prepared` filled
// means the pass can go on; no failure with `prepared` still empty means the recent-change
// decision has paused it or is waiting for the user. A caller has to look at both results.
QCoro::Task<AutomaticMetadataSyncStore::MaybeFailure> AutomaticMetadataSyncStore::prepare(Pass& pass,
                                                                                         std::optional<Prepared>& prepared)
{
    // The store can be destroyed while this coroutine is suspended. After each co_await the
    // pointer is tested before a member is touched, and `gone` lives in the coroutine frame, so it
    // can still be returned then.
    QPointer<AutomaticMetadataSyncStore> self(this);
    const PassFailure gone{TaskCancelled{}};
    if (pass.round.cancellation.isCancelled()) co_return gone;

    const CloudAccountState& account = pass.accountStore.state();
    if (!account.isSignedIn()) {
        journal(pass, Event::accountUnavailable);
        co_return PassFailure{CloudError{CloudAccountStoreError{}}};
    }
    pass.owner = account.account.uid;
    if (!pass.vaultSetup.isReadyForSync()) {
        journal(pass, Event::vaultUnavailable);
        co_return PassFailure{MetadataSyncPreviewError::missingMasterKey};
    }
    const auto& configuration = pass.accountStore.configuration();
    if (!configuration) co_return PassFailure{CloudConfigurationError::of(CloudConfigurationError::Kind::invalidProjectID)};
    // The project and the API root are copied out before the first suspension, because
    // `configuration` is only a reference into the account store.
    pass.project = configuration->firebaseProjectID;
    const QUrl apiRoot = configuration->endpoints.firestoreAPIRoot;

    auto loading = dependencies_.pass.loadMasterKey(pass.owner);
    const auto loaded = co_await loading;
    if (!self) co_return gone;
    // Three layers are unwrapped here: the holder, the result of the load, and the optional key. A
    // failed load returns its own error, while a load that succeeded without finding a key is
    // journaled and reported as a missing key.
    if (!*loaded) co_return PassFailure{loaded->error()};
    if (!(*loaded)->has_value()) {
        journal(pass, Event::keyUnavailable);
        co_return PassFailure{MetadataSyncPreviewError::missingMasterKey};
    }
    pass.masterKey.emplace(std::move(***loaded));
    // Other code could run during the wait, so the checkpoint decides whether the pass may go on.
    // A value returned from it is the failure to end with.
    if (auto changed = pass.checkpoint()) co_return changed;

    // An empty directory selects the standard store; a given one keeps the baseline there.
    pass.baselineStore = dependencies_.syncDirectory.empty() ? MetadataSyncBaselineStore::standard()
                                                             : MetadataSyncBaselineStore{dependencies_.syncDirectory};
    auto baseline = pass.baselineStore.load(pass.owner);
    if (!baseline) co_return PassFailure{baseline.error()};
    // Without a baseline a three-way plan cannot tell a record created on one side from one
    // deleted on the other, so the automatic pass stops here. A baseline that failed to load was
    // already returned above as its own error.
    if (!*baseline) co_return PassFailure{AutomaticMetadataSyncError::missingBaseline};
    pass.baseline = std::move(**baseline);

    // Nothing is written, here or in the cloud, while the host store keeps an inventory it must not replace.
    if (const auto& refusal = pass.hostStore.writeRefusal()) {
        co_return PassFailure{HostStoreError(InventoryWriteRefusal{*refusal})};
    }
    // Groups, hosts and the change count are taken with no suspension in between, so they describe
    // one state of the inventory. The plan and the merge work from these copies, not from the live
    // store.
    pass.capturedGroups = pass.hostStore.groups();
    pass.capturedHosts = pass.hostStore.hosts();
    pass.capturedChangeCount = pass.hostStore.inventoryChangeCount();
    // Starts out equal to the captured count. settle later requires the store's count to equal
    // this one, so a change of the pass's own has to be reflected here.
    pass.leftChangeCount = pass.capturedChangeCount;
    pass.noteHostsTaken();
    // Saved passwords are read later in the pass than the hosts; a change counted from now on is never missed.
    const PasswordSyncService passwords = dependencies_.passwordSync ? *dependencies_.passwordSync : PasswordSyncService::standard();
    // The check holds true while the keychain's count is the one captured now: taken at 5, it
    // turns false at 6. It keeps a pointer to the keychain, not to the local service, so the
    // keychain has to live as long as the round can call it.
    pass.round.noteLocalState("passwords", [keychain = &passwords.keychain(), count = passwords.keychain().changeCount()] {
        return keychain->changeCount() == count;
    });

    auto tokenTask = pass.accountStore.validIDToken();
    auto token = co_await tokenTask;
    if (!self) co_return gone;
    if (!token) co_return PassFailure{token.error()};
    if (auto changed = pass.checkpoint()) co_return changed;
    pass.idToken = std::move(*token);

    pass.backend = FirestoreMetadataBackend{pass.project, &dependencies_.pass.resolvedSession(), apiRoot};
    // The mirror may be null. Then the refresh and the settled start are both skipped, and the
    // listing goes through the backend as it is.
    pass.backend.mirror = dependencies_.pass.cloudCopy(pass.project, pass.owner, "vault", dependencies_.syncDirectory);
    pass.dailyListingHold.hold(pass.backend.mirror, pass.round.recentlyChecked);
    journal(pass, Event::downloading);
    // Through a copy, the copy is brought up first: where it has not moved since the last completed pass and
    // nothing here has either, that pass's plan stands and no record is taken out of the copy.
    std::optional<Date> refreshedServerDate;
    // What the last completed pass settled, where this pass cannot start from it: the records that did not
    // move since need no plan.
    std::optional<Settled> previous;
    if (pass.backend.mirror != nullptr) {
        auto refreshing = pass.backend.refreshCopy(pass.owner, pass.idToken, pass.round.cancellation);
        auto refreshed = co_await refreshing;
        if (!self) co_return gone;
        if (!refreshed) {
            // The readings are journaled on the failing path too, so that a refresh that broke off
            // still leaves its trace.
            dependencies_.pass.journalReadings(pass.backend.mirror, SyncDiagnosticsJournal::Component::metadata, pass.round);
            co_return fromBackend(refreshed.error());
        }
        refreshedServerDate = *refreshed;
        const bool fromSettled = startsSettled(pass);
        // Taking the settled state out of the member means that a pass failing later leaves
        // nothing to start from, and the next one plans in full. On a settled start it stays,
        // because settle still needs its update times.
        if (!fromSettled) previous = std::exchange(settled_, std::nullopt);
        if (fromSettled) {
            dependencies_.pass.journalReadings(pass.backend.mirror, SyncDiagnosticsJournal::Component::metadata, pass.round);
            if (auto changed = pass.checkpoint()) co_return changed;
            // The settled start hands over no plan, no records and no merged inventory, only the
            // flag, the dates and the unchanged baseline. Later steps must look at `settled`
            // before they read the merged maps, as settle does.
            Prepared working;
            working.settled = true;
            working.listedServerDate = refreshedServerDate;
            working.snapshot.serverDate = trustedServerDate(pass, refreshedServerDate);
            working.workingBaseline = pass.baseline;
            if (!pass.localUnchanged()) co_return PassFailure{AutomaticMetadataSyncError::localChangedDuringSync};
            prepared = std::move(working);
            co_return std::nullopt;
        }
    }
    // Covers the path without a mirror as well: from here on, an older settled state must not
    // outlive a pass that plans anew.
    settled_.reset();
    // The copy is current now: this takes its records without a request.
    const FirestoreMetadataBackend lister = pass.backend.mirror != nullptr ? pass.backend.asCommitted() : pass.backend;
    auto listing = lister.fetchSnapshot(pass.owner, pass.idToken, pass.round.cancellation);
    auto snapshot = co_await listing;
    if (!self) co_return gone;
    dependencies_.pass.journalReadings(pass.backend.mirror, SyncDiagnosticsJournal::Component::metadata, pass.round);
    if (!snapshot) co_return fromBackend(snapshot.error());
    if (auto changed = pass.checkpoint()) co_return changed;

    Prepared working;
    working.snapshot = std::move(*snapshot);
    // The records now come out of the copy without a request, so the server date has to be the one
    // the refresh brought back.
    if (pass.backend.mirror != nullptr) working.snapshot.serverDate = refreshedServerDate;
    // The date as received is kept apart, because the next step may replace the snapshot's own
    // date with a trusted one.
    working.listedServerDate = working.snapshot.serverDate;
    // How recent a cloud change is goes by the cloud's clock, unless the reply gave none or one that cannot be
    // right: then nothing would ever count as recent, or everything would.
    working.snapshot.serverDate = trustedServerDate(pass, working.snapshot.serverDate);
    if (previous) {
        // No scope and an empty scope are different things. Without one, everything is planned; an
        // empty set means nothing moved, and each record is filtered out below.
        working.scope = changedSinceSettled(pass, *previous, working.snapshot.records, working.snapshot.updateTimeTexts);
        if (working.scope) working.settledUpdateTimes = std::move(previous->updateTimes);
        previous.reset();
    }
    for (const EncryptedSyncRecord& record : working.snapshot.records) {
        if (isMetadataType(record.recordType) && (!working.scope || working.scope->contains(record.id))) {
            working.remoteRecords.push_back(record);
        }
    }
    // Every record outside the scope plans as unchanged, as it did when the last completed pass settled.
    std::optional<std::vector<HostGroup>> scopedGroups;
    std::optional<std::vector<HostProfile>> scopedHosts;
    std::optional<MetadataSyncBaseline> scopedBaseline;
    // Groups, hosts, baseline and cloud records have to be narrowed to the same set. If the scope
    // is A alone and B stayed in the baseline while its cloud record was filtered out, the
    // unchanged B would look deleted.
    if (working.scope) {
        scopedGroups = AutomaticMetadataSyncScope::within(pass.capturedGroups, *working.scope);
        scopedHosts = AutomaticMetadataSyncScope::within(pass.capturedHosts, *working.scope);
        scopedBaseline = AutomaticMetadataSyncScope::baselineWithin(pass.baseline, *working.scope);
    }
    // Records the planner decrypts are left in `working.opened`, where mergeRecord looks them up.
    // The optional copies stand in for the captured inventory and baseline only if there is a
    // scope.
    auto plan = MetadataManualSyncPlanner::makePlan(scopedGroups ? *scopedGroups : pass.capturedGroups,
                                                    scopedHosts ? *scopedHosts : pass.capturedHosts, working.remoteRecords,
                                                    scopedBaseline ? *scopedBaseline : pass.baseline, pass.owner,
                                                    pass.key(), now(), &working.opened);
    if (!plan) co_return PassFailure{plan.error()};
    working.plan = std::move(*plan);
    for (const EncryptedSyncRecord& record : working.remoteRecords) working.remoteByID.emplace(record.id, record);

    // An unsupported conflict is refused before anything is offered to the user.
    for (const MetadataManualSyncItem& item : working.plan.items) {
        if (item.disposition != Disposition::conflict) continue;
        const auto remote = working.remoteByID.find(item.id);
        // A conflict can be handled only between two versions of the same kind of record. A
        // missing cloud record, or one of another type under the same identifier, ends the pass.
        if (remote == working.remoteByID.end() || remote->second.recordType != item.recordType) {
            co_return PassFailure{AutomaticMetadataSyncError::unsupportedConflict};
        }
    }
    auto decided = decideRecentChanges(pass, working);
    if (!decided) co_return decided.error();
    // The decision has already set the status, so this is no failure. `prepared` stays empty to
    // tell the caller not to go on.
    if (*decided) co_return std::nullopt;

    // The merge starts from the captured inventory, which is of use only while the live store
    // still matches it.
    if (!pass.localUnchanged()) co_return PassFailure{AutomaticMetadataSyncError::localChangedDuringSync};

    for (const HostGroup& group : pass.capturedGroups) working.mergedGroups.emplace(group.id, group);
    for (const HostProfile& host : pass.capturedHosts) working.mergedHosts.emplace(host.id, host);
    for (const MetadataManualSyncItem& item : working.plan.items) {
        // Only items decided in the cloud's favour are merged. Conflicts and local changes leave
        // this computer's content in the merged maps and go into the queue instead.
        if (item.disposition == Disposition::download || item.disposition == Disposition::remoteDeletion) {
            working.mergedIDs.insert(item.id);
        }
    }
    working.workingBaseline = pass.baseline;
    // Both baselines start from the loaded one, but only `workingBaseline` takes in the merged
    // changes below.
    working.walkBaseline = pass.baseline;
    std::vector<MetadataSyncBaselineChange> mergedChanges;
    for (const EncryptedSyncRecord& record : working.remoteRecords) {
        if (!working.mergedIDs.contains(record.id)) continue;
        auto merged = mergeRecord(record, pass.owner, pass.key(), working.opened, working.mergedGroups, working.mergedHosts,
                                  mergedChanges);
        if (!merged) co_return merged.error();
    }
    // The changes are applied together after each merge has succeeded, so no baseline is built
    // from half of the downloads.
    working.workingBaseline = MetadataSyncBaselinePlanner::applyingChanges(mergedChanges, std::move(working.workingBaseline));

    for (const MetadataManualSyncItem& item : working.plan.items) {
        if (isQueued(item.disposition)) working.queue.push_back(item);
    }
    // Groups come before hosts, and within each kind the identifier text decides. A group starting
    // with 9 therefore goes ahead of a host starting with 1, and the order does not depend on the
    // planner's.
    std::stable_sort(working.queue.begin(), working.queue.end(), [](const auto& a, const auto& b) {
        const bool aGroup = a.recordType == SyncRecordType::group;
        const bool bGroup = b.recordType == SyncRecordType::group;
        if (aGroup != bGroup) return aGroup;
        return a.id.uuidString() < b.id.uuidString();
    });
    // Handed over only at the very end, so a failure above never leaves the caller with partial
    // work.
    prepared = std::move(working);
    co_return std::nullopt;
}

// Compares both sides with the last settled state and returns the identifiers that moved. If A has
// a new cloud time, B was edited here, C is gone from the cloud and D is the same on both sides,
// the scope is A, B and C. No value means the comparison cannot be relied on and everything has to
// be planned.
std::optional<std::set<UUID>> AutomaticMetadataSyncStore::changedSinceSettled(
    const Pass& pass, const Settled& previous, const std::vector<EncryptedSyncRecord>& records,
    const std::map<UUID, std::string>& updateTimes) const
{
    const FirestoreCollectionMirror* copy = pass.backend.mirror;
    // The copy's version is not compared, since a copy that moved is a normal reason to be here.
    // The baseline must be equal, because records outside the scope keep their entries without
    // being looked at. The null test comes first, as later conditions use the copy.
    if (copy == nullptr || !copy->current() || !previous.over.sameVaultAs(pass)
        || previous.wholeListing != copy->wholeListingReadTime() || pass.otherFirstUpload()
        || previous.baseline != pass.baseline) {
        return std::nullopt;
    }
    std::set<UUID> scope;
    // The cloud's side: a record written, created or gone since, or of a time not known then or now.
    std::unordered_set<UUID> remoteIDs;
    remoteIDs.reserve(previous.updateTimes.size());
    for (const EncryptedSyncRecord& record : records) {
        if (!isMetadataType(record.recordType)) continue;
        // With an identifier listed twice, there is no single time to compare, so the shortcut is
        // given up.
        if (!remoteIDs.insert(record.id).second) return std::nullopt;
        const auto now = updateTimes.find(record.id);
        const auto then = previous.updateTimes.find(record.id);
        // Times are compared as text. The same instant written differently would count as a
        // change, which costs only some extra planning, while a missing time is never taken for an
        // unchanged record.
        if (now == updateTimes.end() || then == previous.updateTimes.end() || now->second != then->second) {
            scope.insert(record.id);
        }
    }
    for (const auto& [id, time] : previous.updateTimes) {
        if (!remoteIDs.contains(id)) scope.insert(id);
    }
    // This computer's side: a group or host added, changed or deleted since, byte for byte.
    std::unordered_map<UUID, const HostGroup*> settledGroups;
    // The maps point into `previous`, so the caller may move its contents away only after this
    // method returns.
    settledGroups.reserve(previous.groups.size());
    for (const HostGroup& group : previous.groups) settledGroups.emplace(group.id, &group);
    std::unordered_map<UUID, const HostProfile*> settledHosts;
    settledHosts.reserve(previous.hosts.size());
    for (const HostProfile& host : previous.hosts) settledHosts.emplace(host.id, &host);
    // Groups and hosts share one set, so an identifier used by both also leads to a full plan.
    std::unordered_set<UUID> localIDs;
    localIDs.reserve(pass.capturedGroups.size() + pass.capturedHosts.size());
    for (const HostGroup& group : pass.capturedGroups) {
        if (!localIDs.insert(group.id).second) return std::nullopt;
        const auto settled = settledGroups.find(group.id);
        if (settled == settledGroups.end() || !MetadataSyncCodec::exactlyEqual(*settled->second, group)) scope.insert(group.id);
    }
    for (const HostProfile& host : pass.capturedHosts) {
        if (!localIDs.insert(host.id).second) return std::nullopt;
        const auto settled = settledHosts.find(host.id);
        if (settled == settledHosts.end() || !MetadataSyncCodec::exactlyEqual(*settled->second, host)) scope.insert(host.id);
    }
    // What was settled but is no longer here was deleted on this computer. It has to be in scope,
    // or the deletion would never be planned.
    for (const auto& [id, group] : settledGroups) {
        if (!localIDs.contains(id)) scope.insert(id);
    }
    for (const auto& [id, host] : settledHosts) {
        if (!localIDs.contains(id)) scope.insert(id);
    }
    return scope;
}

AutomaticMetadataSyncStore::SettledOver AutomaticMetadataSyncStore::SettledOver::of(const Pass& pass)
{
    SettledOver over;
    over.owner = pass.owner;
    over.project = pass.project;
    over.keyScope = OpenedRecordMemo::scopeOf(pass.owner, pass.key());
    over.copy = pass.backend.mirror;
    // Zero stands in when there is no copy. Nothing is started from it, since startsSettled
    // refuses a missing copy first.
    over.copyVersion = pass.backend.mirror == nullptr ? 0 : pass.backend.mirror->version();
    return over;
}

// The copy is compared by address, so another mirror object does not match even for the same
// project. The version is left to startsSettled, which lets changedSinceSettled use this for a
// copy that has moved.
bool AutomaticMetadataSyncStore::SettledOver::sameVaultAs(const Pass& pass) const
{
    return copy == pass.backend.mirror && owner == pass.owner && project == pass.project
        && keyScope == OpenedRecordMemo::scopeOf(pass.owner, pass.key());
}

// Decides whether the last completed pass's result can stand without a plan. The vault, the copy's
// version, the baseline and the local inventory must all be as they were; one difference sends
// prepare on to the scoped or full plan.
bool AutomaticMetadataSyncStore::startsSettled(const Pass& pass) const
{
    const FirestoreCollectionMirror* copy = pass.backend.mirror;
    if (!settled_ || copy == nullptr || !copy->current()) return false;
    const Settled& settled = *settled_;
    if (!settled.over.sameVaultAs(pass) || settled.over.copyVersion != copy->version()
        || settled.baseline != pass.baseline || pass.otherFirstUpload()) {
        return false;
    }
    const auto sameGroup = [](const HostGroup& lhs, const HostGroup& rhs) { return MetadataSyncCodec::exactlyEqual(lhs, rhs); };
    const auto sameHost = [](const HostProfile& lhs, const HostProfile& rhs) { return MetadataSyncCodec::exactlyEqual(lhs, rhs); };
    // The comparison goes by position and also fails on different lengths. The same hosts in
    // another order are therefore not settled, but changedSinceSettled matches by identifier and
    // adds nothing to the scope for that.
    return std::equal(settled.groups.begin(), settled.groups.end(), pass.capturedGroups.begin(), pass.capturedGroups.end(), sameGroup)
        && std::equal(settled.hosts.begin(), settled.hosts.end(), pass.capturedHosts.begin(), pass.capturedHosts.end(), sameHost);
}

void AutomaticMetadataSyncStore::settle(const Pass& pass, const Prepared& prepared)
{
    // The old state is taken out first, so an early return below leaves nothing settled and the
    // next pass plans in full.
    std::optional<Settled> previous = std::exchange(settled_, std::nullopt);
    const FirestoreCollectionMirror* copy = pass.backend.mirror;
    // Only a copy that is the vault as this computer's commits left it, and only the inventory the pass
    // verified, byte for byte (the store's own count passes over a change of canonically equal text).
    if (copy == nullptr || !copy->current() || pass.hostStore.inventoryChangeCount() != pass.leftChangeCount) return;
    const std::vector<HostGroup>& groups = pass.hostStore.groups();
    const std::vector<HostProfile>& hosts = pass.hostStore.hosts();
    if (prepared.settled) {
        const auto sameGroup = [](const HostGroup& lhs, const HostGroup& rhs) { return MetadataSyncCodec::exactlyEqual(lhs, rhs); };
        const auto sameHost = [](const HostProfile& lhs, const HostProfile& rhs) { return MetadataSyncCodec::exactlyEqual(lhs, rhs); };
        if (!std::equal(groups.begin(), groups.end(), pass.capturedGroups.begin(), pass.capturedGroups.end(), sameGroup)
            || !std::equal(hosts.begin(), hosts.end(), pass.capturedHosts.begin(), pass.capturedHosts.end(), sameHost)) {
            return;
        }
    } else {
        // Equal sizes together with a match for each identifier rule out a record missing from the
        // store or added to it. The store's order does not matter here, unlike in the settled case
        // above.
        if (groups.size() != prepared.mergedGroups.size() || hosts.size() != prepared.mergedHosts.size()) return;
        for (const HostGroup& group : groups) {
            const auto verified = prepared.mergedGroups.find(group.id);
            if (verified == prepared.mergedGroups.end() || !MetadataSyncCodec::exactlyEqual(verified->second, group)) return;
        }
        for (const HostProfile& host : hosts) {
            const auto verified = prepared.mergedHosts.find(host.id);
            if (verified == prepared.mergedHosts.end() || !MetadataSyncCodec::exactlyEqual(verified->second, host)) return;
        }
    }
    Settled settled;
    // Settled again on what it had settled on, the pass read no record: the times stand as they were.
    if (prepared.settled) {
        if (!previous) return;
        settled.updateTimes = std::move(previous->updateTimes);
    } else {
        // prepare does not fill these times, so they have to be set between it and this call.
        settled.updateTimes = prepared.committedUpdateTimes;
    }
    settled.wholeListing = copy->wholeListingReadTime();
    // Records the copy's version as it is now. The next pass can start settled only while that
    // version stands.
    settled.over = SettledOver::of(pass);
    settled.baseline = prepared.workingBaseline;
    settled.groups = groups;
    settled.hosts = hosts;
    settled_ = std::move(settled);
}

// Returns true if the pass must stop for the user and false if it may go on. Only conflicts are
// considered, as they are the items where both sides have changed.
Result<bool, AutomaticMetadataSyncFailure> AutomaticMetadataSyncStore::decideRecentChanges(const Pass& pass,
                                                                                           const Prepared& prepared)
{
    std::vector<const MetadataManualSyncItem*> recent;
    for (const MetadataManualSyncItem& item : prepared.plan.items) {
        if (item.disposition != Disposition::conflict) continue;
        // The snapshot carries the trusted server date by now, so prepare must set it before
        // calling this.
        if (PasswordSyncService::isRecentChange(prepared.snapshot, item.id)) recent.push_back(&item);
    }
    // Conflicts that are not recent raise no question and stay in the plan to be queued. A forced
    // overwrite lets the recent ones through in the same way.
    if (recent.empty() || pass.forceRecentOverwrite) return false;

    auto confirmation = makeConfirmation(std::move(recent), prepared.remoteByID, pass.capturedGroups, pass.capturedHosts);
    if (!confirmation) return fail(confirmation.error());
    // The same set of overwrites was already declined, so the pass pauses instead of asking again.
    // A new cloud revision or a local edit changes the identity, and the question is put once
    // more.
    if (suppressedConfirmationID_ && *suppressedConfirmationID_ == confirmation->id) {
        setStatus(Status::paused(declinedText));
        return true;
    }
    // The count is read before the confirmation is moved away on the next line.
    const auto count = static_cast<std::int64_t>(confirmation->recordNames.size());
    setPendingConfirmation(std::move(*confirmation));
    setStatus(Status::waitingForConfirmation(count));
    return true;
}

} // namespace Kelvary
