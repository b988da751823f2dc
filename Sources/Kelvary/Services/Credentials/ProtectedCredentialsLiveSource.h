#pragma once

// Connects credentials pages to the rest of the application: builds each page's store with the owner
// authentication, the process-wide sensitive clipboard and a password reader that reads saved passwords on
// one serial worker, cancellably; binds a store to the host inventory and to "Corvane.PasswordDidChange"; and
// counts password changes per host, on the changing thread, so that a read result that a change made stale
// is recognised even before the change notice reaches the GUI thread.

#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "Kelvary/Platform/Threads/SerialWorker.h"
#include "Kelvary/Services/Hosts/HostStore.h"
#include "Kelvary/Services/Credentials/KeychainStore.h"
#include "Kelvary/Services/Credentials/LocalUserAuthentication.h"
#include "Kelvary/Services/Credentials/ProtectedCredentialsStore.h"
#include "Kelvary/Services/Credentials/SensitiveClipboardStore.h"

namespace Kelvary {

// One password read. Cancelled before it starts, it reads nothing; cancelled after the read, its bytes are
// zeroed and dropped; otherwise its completion runs on the GUI thread.
class ProtectedCredentialReadRequest : public std::enable_shared_from_this<ProtectedCredentialReadRequest> {
public:
    using Load = std::function<ProtectedCredentialsStore::ReadResult(const UUID&)>;

    void start(const UUID& hostID, SerialWorker& queue, Load load, ProtectedCredentialsStore::ReadCompletion complete);
    // Any thread, any number of times; once set it stays set.
    void cancel();
    bool isCancelled() const;

private:
    mutable std::mutex lock_;
    bool cancelled_ = false;
};

// Password changes per host since the tracker was made; a host without a change counts 0. The count wraps
// after the largest 64-bit value.
class CredentialChangeTracker {
public:
    explicit CredentialChangeTracker(KeychainStore& center);
    ~CredentialChangeTracker();
    CredentialChangeTracker(const CredentialChangeTracker&) = delete;
    CredentialChangeTracker& operator=(const CredentialChangeTracker&) = delete;

    std::uint64_t generation(const UUID& hostID) const;

private:
    struct Counts {
        mutable std::mutex lock;
        std::unordered_map<UUID, std::uint64_t> generations;
    };
    KeychainStore& center_;
    std::shared_ptr<Counts> counts_;
    KeychainStore::ObserverToken token_ = 0;
};

// Ends a subscription when destroyed.
class ScopedSubscription {
public:
    explicit ScopedSubscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    ScopedSubscription(ScopedSubscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
    ScopedSubscription& operator=(ScopedSubscription&& other) noexcept;
    ~ScopedSubscription();

private:
    std::function<void()> cancel_;
};

class ProtectedCredentialsLiveSource {
public:
    // Tests give a keychain store over a vault of their own and a clipboard over a pasteboard of their own.
    ProtectedCredentialsLiveSource(KeychainStore& keychain, std::shared_ptr<SensitiveClipboardStore> clipboard);
    ~ProtectedCredentialsLiveSource();
    ProtectedCredentialsLiveSource(const ProtectedCredentialsLiveSource&) = delete;
    ProtectedCredentialsLiveSource& operator=(const ProtectedCredentialsLiveSource&) = delete;

    // The application's: the shared keychain store, the system clipboard with its 0.25-second timer, and
    // logind on the system bus with the application's quit and activation. Created on first use on the GUI
    // thread; lives for the rest of the process.
    static ProtectedCredentialsLiveSource& shared();

    // A new store with a new owner authentication (polkit, falling back to `prompt` checked by PAM where no
    // polkit agent runs), the shared clipboard, the boot-time clock, the 0.25-second timer, and the reader.
    // With `authentication` given, that is used instead. GUI thread.
    std::unique_ptr<ProtectedCredentialsStore> makeStore(std::shared_ptr<LocalPasswordPrompt> prompt = nullptr,
                                                         std::shared_ptr<LocalUserAuthenticating> authentication = nullptr,
                                                         CredentialClock now = nullptr,
                                                         CredentialCheckTimerFactory timers = guiThreadCheckTimers());
    // Keeps the store fed with the host list and password changes while the caller holds the two returned
    // subscriptions. At the first bind in the process the clipboard is subscribed too, for good.
    std::vector<ScopedSubscription> bind(ProtectedCredentialsStore& store, HostStore& hosts);

    SensitiveClipboardStore& clipboard() { return *clipboard_; }
    CredentialChangeTracker& changes() { return changes_; }
    SerialWorker& readQueue() { return readQueue_; }
    bool clipboardIsSubscribed() const { return clipboardSubscribed_; }

private:
    KeychainStore& keychain_;
    std::shared_ptr<SensitiveClipboardStore> clipboard_;
    CredentialChangeTracker changes_;
    SerialWorker readQueue_;
    // Set at the first bind: the clipboard follows the first host store for the rest of the process.
    bool clipboardSubscribed_ = false;
    QMetaObject::Connection clipboardInventory_;
    std::optional<KeychainStore::ObserverToken> clipboardPasswordObserver_;
};

} // namespace Kelvary
