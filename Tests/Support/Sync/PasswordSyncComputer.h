/*
 * Lets a test play one computer's part in password sync: add hosts, store passwords, run a pass,
 * then read back what the vault holds. A pass takes the current host list and a cloud snapshot,
 * hands both to a freshly built service and waits for the outcome. The services share this
 * object's vault, password store, baseline folder and workers, so the effects of one pass reach
 * the next through those and not through the service.
 */
#pragma once

// One computer of a saved-password sync test: its own data folder, local secret vault (over an in-memory
// keyring unless one is given), password store, baseline folder, workers, device identifier and host list,
// and a pass over a backend. Two of them on one cloud project are two computers of one account.

#include "Kelvary/Models/Hosts/HostProfile.h"
#include "Kelvary/Platform/Desktop/KeychainBackend.h"
#include "Kelvary/Platform/Threads/SerialWorker.h"
#include "Kelvary/Services/Credentials/KeychainStore.h"
#include "Kelvary/Services/Credentials/LocalSecretVaultStore.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreMetadataBackend.h"
#include "Kelvary/Services/Sync/Passwords/PasswordSyncService.h"
#include "Support/Desktop/InMemoryKeychainBackend.h"
#include "Support/TaskWaiting.h"
#include "Support/TemporaryDirectory.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace TestSupport {

// pass takes these by value and fills or empties snapshot in its own copy, so one lvalue set of
// options can serve several passes.
struct PasswordSyncPassOptions {
    bool forceRecentOverwrite = false;
    Kelvary::PasswordSyncConflictResolution resolution = Kelvary::PasswordSyncConflictResolution::preferLocal;
    // A snapshot listed earlier; none lists the cloud right before the pass.
    std::optional<Kelvary::FirestoreMetadataSnapshot> snapshot{};
    Kelvary::CancellationToken cancellation{};
};

class PasswordSyncComputer {
public:
    // The default argument makes a new keyring for each computer; give two computers the same
    // pointer to let them share one.
    explicit PasswordSyncComputer(std::shared_ptr<Kelvary::KeychainBackend> keychain = std::make_shared<InMemoryKeychainBackend>())
        : keychain_(std::move(keychain))
    {
        Kelvary::LocalSecretVaultStore::Configuration configuration;
        // Read from the member, because the parameter has been moved from and is null by now.
        configuration.keychain = keychain_;
        configuration.folder = folder_.file("Secret Vault");
        vault = std::make_unique<Kelvary::LocalSecretVaultStore>(std::move(configuration));
        passwords = std::make_unique<Kelvary::KeychainStore>(*vault, keychain_);
    }

    Kelvary::PasswordSyncBaselineStore baselineStore() const { return {folder_.file("Sync")}; }

    // The service gets raw pointers into this object, so it must not outlive the computer.
    Kelvary::PasswordSyncService service()
    {
        Kelvary::PasswordSyncService::Environment environment;
        environment.keychain = passwords.get();
        environment.vault = vault.get();
        environment.baselineStore = baselineStore();
        environment.secretWorker = &secretWorker_;
        environment.computeWorker = &computeWorker_;
        return Kelvary::PasswordSyncService(std::move(environment));
    }

    // The reference points into hosts and may dangle after the next addHost, when the vector can
    // reallocate; copy the id if it is needed later. The name "alpha" gives the hostname
    // "alpha.example.net".
    Kelvary::HostProfile& addHost(const std::string& name, std::optional<Kelvary::UUID> id = std::nullopt)
    {
        Kelvary::HostProfile host;
        if (id) host.id = *id;
        host.name = name;
        host.hostname = name + ".example.net";
        hosts.push_back(host);
        return hosts.back();
    }

    void setPassword(const Kelvary::UUID& hostID, std::string_view text)
    {
        auto saved = passwords->save(Kelvary::SecretBytes(Kelvary::byteView(text)), hostID);
        if (!saved) throw std::runtime_error(saved.error().description());
    }

    // Reads the vault directly under the password store's service name and the host's identifier,
    // not through the password store. None means that nothing is stored; a failed read throws, so
    // the two cannot be confused.
    std::optional<std::string> password(const Kelvary::UUID& hostID)
    {
        auto stored = vault->data(Kelvary::KeychainStore::service, hostID.uuidString());
        if (!stored) throw std::runtime_error(stored.error().description());
        if (!stored->has_value()) return std::nullopt;
        return std::string(reinterpret_cast<const char*>((*stored)->data()), (*stored)->size());
    }

    Kelvary::PasswordSyncResult<Kelvary::PasswordSyncOutcome> pass(const Kelvary::FirestoreMetadataBackend& backend,
                                                                   const std::string& ownerUID, const std::string& idToken,
                                                                   const Kelvary::VaultMasterKey& masterKey,
                                                                   PasswordSyncPassOptions options = {})
    {
        if (!options.snapshot) {
            auto listed = waitForTask(backend.fetchSnapshot(ownerUID, idToken));
            // A failed listing ends the pass here, before a service is built, and comes back as
            // the pass's own failure type.
            if (!listed) return Kelvary::fail(Kelvary::PasswordSyncFailure(listed.error()));
            options.snapshot = std::move(*listed);
        }
        Kelvary::PasswordSyncService::Request request;
        // A copy, so changes a test makes to hosts afterwards count only from the next pass.
        request.hosts = hosts;
        request.snapshot = std::move(*options.snapshot);
        request.backend = backend;
        request.ownerUID = ownerUID;
        request.idToken = idToken;
        request.deviceID = deviceID;
        request.forceRecentOverwrite = options.forceRecentOverwrite;
        request.conflictResolution = options.resolution;
        // Only the service sees the token; the listing above runs without it.
        request.cancellation = options.cancellation;
        // The temporary service lives until the end of this full expression, so it is there for as
        // long as waitForTask runs. The key is duplicated because the caller keeps its own for
        // further passes.
        return waitForTask(service().synchronize(std::move(request), masterKey.duplicate()));
    }

private:
    // Declared first, so that the folder outlives the vault and the workers have stopped before either goes.
    TemporaryDirectory folder_;
    std::shared_ptr<Kelvary::KeychainBackend> keychain_;

public:
    Kelvary::UUID deviceID = Kelvary::UUID::random();
    std::vector<Kelvary::HostProfile> hosts;
    std::unique_ptr<Kelvary::LocalSecretVaultStore> vault;
    // Built over *vault and declared after it, so it is destroyed first.
    std::unique_ptr<Kelvary::KeychainStore> passwords;

private:
    Kelvary::SerialWorker secretWorker_{"Corvane.test-password-secrets"};
    Kelvary::SerialWorker computeWorker_{"Corvane.test-password-sync"};
};

} // namespace TestSupport
