#pragma once

// The working values of one automatic host and group pass, shared by its stages (the store, the preparation
// and the upload). Private to the store's own files.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QUrl>

#include "Kelvary/Models/Hosts/HostGroup.h"
#include "Kelvary/Models/Hosts/HostProfile.h"
#include "Kelvary/Models/Sync/EncryptedSyncRecord.h"
#include "Kelvary/Models/Sync/Hosts/DecryptedMetadataRecord.h"
#include "Kelvary/Models/Sync/Hosts/MetadataManualSyncPlan.h"
#include "Kelvary/Models/Sync/Hosts/MetadataSyncBaseline.h"
#include "Kelvary/Models/Sync/Vault/VaultMasterKey.h"
#include "Kelvary/Services/Sync/Automatic/AutomaticMetadataSyncStore.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreMetadataBackend.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncBaselineStore.h"

namespace Kelvary {

struct AutomaticMetadataSyncStore::Pass {
    Pass(SyncRoundContext round, HostStore& hostStore, SyncSettingsStore& settings, CloudAccountStore& accountStore,
         VaultSetupStore& vaultSetup, bool forceRecentOverwrite)
        : round(std::move(round)), hostStore(hostStore), settings(settings), accountStore(accountStore),
          vaultSetup(vaultSetup), forceRecentOverwrite(forceRecentOverwrite)
    {
    }

    SyncRoundContext round;
    HostStore& hostStore;
    SyncSettingsStore& settings;
    CloudAccountStore& accountStore;
    VaultSetupStore& vaultSetup;
    bool forceRecentOverwrite = false;

    std::string owner;
    std::string project;
    std::optional<VaultMasterKey> masterKey;
    MetadataSyncBaselineStore baselineStore;
    // As loaded: the upload walk's saves start from it.
    MetadataSyncBaseline baseline;
    // The host store's inventory as the pass found it.
    std::vector<HostGroup> capturedGroups;
    std::vector<HostProfile> capturedHosts;
    // The host store's change count when the inventory was captured.
    std::uint64_t capturedChangeCount = 0;
    // The host store's change count as the pass leaves it: as captured, or as its own merge left it.
    std::uint64_t leftChangeCount = 0;
    std::string idToken;
    FirestoreMetadataBackend backend;
    DailyListingHold dailyListingHold;

    // Still the round, the switch, the account and the project the pass started with; else the cancellation.
    MaybeFailure checkpoint() const;
    // The host store has not changed since the inventory was captured.
    bool localUnchanged() const;
    // Tells the round the host store's change count as this pass leaves it: as captured, or as its own merge
    // left it.
    void noteHostsTaken() const;
    // The other computer whose first upload of the vault has not finished, as the vault's mark names it as this
    // pass last read or wrote it (lower case); none when the upload is complete or this computer's own.
    std::optional<std::string> otherFirstUpload() const;
    const VaultMasterKey& key() const { return *masterKey; }
};

struct AutomaticMetadataSyncStore::Prepared {
    // The pass starts from what the last completed one settled: nothing was planned, nothing is to be done.
    bool settled = false;
    FirestoreMetadataSnapshot snapshot;
    // The server's date of the listing as its reply gave it (the snapshot's may be this computer's clock).
    std::optional<Date> listedServerDate;
    // The listing's group and host records, in its order.
    std::vector<EncryptedSyncRecord> remoteRecords;
    std::unordered_map<UUID, EncryptedSyncRecord> remoteByID;
    MetadataManualSyncPlan plan;
    // The captured inventory with the cloud's downloads written in and its deletions taken out.
    std::map<UUID, HostGroup> mergedGroups;
    std::map<UUID, HostProfile> mergedHosts;
    // The records the merge changes locally: downloads and remote deletions.
    std::set<UUID> mergedIDs;
    // The records the plan had to open, so that the merge need not open them again.
    std::unordered_map<UUID, DecryptedMetadataRecord> opened;
    // The loaded baseline with the merge's records and every registered upload; saved only after the apply.
    MetadataSyncBaseline workingBaseline;
    // The loaded baseline with the registered uploads only: what the upload walk saves, since the host store
    // has not received the merge yet.
    MetadataSyncBaseline walkBaseline;
    // Groups first, then hosts, each by identifier text.
    std::vector<MetadataManualSyncItem> queue;
    // Where only the records that moved since the last completed pass were planned: those records, and the
    // update times that pass left, which tell what else the read-back after the commits shows moved.
    std::optional<std::set<UUID>> scope;
    std::map<UUID, std::string> settledUpdateTimes;
    // The host and group records' update times as the read-back after the commits showed them.
    std::map<UUID, std::string> committedUpdateTimes;

    std::vector<HostGroup> groups() const;
    std::vector<HostProfile> hosts() const;
};

// The part of an inventory, a listing or a baseline that a plan over only the records in `scope` reads.
namespace AutomaticMetadataSyncScope {

template <typename Value>
std::vector<Value> within(const std::vector<Value>& values, const std::set<UUID>& scope)
{
    std::vector<Value> kept;
    for (const Value& value : values) {
        if (scope.contains(value.id)) kept.push_back(value);
    }
    return kept;
}

inline MetadataSyncBaseline baselineWithin(const MetadataSyncBaseline& baseline, const std::set<UUID>& scope)
{
    MetadataSyncBaseline kept;
    kept.schemaVersion = baseline.schemaVersion;
    kept.ownerUIDDigest = baseline.ownerUIDDigest;
    kept.createdAt = baseline.createdAt;
    kept.deviceID = baseline.deviceID;
    for (const MetadataSyncBaselineEntry& entry : baseline.entries) {
        if (scope.contains(entry.recordID)) kept.entries.push_back(entry);
    }
    return kept;
}

} // namespace AutomaticMetadataSyncScope

} // namespace Kelvary
