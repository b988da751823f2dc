#pragma once

// What an automatic sync pass talks to besides the stores it is handed: the HTTP client, this computer's master
// keys and the worker their keyring is read on, the diagnostics journal, the device identity file and this
// computer's clock. Each left empty is the application's own; tests give theirs. Everything given must outlive
// the passes.

#include <QCoroTask>

#include <functional>
#include <memory>
#include <string>

#include "Kelvary/Platform/Formats/Date.h"

#include "Kelvary/Services/Sync/Vault/VaultMasterKeyStore.h"

namespace Kelvary {

class HTTPClient;
class SerialWorker;
class SyncDiagnosticsJournal;

struct AutomaticSyncPassDependencies {
    HTTPClient* session = nullptr;
    VaultMasterKeyStore* keys = nullptr;
    SerialWorker* keychainWorker = nullptr;
    SyncDiagnosticsJournal* journal = nullptr;
    // `AppPaths::syncDeviceIdentityFile()` when empty.
    std::string deviceIdentityFile;
    // `Date::now` when empty.
    std::function<Date()> now;

    HTTPClient& resolvedSession() const;
    SyncDiagnosticsJournal& resolvedJournal() const;
    std::string resolvedDeviceIdentityFile() const;
    Date resolvedNow() const { return now ? now() : Date::now(); }

    // The account's master key of the current version, read on the keychain worker (a locked keyring asks for
    // its unlock there) and handed back on the GUI thread. Behind a pointer: the key cannot be copied, and the
    // worker's awaiter is.
    QCoro::Task<std::shared_ptr<VaultMasterKeyStore::LoadOutcome>> loadMasterKey(std::string ownerUID) const;
};

} // namespace Kelvary
