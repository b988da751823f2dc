#pragma once

// The model behind the credentials page, where the owner looks at or copies a host's saved login password.
// Nothing is shown before the owner has authenticated, and access lasts only while the access policy permits
// it, the page is visible and its window holds the focus; every doubt (time-out, idleness, focus lost, host
// changed, password changed, page hidden) locks the store, which forgets the authorization, the list, the
// search, the selection and a revealed password. A password is read off the GUI thread through the injected
// reader, shown for at most 30 seconds, or copied through the sensitive clipboard. GUI thread only; every
// late reply carries the attempt or operation it belongs to and is dropped once that is no longer current.

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Kelvary/Models/Hosts/HostProfile.h"
#include "Kelvary/Models/Credentials/ProtectedCredentialIdentity.h"
#include "Kelvary/Models/Credentials/ProtectedCredentialsPolicy.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Crypto/SecretBytes.h"
#include "Kelvary/Services/Credentials/CredentialCheckTimer.h"
#include "Kelvary/Services/Credentials/LocalSecretVaultError.h"
#include "Kelvary/Services/Credentials/LocalUserAuthentication.h"
#include "Kelvary/Services/Credentials/SensitiveClipboardStore.h"

namespace Kelvary {

class ProtectedCredentialsStore : public QObject {
    Q_OBJECT
public:
    static constexpr double focusReturnWindow = 2;
    static constexpr double revealDuration = 30;

    enum class MetadataField { account, address };

    // The reader's outcome: a failure, no saved password, or the password's bytes. The completion receives
    // it by reference and leaves any bytes zeroed, whether it used them or dropped them.
    using ReadResult = Result<std::optional<SecretBytes>, SecretStoreError>;
    using ReadCompletion = std::function<void(ReadResult&)>;
    using CancelRead = std::function<void()>;
    // Called on the GUI thread; the completion runs at most once, on the GUI thread, possibly before the
    // reader returns, and may still arrive after a cancel.
    using PasswordReader = std::function<CancelRead(const UUID& hostID, ReadCompletion completion)>;

    // Without `timers` the store never checks by itself; tests call `tick()`.
    ProtectedCredentialsStore(std::shared_ptr<LocalUserAuthenticating> authentication,
                              std::shared_ptr<SensitiveClipboardStore> clipboard, CredentialClock now,
                              CredentialCheckTimerFactory timers, PasswordReader readPassword,
                              QObject* parent = nullptr);
    ~ProtectedCredentialsStore() override;

    // Published state; `changed` fires once at the end of an operation that changed any of it.
    const ProtectedCredentialsPolicy& policy() const { return policy_; }
    const std::optional<HostProfile>& selectedHost() const { return selectedHost_; }
    // The revealed password's bytes (UTF-8), zeroed when it is hidden, relocked, expires or is replaced.
    const std::optional<SecretBytes>& revealedPassword() const { return revealedPassword_; }
    // Counts the reveals, so a view can tell a new reveal from the one it already shows.
    std::uint64_t revealSerial() const { return revealSerial_; }
    bool isReading() const { return isReading_; }
    const std::optional<std::string>& message() const { return message_; }
    const std::string& searchText() const { return searchText_; }
    const std::vector<HostProfile>& visibleHosts() const { return visibleHosts_; }
    bool passwordIsMissing() const { return passwordIsMissing_; }

    bool isAuthenticating() const { return policy_.attemptID.has_value(); }
    bool isUnlocked() const;
    std::optional<double> revealDeadline() const { return revealDeadline_; }

    // The page.
    void setVisible(bool visible);
    void unlock();
    void lock(bool clearClipboard);
    void setSearchText(const std::string& text);
    void setSelection(const std::optional<UUID>& hostID);
    void toggleReveal();
    void copyPassword();
    std::optional<std::string> metadataForCopy(MetadataField field);

    // The live bindings.
    void updateHosts(std::vector<HostProfile> hosts);
    void passwordDidChange(const UUID& hostID);
    void setCurrentHost(std::function<std::optional<HostProfile>(const UUID&)> currentHost);
    void setRevision(std::function<std::uint64_t(const UUID&)> revision);

    // The window observer.
    void setBoundaryIsActive(std::function<bool()> boundaryIsActive);
    void focusReturned();
    void interaction();

    // The periodic check, every 0.25 seconds.
    void tick();

signals:
    void changed();

private:
    struct SuccessfulAttempt {
        UUID id;
        double deadline;
    };
    struct NotedRead {
        UUID operationID;
        std::optional<UUID> authorizationID;
        ProtectedCredentialIdentity identity;
        std::uint64_t generation;
        bool copying;
    };
    // Holds back `changed` until the outermost operation ends.
    class Batch {
    public:
        explicit Batch(ProtectedCredentialsStore& store);
        ~Batch();

    private:
        ProtectedCredentialsStore& store_;
    };

    bool guardedEntry();
    bool selectedIdentityIsCurrent();
    void completeAuthenticationAfterFocusReturn();
    void authenticationFinished(const UUID& attempt, const LocalUserAuthenticationResult& result);
    void refreshVisibleHosts();
    void clearSelection();
    void select(const UUID& hostID);
    std::optional<HostProfile> latestHost(const UUID& hostID) const;
    void cancelRead();
    void readSelected(bool copying);
    void readFinished(const NotedRead& noted, ReadResult& result);
    bool isVisibleHost(const UUID& hostID) const;

    template <typename T>
    void assign(T& field, T value);
    template <typename Mutation>
    void mutatePolicy(Mutation mutation);
    void hidePassword();

    std::shared_ptr<LocalUserAuthenticating> authentication_;
    std::shared_ptr<SensitiveClipboardStore> clipboard_;
    CredentialClock now_;
    PasswordReader readPassword_;

    ProtectedCredentialsPolicy policy_;
    std::optional<HostProfile> selectedHost_;
    std::optional<SecretBytes> revealedPassword_;
    std::uint64_t revealSerial_ = 0;
    bool isReading_ = false;
    std::optional<std::string> message_;
    std::string searchText_;
    std::vector<HostProfile> visibleHosts_;
    bool passwordIsMissing_ = false;

    std::vector<HostProfile> hosts_;
    std::function<std::optional<HostProfile>(const UUID&)> currentHost_;
    std::function<std::uint64_t(const UUID&)> revision_;
    std::optional<std::uint64_t> selectedRevision_;
    bool visible_ = false;
    bool pendingAutomaticUnlock_ = false;
    std::optional<SuccessfulAttempt> successfulAttempt_;
    std::function<bool()> boundaryIsActive_;
    std::optional<UUID> operationID_;
    CancelRead cancelPendingRead_;
    std::optional<double> revealDeadline_;
    std::unique_ptr<CredentialCheckTimer> timer_;

    int batchDepth_ = 0;
    bool dirty_ = false;
};

} // namespace Kelvary
