// Switching sync on in one verified run: the vault (restored from the cloud envelope, an existing local one
// verified, or a new one created and put in the cloud where none is), the join of this computer's hosts and
// groups with the cloud's, saved passwords, a read-back of everything and, last, the switch. Every step after
// the start runs on the GUI thread between awaits; the vault's key derivation and its file and keyring work
// run on the keychain worker in order.

#include "Kelvary/Services/Sync/Setup/UnifiedSyncSetupStore.h"

#include "Kelvary/Models/Sync/SyncReferenceDate.h"
#include "Kelvary/Platform/Files/PrivateFile.h"
#include "Kelvary/Services/Cloud/CloudAccountStore.h"
#include "Kelvary/Services/Hosts/HostStore.h"
#include "Kelvary/Services/Sync/Hosts/MetadataManualSyncPlanner.h"
#include "Kelvary/Services/Sync/SyncDeviceIdentityStore.h"
#include "Kelvary/Services/Sync/Diagnostics/SyncDiagnosticsJournal.h"
#include "Kelvary/Services/Sync/SyncSettingsStore.h"
#include "Kelvary/Services/Sync/Setup/UnifiedSyncSetupFlowRun.h"
#include "Kelvary/Services/Sync/Vault/VaultSetupService.h"
#include "Kelvary/Services/Sync/Vault/VaultSetupStore.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreAbandonedFirstUpload.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreBatchCommit.h"
#include "Kelvary/Services/Sync/Setup/UnfinishedActivationMarker.h"

#include <algorithm>
#include <type_traits>
#include <memory>

namespace Kelvary {

namespace {

using States = UnifiedSyncSetupFlowMessages::Activation;

template <typename Value>
std::vector<Value> sortedByID(std::vector<Value> values)
{
    std::sort(values.begin(), values.end(), [](const Value& lhs, const Value& rhs) { return lhs.id < rhs.id; });
    return values;
}

// Whole values, order ignored (identifiers are unique on both sides).
template <typename Value>
bool sameSet(const std::vector<Value>& lhs, const std::vector<Value>& rhs)
{
    return lhs.size() == rhs.size() && sortedByID(lhs) == sortedByID(rhs);
}

bool isCloudChange(const UnifiedSyncSetupFailure& failure)
{
    return failure.is(UnifiedSyncSetupError::cloudChanged);
}

} // namespace

void UnifiedSyncSetupStore::activate(SecretBytes passphrase, HostStore* hostStore, SyncSettingsStore* settings,
                                     CloudAccountStore* accountStore, VaultSetupStore* vaultSetupStore)
{
    activate(VaultSetupStore::RestoreCredential{VaultSetupStore::RestoreCredential::Kind::passphrase,
                                                std::move(passphrase)},
             hostStore, settings, accountStore, vaultSetupStore);
}

void UnifiedSyncSetupStore::activate(VaultSetupStore::RestoreCredential credential, HostStore* hostStore,
                                     SyncSettingsStore* settings, CloudAccountStore* accountStore,
                                     VaultSetupStore* vaultSetupStore)
{
    if (activationTask_) return;
    const auto* awaiting = std::get_if<UnifiedSyncSetupStates::AwaitingPassphrase>(&state_);
    if (!awaiting) return;
    // A recovery key opens a vault; it cannot make one.
    if (credential.kind == VaultSetupStore::RestoreCredential::Kind::recoveryKey
        && awaiting->mode != UnifiedSyncSetupMode::restore) {
        return;
    }
    setState(UnifiedSyncSetupStates::Working{States::accepted});
    const CancellationToken task;
    activationTask_ = task;
    journal().record(SyncDiagnosticsJournal::Component::lifecycle, SyncDiagnosticsJournal::Event::started);
    runActivation(FlowStores{hostStore, settings, accountStore, vaultSetupStore}, std::move(credential), task);
}

QCoro::Task<void> UnifiedSyncSetupStore::runActivation(FlowStores stores, VaultSetupStore::RestoreCredential credential,
                                                       CancellationToken task)
{
    FlowRun run(this, std::move(stores), std::move(task));
    run.secretKind = credential.kind;
    const FlowOutcome outcome = co_await activation(run, std::move(credential.text));
    if (run.store) run.store->endFlow(run, outcome);
}

// After each step that did not stop, the store is there: every step checks after its own awaits.
QCoro::Task<UnifiedSyncSetupStore::FlowOutcome> UnifiedSyncSetupStore::activation(FlowRun& run, SecretBytes passphrase)
{
    const FlowOutcome begun = co_await beginFlow(run);
    if (stops(begun)) co_return begun;
    const FlowOutcome vault = co_await vaultStep(run, std::move(passphrase));
    if (stops(vault)) co_return vault;
    // From here on nothing needs the passphrase: an activation the application does not see through is taken
    // up at its next start.
    noteActivationUnderWay(run);
    co_return co_await completeActivation(run);
}

QCoro::Task<UnifiedSyncSetupStore::FlowOutcome> UnifiedSyncSetupStore::completeActivation(FlowRun& run)
{
    const FlowOutcome joined = co_await joinInventories(run);
    if (stops(joined)) co_return joined;
    setState(UnifiedSyncSetupStates::Working{States::passwords});
    const FlowOutcome verified = co_await synchronizePasswordsAndVerify(run, false);
    if (stops(verified)) co_return verified;
    const FlowOutcome finished = co_await finishFirstUpload(run);
    if (stops(finished)) co_return finished;
    co_return co_await switchOn(run);
}

void UnifiedSyncSetupStore::resumeInterruptedActivation(HostStore* hostStore, SyncSettingsStore* settings,
                                                        CloudAccountStore* accountStore, VaultSetupStore* vaultSetupStore)
{
    if (activationTask_ || preparationTask_ || !std::holds_alternative<UnifiedSyncSetupStates::Idle>(state_)) return;
    if (hostStore == nullptr || settings == nullptr || accountStore == nullptr || vaultSetupStore == nullptr) return;
    const CloudAccountState& account = accountStore->state();
    if (!account.isSignedIn()) return;
    const UnfinishedActivationMarker unfinished{syncFolder()};
    if (!unfinished.contains(account.account.uid)) return;
    if (settings->metadataSyncEnabled()) {
        // The switch went on, and only the note of it was left behind.
        (void)unfinished.remove(account.account.uid);
        return;
    }
    resuming_ = true;
    resumeNotice_ = resumingText;
    setState(UnifiedSyncSetupStates::Working{resumingText});
    const CancellationToken task;
    activationTask_ = task;
    journal().record(SyncDiagnosticsJournal::Component::lifecycle, SyncDiagnosticsJournal::Event::started);
    runResumption(FlowStores{hostStore, settings, accountStore, vaultSetupStore}, task);
}

QCoro::Task<void> UnifiedSyncSetupStore::runResumption(FlowStores stores, CancellationToken task)
{
    FlowRun run(this, std::move(stores), std::move(task));
    const FlowOutcome outcome = co_await resumption(run);
    if (run.store) run.store->endFlow(run, outcome);
}

QCoro::Task<UnifiedSyncSetupStore::FlowOutcome> UnifiedSyncSetupStore::resumption(FlowRun& run)
{
    const FlowOutcome begun = co_await beginFlow(run);
    if (stops(begun)) co_return begun;
    const FlowOutcome vault = co_await vaultInPlace(run);
    if (stops(vault)) co_return vault;
    co_return co_await completeActivation(run);
}

bool UnifiedSyncSetupStore::leavesActivationResumable(const UnifiedSyncSetupFailure& failure)
{
    const auto transientBackend = [](const auto* error) {
        return error != nullptr && error->kind() == std::remove_pointer_t<decltype(error)>::Kind::serverFailure
               && (error->status() == 429 || error->status() >= 500);
    };
    if (failure.as<URLLoadingError>() != nullptr || failure.as<CloudError>() != nullptr) return true;
    if (transientBackend(failure.as<FirestoreMetadataBackendError>())) return true;
    if (transientBackend(failure.as<FirestoreVaultBackendError>())) return true;
    if (const auto* passwords = failure.as<PasswordSyncFailure>()) {
        return passwords->as<URLLoadingError>() != nullptr
               || transientBackend(passwords->as<FirestoreMetadataBackendError>());
    }
    return false;
}

Result<void, UnifiedSyncSetupFailure> UnifiedSyncSetupStore::loadDevice(FlowRun& run) const
{
    if (run.deviceKnown) return {};
    auto device = SyncDeviceIdentityStore{deviceIdentityFile()}.loadOrCreate();
    if (!device) return fail(UnifiedSyncSetupFailure(device.error()));
    run.deviceID = *device;
    run.deviceKnown = true;
    return {};
}

QCoro::Task<UnifiedSyncSetupStore::FlowOutcome> UnifiedSyncSetupStore::beginFirstUpload(FlowRun& run)
{
    if (auto device = loadDevice(run); !device) co_return fail(device.error());
    const FirestoreBatchCommit marks{run.projectID, &session(), run.apiRoot};
    // Named, not made in the awaited call: GCC 12 mishandles such temporaries with strings in a coroutine frame.
    FirestoreBatchCommit::FirstUpload change{FirestoreBatchCommit::FirstUpload::Step::begin, run.deviceID.lowercaseString()};
    auto marking = marks.markFirstUpload(run.account.uid, std::string(FirestoreMetadataBackend::collectionName),
                                         run.idToken, std::move(change), run.task);
    auto marked = co_await marking;
    if (!goesOn(run)) co_return FlowEnd::abandoned;
    if (!marked) co_return fail(UnifiedSyncSetupFailure(FirestoreMetadataBackend::failure(marked.error())));
    co_return FlowEnd::finished;
}

QCoro::Task<UnifiedSyncSetupStore::FlowOutcome> UnifiedSyncSetupStore::finishFirstUpload(FlowRun& run)
{
    if (auto device = loadDevice(run); !device) co_return fail(device.error());
    const FirestoreBatchCommit marks{run.projectID, &session(), run.apiRoot};
    // Named, not made in the awaited call: GCC 12 mishandles such temporaries with strings in a coroutine frame.
    FirestoreBatchCommit::FirstUpload change{FirestoreBatchCommit::FirstUpload::Step::finish, run.deviceID.lowercaseString()};
    auto marking = marks.markFirstUpload(run.account.uid, std::string(FirestoreMetadataBackend::collectionName),
                                         run.idToken, std::move(change), run.task);
    auto marked = co_await marking;
    if (!goesOn(run)) co_return FlowEnd::abandoned;
    if (!marked) co_return fail(UnifiedSyncSetupFailure(FirestoreMetadataBackend::failure(marked.error())));
    // This computer's own is cleared by now: any device still named is another's, and one that nobody will
    // finish is cleared as well.
    FirestoreChangeMarkState mark = std::move(*marked);
    if (mark && mark->unfinishedFirstUpload
        && FirestoreAbandonedFirstUpload::isAbandoned(run.lastWritesByDevice, run.listedServerDate, *mark,
                                                      *mark->unfinishedFirstUpload, now())) {
        auto clearing = marks.clearAbandonedFirstUpload(run.account.uid,
                                                        std::string(FirestoreMetadataBackend::collectionName),
                                                        run.idToken, *mark->unfinishedFirstUpload, mark->updateTime,
                                                        run.task);
        auto cleared = co_await clearing;
        if (!goesOn(run)) co_return FlowEnd::abandoned;
        if (!cleared) co_return fail(UnifiedSyncSetupFailure(FirestoreMetadataBackend::failure(cleared.error())));
        mark = std::move(*cleared);
    }
    run.otherFirstUploadUnfinished = mark && mark->unfinishedFirstUpload.has_value();
    co_return FlowEnd::finished;
}

QCoro::Task<UnifiedSyncSetupStore::FlowOutcome> UnifiedSyncSetupStore::vaultInPlace(FlowRun& run)
{
    auto fetched = co_await run.vaultBackend().fetchEnvelope(run.account.uid, run.idToken, run.task);
    if (!goesOn(run)) co_return FlowEnd::abandoned;
    if (!fetched) co_return fail(UnifiedSyncSetupFailure(fetched.error()));
    if (!*fetched) co_return fail(UnifiedSyncSetupError::cloudChanged);

    auto loading = onKeychainWorker(worker(), [cloud = (*fetched)->document, owner = run.account.uid,
                                               envelopes = run.envelopes(), keys = &keys()]()
                                                  -> VaultMasterKeyStore::LoadOutcome {
        auto local = envelopes.load(owner);
        if (!local) return fail(local.error());
        if (!*local || !(**local == cloud)) return std::optional<VaultMasterKey>();
        return keys->load(owner, cloud.passphraseEnvelope.masterKeyVersion);
    });
    const std::shared_ptr<VaultMasterKeyStore::LoadOutcome> keyResult = co_await loading;
    VaultMasterKeyStore::LoadOutcome& key = *keyResult;
    if (!goesOn(run)) co_return FlowEnd::abandoned;
    if (!key) co_return fail(UnifiedSyncSetupFailure(key.error()));
    if (!*key) co_return fail(UnifiedSyncSetupError::cloudChanged);
    run.masterKey.emplace(std::move(**key));
    // The run this one takes up may have created the vault, and never shown its recovery key.
    const LocalVaultEnvelopeDocument& document = (*fetched)->document;
    co_return co_await takeUpUnconfirmedRecoveryKey(run, document);
}

QCoro::Task<UnifiedSyncSetupStore::FlowOutcome> UnifiedSyncSetupStore::takeUpUnconfirmedRecoveryKey(
    FlowRun& run, LocalVaultEnvelopeDocument document)
{
    using Found = Result<std::optional<SecretBytes>, VaultError>;
    // Whoever just opened the vault with its recovery key has it: nothing is to be shown, nor kept.
    const bool typed = run.secretKind == VaultSetupStore::RestoreCredential::Kind::recoveryKey;
    auto looking = onKeychainWorker(worker(), [owner = run.account.uid, document = std::move(document), keys = &keys(),
                                               typed]() -> Found {
        if (typed) {
            if (auto forgotten = VaultSetupService::forgetRecoveryKey(owner, *keys); !forgotten) {
                return fail(forgotten.error());
            }
            return std::optional<SecretBytes>();
        }
        return VaultSetupService::unconfirmedRecoveryKey(owner, document, *keys);
    });
    const std::shared_ptr<Found> found = co_await looking;
    if (!goesOn(run)) co_return FlowEnd::abandoned;
    if (!*found) {
        journal().record(SyncDiagnosticsJournal::Component::persistence, SyncDiagnosticsJournal::Event::failed,
                         std::nullopt, std::nullopt, std::nullopt, syncErrorReport(found->error()));
        co_return FlowEnd::finished;
    }
    if (**found) run.recoveryKey = std::move(**found);
    co_return FlowEnd::finished;
}

void UnifiedSyncSetupStore::noteActivationUnderWay(const FlowRun& run) const
{
    // Without the note only the resumption is lost, not the activation.
    if (auto saved = run.unfinished().save(run.account.uid); !saved) {
        journal().record(SyncDiagnosticsJournal::Component::persistence, SyncDiagnosticsJournal::Event::failed,
                         std::nullopt, std::nullopt, std::nullopt, syncErrorReport(saved.error()));
    }
}

void UnifiedSyncSetupStore::forgetActivationUnderWay(const FlowRun& run) const
{
    if (run.account.uid.empty()) return;
    (void)run.unfinished().remove(run.account.uid);
}

QCoro::Task<UnifiedSyncSetupStore::FlowOutcome> UnifiedSyncSetupStore::vaultStep(FlowRun& run, SecretBytes passphrase)
{
    // Held by the worker's jobs too, each of which wipes it when done; wiped here when the step ends.
    auto secret = std::make_shared<SecretBytes>(std::move(passphrase));
    struct Wipe {
        std::shared_ptr<SecretBytes> secret;
        ~Wipe() { secret->clear(); }
    } wipe{secret};

    auto fetched = co_await run.vaultBackend().fetchEnvelope(run.account.uid, run.idToken, run.task);
    if (!goesOn(run)) co_return FlowEnd::abandoned;
    if (!fetched) co_return fail(UnifiedSyncSetupFailure(fetched.error()));
    const std::optional<FirestoreVaultEnvelope>& cloud = *fetched;
    const bool asChecked = cloud ? preparedRemoteEnvelope_ && cloud->document == *preparedRemoteEnvelope_
                                 : !preparedRemoteEnvelope_;
    if (!asChecked) co_return fail(UnifiedSyncSetupError::cloudChanged);

    // A creation over an earlier key that an earlier run left unconfirmed (its upload failed, or the computer
    // went down in between) is settled first: its envelope in the cloud lets the earlier key go, another one
    // undoes it so that the earlier key is the account's again, and with none it is verified below.
    using Settled = Result<bool, VaultError>;
    auto settling = onKeychainWorker(worker(), [envelopes = run.envelopes(), owner = run.account.uid, keys = &keys(),
                                                cloudDocument = cloud ? std::optional(cloud->document) : std::nullopt] {
        return VaultSetupService::recoverInterruptedCreation(owner, cloudDocument, envelopes, *keys);
    });
    const std::shared_ptr<Settled> settled = co_await settling;
    if (!goesOn(run)) co_return FlowEnd::abandoned;
    if (!*settled) co_return fail(UnifiedSyncSetupFailure(settled->error()));

    const bool recoveryKey = run.secretKind == VaultSetupStore::RestoreCredential::Kind::recoveryKey;
    if (cloud) {
        setState(UnifiedSyncSetupStates::Working{recoveryKey ? States::restoringWithRecoveryKey : States::restoring});
        co_return co_await openVault(run, secret, cloud->document, false);
    }
    if (recoveryKey) co_return fail(UnifiedSyncSetupError::cloudChanged);

    using Loaded = Result<std::optional<LocalVaultEnvelopeDocument>, VaultError>;
    auto loading = onKeychainWorker(worker(), [envelopes = run.envelopes(), owner = run.account.uid] {
        return envelopes.load(owner);
    });
    const std::shared_ptr<Loaded> localResult = co_await loading;
    Loaded& local = *localResult;
    if (!goesOn(run)) co_return FlowEnd::abandoned;
    if (!local) co_return fail(UnifiedSyncSetupFailure(local.error()));
    if (*local) {
        setState(UnifiedSyncSetupStates::Working{States::verifying});
        co_return co_await openVault(run, secret, **local, true);
    }
    setState(UnifiedSyncSetupStates::Working{States::creating});
    co_return co_await createVault(run, secret);
}

// Restore (from the cloud's envelope) and verify (of this computer's, which then goes up): the passphrase (or,
// restoring, the recovery key) opens the envelope, the key is stored unless an equal one is, and the envelope
// is saved here.
QCoro::Task<UnifiedSyncSetupStore::FlowOutcome> UnifiedSyncSetupStore::openVault(FlowRun& run,
                                                                                 std::shared_ptr<SecretBytes> passphrase,
                                                                                 LocalVaultEnvelopeDocument document,
                                                                                 bool uploadAfterwards)
{
    using Opened = Result<VaultMasterKey, VaultError>;
    using Kind = VaultSetupStore::RestoreCredential::Kind;
    auto opening = onKeychainWorker(worker(), [document, owner = run.account.uid, passphrase, envelopes = run.envelopes(),
                                              keys = &keys(), kind = run.secretKind] {
        auto opened = kind == Kind::recoveryKey
            ? VaultSetupService::restoreWithRecoveryKey(document, owner, *passphrase, envelopes, *keys)
            : VaultSetupService::restoreWithPassphrase(document, owner, *passphrase, envelopes, *keys);
        passphrase->clear();
        return opened;
    });
    const std::shared_ptr<Opened> openedResult = co_await opening;
    Opened& opened = *openedResult;
    if (!goesOn(run)) co_return FlowEnd::abandoned;
    if (!opened) co_return fail(UnifiedSyncSetupFailure(VaultSetupStore::openingFailure(opened.error(), run.secretKind)));
    run.masterKey.emplace(std::move(*opened));
    // An earlier run over this computer may have created this very vault and ended before the user saved its key.
    const FlowOutcome kept = co_await takeUpUnconfirmedRecoveryKey(run, document);
    if (stops(kept) || !uploadAfterwards) co_return kept;

    LocalVaultEnvelopeDocument uploaded = document;
    if (!document.recoveryConfirmedAt) {
        const FlowOutcome confirmed = co_await confirmRecovery(run, uploaded);
        if (stops(confirmed)) co_return confirmed;
    }
    const FlowOutcome empty = co_await cloudHoldsNoEnvelope(run);
    if (stops(empty)) co_return empty;
    co_return co_await putEnvelope(run, uploaded);
}

QCoro::Task<UnifiedSyncSetupStore::FlowOutcome> UnifiedSyncSetupStore::createVault(FlowRun& run,
                                                                                   std::shared_ptr<SecretBytes> passphrase)
{
    using Creation = Result<LocalVaultCreation, VaultError>;
    const Clock clock = flowClock();
    // The creation keeps a key it replaces aside until `releaseEarlierKey`, in the vault, so that a crash before
    // the envelope is confirmed loses nothing; and the new vault's recovery key until the user has saved it, so
    // that a crash before it is shown does not leave the user without one.
    auto creating = onKeychainWorker(worker(), [owner = run.account.uid, passphrase, envelopes = run.envelopes(),
                                                 keys = &keys(), clock] () -> Creation {
        auto created = VaultSetupService::create(owner, *passphrase, envelopes, *keys, clock,
                                                 VaultSetupService::RecoveryKeyKeeping::untilConfirmed);
        passphrase->clear();
        return created;
    });
    const std::shared_ptr<Creation> createdResult = co_await creating;
    Creation& created = *createdResult;
    if (!goesOn(run)) co_return FlowEnd::abandoned;
    if (!created) co_return fail(UnifiedSyncSetupFailure(created.error()));
    run.recoveryKey = std::move(created->recoveryKey);

    // Another computer that put its envelope up first wins: nothing is sealed under this vault yet.
    const FlowOutcome empty = co_await cloudHoldsNoEnvelope(run);
    if (!goesOn(run)) co_return FlowEnd::abandoned;
    if (!empty && isCloudChange(empty.error())) co_return co_await discardCreatedVault(run);
    if (stops(empty)) co_return empty;

    LocalVaultEnvelopeDocument confirmed = created->document;
    const FlowOutcome confirming = co_await confirmRecovery(run, confirmed);
    if (stops(confirming)) co_return confirming;
    const FlowOutcome put = co_await putEnvelope(run, confirmed);
    if (!goesOn(run)) co_return FlowEnd::abandoned;
    if (!put && isCloudChange(put.error())) co_return co_await discardCreatedVault(run);
    if (stops(put)) co_return put;

    auto loading = onKeychainWorker(worker(), [owner = run.account.uid, keys = &keys()] {
        return keys->load(owner, VaultMasterKey::currentVersion);
    });
    const std::shared_ptr<VaultMasterKeyStore::LoadOutcome> keyResult = co_await loading;
    VaultMasterKeyStore::LoadOutcome& key = *keyResult;
    if (!goesOn(run)) co_return FlowEnd::abandoned;
    if (!key) co_return fail(UnifiedSyncSetupFailure(key.error()));
    if (!*key) co_return fail(VaultSetupError::missingLocalMasterKey);
    run.masterKey.emplace(std::move(**key));
    co_return FlowEnd::finished;
}

QCoro::Task<UnifiedSyncSetupStore::FlowOutcome> UnifiedSyncSetupStore::confirmRecovery(FlowRun& run,
                                                                                       LocalVaultEnvelopeDocument& document)
{
    using Confirmed = Result<LocalVaultEnvelopeDocument, VaultError>;
    auto confirming = onKeychainWorker(worker(), [owner = run.account.uid, envelopes = run.envelopes(),
                                                    clock = flowClock()] {
        return VaultSetupService::confirmRecoveryKey(owner, envelopes, clock);
    });
    const std::shared_ptr<Confirmed> confirmedResult = co_await confirming;
    Confirmed& confirmed = *confirmedResult;
    if (!goesOn(run)) co_return FlowEnd::abandoned;
    if (!confirmed) co_return fail(UnifiedSyncSetupFailure(confirmed.error()));
    document = std::move(*confirmed);
    co_return FlowEnd::finished;
}

QCoro::Task<UnifiedSyncSetupStore::FlowOutcome> UnifiedSyncSetupStore::cloudHoldsNoEnvelope(FlowRun& run)
{
    auto fetched = co_await run.vaultBackend().fetchEnvelope(run.account.uid, run.idToken, run.task);
    if (!goesOn(run)) co_return FlowEnd::abandoned;
    if (!fetched) co_return fail(UnifiedSyncSetupFailure(fetched.error()));
    if (*fetched) co_return fail(UnifiedSyncSetupError::cloudChanged);
    co_return FlowEnd::finished;
}

// Only where the cloud holds no envelope: one that another computer put up meanwhile is refused by the
// server, not replaced. The vault's mark says first that this computer's upload of its library has begun,
// so that no other computer that finds the envelope takes the vault for complete.
QCoro::Task<UnifiedSyncSetupStore::FlowOutcome> UnifiedSyncSetupStore::putEnvelope(FlowRun& run,
                                                                                   LocalVaultEnvelopeDocument document)
{
    const FlowOutcome begun = co_await beginFirstUpload(run);
    if (stops(begun)) co_return begun;
    auto put = co_await run.vaultBackend().upsertEnvelope(std::move(document), run.account.uid, run.idToken,
                                                          std::nullopt, run.task);
    if (!goesOn(run)) co_return FlowEnd::abandoned;
    if (put) co_return co_await releaseEarlierKey(run);
    const auto* refused = std::get_if<FirestoreVaultBackendError>(&put.error());
    if (refused && *refused == FirestoreVaultBackendError::envelopeChanged()) {
        co_return fail(UnifiedSyncSetupError::cloudChanged);
    }
    co_return fail(UnifiedSyncSetupFailure(put.error()));
}

// The envelope is confirmed in the cloud: a key that its creation kept aside is let go.
QCoro::Task<UnifiedSyncSetupStore::FlowOutcome> UnifiedSyncSetupStore::releaseEarlierKey(FlowRun& run)
{
    using Release = Result<void, VaultError>;
    auto releasing = onKeychainWorker(worker(), [owner = run.account.uid, keys = &keys()] {
        return VaultSetupService::releaseEarlierKey(owner, *keys);
    });
    const std::shared_ptr<Release> releasedResult = co_await releasing;
    if (!goesOn(run)) co_return FlowEnd::abandoned;
    if (!*releasedResult) co_return fail(UnifiedSyncSetupFailure(releasedResult->error()));
    co_return FlowEnd::finished;
}

// The vault this run created lost the race for the cloud: its envelope file goes, and the key entry is put
// back as the creation found it, so that this computer can restore the cloud's vault next. Its recovery key
// opens nothing any more: it is wiped, and the keyring keeps it no longer.
QCoro::Task<UnifiedSyncSetupStore::FlowOutcome> UnifiedSyncSetupStore::discardCreatedVault(FlowRun& run)
{
    run.recoveryKey.reset();
    using Removal = Result<void, VaultError>;
    auto removing = onKeychainWorker(worker(), [owner = run.account.uid, envelopes = run.envelopes(), keys = &keys()] {
        return VaultSetupService::undoCreation(owner, envelopes, *keys);
    });
    const std::shared_ptr<Removal> removedResult = co_await removing;
    Removal& removed = *removedResult;
    if (!goesOn(run)) co_return FlowEnd::abandoned;
    if (!removed) co_return fail(UnifiedSyncSetupFailure(removed.error()));
    co_return fail(UnifiedSyncSetupError::cloudChanged);
}

// The merge is applied only over exactly what it was made from: an edit made meanwhile stops the activation
// instead of being replaced.
QCoro::Task<UnifiedSyncSetupStore::FlowOutcome> UnifiedSyncSetupStore::joinInventories(FlowRun& run)
{
    setState(UnifiedSyncSetupStates::Working{States::merging});
    if (auto device = loadDevice(run); !device) co_return fail(device.error());

    const std::vector<HostGroup> groups = run.stores.hostStore->groups();
    const std::vector<HostProfile> hosts = run.stores.hostStore->hosts();
    auto prepared = co_await prepareMetadata(groups, hosts, run.metadataBackend(), run.account.uid, run.idToken,
                                             *run.masterKey, run.deviceID, run.baselines(), run.task, flowClock());
    if (!goesOn(run)) co_return FlowEnd::abandoned;
    if (!prepared) co_return fail(prepared.error());

    HostStore& hostStore = *run.stores.hostStore;
    if (!sameSet(hostStore.groups(), groups) || !sameSet(hostStore.hosts(), hosts)) {
        co_return fail(UnifiedSyncSetupError::verificationFailed);
    }
    if (!sameSet(prepared->document.groups, groups) || !sameSet(prepared->document.hosts, hosts)) {
        auto applied = co_await hostStore.applyVerifiedCloudMerge(prepared->document, true);
        if (!goesOn(run)) co_return FlowEnd::abandoned;
        if (!applied) co_return fail(UnifiedSyncSetupFailure(applied.error()));
    }

    auto saved = run.baselines().save(prepared->baseline, run.account.uid);
    if (!saved) co_return fail(UnifiedSyncSetupFailure(saved.error()));
    run.baseline = std::move(prepared->baseline);
    run.hosts = std::move(prepared->document.hosts);
    co_return FlowEnd::finished;
}

// Shared with the adoption, which lets the cloud's password win every difference and so never waits for a
// confirmation.
QCoro::Task<UnifiedSyncSetupStore::FlowOutcome> UnifiedSyncSetupStore::synchronizePasswordsAndVerify(FlowRun& run,
                                                                                                     bool adopting)
{
    const FirestoreMetadataBackend backend = run.metadataBackend();
    auto snapshot = co_await backend.fetchSnapshot(run.account.uid, run.idToken, run.task);
    if (!goesOn(run)) co_return FlowEnd::abandoned;
    if (!snapshot) co_return fail(UnifiedSyncSetupFailure(snapshot.error()));
    run.listedServerDate = snapshot->serverDate;
    run.lastWritesByDevice = FirestoreAbandonedFirstUpload::lastWritesByDevice(*snapshot);

    PasswordSyncService::Request request;
    request.hosts = run.hosts;
    request.snapshot = std::move(*snapshot);
    // How recent a cloud password change is goes by the cloud's clock only while it can be right.
    const SyncReferenceDate reference = SyncReferenceDate::choose(request.snapshot.serverDate, now());
    if (reference.isLocal()) {
        journal().record(SyncDiagnosticsJournal::Component::lifecycle, SyncDiagnosticsJournal::Event::localClock,
                         std::nullopt, std::nullopt, reference.skewSeconds);
    }
    request.snapshot.serverDate = reference.date;
    request.backend = backend;
    request.ownerUID = run.account.uid;
    request.idToken = run.idToken;
    request.deviceID = run.deviceID;
    request.forceRecentOverwrite = adopting;
    request.conflictResolution =
        adopting ? PasswordSyncConflictResolution::preferCloud : PasswordSyncConflictResolution::preferLocal;
    request.cancellation = run.task;
    const PasswordSyncService passwords = passwordSync();
    auto synchronized = co_await passwords.synchronize(std::move(request), run.masterKey->duplicate());
    if (!goesOn(run)) co_return FlowEnd::abandoned;
    if (!synchronized) co_return fail(UnifiedSyncSetupFailure(synchronized.error()));
    if (std::holds_alternative<PasswordSyncConfirmationRequired>(*synchronized)) {
        co_return fail(adopting ? UnifiedSyncSetupError::verificationFailed : UnifiedSyncSetupError::recentPasswordConflict);
    }

    setState(UnifiedSyncSetupStates::Working{UnifiedSyncSetupFlowMessages::readBack});
    auto listed = co_await backend.fetchAll(run.account.uid, run.idToken, run.task);
    if (!goesOn(run)) co_return FlowEnd::abandoned;
    if (!listed) co_return fail(UnifiedSyncSetupFailure(listed.error()));
    const std::vector<HostGroup>& groups = run.stores.hostStore->groups();
    const std::vector<HostProfile>& hosts = run.stores.hostStore->hosts();
    auto plan = MetadataManualSyncPlanner::makePlan(groups, hosts, *listed, run.baseline, run.account.uid,
                                                    *run.masterKey, now());
    if (!plan) co_return fail(UnifiedSyncSetupFailure(plan.error()));
    const auto local = static_cast<std::int64_t>(groups.size() + hosts.size());
    if (plan->conflictCount() != 0 || plan->uploadCount() != 0 || plan->downloadCount() != 0
        || plan->deletionCount() != 0 || plan->repairCount() != 0 || plan->unchangedCount() != local) {
        co_return fail(UnifiedSyncSetupError::verificationFailed);
    }
    co_return FlowEnd::finished;
}

QCoro::Task<UnifiedSyncSetupStore::FlowOutcome> UnifiedSyncSetupStore::switchOn(FlowRun& run)
{
    if (auto on = run.stores.settings->setMetadataSyncEnabled(true); !on) co_return fail(UnifiedSyncSetupFailure(on.error()));
    VaultSetupStore& vaultSetup = *run.stores.vaultSetupStore;
    vaultSetup.refresh(run.account);
    co_await vaultSetup.checkCloudEnvelope(run.projectID, run.idToken);
    if (!goesOn(run)) co_return FlowEnd::abandoned;
    co_return FlowEnd::finished;
}

} // namespace Kelvary
