/*
 * Holds the state of one credentials page and gives out hosts, account data and passwords only
 * while the page is visible, its boundary active and the policy's authorization valid. unlock()
 * starts an attempt; its success becomes access only once focus is back. A read notes the
 * circumstances it began under, and readFinished() uses the bytes only if they still hold. Failed
 * checks mostly end in lock(), which clears the selection, search and list. Changes made within
 * nested Batch objects are reported by one changed() signal.
 */
#include "Kelvary/Services/Credentials/ProtectedCredentialsStore.h"

#include <QPointer>

#include <algorithm>

#include "Kelvary/Models/Credentials/ProtectedCredentialsList.h"
#include "Kelvary/Models/Common/UnicodeText.h"

namespace Kelvary {

namespace {

constexpr const char* unavailableMessage = "目前無法使用系統身分驗證，請稍後再試。";
constexpr const char* deniedMessage = "未能完成身分驗證，登入資訊仍保持鎖定。";
constexpr const char* notOfferedMessage = "此主機目前不提供登入密碼查看。";
constexpr const char* readFailedMessage = "無法讀取登入密碼，請確認系統存取授權後重試。";
constexpr const char* missingMessage = "這台主機尚未儲存登入密碼。";
constexpr const char* unreadableMessage = "登入密碼資料無法讀取。";
// The 30 seconds are plain text, not computed from the clipboard's settings.
constexpr const char* copiedMessage = "已複製，30 秒後清除。";
constexpr const char* copyFailedMessage = "無法複製，請重試。";

void zeroBytes(ProtectedCredentialsStore::ReadResult& result)
{
    if (result && result->has_value()) (*result)->clear();
}

// The bytes are overwritten before clear(), which by itself only sets the length to 0 and leaves
// the characters in memory.
void zeroText(std::string& text)
{
    secureZero(text.data(), text.size());
    text.clear();
}

} // namespace

ProtectedCredentialsStore::Batch::Batch(ProtectedCredentialsStore& store) : store_(store)
{
    ++store_.batchDepth_;
}

// Only the outermost batch emits. When unlock() leads to clearSelection() or lock(), the depth
// goes 1, 2, 1, 0 and the signal comes at 0, when the state is consistent. dirty_ is reset before
// the signal, so a slot that changes the store begins a new round instead of losing its change.
ProtectedCredentialsStore::Batch::~Batch()
{
    if (--store_.batchDepth_ == 0 && store_.dirty_) {
        store_.dirty_ = false;
        emit store_.changed();
    }
}

// Until setBoundaryIsActive() is called the boundary counts as inactive, so the store cannot be
// unlocked. The default revision is a constant 0, under which password changes go unnoticed by
// comparison.
ProtectedCredentialsStore::ProtectedCredentialsStore(std::shared_ptr<LocalUserAuthenticating> authentication,
                                                     std::shared_ptr<SensitiveClipboardStore> clipboard,
                                                     CredentialClock now, CredentialCheckTimerFactory timers,
                                                     PasswordReader readPassword, QObject* parent)
    : QObject(parent), authentication_(std::move(authentication)), clipboard_(std::move(clipboard)),
      now_(now ? std::move(now) : CredentialClock(bootTimeSeconds)), readPassword_(std::move(readPassword)),
      revision_([](const UUID&) { return std::uint64_t{0}; }), boundaryIsActive_([] { return false; })
{
    if (timers) {
        QPointer<ProtectedCredentialsStore> self(this);
        timer_ = timers([self] {
            if (self) self->tick();
        });
    }
}

ProtectedCredentialsStore::~ProtectedCredentialsStore()
{
    // The timer goes first, so no tick can arrive while the rest is taken down.
    timer_.reset();
    // A read still on its way finds the store gone and drops its bytes; the revealed bytes zero themselves.
    if (cancelPendingRead_) std::exchange(cancelPendingRead_, nullptr)();
}

// Storing an equal value does not set dirty_, so repeated calls with the same state cause no
// signal.
template <typename T>
void ProtectedCredentialsStore::assign(T& field, T value)
{
    if (field == value) return;
    field = std::move(value);
    dirty_ = true;
}

// Policy changes are found by comparing the whole policy before and after, so callers need not
// report whether their mutation had an effect.
template <typename Mutation>
void ProtectedCredentialsStore::mutatePolicy(Mutation mutation)
{
    const ProtectedCredentialsPolicy before = policy_;
    mutation(policy_);
    if (!(policy_ == before)) dirty_ = true;
}

// Zeroes the bytes before releasing them. The deadline is dropped even when nothing is shown, so a
// later tick does not act on an old one.
void ProtectedCredentialsStore::hidePassword()
{
    if (revealedPassword_) {
        revealedPassword_->clear();
        revealedPassword_.reset();
        dirty_ = true;
    }
    revealDeadline_.reset();
}

// Worked out afresh from the clock on each call, so an expired authorization is refused at once,
// without waiting for the next tick.
bool ProtectedCredentialsStore::isUnlocked() const
{
    return policy_.permitsAccess(now_()) && visible_ && boundaryIsActive_();
}

void ProtectedCredentialsStore::setCurrentHost(std::function<std::optional<HostProfile>(const UUID&)> currentHost)
{
    currentHost_ = std::move(currentHost);
}

void ProtectedCredentialsStore::setRevision(std::function<std::uint64_t(const UUID&)> revision)
{
    // An empty function is replaced, since calling it would throw std::bad_function_call.
    revision_ = revision ? std::move(revision) : [](const UUID&) { return std::uint64_t{0}; };
}

void ProtectedCredentialsStore::setBoundaryIsActive(std::function<bool()> boundaryIsActive)
{
    boundaryIsActive_ = boundaryIsActive ? std::move(boundaryIsActive) : [] { return false; };
}

// MARK: Guards

bool ProtectedCredentialsStore::guardedEntry()
{
    // Refusal is not passive: an expired or inactive store is locked here, so the caller finds its
    // selection and list already cleared.
    if (!isUnlocked()) {
        lock(false);
        return false;
    }
    return selectedIdentityIsCurrent();
}

// With nothing selected there is nothing to contradict, so the answer is true. On a mismatch it
// also withdraws the host's password from the clipboard and locks, so callers must not go on using
// selectedHost_ after false.
bool ProtectedCredentialsStore::selectedIdentityIsCurrent()
{
    if (!selectedHost_) return true;
    const UUID id = selectedHost_->id;
    const auto latest = latestHost(id);
    // Identity and password revision are both compared: an edited account changes the first, a
    // newly saved password only the second. Selected at revision 1 and now at 2, the host is stale
    // although its profile is the same.
    if (latest && ProtectedCredentialIdentity::of(*latest) == ProtectedCredentialIdentity::of(*selectedHost_)
        && selectedRevision_ && *selectedRevision_ == revision_(id))
        return true;
    clipboard_->invalidate(id);
    lock(false);
    return false;
}

std::optional<HostProfile> ProtectedCredentialsStore::latestHost(const UUID& hostID) const
{
    // When a lookup is set its answer is final, even an empty one; hosts_ is searched only without
    // it.
    if (currentHost_) return currentHost_(hostID);
    for (const auto& host : hosts_)
        if (host.id == hostID) return host;
    return std::nullopt;
}

bool ProtectedCredentialsStore::isVisibleHost(const UUID& hostID) const
{
    return std::any_of(visibleHosts_.begin(), visibleHosts_.end(), [&](const HostProfile& h) { return h.id == hostID; });
}

// MARK: Unlocking and locking

void ProtectedCredentialsStore::setVisible(bool visible)
{
    Batch batch(*this);
    if (!visible) {
        // Cleared before lock(), so nothing that runs during it can find the page still visible.
        visible_ = false;
        lock(false);
        return;
    }
    // Showing an already visible page does not prompt again, for instance after the user cancelled
    // the dialog.
    if (visible_) return;
    visible_ = true;
    pendingAutomaticUnlock_ = true;
    completeAuthenticationAfterFocusReturn();
    // The flag is read again because the call above may have locked the store, which clears it. If
    // the boundary is inactive the flag stays set and focusReturned() starts the unlock later.
    if (pendingAutomaticUnlock_ && visible_ && boundaryIsActive_()) {
        pendingAutomaticUnlock_ = false;
        unlock();
    }
}

void ProtectedCredentialsStore::unlock()
{
    Batch batch(*this);
    if (!visible_) return;
    // A second request would end the one in progress, so a running attempt is left alone.
    if (!boundaryIsActive_() || isAuthenticating()) return;
    if (isUnlocked()) return;
    clearSelection();
    assign(searchText_, std::string());
    assign(visibleHosts_, std::vector<HostProfile>());
    const UUID attempt = UUID::random();
    // The attempt is recorded before authenticate() is called, so a completion that runs inside
    // that call already finds its identifier.
    mutatePolicy([&](ProtectedCredentialsPolicy& policy) { policy.beginAttempt(attempt); });
    QPointer<ProtectedCredentialsStore> self(this);
    authentication_->authenticate([self, attempt](LocalUserAuthenticationResult result) {
        if (self) self->authenticationFinished(attempt, result);
    });
}

void ProtectedCredentialsStore::authenticationFinished(const UUID& attempt, const LocalUserAuthenticationResult& result)
{
    Batch batch(*this);
    // A result for an earlier attempt must neither unlock nor lock the current one.
    if (policy_.attemptID != attempt) return;
    if (!visible_) {
        lock(false);
        return;
    }
    if (!result) {
        // Locking comes before the message is set, because lock() clears message_ through
        // clearSelection(). In the other order the user would see no reason.
        lock(false);
        switch (result.error()) {
        // Cancelling was the user's own choice, so no message is shown.
        case LocalUserAuthenticationError::cancelled: break;
        case LocalUserAuthenticationError::unavailable: assign(message_, std::optional<std::string>(unavailableMessage)); break;
        case LocalUserAuthenticationError::denied: assign(message_, std::optional<std::string>(deniedMessage)); break;
        }
        return;
    }
    // Success is only noted here. It lapses unless the boundary becomes active within
    // focusReturnWindow seconds of this moment.
    successfulAttempt_ = SuccessfulAttempt{attempt, now_() + focusReturnWindow};
    completeAuthenticationAfterFocusReturn();
}

void ProtectedCredentialsStore::completeAuthenticationAfterFocusReturn()
{
    Batch batch(*this);
    if (!successfulAttempt_) return;
    // The deadline itself is already too late: with a deadline of 105, a clock at 104.9 may still
    // complete and one at 105 locks.
    if (policy_.attemptID != successfulAttempt_->id || !visible_ || now_() >= successfulAttempt_->deadline) {
        lock(false);
        return;
    }
    // The authentication dialog may still hold the focus; the tick and the focus report try again.
    if (!boundaryIsActive_()) return;
    const UUID attempt = successfulAttempt_->id;
    // The noted success is used up before the policy is asked, so it cannot be redeemed twice.
    successfulAttempt_.reset();
    bool granted = false;
    mutatePolicy([&](ProtectedCredentialsPolicy& policy) { granted = policy.completeAuthentication(attempt, true, now_()); });
    // The policy has the last word; without its grant the host list stays empty.
    if (granted) refreshVisibleHosts();
}

void ProtectedCredentialsStore::focusReturned()
{
    Batch batch(*this);
    // A waiting success is settled first, so the automatic unlock below does not open a second
    // dialog for access just granted.
    completeAuthenticationAfterFocusReturn();
    if (pendingAutomaticUnlock_ && visible_ && boundaryIsActive_()) {
        pendingAutomaticUnlock_ = false;
        unlock();
    }
}

// Can be called in any state: when everything is already cleared, dirty_ stays as it was and no
// signal follows. The automatic unlock is withdrawn too, so returning focus does not prompt again
// after a lock. The clipboard is left as it is unless clearClipboard is set.
void ProtectedCredentialsStore::lock(bool clearClipboard)
{
    Batch batch(*this);
    mutatePolicy([](ProtectedCredentialsPolicy& policy) { policy.reset(); });
    successfulAttempt_.reset();
    pendingAutomaticUnlock_ = false;
    authentication_->cancel();
    clearSelection();
    assign(searchText_, std::string());
    assign(visibleHosts_, std::vector<HostProfile>());
    if (clearClipboard) clipboard_->clear();
}

void ProtectedCredentialsStore::tick()
{
    Batch batch(*this);
    completeAuthenticationAfterFocusReturn();
    // Testing authorizationID first keeps a store that is still authenticating from being locked
    // here, which would cancel its dialog.
    if (policy_.authorizationID && !isUnlocked()) lock(false);
    // Called for its side effect: it locks when the selected host or its password has changed. The
    // authorization is read again because the line above may have removed it.
    if (policy_.authorizationID) selectedIdentityIsCurrent();
    // Hides only the password; the page stays unlocked and the host selected.
    if (revealDeadline_ && *revealDeadline_ <= now_()) hidePassword();
}

void ProtectedCredentialsStore::interaction()
{
    Batch batch(*this);
    // Checked before the interaction is recorded, so activity after expiry locks the store instead
    // of prolonging the authorization.
    if (!isUnlocked()) {
        lock(false);
        return;
    }
    if (!selectedIdentityIsCurrent()) return;
    mutatePolicy([&](ProtectedCredentialsPolicy& policy) { policy.recordInteraction(now_()); });
}

// MARK: Host list and selection

void ProtectedCredentialsStore::refreshVisibleHosts()
{
    // Host updates arrive while locked too; they are kept in hosts_, but the visible list stays
    // empty until access is granted.
    if (!policy_.authorizationID) {
        assign(visibleHosts_, std::vector<HostProfile>());
        return;
    }
    assign(visibleHosts_, ProtectedCredentialsList::filtered(hosts_, searchText_));
}

void ProtectedCredentialsStore::updateHosts(std::vector<HostProfile> hosts)
{
    Batch batch(*this);
    hosts_ = std::move(hosts);
    refreshVisibleHosts();
    // Runs whether or not the page is unlocked, since a copied password can outlast the lock.
    clipboard_->reconcile(hosts_);
    if (!selectedHost_) return;
    const auto found = std::find_if(hosts_.begin(), hosts_.end(), [&](const HostProfile& h) { return h.id == selectedHost_->id; });
    // A removed host or a changed identity withdraws the whole authorization, not just the
    // selection.
    if (found == hosts_.end() || !(ProtectedCredentialIdentity::of(*found) == ProtectedCredentialIdentity::of(*selectedHost_))) {
        lock(false);
        return;
    }
    // The identity is the same, but other profile fields may differ, so the selected copy is
    // renewed.
    assign(selectedHost_, std::optional<HostProfile>(*found));
    // The new profile may no longer match the search text; a host outside the list must not stay
    // selected.
    if (!isVisibleHost(found->id)) clearSelection();
}

void ProtectedCredentialsStore::setSearchText(const std::string& text)
{
    Batch batch(*this);
    // When refused, the typed text is dropped, and the lock has already emptied the search field.
    if (!guardedEntry()) return;
    assign(searchText_, text);
    mutatePolicy([&](ProtectedCredentialsPolicy& policy) { policy.recordInteraction(now_()); });
    refreshVisibleHosts();
    if (selectedHost_ && !isVisibleHost(selectedHost_->id)) clearSelection();
}

void ProtectedCredentialsStore::setSelection(const std::optional<UUID>& hostID)
{
    Batch batch(*this);
    // Clearing needs no guard, because it only takes data away.
    if (hostID)
        select(*hostID);
    else
        clearSelection();
}

void ProtectedCredentialsStore::select(const UUID& hostID)
{
    if (!guardedEntry()) return;
    // A host hidden by the filter or unknown cannot be selected; the present selection then stays
    // as it is.
    if (!isVisibleHost(hostID)) return;
    const auto found = latestHost(hostID);
    if (!found) return;
    // The old read and the shown password end before selectedHost_ changes, so one host's password
    // never appears under another's name.
    cancelRead();
    hidePassword();
    assign(message_, std::optional<std::string>());
    assign(selectedHost_, found);
    // Fixes the password revision this selection stands for; selectedIdentityIsCurrent() compares
    // against it from now on.
    selectedRevision_ = revision_(hostID);
    assign(passwordIsMissing_, false);
    mutatePolicy([&](ProtectedCredentialsPolicy& policy) { policy.recordInteraction(now_()); });
}

void ProtectedCredentialsStore::clearSelection()
{
    cancelRead();
    hidePassword();
    assign(selectedHost_, std::optional<HostProfile>());
    selectedRevision_.reset();
    assign(passwordIsMissing_, false);
    assign(message_, std::optional<std::string>());
}

// MARK: Reading, revealing and copying

void ProtectedCredentialsStore::toggleReveal()
{
    Batch batch(*this);
    // Hiding works without the guard, so it succeeds even after the authorization has expired.
    if (revealedPassword_) {
        hidePassword();
        return;
    }
    readSelected(false);
}

void ProtectedCredentialsStore::copyPassword()
{
    Batch batch(*this);
    readSelected(true);
}

void ProtectedCredentialsStore::cancelRead()
{
    // Cleared before the reader is told, so a completion that still arrives is refused by
    // readFinished().
    operationID_.reset();
    assign(isReading_, false);
    // The handle is taken out before it is called, so it runs at most once even if the call leads
    // back here.
    if (auto cancel = std::exchange(cancelPendingRead_, nullptr)) cancel();
}

void ProtectedCredentialsStore::readSelected(bool copying)
{
    if (!guardedEntry()) return;
    // A second request during a read is ignored, also when it asks to copy while the first one
    // reveals.
    if (isReading_ || !selectedHost_) return;
    const auto identity = ProtectedCredentialIdentity::of(*selectedHost_);
    if (identity.method != AuthenticationMethod::password || identity.username.empty()) {
        assign(message_, std::optional<std::string>(notOfferedMessage));
        return;
    }
    mutatePolicy([&](ProtectedCredentialsPolicy& policy) { policy.recordInteraction(now_()); });
    // A snapshot of what the read was started under. If the revision is 4 here and a password
    // change makes it 5, readFinished() drops the result.
    NotedRead noted{UUID::random(), policy_.authorizationID, identity, revision_(identity.hostID), copying};
    // Set before the reader is called, because its completion might run within that call.
    operationID_ = noted.operationID;
    assign(isReading_, true);
    assign(message_, std::optional<std::string>());

    QPointer<ProtectedCredentialsStore> self(this);
    CancelRead cancel = readPassword_(identity.hostID, [self, noted](ReadResult& result) {
        if (self) self->readFinished(noted, result);
        // Every way out, used or dropped, leaves the bytes zeroed.
        zeroBytes(result);
    });
    // If the completion already ran, cancelRead() has reset operationID_ and the handle belongs to
    // a finished read. Storing it would leave a stale handle for later, so it is called and
    // dropped.
    if (operationID_ == noted.operationID)
        cancelPendingRead_ = std::move(cancel);
    else if (cancel)
        cancel();
}

void ProtectedCredentialsStore::readFinished(const NotedRead& noted, ReadResult& result)
{
    Batch batch(*this);
    // Superseded or cancelled reads end here without touching the state of a newer one; the caller
    // still zeroes their bytes.
    if (operationID_ != noted.operationID) return;
    // Ends the reading state ahead of the checks, so that none of the early returns below leaves
    // isReading_ set.
    cancelRead();
    if (!isUnlocked()) {
        lock(false);
        return;
    }
    if (!selectedIdentityIsCurrent()) return;
    // An authorization granted after the read began does not cover it, even for the same host.
    if (policy_.authorizationID != noted.authorizationID) return;
    if (!selectedHost_ || !(ProtectedCredentialIdentity::of(*selectedHost_) == noted.identity)) return;
    const auto latest = latestHost(noted.identity.hostID);
    if (!latest || !(ProtectedCredentialIdentity::of(*latest) == noted.identity)) return;
    // Compares with the revision at the start of the read, which can be later than the one noted
    // at selection.
    if (revision_(noted.identity.hostID) != noted.generation) return;

    if (!result) {
        hidePassword();
        assign(message_, std::optional<std::string>(readFailedMessage));
        return;
    }
    // The read succeeded but found no entry, which is shown as missing rather than as a failure.
    if (!result->has_value()) {
        hidePassword();
        assign(passwordIsMissing_, true);
        assign(message_, std::optional<std::string>(missingMessage));
        return;
    }
    SecretBytes& bytes = **result;
    const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Bytes that are not valid UTF-8 are neither shown nor copied, since they could not be
    // presented faithfully as text.
    if (!isValidUTF8(raw)) {
        hidePassword();
        assign(message_, std::optional<std::string>(unreadableMessage));
        return;
    }
    assign(passwordIsMissing_, false);
    if (noted.copying) {
        // The text is taken out before bytes is cleared, because raw only points into that buffer
        // and must not be used afterwards.
        std::string text(raw);
        bytes.clear();
        const bool copied = clipboard_->copy(text, noted.identity);
        // Wiped whether or not the copy succeeded, so this function leaves no plain text of its
        // own behind.
        zeroText(text);
        assign(message_, std::optional<std::string>(copied ? copiedMessage : copyFailedMessage));
        return;
    }
    hidePassword();
    // The reader's buffer itself moves over: no second copy of the text is made.
    revealedPassword_.emplace(std::move(bytes));
    // Counts reveals, so showing the same password twice still gives two distinct values.
    ++revealSerial_;
    // Set by hand, because the revealed bytes are stored without assign().
    dirty_ = true;
    // Counted from the arrival of the password, not from the click, so a slow read does not
    // shorten the display.
    revealDeadline_ = now_() + revealDuration;
}

// Gives nothing when locked, stale or without a selection. Otherwise it returns the account name,
// or host and port joined, such as "example.org:22".
std::optional<std::string> ProtectedCredentialsStore::metadataForCopy(MetadataField field)
{
    Batch batch(*this);
    if (!guardedEntry() || !selectedHost_) return std::nullopt;
    mutatePolicy([&](ProtectedCredentialsPolicy& policy) { policy.recordInteraction(now_()); });
    if (field == MetadataField::account) return selectedHost_->username;
    return selectedHost_->hostname + ":" + std::to_string(selectedHost_->port);
}

void ProtectedCredentialsStore::passwordDidChange(const UUID& hostID)
{
    Batch batch(*this);
    // Applies to whichever host changed, selected or not, since its old password may have been
    // copied earlier. Only a change to the selected host locks the page.
    clipboard_->invalidate(hostID);
    if (selectedHost_ && selectedHost_->id == hostID) lock(false);
}

} // namespace Kelvary
