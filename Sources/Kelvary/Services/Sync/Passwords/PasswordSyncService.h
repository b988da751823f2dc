#pragma once

// One pass of saved-password sync for one account: the passwords saved here for the given hosts, the account's
// encrypted password records and this computer's password baseline are brought into agreement three ways.
// The pass decides every record first and writes nothing when a conflicting record changed in the cloud less
// than 300 seconds ago (unless told to overwrite). Then it saves downloaded passwords (one vault write),
// writes the uploads and then the tombstones in batched commits (up to 500 records a commit), each record over
// exactly the document the snapshot listed, reads the cloud back and proves that cloud, vault and baseline
// agree. The records a commit wrote are registered and the baseline file saved before the next commit goes
// out; the file is saved once more as a pass that got past its decisions ends, whatever the ending, unless it
// already holds the baseline as it stands. It then holds exactly what was finished. A write refused because
// another computer wrote its document first ends the pass with `documentAlreadyExists`, once the rest of its
// phase is written and registered; the next pass plans that record again.
//
// A deletion is not undone: a password deleted here (the vault's removal mark) over an unchanged record
// becomes a tombstone, and a tombstone over an agreed, unchanged password deletes it here; a tombstone over a
// password with no agreed entry (see `forgetAgreements`) is written over with it. A record whose host is not
// here yet but still listed as a live host record in the snapshot is left alone.
//
// Runs as a task of the GUI thread: vault work goes to the keyring's worker (password-change observers are
// called there), the baseline file and decryption to the pass's own worker; cloud calls are awaited on the
// GUI thread. The workers, stores and backend's HTTP client must outlive the pass.

#include "Kelvary/Models/Hosts/HostProfile.h"
#include "Kelvary/Models/Sync/Passwords/PasswordSyncBaseline.h"
#include "Kelvary/Models/Sync/Passwords/PasswordSyncOutcome.h"
#include "Kelvary/Models/Sync/Vault/VaultMasterKey.h"
#include "Kelvary/Platform/Threads/CancellationToken.h"
#include "Kelvary/Platform/Formats/Date.h"
#include "Kelvary/Platform/Threads/SerialWorker.h"
#include "Kelvary/Platform/Formats/UUID.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreMetadataBackend.h"
#include "Kelvary/Services/Sync/Passwords/PasswordSyncBaselineStore.h"
#include "Kelvary/Services/Sync/Passwords/PasswordSyncFailure.h"

#include <QCoroTask>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace Kelvary {

class KeychainStore;
class LocalSecretVaultStore;

class PasswordSyncService {
public:
    // A conflict whose record changed in the cloud this many seconds or more before the listing is not recent.
    static constexpr double recentChangeSeconds = 300.0;
    // Firestore keeps signed 64-bit integers: no record is written past this revision.
    static constexpr std::uint64_t maximumRevision = 9'223'372'036'854'775'807ULL;

    struct Environment {
        KeychainStore* keychain = nullptr;
        LocalSecretVaultStore* vault = nullptr;
        PasswordSyncBaselineStore baselineStore;
        // Where the vault is read and written: the keyring's worker.
        SerialWorker* secretWorker = nullptr;
        // Where the baseline file is read and written and records are opened.
        SerialWorker* computeWorker = nullptr;
        std::function<Date()> clock = Date::now;
    };

    explicit PasswordSyncService(Environment environment) : environment_(std::move(environment)) {}
    // Over the process-wide vault, the "Sync" folder, the keyring's worker and a worker of its own.
    static PasswordSyncService standard();

    // The saved passwords it synchronises.
    KeychainStore& keychain() const;

    // What a pass that completed leaves of its inputs besides the listing: a digest, salted with a secret of this
    // process that is never stored, of the account, the device, the master key's scope, the password hosts,
    // the passwords saved for them and the baseline file's bytes, as the pass left them. Over the same listing,
    // the same digest decides the same as that pass: nothing to do. In memory only.
    struct Settled {
        std::string digest;
        friend bool operator==(const Settled&, const Settled&) = default;
    };

    struct Request {
        // This computer's hosts after the host and group pass.
        std::vector<HostProfile> hosts;
        // The account's records as just listed.
        FirestoreMetadataSnapshot snapshot;
        FirestoreMetadataBackend backend;
        std::string ownerUID;
        std::string idToken;
        UUID deviceID;
        bool forceRecentOverwrite = false;
        PasswordSyncConflictResolution conflictResolution = PasswordSyncConflictResolution::preferLocal;
        CancellationToken cancellation;
        // Where a pass that completes leaves what it settled; reset as any other pass ends. None: not kept.
        Settled* settled = nullptr;
    };

    // Two hosts with one identifier are `invalidPayload`. Every other failure passes through from where it
    // arose; see the header of `PasswordSyncFailure`.
    QCoro::Task<PasswordSyncResult<PasswordSyncOutcome>> synchronize(Request request, VaultMasterKey masterKey) const;

    // Whether a pass over `hosts` now would start from the very inputs `settled` was made of (the saved
    // passwords are read, the baseline file's bytes compared; no record is opened): over the listing that pass
    // left, it would find nothing to do.
    QCoro::Task<PasswordSyncResult<bool>> unchangedSince(Settled settled, std::vector<HostProfile> hosts,
                                                        std::string ownerUID, UUID deviceID,
                                                        VaultMasterKey masterKey) const;

    // Forgets, in the baseline file, what this computer had agreed on for the passwords of these hosts; a
    // baseline with no entry of them is left as it is (no file is written). The host and group pass calls it
    // before it writes hosts back over another computer's deletion of them: that computer tombstoned their
    // passwords only because the hosts went, and an agreed entry would have the next password pass delete the
    // password kept here. With no entry, a password kept here goes up again over the tombstone, whenever
    // that pass runs, even after a crash in between. A baseline of another computer is `invalidBaseline`.
    QCoro::Task<PasswordSyncResult<void>> forgetAgreements(std::set<UUID> hostIDs, std::string ownerUID,
                                                          UUID deviceID) const;

    // The baseline without the entries of these records, order kept.
    static PasswordSyncBaseline removing(const std::set<UUID>& recordIDs, PasswordSyncBaseline baseline);
    // The baseline with this entry in place of any of its record, entries sorted by record identifier.
    static PasswordSyncBaseline replacing(PasswordSyncBaselineEntry entry, PasswordSyncBaseline baseline);
    // Whether a conflict on this record is recent: no update time, no server date, or less than 300 seconds
    // between them (a negative difference included).
    static bool isRecentChange(const FirestoreMetadataSnapshot& snapshot, const UUID& recordID);

private:
    Environment environment_;
};

} // namespace Kelvary
