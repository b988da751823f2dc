#pragma once

// What an automatic sync pass talks to besides the stores it is handed: the HTTP client, this computer's master
// keys and the worker their keyring is read on, the diagnostics journal, the device identity file and this
// computer's clock. Each left empty is the application's own; tests give theirs. Everything given must outlive
// the passes.

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Kelvary/Platform/Formats/Date.h"
#include "Kelvary/Platform/Formats/UUID.h"
#include "Kelvary/Models/Sync/SyncRoundContext.h"
#include "Kelvary/Services/Sync/Diagnostics/SyncDiagnosticsJournal.h"

#include "Kelvary/Services/Sync/Vault/VaultMasterKeyStore.h"

namespace Kelvary {

class FirestoreCollectionMirror;
class HTTPClient;
class SerialWorker;
class SyncDiagnosticsJournal;

// The folder of the collection copies within a sync folder.
inline constexpr std::string_view cloudCopiesFolderName = "Cloud Copies";

// Holds a collection copy's daily whole listing back while it lives, for a pass of a round that follows a
// completed one by moments (SyncRoundContext::recentlyChecked); the pass keeps it for its whole run.
class DailyListingHold {
public:
    DailyListingHold() = default;
    ~DailyListingHold() { release(); }
    DailyListingHold(const DailyListingHold&) = delete;
    DailyListingHold& operator=(const DailyListingHold&) = delete;

    // Holds `copy`'s back when `recentlyChecked`; lets go of any copy held before.
    void hold(FirestoreCollectionMirror* copy, bool recentlyChecked);
    void release();

private:
    FirestoreCollectionMirror* copy_ = nullptr;
};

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
    // The copy of one collection of the account in that project (FirestoreCollectionMirror), kept in "Cloud
    // Copies" of `syncDirectory` when one is given, else of the folder of the device identity file (the
    // application's sync folder). None when the project or account is no safe path segment.
    FirestoreCollectionMirror* cloudCopy(const std::string& projectID, const std::string& ownerUID,
                                         const std::string& collection, const std::string& syncDirectory = {}) const;
    // Tells the journal how each listing through `copy` since the last call read the collection: the cheap
    // check of its mark, the changes since, or the whole (`checkedMark`, `readChanges`, `readWhole`, with the
    // documents read), under the round's identifier, and notes them in the round. Nothing without a copy.
    void journalReadings(FirestoreCollectionMirror* copy, SyncDiagnosticsJournal::Component component,
                         const SyncRoundContext& round) const;

    // The account's master key of the current version, read on the keychain worker (a locked keyring asks for
    // its unlock there) and handed back on the GUI thread. Behind a pointer: the key cannot be copied, and the
    // worker's awaiter is.
    QCoro::Task<std::shared_ptr<VaultMasterKeyStore::LoadOutcome>> loadMasterKey(std::string ownerUID) const;
};

} // namespace Kelvary
