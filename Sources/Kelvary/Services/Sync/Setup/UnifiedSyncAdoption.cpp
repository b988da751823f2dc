// Finishing the switch-on with the cloud's hosts and groups in place of this computer's, once the activation
// found the two incompatible: the vault is checked to be the one the activation left, the cloud's records
// become the inventory (this computer's private-key paths kept), the baseline is made before anything is
// replaced, then the backup and replacement, saved passwords with the cloud's winning, a read-back and the
// switch. No host or group record is written to the cloud.

#include "Kelvary/Services/Sync/Setup/UnifiedSyncSetupStore.h"

#include "Kelvary/Services/Hosts/HostStore.h"
#include "Kelvary/Services/Sync/Hosts/CloudInventoryRestoreValidator.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncBaselinePlanner.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncCodec.h"
#include "Kelvary/Services/Sync/SyncDeviceIdentityStore.h"
#include "Kelvary/Services/Sync/Diagnostics/SyncDiagnosticsJournal.h"
#include "Kelvary/Services/Sync/Setup/UnifiedSyncSetupFlowRun.h"

#include <unordered_map>

namespace Kelvary {

namespace {

using Messages = UnifiedSyncSetupFlowMessages::Adoption;

// The live records' hosts and groups in listing order, nothing sorted; deleted records are left out.
Result<InventoryDocument, UnifiedSyncSetupFailure> cloudInventory(const std::vector<EncryptedSyncRecord>& records,
                                                                  const std::string& ownerUID,
                                                                  const VaultMasterKey& masterKey)
{
    InventoryDocument inventory;
    inventory.schemaVersion = InventoryDocument::currentSchemaVersion;
    for (const EncryptedSyncRecord& record : records) {
        auto opened = MetadataSyncCodec::decrypt(record, ownerUID, masterKey);
        if (!opened) return fail(UnifiedSyncSetupFailure(opened.error()));
        if (const HostGroup* group = opened->group()) {
            inventory.groups.push_back(*group);
        } else if (const HostProfile* host = opened->host()) {
            inventory.hosts.push_back(*host);
        }
    }
    if (auto valid = CloudInventoryRestoreValidator::validate(inventory); !valid) {
        return fail(UnifiedSyncSetupFailure(valid.error()));
    }
    return inventory;
}

// Key files never travel: a cloud host that logs in with a key takes this computer's path for it.
std::vector<HostProfile> withLocalKeyPaths(std::vector<HostProfile> cloudHosts, const std::vector<HostProfile>& localHosts)
{
    std::unordered_map<UUID, std::string> paths;
    for (const HostProfile& host : localHosts) {
        if (!host.privateKeyPath.empty()) paths.emplace(host.id, host.privateKeyPath);
    }
    for (HostProfile& host : cloudHosts) {
        if (host.authenticationMethod != AuthenticationMethod::privateKey) continue;
        const auto found = paths.find(host.id);
        if (found != paths.end()) host.privateKeyPath = found->second;
    }
    return cloudHosts;
}

std::vector<EncryptedSyncRecord> liveRecords(std::vector<EncryptedSyncRecord> records)
{
    std::erase_if(records, [](const EncryptedSyncRecord& record) { return record.deleted; });
    return records;
}

} // namespace

void UnifiedSyncSetupStore::adoptCloudData(HostStore* hostStore, SyncSettingsStore* settings,
                                           CloudAccountStore* accountStore, VaultSetupStore* vaultSetupStore)
{
    if (activationTask_) return;
    auto* waiting = std::get_if<UnifiedSyncSetupStates::NeedsCloudAdoption>(&state_);
    if (waiting == nullptr) return;
    // The recovery key leaves the state with the run, which hands it to the state it ends in.
    std::optional<SecretBytes> recoveryKey = std::move(waiting->recoveryKey);
    setState(UnifiedSyncSetupStates::Working{Messages::applying});
    const CancellationToken task;
    activationTask_ = task;
    journal().record(SyncDiagnosticsJournal::Component::lifecycle, SyncDiagnosticsJournal::Event::started);
    runAdoption(FlowStores{hostStore, settings, accountStore, vaultSetupStore}, std::move(recoveryKey), task);
}

QCoro::Task<void> UnifiedSyncSetupStore::runAdoption(FlowStores stores, std::optional<SecretBytes> recoveryKey,
                                                     CancellationToken task)
{
    FlowRun run(this, std::move(stores), std::move(task));
    run.recoveryKey = std::move(recoveryKey);
    const FlowOutcome outcome = co_await adoption(run);
    if (run.store) run.store->endFlow(run, outcome);
}

QCoro::Task<UnifiedSyncSetupStore::FlowOutcome> UnifiedSyncSetupStore::adoption(FlowRun& run)
{
    const FlowOutcome begun = co_await beginFlow(run);
    if (stops(begun)) co_return begun;

    // The vault the activation left: this computer's envelope equal to the cloud's, and its key here.
    const FlowOutcome vault = co_await vaultInPlace(run);
    if (stops(vault)) co_return vault;

    const FirestoreMetadataBackend backend = run.metadataBackend();
    auto listed = co_await backend.fetchAll(run.account.uid, run.idToken, run.task);
    if (!goesOn(run)) co_return FlowEnd::abandoned;
    if (!listed) co_return fail(UnifiedSyncSetupFailure(listed.error()));
    auto inventory = cloudInventory(*listed, run.account.uid, *run.masterKey);
    if (!inventory) co_return fail(inventory.error());
    HostStore& hostStore = *run.stores.hostStore;
    inventory->hosts = withLocalKeyPaths(std::move(inventory->hosts), hostStore.hosts());

    // Before anything is replaced: a cloud with nothing to adopt (deleted records only, say) is refused while
    // this computer still holds its own inventory.
    if (auto device = loadDevice(run); !device) co_return fail(device.error());
    auto baseline = MetadataSyncBaselinePlanner::makeBaseline(inventory->groups, inventory->hosts,
                                                              liveRecords(std::move(*listed)), run.account.uid,
                                                              *run.masterKey, run.deviceID, now());
    if (!baseline) co_return fail(UnifiedSyncSetupFailure(baseline.error()));

    run.hosts = inventory->hosts;
    auto applied = co_await hostStore.applyVerifiedCloudMerge(std::move(*inventory), true);
    if (!goesOn(run)) co_return FlowEnd::abandoned;
    if (!applied) co_return fail(UnifiedSyncSetupFailure(applied.error()));
    if (auto saved = run.baselines().save(*baseline, run.account.uid); !saved) {
        co_return fail(UnifiedSyncSetupFailure(saved.error()));
    }
    run.baseline = std::move(*baseline);

    setState(UnifiedSyncSetupStates::Working{Messages::passwords});
    // Every saved password is then met as if for the first time.
    const PasswordSyncBaseline empty = PasswordSyncBaselineStore::empty(run.account.uid, run.deviceID);
    if (auto saved = passwordBaselines().save(empty, run.account.uid); !saved) {
        co_return fail(UnifiedSyncSetupFailure(saved.error()));
    }
    const FlowOutcome verified = co_await synchronizePasswordsAndVerify(run, true);
    if (stops(verified)) co_return verified;
    // A first upload this computer began stops here: its library gave way to the cloud's.
    const FlowOutcome finished = co_await finishFirstUpload(run);
    if (stops(finished)) co_return finished;
    co_return co_await switchOn(run);
}

} // namespace Kelvary
