/*
 * Fills in what a sync pass was not given and ties the pass to its collection copies and the
 * journal. Each resolver looks at its field on every call, so a field set later takes effect at
 * the next call. A pass gets its copy from `cloudCopy`, may hold back that copy's daily listing,
 * and afterwards hands the copy to `journalReadings`, which drains its readings into both the
 * journal and the round's notes. The master key is read on a worker and awaited.
 */
#include "Kelvary/Services/Sync/Automatic/AutomaticSyncPassDependencies.h"

#include "Kelvary/Platform/HTTP/HTTPClient.h"
#include "Kelvary/Platform/Desktop/KeychainBackend.h"
#include "Kelvary/Platform/Threads/WorkerAwaiter.h"
#include "Kelvary/Services/Common/AppPaths.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreCollectionMirror.h"
#include "Kelvary/Services/Sync/Diagnostics/SyncDiagnosticsJournal.h"

namespace Kelvary {

void DailyListingHold::hold(FirestoreCollectionMirror* copy, bool recentlyChecked)
{
    // Must come before the early return and the new assignment: overwriting `copy_` first would
    // leave the earlier copy held back with nothing left to let it go.
    release();
    if (copy == nullptr || !recentlyChecked) return;
    copy_ = copy;
    copy_->holdBackDailyListing(true);
}

void DailyListingHold::release()
{
    if (copy_ != nullptr) copy_->holdBackDailyListing(false);
    // Makes a second release do nothing, such as the destructor's after an explicit one. Until
    // then the copy must stay alive, as it is called here.
    copy_ = nullptr;
}

HTTPClient& AutomaticSyncPassDependencies::resolvedSession() const
{
    return session != nullptr ? *session : HTTPClient::shared();
}

SyncDiagnosticsJournal& AutomaticSyncPassDependencies::resolvedJournal() const
{
    return journal != nullptr ? *journal : SyncDiagnosticsJournal::shared();
}

std::string AutomaticSyncPassDependencies::resolvedDeviceIdentityFile() const
{
    return deviceIdentityFile.empty() ? AppPaths::syncDeviceIdentityFile() : deviceIdentityFile;
}

FirestoreCollectionMirror* AutomaticSyncPassDependencies::cloudCopy(const std::string& projectID,
                                                                 const std::string& ownerUID,
                                                                 const std::string& collection,
                                                                 const std::string& syncDirectory) const
{
    std::string sync = syncDirectory;
    if (sync.empty()) {
        const std::string identity = resolvedDeviceIdentityFile();
        // "/a/b/id" gives "/a/b", a bare "id" gives ".", and "/id" gives an empty folder, which
        // the "/" added below turns back into the root.
        const std::size_t slash = identity.rfind('/');
        sync = slash == std::string::npos ? std::string(".") : identity.substr(0, slash);
    }
    return FirestoreCollectionMirror::at(sync + "/" + std::string(cloudCopiesFolderName), projectID, ownerUID, collection);
}

void AutomaticSyncPassDependencies::journalReadings(FirestoreCollectionMirror* copy,
                                                    SyncDiagnosticsJournal::Component component,
                                                    const SyncRoundContext& round) const
{
    if (copy == nullptr) return;
    using Event = SyncDiagnosticsJournal::Event;
    for (const FirestoreCollectionMirror::Taken& taken : copy->takeReadings()) {
        // Starts as a whole listing, so the `whole` case below has nothing to set.
        Event event = Event::readWhole;
        SyncRoundReading reading = SyncRoundReading::whole;
        switch (taken.reading) {
        case FirestoreCollectionMirror::Reading::unchanged:
            event = Event::checkedMark;
            reading = SyncRoundReading::mark;
            break;
        case FirestoreCollectionMirror::Reading::changes:
            event = Event::readChanges;
            reading = SyncRoundReading::changes;
            break;
        case FirestoreCollectionMirror::Reading::whole: break;
        }
        const auto documents = static_cast<std::int64_t>(taken.documentsRead);
        resolvedJournal().record(component, event, std::nullopt, round.id, documents);
        round.noteReading(reading, documents);
    }
}

QCoro::Task<std::shared_ptr<VaultMasterKeyStore::LoadOutcome>> AutomaticSyncPassDependencies::loadMasterKey(
    std::string ownerUID) const
{
    using Loaded = std::shared_ptr<VaultMasterKeyStore::LoadOutcome>;
    VaultMasterKeyStore* store = keys != nullptr ? keys : &VaultMasterKeyStore::shared();
    SerialWorker& worker = keychainWorker != nullptr ? *keychainWorker : Kelvary::keychainWorker();
    // The work captures the store's pointer and its own copy of the owner, not `this`, so on the
    // worker it reads no field of these dependencies.
    OnSerialWorker<Loaded> loading(worker, [store, owner = std::move(ownerUID)] {
        return std::make_shared<VaultMasterKeyStore::LoadOutcome>(store->load(owner, VaultMasterKey::currentVersion));
    });
    co_return co_await loading;
}

} // namespace Kelvary
