#include "Kelvary/Services/Sync/Automatic/AutomaticSyncPassDependencies.h"

#include "Kelvary/Platform/HTTP/HTTPClient.h"
#include "Kelvary/Platform/Desktop/KeychainBackend.h"
#include "Kelvary/Platform/Threads/WorkerAwaiter.h"
#include "Kelvary/Services/Common/AppPaths.h"
#include "Kelvary/Services/Sync/Diagnostics/SyncDiagnosticsJournal.h"

namespace Kelvary {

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

QCoro::Task<std::shared_ptr<VaultMasterKeyStore::LoadOutcome>> AutomaticSyncPassDependencies::loadMasterKey(
    std::string ownerUID) const
{
    using Loaded = std::shared_ptr<VaultMasterKeyStore::LoadOutcome>;
    VaultMasterKeyStore* store = keys != nullptr ? keys : &VaultMasterKeyStore::shared();
    SerialWorker& worker = keychainWorker != nullptr ? *keychainWorker : Kelvary::keychainWorker();
    OnSerialWorker<Loaded> loading(worker, [store, owner = std::move(ownerUID)] {
        return std::make_shared<VaultMasterKeyStore::LoadOutcome>(store->load(owner, VaultMasterKey::currentVersion));
    });
    co_return co_await loading;
}

} // namespace Kelvary
