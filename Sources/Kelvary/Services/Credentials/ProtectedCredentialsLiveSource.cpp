/*
 * Moves password reads off the GUI thread and carries their results, like keychain change notices,
 * back to it through the application's event queue. makeStore() gives a store a reader that wraps
 * one cancellable request per read. bind() then supplies the host lookup and change counts by
 * which the store recognises stale data, and subscribes it to later changes. Stores hold plain
 * pointers into the live source, so the source has to outlive them.
 */
#include "Kelvary/Services/Credentials/ProtectedCredentialsLiveSource.h"

#include <QCoreApplication>
#include <QPointer>

#include <cassert>

#include "Kelvary/Platform/Threads/GuiThread.h"

namespace Kelvary {

namespace {

// Queued to the application object, which outlives every store; what runs there checks its own target.
void onGuiThread(std::function<void()> work)
{
    QCoreApplication* application = QCoreApplication::instance();
    // With no application object the work is discarded unrun, so a read completion or change
    // notice is lost rather than run on the wrong thread.
    if (application == nullptr) return;
    // Queued even when the caller is already on the GUI thread, so the work never runs inside the
    // caller's own call.
    QMetaObject::invokeMethod(application, std::move(work), Qt::QueuedConnection);
}

} // namespace

// MARK: Read request

void ProtectedCredentialReadRequest::start(const UUID& hostID, SerialWorker& queue, Load load,
                                           ProtectedCredentialsStore::ReadCompletion complete)
{
    // Keeps the request alive until both hops are done. The request must already be owned by a
    // shared_ptr, otherwise shared_from_this() throws.
    auto self = shared_from_this();
    queue.post([self, hostID, load = std::move(load), complete = std::move(complete)]() mutable {
        // The flag is tested twice: here, to skip the keychain read, and again on the GUI thread,
        // to catch a cancel made during or after it.
        if (self->isCancelled()) return;
        // std::function needs a copyable callable. Sharing the result means that copies of the
        // callable refer to one buffer, so clearing it once is enough.
        auto result = std::make_shared<ProtectedCredentialsStore::ReadResult>(load(hostID));
        onGuiThread([self, result, complete = std::move(complete)] {
            if (self->isCancelled()) {
                // Two levels: the outer one tells whether the read succeeded, the inner one
                // whether a password was found. Only with both is there something to zero.
                if (*result && (*result)->has_value()) (**result)->clear();
                return;
            }
            complete(*result);
        });
    });
}

// Sets a flag only; a load already running is not interrupted, and its result is dropped on the
// GUI thread.
void ProtectedCredentialReadRequest::cancel()
{
    std::lock_guard guard(lock_);
    cancelled_ = true;
}

bool ProtectedCredentialReadRequest::isCancelled() const
{
    std::lock_guard guard(lock_);
    return cancelled_;
}

// MARK: Change tracker

CredentialChangeTracker::CredentialChangeTracker(KeychainStore& center)
    : center_(center), counts_(std::make_shared<Counts>())
{
    // Runs on the thread that saved or deleted the password, before the notice reaches any GUI-thread
    // observer; a call still under way when the tracker goes finds the counts gone.
    std::weak_ptr<Counts> weak = counts_;
    token_ = center_.addPasswordDidChangeObserver([weak](const UUID& hostID) {
        if (auto counts = weak.lock()) {
            std::lock_guard guard(counts->lock);
            // A host's first change creates its entry at 0 and makes it 1, so it already differs
            // from the 0 reported for a host without an entry.
            ++counts->generations[hostID]; // unsigned: wraps to 0 after the largest value
        }
    });
}

CredentialChangeTracker::~CredentialChangeTracker()
{
    center_.removePasswordDidChangeObserver(token_);
}

// Callers compare counts for equality: a read noted at 2 is stale once a change has made it 3. The
// lookup adds no entry for an unknown host.
std::uint64_t CredentialChangeTracker::generation(const UUID& hostID) const
{
    std::lock_guard guard(counts_->lock);
    const auto found = counts_->generations.find(hostID);
    return found == counts_->generations.end() ? 0 : found->second;
}

// MARK: Subscriptions

ScopedSubscription& ScopedSubscription::operator=(ScopedSubscription&& other) noexcept
{
    // Without this test a self-move would end the subscription it is meant to keep.
    if (this != &other) {
        if (cancel_) cancel_();
        // The source is left explicitly empty; a merely moved-from std::function has an
        // unspecified state and might cancel a second time.
        cancel_ = std::exchange(other.cancel_, nullptr);
    }
    return *this;
}

ScopedSubscription::~ScopedSubscription()
{
    if (cancel_) cancel_();
}

// MARK: Live source

ProtectedCredentialsLiveSource::ProtectedCredentialsLiveSource(KeychainStore& keychain,
                                                               std::shared_ptr<SensitiveClipboardStore> clipboard)
    : keychain_(keychain), clipboard_(std::move(clipboard)), changes_(keychain), readQueue_("Corvane.credentials.read")
{
}

ProtectedCredentialsLiveSource::~ProtectedCredentialsLiveSource()
{
    // If bind() never ran, the connection is an empty one and disconnect() merely returns false.
    QObject::disconnect(clipboardInventory_);
    if (clipboardPasswordObserver_) keychain_.removePasswordDidChangeObserver(*clipboardPasswordObserver_);
}

ProtectedCredentialsLiveSource& ProtectedCredentialsLiveSource::shared()
{
    // Initialised once by the first caller and never deleted, so its destructor does not run at
    // exit.
    static auto* source = new ProtectedCredentialsLiveSource(
        KeychainStore::shared(),
        std::make_shared<SensitiveClipboardStore>(std::make_shared<SystemSensitivePasteboard>(), bootTimeSeconds,
                                                  guiThreadCheckTimers(),
                                                  std::shared_ptr<DesktopSessionEvents>(DesktopSessionEvents::onSystemBus())));
    return *source;
}

std::unique_ptr<ProtectedCredentialsStore> ProtectedCredentialsLiveSource::makeStore(
    std::shared_ptr<LocalPasswordPrompt> prompt, std::shared_ptr<LocalUserAuthenticating> authentication,
    CredentialClock now, CredentialCheckTimerFactory timers)
{
    assert(isGuiThread());
    if (!authentication) authentication = std::make_shared<LocalUserAuthentication>(std::move(prompt));
    KeychainStore* keychain = &keychain_;
    SerialWorker* queue = &readQueue_;
    auto reader = [keychain, queue](const UUID& hostID, ProtectedCredentialsStore::ReadCompletion complete) {
        auto request = std::make_shared<ProtectedCredentialReadRequest>();
        // The lambda calls passwordData() on the worker thread, so a slow keychain does not block
        // the GUI.
        request->start(hostID, *queue, [keychain](const UUID& id) { return keychain->passwordData(id); },
                       std::move(complete));
        // The handle shares ownership of the request, so cancelling stays valid after the read has
        // finished.
        return ProtectedCredentialsStore::CancelRead([request] { request->cancel(); });
    };
    return std::make_unique<ProtectedCredentialsStore>(std::move(authentication), clipboard_,
                                                       now ? std::move(now) : CredentialClock(bootTimeSeconds),
                                                       std::move(timers), std::move(reader));
}

std::vector<ScopedSubscription> ProtectedCredentialsLiveSource::bind(ProtectedCredentialsStore& store, HostStore& hosts)
{
    assert(isGuiThread());
    // Later binds skip this block, even with another host store: the clipboard keeps following the
    // first one.
    if (!clipboardSubscribed_) {
        clipboardSubscribed_ = true;
        std::weak_ptr<SensitiveClipboardStore> clipboard = clipboard_;
        // The signal reports only later changes, so the present list is applied once by hand.
        clipboard_->reconcile(hosts.hosts());
        QPointer<HostStore> inventory(&hosts);
        clipboardInventory_ = QObject::connect(&hosts, &HostStore::hostsChanged, clipboard_.get(), [clipboard, inventory] {
            auto live = clipboard.lock();
            if (live && inventory) live->reconcile(inventory->hosts());
        });
        clipboardPasswordObserver_ = keychain_.addPasswordDidChangeObserver([clipboard](const UUID& hostID) {
            // Password notices arrive on the changing thread; the clipboard is touched only after
            // the hop to the GUI thread.
            onGuiThread([clipboard, hostID] {
                assert(isGuiThread());
                if (auto live = clipboard.lock()) live->invalidate(hostID);
            });
        });
    }

    QPointer<HostStore> inventory(&hosts);
    // Once the host store is gone each lookup gives nothing, which the credentials store treats as
    // a changed host and answers by locking.
    store.setCurrentHost([inventory](const UUID& id) -> std::optional<HostProfile> {
        return inventory ? inventory->profile(id) : std::nullopt;
    });
    CredentialChangeTracker* changes = &changes_;
    store.setRevision([changes](const UUID& id) { return changes->generation(id); });

    std::vector<ScopedSubscription> subscriptions;
    QPointer<ProtectedCredentialsStore> target(&store);
    // Comes after the lookups are set, so the first list is already judged against the live
    // inventory.
    store.updateHosts(hosts.hosts());
    const auto hostList = QObject::connect(&hosts, &HostStore::hostsChanged, &store, [target, inventory] {
        if (target && inventory) target->updateHosts(inventory->hosts());
    });
    subscriptions.emplace_back([hostList] { QObject::disconnect(hostList); });

    // A shared switch, so that a notice already queued when the caller lets go is dropped too.
    auto live = std::make_shared<std::atomic<bool>>(true);
    KeychainStore* keychain = &keychain_;
    const auto token = keychain_.addPasswordDidChangeObserver([target, live](const UUID& hostID) {
        onGuiThread([target, live, hostID] {
            if (live->load() && target) target->passwordDidChange(hostID);
        });
    });
    subscriptions.emplace_back([keychain, token, live] {
        // Removal stops new notices, while the switch stops those already waiting in the event
        // queue. Both steps are needed.
        live->store(false);
        keychain->removePasswordDidChangeObserver(token);
    });
    // The caller has to keep the vector: dropping it at once ends both subscriptions.
    return subscriptions;
}

} // namespace Kelvary
