#pragma once

// Where the signed-in account's vault stands on this computer, for the settings and the sync passes, and the
// user's vault actions: create a vault, confirm or dismiss the recovery key shown once, restore the master key
// with the passphrase or the recovery key. It also compares the account's cloud vault document with the local
// one, saving the cloud copy where this computer has none.
//
// Creation and restore (Argon2id over 64 MiB, keyring writes) run one after another on the keychain worker,
// never on the GUI thread; so do the keyring reads of the local derivation, so that a locked keyring raises its
// unlock prompt instead of failing. Every outcome is matched to the owner it was started for and dropped when
// the account changed meanwhile. The only secret the store holds is the recovery-key text of a new vault,
// while it is shown; passphrases and typed recovery texts live only as long as their operation.
//
// A QObject of the GUI thread. Every assignment to `state` or `cloudEnvelopeState` is signalled, also when
// the value is unchanged.

#include <QObject>
#include <QUrl>

#include <QCoroTask>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "Kelvary/Models/Cloud/FirebaseSession.h"
#include "Kelvary/Models/Sync/Vault/LocalVaultEnvelopeDocument.h"
#include "Kelvary/Platform/Crypto/SecretBytes.h"
#include "Kelvary/Platform/Threads/CancellationToken.h"
#include "Kelvary/Platform/Threads/WakeList.h"
#include "Kelvary/Services/Sync/Vault/VaultEnvelopeStore.h"
#include "Kelvary/Services/Sync/Vault/VaultMasterKeyStore.h"

namespace Kelvary {

class HTTPClient;

namespace VaultSetupStates {
struct Working {
    std::string message;
    friend bool operator==(const Working&, const Working&) = default;
};
struct AwaitingRecoveryKey {
    SecretBytes recoveryKey;
    LocalVaultSummary summary;
    friend bool operator==(const AwaitingRecoveryKey&, const AwaitingRecoveryKey&) = default;
};
struct RecoveryConfirmationRequired {
    LocalVaultSummary summary;
    friend bool operator==(const RecoveryConfirmationRequired&, const RecoveryConfirmationRequired&) = default;
};
struct Ready {
    LocalVaultSummary summary;
    friend bool operator==(const Ready&, const Ready&) = default;
};
struct MissingLocalMasterKey {
    LocalVaultSummary summary;
    friend bool operator==(const MissingLocalMasterKey&, const MissingLocalMasterKey&) = default;
};
struct Failed {
    std::string message;
    friend bool operator==(const Failed&, const Failed&) = default;
};
struct SignedOut {
    friend bool operator==(const SignedOut&, const SignedOut&) = default;
};
struct NotCreated {
    friend bool operator==(const NotCreated&, const NotCreated&) = default;
};
} // namespace VaultSetupStates

using VaultSetupState =
    std::variant<VaultSetupStates::Working, VaultSetupStates::AwaitingRecoveryKey,
                 VaultSetupStates::RecoveryConfirmationRequired, VaultSetupStates::Ready,
                 VaultSetupStates::MissingLocalMasterKey, VaultSetupStates::Failed, VaultSetupStates::SignedOut,
                 VaultSetupStates::NotCreated>;

enum class VaultCloudEnvelopeKind { failed, notChecked, checking, notFound, available, uploading, conflict };

struct VaultCloudEnvelopeState {
    VaultCloudEnvelopeKind kind = VaultCloudEnvelopeKind::notChecked;
    // The error's description, for `failed`.
    std::string message;

    friend bool operator==(const VaultCloudEnvelopeState&, const VaultCloudEnvelopeState&) = default;
};

class VaultSetupStore : public QObject {
    Q_OBJECT

public:
    static constexpr const char* creatingMessage = "正在建立端對端加密保管庫…";
    static constexpr const char* restoringMessage = "正在本機驗證並還原保管庫主金鑰…";
    static constexpr const char* restoreFailurePrefix = "無法還原加密保管庫：";

    struct RestoreCredential {
        enum class Kind { passphrase, recoveryKey };
        Kind kind = Kind::passphrase;
        // Exactly as typed or pasted: not trimmed or changed.
        SecretBytes text;
    };

    struct Dependencies {
        VaultEnvelopeStore envelopeStore;
        VaultMasterKeyStore* keys = nullptr;
        HTTPClient* session = nullptr;
        // The REST root of the document database, interface version 1.
        QUrl apiRoot;
    };

    explicit VaultSetupStore(Dependencies dependencies, QObject* parent = nullptr);

    const VaultSetupState& state() const { return state_; }
    const VaultCloudEnvelopeState& cloudEnvelopeState() const { return cloudEnvelopeState_; }
    const std::optional<std::string>& currentOwnerUID() const { return currentOwnerUID_; }
    bool isOperationRunning() const { return operation_ != 0; }

    // Whether the automatic passes may seal and upload: `ready` for the current owner, and the cloud envelope
    // not in conflict with this computer's (records sealed under a key the cloud no longer names open nowhere
    // else).
    bool isReadyForSync() const;
    // Whether `state` describes the current owner: false from a switch of owner (or a refresh) until its
    // keyring read has returned.
    bool isStateKnown() const { return !deriving_; }
    // Ends once the state is known, or once `cancellation` is cancelled.
    QCoro::Task<void> untilStateKnown(CancellationToken cancellation);

    // Ends interest in the running operation, switches the owner and derives the state again.
    void refresh(const std::optional<FirebaseAccount>& account);
    // `refresh` when the owner changes, the state is `failed`, or it is `signedOut` and an account is given.
    void prepareForAutomaticSync(const std::optional<FirebaseAccount>& account);
    // Compares the cloud vault document with the local one; never fails to its caller.
    QCoro::Task<void> checkCloudEnvelope(std::string projectID, std::string idToken);

    void create(SecretBytes passphrase);
    void confirmRecoveryKeySaved();
    void discardDisplayedRecoveryKey();
    void restore(RestoreCredential credential);

    static LocalVaultSummary summary(const LocalVaultEnvelopeDocument& document);
    // What a failed opening of the account's envelope with `kind` means to the user: an envelope that does not
    // open is the wrong passphrase or recovery key, not damaged data; every other error stays as it is.
    static VaultError openingFailure(VaultError error, RestoreCredential::Kind kind);

signals:
    void stateChanged();
    void cloudEnvelopeStateChanged();

private:
    void setState(VaultSetupState state);
    void setCloudEnvelopeState(VaultCloudEnvelopeState state);
    void refreshCurrentOwner();
    void setDeriving(bool deriving);
    bool ownerIs(const std::string& owner) const { return currentOwnerUID_ && *currentOwnerUID_ == owner; }

    Dependencies dependencies_;
    VaultSetupState state_ = VaultSetupStates::SignedOut{};
    VaultCloudEnvelopeState cloudEnvelopeState_;
    std::optional<std::string> currentOwnerUID_;
    // The running create or restore; 0 when idle. Each operation has its own number, so an ending one never
    // clears a later one.
    std::uint64_t operation_ = 0;
    std::uint64_t nextOperation_ = 0;
    // Each derivation's number: a keyring read that returns after a newer derivation began is dropped.
    std::uint64_t derivation_ = 0;
    // Counts assignments to `state_`: a keyring read that returns after the state was set otherwise is dropped.
    std::uint64_t stateRevision_ = 0;
    // The owner `state_` was set for.
    std::optional<std::string> stateOwnerUID_;
    // A keyring read of the latest derivation is out; its waiters wake when it is back.
    bool deriving_ = false;
    WakeList stateKnown_;
};

} // namespace Kelvary
