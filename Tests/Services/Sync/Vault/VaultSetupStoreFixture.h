#pragma once

// One computer for the vault setup store's tests: a temporary application-support root, an in-memory keyring,
// the local secret vault and master key store over them, and a store that counts its signals and keeps the
// states it published. Also a gate that holds the keychain worker, so that a keyring read or a vault
// operation can be kept waiting while the test acts on the GUI thread.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QUrl>

#include "Kelvary/Models/Sync/Vault/VaultMasterKey.h"
#include "Kelvary/Platform/Desktop/KeychainBackend.h"
#include "Kelvary/Platform/Threads/SerialWorker.h"
#include "Kelvary/Services/Credentials/LocalSecretVaultStore.h"
#include "Kelvary/Services/Sync/Vault/VaultMasterKeyStore.h"
#include "Kelvary/Services/Sync/Vault/VaultSetupStore.h"
#include "Support/Cloud/CloudTesting.h"
#include "Support/EventLoopWaiting.h"
#include "Support/Desktop/InMemoryKeychainBackend.h"
#include "Support/TemporaryDirectory.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// Readable failure messages.
namespace Kelvary {
inline void PrintTo(const LocalVaultSummary& summary, std::ostream* out)
{
    *out << "{createdAt " << summary.createdAt.millisecondsSince1970() << " ms, key " << summary.keyVersion
         << (summary.recoveryConfirmed ? ", confirmed}" : ", unconfirmed}");
}
namespace VaultSetupStates {
inline void PrintTo(const Working& state, std::ostream* out) { *out << "working(" << state.message << ")"; }
inline void PrintTo(const Failed& state, std::ostream* out) { *out << "failed(" << state.message << ")"; }
inline void PrintTo(const AwaitingRecoveryKey& state, std::ostream* out)
{
    *out << "awaitingRecoveryKey";
    PrintTo(state.summary, out);
}
inline void PrintTo(const RecoveryConfirmationRequired& state, std::ostream* out)
{
    *out << "recoveryConfirmationRequired";
    PrintTo(state.summary, out);
}
inline void PrintTo(const Ready& state, std::ostream* out)
{
    *out << "ready";
    PrintTo(state.summary, out);
}
inline void PrintTo(const MissingLocalMasterKey& state, std::ostream* out)
{
    *out << "missingLocalMasterKey";
    PrintTo(state.summary, out);
}
inline void PrintTo(const SignedOut&, std::ostream* out) { *out << "signedOut"; }
inline void PrintTo(const NotCreated&, std::ostream* out) { *out << "notCreated"; }
} // namespace VaultSetupStates
} // namespace Kelvary

namespace TestSupport {

// The vault's waits: key derivations under the sanitizers take longer than the shared default allows.
inline bool waitForVault(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(120))
{
    return waitUntil(done, limit);
}

// Lets everything already queued on the keychain worker run and delivers what it handed back.
inline void settleKeychainWorker()
{
    auto reached = std::make_shared<std::atomic<bool>>(false);
    Kelvary::keychainWorker().post([reached] { reached->store(true); });
    EXPECT_TRUE(waitForVault([&] { return reached->load(); }));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// Holds the keychain worker from construction until `open()` (or destruction): work posted meanwhile waits.
class KeychainWorkerGate {
public:
    KeychainWorkerGate()
    {
        auto released = released_.get_future().share();
        Kelvary::keychainWorker().post([released] { released.wait(); });
    }
    ~KeychainWorkerGate() { open(); }
    KeychainWorkerGate(const KeychainWorkerGate&) = delete;
    KeychainWorkerGate& operator=(const KeychainWorkerGate&) = delete;

    void open()
    {
        if (opened_) return;
        opened_ = true;
        released_.set_value();
    }

private:
    std::promise<void> released_;
    bool opened_ = false;
};

enum class StateKind {
    working,
    awaitingRecoveryKey,
    recoveryConfirmationRequired,
    ready,
    missingLocalMasterKey,
    failed,
    signedOut,
    notCreated
};

inline void PrintTo(StateKind kind, std::ostream* out)
{
    static const char* const names[] = {"working", "awaitingRecoveryKey", "recoveryConfirmationRequired", "ready",
                                        "missingLocalMasterKey", "failed", "signedOut", "notCreated"};
    *out << names[static_cast<int>(kind)];
}

inline StateKind kindOf(const Kelvary::VaultSetupState& state)
{
    return static_cast<StateKind>(state.index());
}

struct VaultComputer {
    explicit VaultComputer(Kelvary::HTTPClient* session = nullptr, QUrl apiRoot = {})
    {
        ensureCoreApplication();
        Kelvary::LocalSecretVaultStore::Configuration configuration;
        configuration.keychain = keychain;
        configuration.folder = root.file("Secret Vault");
        vault = std::make_unique<Kelvary::LocalSecretVaultStore>(std::move(configuration));
        keys = std::make_unique<Kelvary::VaultMasterKeyStore>(*vault, keychain);
        store = std::make_unique<Kelvary::VaultSetupStore>(
            Kelvary::VaultSetupStore::Dependencies{envelopes(), keys.get(), session, std::move(apiRoot)});
        QObject::connect(store.get(), &Kelvary::VaultSetupStore::stateChanged, [this] {
            ++stateSignals;
            states.push_back(kindOf(store->state()));
        });
        QObject::connect(store.get(), &Kelvary::VaultSetupStore::cloudEnvelopeStateChanged, [this] {
            ++cloudSignals;
            cloudStates.push_back(store->cloudEnvelopeState().kind);
        });
    }

    // Work still queued on the worker uses this computer's key store: it ends before the stores go.
    ~VaultComputer()
    {
        store.reset();
        settleKeychainWorker();
    }
    VaultComputer(const VaultComputer&) = delete;
    VaultComputer& operator=(const VaultComputer&) = delete;

    Kelvary::VaultEnvelopeStore envelopes() const { return Kelvary::VaultEnvelopeStore{root.file("Sync")}; }

    static std::optional<Kelvary::FirebaseAccount> account(const std::optional<std::string>& uid)
    {
        if (!uid) return std::nullopt;
        return Kelvary::FirebaseAccount{*uid, {}, {}};
    }

    // Refreshes and waits until the derivation has set the state (after its keyring read, if it makes one).
    void refreshTo(const std::optional<std::string>& uid)
    {
        const int before = stateSignals;
        store->refresh(account(uid));
        ASSERT_TRUE(waitForVault([&] { return stateSignals > before; })) << "no state after the refresh";
    }

    void saveDocument(const Kelvary::LocalVaultEnvelopeDocument& document) const
    {
        ASSERT_TRUE(envelopes().save(document).ok());
    }

    // A master key of version 1 for the owner (one that opens none of the sample envelopes: only its presence
    // counts for the state).
    void saveMasterKey(const std::string& owner) const
    {
        auto key = Kelvary::VaultMasterKey::generate(Kelvary::VaultMasterKey::currentVersion);
        ASSERT_TRUE(key.ok());
        ASSERT_TRUE(keys->save(*key, owner).ok());
    }

    // Puts any text where the owner's document belongs.
    void writeDocumentFile(const std::string& owner, const std::string& text) const
    {
        std::filesystem::create_directories(envelopes().directory);
        writeFile(envelopes().documentURL(owner).value(), text);
    }

    bool hasDocument(const std::string& owner) const
    {
        auto loaded = envelopes().load(owner);
        return loaded.ok() && loaded->has_value();
    }

    Kelvary::VaultSetupStates::Failed failure() const
    {
        const auto* failed = std::get_if<Kelvary::VaultSetupStates::Failed>(&store->state());
        return failed ? *failed : Kelvary::VaultSetupStates::Failed{"(not failed)"};
    }

    TemporaryDirectory root;
    std::shared_ptr<InMemoryKeychainBackend> keychain = std::make_shared<InMemoryKeychainBackend>();
    std::unique_ptr<Kelvary::LocalSecretVaultStore> vault;
    std::unique_ptr<Kelvary::VaultMasterKeyStore> keys;
    std::unique_ptr<Kelvary::VaultSetupStore> store;
    int stateSignals = 0;
    int cloudSignals = 0;
    std::vector<StateKind> states;
    std::vector<Kelvary::VaultCloudEnvelopeKind> cloudStates;
};

} // namespace TestSupport
