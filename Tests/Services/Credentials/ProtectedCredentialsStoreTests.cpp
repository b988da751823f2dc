// Test labels: vault
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Kelvary/Services/Credentials/ProtectedCredentialsStore.h"
#include "Support/Desktop/CredentialTestDoubles.h"

using namespace Kelvary;
using TestSupport::InMemoryPasteboard;
using TestSupport::ManualCheckTimers;
using TestSupport::ManualClock;
using TestSupport::ScriptedAuthentication;
using Store = ProtectedCredentialsStore;

namespace {

// Reads that wait until the test delivers their result.
class ManualReader {
public:
    // One requested read. It is held by shared pointer because both the list and the cancel
    // function handed to the store refer to it.
    struct Read {
        UUID hostID;
        Store::ReadCompletion complete;
        bool cancelled = false;
    };

    // The returned function captures this object, so the reader has to outlive the stores using
    // it. The fixture declares it before the store for that order of destruction.
    Store::PasswordReader reader()
    {
        return [this](const UUID& hostID, Store::ReadCompletion complete) {
            auto read = std::make_shared<Read>(Read{hostID, std::move(complete)});
            reads.push_back(read);
            // Cancelling just sets a flag and keeps the completion callable. Tests can then
            // deliver a result after its cancellation and check that the store itself turns it
            // away.
            return Store::CancelRead([read] { read->cancelled = true; });
        };
    }

    // Kept in the order requested and not removed, so the size is the number of reads asked for
    // and back() is the latest.
    std::vector<std::shared_ptr<Read>> reads;
};

// A read result has two levels: the outer one tells success from failure, the inner optional tells
// whether a password is stored. This builds a success with a password.
Store::ReadResult passwordResult(const std::string& text)
{
    return std::optional<SecretBytes>(SecretBytes::fromString(text));
}

// Gives nullopt when nothing is revealed, which keeps that case apart from a revealed empty
// password.
std::optional<std::string> revealedText(const Store& store)
{
    const auto& revealed = store.revealedPassword();
    if (!revealed) return std::nullopt;
    return stringOf(revealed->view());
}

// True when the result carries no bytes any more: it is a failure, holds no password, or its
// SecretBytes has been emptied. Completions take the result by reference, so a test can inspect
// its own variable after the call.
bool bytesZeroed(Store::ReadResult& result)
{
    return !result || !result->has_value() || (*result)->empty();
}

HostProfile makeHost(std::string name, std::string hostname, std::string username = "admin",
                     AuthenticationMethod method = AuthenticationMethod::password)
{
    HostProfile host;
    host.name = std::move(name);
    host.hostname = std::move(hostname);
    host.username = std::move(username);
    host.authenticationMethod = method;
    return host;
}

// Fixture that drives the store by hand: the clock, check timers, authentication replies and read
// results move when a test moves them. No event loop or thread is involved, so each step can be
// placed at an exact time.
class CredentialsStore : public ::testing::Test {
public:
    CredentialsStore()
    {
        clipboard = std::make_shared<SensitiveClipboardStore>(pasteboard, clock.clock());
        makeStore();
        // Tests address these by index: 0 and 1 offer password login, 2 uses a private key, and 3
        // has an empty user name.
        hosts = {makeHost("Web", "web.example"), makeHost("Db", "db.example"),
                 makeHost("Keyed", "key.example", "admin", AuthenticationMethod::privateKey),
                 makeHost("Nameless", "anon.example", "")};
        store->updateHosts(hosts);
    }

    // Replaces the store but keeps the clipboard, clock, timers and reader. The new store has no
    // hosts, so callers pass them with updateHosts afterwards.
    void makeStore()
    {
        store = std::make_unique<Store>(authentication, clipboard, clock.clock(), timers.factory(), reader.reader());
        QObject::connect(store.get(), &Store::changed, [this] { ++changes; });
        // The flag is read whenever the store asks, so a test takes the focus away by changing it.
        // The store learns of that at its next check.
        store->setBoundaryIsActive([this] { return focused; });
    }

    // Shown with the focus, authenticated, focus kept: the list is filled.
    void unlock()
    {
        // Needs a store that is currently hidden. Showing a visible page again asks for no
        // authentication, which is why tests that unlock repeatedly call setVisible(false) first.
        store->setVisible(true);
        ASSERT_TRUE(authentication->hasPending());
        authentication->reply({});
        ASSERT_TRUE(store->isUnlocked());
    }

    // Needs an unlocked store whose current search includes the host. The check stops the helper
    // at once if the selection was not taken.
    void select(std::size_t index)
    {
        store->setSelection(hosts[index].id);
        ASSERT_EQ(store->selectedHost()->id, hosts[index].id);
    }

    std::shared_ptr<ScriptedAuthentication> authentication = std::make_shared<ScriptedAuthentication>();
    std::shared_ptr<InMemoryPasteboard> pasteboard = std::make_shared<InMemoryPasteboard>();
    std::shared_ptr<SensitiveClipboardStore> clipboard;
    ManualClock clock;
    ManualCheckTimers timers;
    ManualReader reader;
    std::unique_ptr<Store> store;
    std::vector<HostProfile> hosts;
    bool focused = true;
    int changes = 0;
};

} // namespace

TEST_F(CredentialsStore, ShowingWithTheFocusAuthenticatesOnceAndHidingLocks)
{
    store->setVisible(true);
    EXPECT_EQ(authentication->requests, 1);
    EXPECT_TRUE(store->isAuthenticating());
    // Showing a page that is already visible must not open a second dialog while the first one is
    // waiting.
    store->setVisible(true);
    EXPECT_EQ(authentication->requests, 1);
    store->setVisible(false);
    EXPECT_FALSE(store->isAuthenticating());
    EXPECT_EQ(authentication->cancellations, 1) << "the dialog is withdrawn";
    EXPECT_GT(changes, 0);
}

TEST_F(CredentialsStore, WithoutAFocusCheckNothingUnlocks)
{
    // An empty focus check counts as having no focus. The three ways to start an authentication
    // are then tried in turn, and none may send a request.
    store->setBoundaryIsActive(nullptr);
    store->setVisible(true);
    store->unlock();
    store->focusReturned();
    EXPECT_EQ(authentication->requests, 0);
    EXPECT_FALSE(store->isUnlocked());
}

TEST_F(CredentialsStore, ShownWithoutFocusAuthenticatesWhenTheFocusReturns)
{
    focused = false;
    store->setVisible(true);
    EXPECT_EQ(authentication->requests, 0);
    // Regaining the focus is not noticed through the flag alone. The request starts when
    // focusReturned is called, and the page is still visible at that point.
    focused = true;
    store->focusReturned();
    EXPECT_EQ(authentication->requests, 1);
}

TEST_F(CredentialsStore, FocusMustReturnWithinTwoSecondsOfTheReply)
{
    struct Case {
        double focusBackAfter;
        bool unlocked;
    };
    // The reply arrives at 1000 with the focus away, so the focus has until 1002. In the first
    // case it returns at 1001.5 and the page unlocks; in the second it returns at 1002.5 and the
    // page stays locked.
    for (const Case c : {Case{1.5, true}, Case{2.5, false}}) {
        clock.now = 1000;
        // Hiding ends whatever the previous case left, so showing the page begins a new attempt.
        // The flag is true again by then, because each case ends with the focus back.
        store->setVisible(false);
        store->setVisible(true);
        ASSERT_TRUE(authentication->hasPending());
        focused = false; // the authentication dialog holds the focus
        authentication->reply({});
        EXPECT_FALSE(store->isUnlocked());
        // Lets the periodic checks run to a quarter second before the return. In the late case
        // they pass 1002 with the focus still away, so the store sees the limit expire.
        timers.runUntil(clock, 1000 + c.focusBackAfter - 0.25);
        clock.now = 1000 + c.focusBackAfter;
        focused = true;
        store->focusReturned();
        EXPECT_EQ(store->isUnlocked(), c.unlocked) << c.focusBackAfter;
        EXPECT_EQ(store->visibleHosts().size(), c.unlocked ? hosts.size() : 0u) << c.focusBackAfter;
        // Also holds for the late return: it neither leaves the old attempt waiting nor starts a
        // new one.
        EXPECT_FALSE(store->isAuthenticating());
    }
}

TEST_F(CredentialsStore, RepliesForWithdrawnOrEarlierAttemptsAreDropped)
{
    store->setVisible(true);
    // Takes the reply function out so the test can call it later, even twice: once after the lock
    // and once while the second attempt is waiting. The store has to tell which attempt a reply
    // belongs to.
    auto first = authentication->takePending();
    store->lock(false);
    first({});
    EXPECT_FALSE(store->isUnlocked()) << "a reply after the lock";

    // The page is still visible after the lock, so an explicit unlock is enough to ask again.
    store->unlock();
    ASSERT_TRUE(authentication->hasPending());
    first({});
    EXPECT_TRUE(store->isAuthenticating()) << "an earlier attempt's reply during a later one";
    authentication->reply({});
    EXPECT_TRUE(store->isUnlocked());
}

TEST_F(CredentialsStore, AuthenticationFailuresLockWithTheirMessages)
{
    struct Case {
        LocalUserAuthenticationError error;
        std::optional<std::string> message;
    };
    // Cancelling the dialog leaves no message, while the other two errors have one of their own.
    // The page stays locked in the three cases.
    const Case cases[] = {
        {LocalUserAuthenticationError::cancelled, std::nullopt},
        {LocalUserAuthenticationError::unavailable, "目前無法使用系統身分驗證，請稍後再試。"},
        {LocalUserAuthenticationError::denied, "未能完成身分驗證，登入資訊仍保持鎖定。"},
    };
    for (const auto& c : cases) {
        store->setVisible(false);
        store->setVisible(true);
        authentication->reply(fail(c.error));
        EXPECT_FALSE(store->isUnlocked());
        EXPECT_FALSE(store->isAuthenticating());
        EXPECT_EQ(store->message(), c.message);
    }
    // Unavailable at once, before authenticate returns.
    authentication->immediate = LocalUserAuthenticationResult(fail(LocalUserAuthenticationError::unavailable));
    // Here the reply comes from inside the call that asks for it. The store must already have
    // recorded the attempt by then, or it would discard the reply as stale and show no message.
    store->setVisible(false);
    store->setVisible(true);
    EXPECT_EQ(store->message(), "目前無法使用系統身分驗證，請稍後再試。");
}

TEST_F(CredentialsStore, IdleAndAbsoluteTimeOutsLockAtTheNextTick)
{
    unlock();
    // Unlocked at 1000 with no interaction since: at 1059.75 the 60 second idle limit has not been
    // reached, and at 1060 exactly it has.
    timers.runUntil(clock, 1059.75);
    EXPECT_TRUE(store->isUnlocked());
    timers.runUntil(clock, 1060);
    // Looks at the stored authorization, so the check at the limit must have dropped it.
    EXPECT_FALSE(store->policy().authorizationID.has_value());
    EXPECT_TRUE(store->visibleHosts().empty());

    clock.now = 2000;
    store->setVisible(false);
    unlock();
    // Interacts every 30 seconds from 2030 to 2270, which holds off the idle limit. After the last
    // one that limit would fall at 2330, so the lock at 2300 comes from the absolute limit of 300
    // seconds.
    while (clock.now < 2299.75) {
        timers.runUntil(clock, clock.now + 0.25);
        // Steps of 0.25 are exact in binary floating point, so comparing the remainder with zero
        // is reliable here.
        if (std::fmod(clock.now - 2000, 30) == 0) store->interaction();
    }
    EXPECT_TRUE(store->isUnlocked());
    timers.runUntil(clock, 2300);
    EXPECT_FALSE(store->isUnlocked());
    EXPECT_FALSE(store->policy().authorizationID.has_value());
}

TEST_F(CredentialsStore, LosingTheFocusLocksAtTheNextTick)
{
    unlock();
    focused = false;
    // One check interval is enough. No idle or absolute limit is near, so the lost focus is the
    // sole cause of the lock.
    timers.runUntil(clock, clock.now + 0.25);
    EXPECT_FALSE(store->policy().authorizationID.has_value());
}

TEST_F(CredentialsStore, RevealLastsThirtySecondsAndTogglesOff)
{
    unlock();
    select(0);
    store->toggleReveal();
    ASSERT_EQ(reader.reads.size(), 1u);
    EXPECT_TRUE(store->isReading());
    auto result = passwordResult("hunter2");
    reader.reads[0]->complete(result);
    EXPECT_TRUE(bytesZeroed(result));
    EXPECT_EQ(revealedText(*store), "hunter2");
    EXPECT_FALSE(store->isReading());
    for (int i = 0; i < 4; ++i) store->interaction();

    // The reveal began at 1000 and ends at 1030. The interaction at 1020 extends the idle limit
    // but not the reveal, which would otherwise last until 1050.
    for (double t = 1000.25; t <= 1029.75; t += 0.25) {
        clock.now = t;
        if (std::fmod(t - 1000, 20) == 0) store->interaction();
        timers.fireAll();
    }
    EXPECT_EQ(revealedText(*store), "hunter2");
    clock.now = 1030;
    timers.fireAll();
    EXPECT_FALSE(store->revealedPassword().has_value());
    // Expiry of the reveal hides the password without locking the page.
    EXPECT_TRUE(store->isUnlocked());

    // Revealing again asks the reader a second time; the store does not bring back the password it
    // hid.
    store->toggleReveal();
    auto again = passwordResult("hunter2");
    reader.reads[1]->complete(again);
    ASSERT_TRUE(store->revealedPassword().has_value());
    store->toggleReveal();
    EXPECT_FALSE(store->revealedPassword().has_value());
    EXPECT_EQ(reader.reads.size(), 2u) << "hiding reads nothing";
}

// The reader's buffer becomes the revealed password as it stands, and every way the password stops
// showing lets go of that one buffer.
TEST_F(CredentialsStore, TheRevealedPasswordIsTheReadersBufferAndEveryWayOutDropsIt)
{
    // One way for a revealed password to stop showing. The last field separates those that hide
    // the password alone from those that also end the authorization.
    struct Case {
        const char* what;
        std::function<void(CredentialsStore&)> end;
        bool staysUnlocked;
    };
    const std::vector<Case> cases = {
        {"hidden", [](CredentialsStore& t) { t.store->toggleReveal(); }, true},
        {"expired", [](CredentialsStore& t) {
             // Jumps straight to the end of the reveal. The password goes when the timers fire,
             // not when the clock moves.
             t.clock.now += Store::revealDuration;
             t.timers.fireAll();
         }, true},
        {"locked", [](CredentialsStore& t) { t.store->lock(false); }, false},
        {"page hidden", [](CredentialsStore& t) { t.store->setVisible(false); }, false},
        {"focus lost", [](CredentialsStore& t) {
             t.focused = false;
             t.timers.fireAll();
         }, false},
        {"another host", [](CredentialsStore& t) { t.store->setSelection(t.hosts[1].id); }, true},
        {"password changed", [](CredentialsStore& t) { t.store->passwordDidChange(t.hosts[0].id); }, false},
        {"store gone", [](CredentialsStore& t) { t.store.reset(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Undoes what the previous case may have left: a lost focus, a changed selection or a
        // lock. Hiding the page first lets unlock() start a new authentication.
        focused = true;
        if (!store) makeStore();
        store->updateHosts(hosts);
        store->setVisible(false);
        unlock();
        select(0);
        const std::uint64_t serial = store->revealSerial();
        store->toggleReveal();
        auto result = passwordResult("hunter2");
        // The address is taken before the completion runs. Moving SecretBytes keeps its heap
        // buffer, so an equal address afterwards shows that no second copy was made.
        const std::uint8_t* readBuffer = (*result)->data();
        reader.reads.back()->complete(result);
        ASSERT_EQ(revealedText(*store), "hunter2");
        EXPECT_EQ(store->revealedPassword()->data(), readBuffer) << "moved over, not copied";
        EXPECT_EQ(store->revealSerial(), serial + 1);

        // Reset just before the action, so a later count above zero comes from the action itself
        // and not from the reveal.
        changes = 0;
        c.end(*this);
        // With the store destroyed there is nothing to query; this case shows that destruction
        // during a reveal goes through.
        if (!store) continue;
        EXPECT_FALSE(store->revealedPassword().has_value());
        EXPECT_GT(changes, 0);
        EXPECT_EQ(store->isUnlocked(), c.staysUnlocked);
    }

    // A second reveal replaces the first: a new serial for the view, the earlier bytes gone.
    makeStore();
    store->updateHosts(hosts);
    unlock();
    select(0);
    store->toggleReveal();
    auto first = passwordResult("hunter2");
    reader.reads.back()->complete(first);
    const std::uint64_t shown = store->revealSerial();
    // The first toggle hides the password and the second starts a new read. The serial ends just
    // one higher, so hiding does not raise it.
    store->toggleReveal();
    store->toggleReveal();
    auto second = passwordResult("swordfish");
    reader.reads.back()->complete(second);
    EXPECT_EQ(revealedText(*store), "swordfish");
    EXPECT_EQ(store->revealSerial(), shown + 1);
}

TEST_F(CredentialsStore, RenamingKeepsTheSelectionOtherChangesLockAndClearItsCopy)
{
    unlock();
    select(0);
    // The name is not part of what identifies the login, so the selection stays and picks up the
    // new name from the updated list.
    auto renamed = hosts;
    renamed[0].name = "Web (renamed)";
    store->updateHosts(renamed);
    ASSERT_TRUE(store->selectedHost().has_value());
    EXPECT_EQ(store->selectedHost()->name, "Web (renamed)");

    struct Case {
        const char* what;
        std::function<void(std::vector<HostProfile>&)> change;
    };
    // Each change touches the selected host's port, host name, user name or login method, or
    // removes it. The copied password then belongs to a login that no longer exists in that form.
    const std::vector<Case> cases = {
        {"port", [](auto& h) { h[0].port = 2222; }},
        {"host name", [](auto& h) { h[0].hostname = "elsewhere"; }},
        {"login", [](auto& h) { h[0].username = "root"; }},
        {"method", [](auto& h) { h[0].authenticationMethod = AuthenticationMethod::sshAgent; }},
        {"deleted", [](auto& h) { h.erase(h.begin()); }},
    };
    for (const auto& c : cases) {
        // Restores the original list before unlocking, since the previous case left an altered one
        // behind.
        store->updateHosts(hosts);
        store->setVisible(false);
        unlock();
        select(0);
        store->copyPassword();
        auto result = passwordResult("hunter2");
        reader.reads.back()->complete(result);
        ASSERT_EQ(pasteboard->text(), "hunter2") << c.what;
        auto changed = hosts;
        c.change(changed);
        store->updateHosts(changed);
        EXPECT_FALSE(store->isUnlocked()) << c.what;
        EXPECT_FALSE(store->selectedHost().has_value()) << c.what;
        EXPECT_FALSE(pasteboard->text().has_value()) << c.what;
    }

    // A password change locks the page when it concerns the selected host. For host 1, while host
    // 0 is selected, the page stays unlocked.
    for (bool sameHost : {false, true}) {
        store->updateHosts(hosts);
        store->setVisible(false);
        unlock();
        select(0);
        store->passwordDidChange(sameHost ? hosts[0].id : hosts[1].id);
        EXPECT_EQ(store->isUnlocked(), !sameHost);
    }
}

TEST_F(CredentialsStore, SearchExcludingTheSelectionClearsIt)
{
    unlock();
    select(0);
    store->toggleReveal();
    auto result = passwordResult("hunter2");
    reader.reads[0]->complete(result);
    // The text matches Db and not the selected Web. The selection and its revealed password go
    // with it, so nothing stays shown for a host outside the list.
    store->setSearchText("db");
    EXPECT_EQ(store->visibleHosts().size(), 1u);
    EXPECT_FALSE(store->selectedHost().has_value());
    EXPECT_FALSE(store->revealedPassword().has_value());
    EXPECT_TRUE(store->isUnlocked());
}

TEST_F(CredentialsStore, HostsWithoutPasswordLoginReadNothing)
{
    unlock();
    // Index 2 signs in with a key and index 3 has no user name. Both are refused before the reader
    // is called, for revealing as well as copying.
    for (std::size_t index : {std::size_t{2}, std::size_t{3}}) {
        select(index);
        store->toggleReveal();
        EXPECT_EQ(store->message(), "此主機目前不提供登入密碼查看。");
        store->copyPassword();
        EXPECT_EQ(store->message(), "此主機目前不提供登入密碼查看。");
    }
    EXPECT_TRUE(reader.reads.empty());
}

TEST_F(CredentialsStore, OneReadAtATimeAndANewSelectionDropsTheOld)
{
    unlock();
    select(0);
    store->toggleReveal();
    // A second toggle during a read neither cancels it nor queues another, and a copy request is
    // ignored likewise.
    store->toggleReveal();
    store->copyPassword();
    EXPECT_EQ(reader.reads.size(), 1u) << "nothing more while a read is in flight";

    select(1);
    EXPECT_TRUE(reader.reads[0]->cancelled);
    auto late = passwordResult("hunter2");
    // The cancelled read still delivers. The store has to recognise it as belonging to the earlier
    // selection, or host 0's password would appear under host 1.
    reader.reads[0]->complete(late);
    EXPECT_FALSE(store->revealedPassword().has_value());
    EXPECT_TRUE(bytesZeroed(late));
    EXPECT_EQ(store->selectedHost()->id, hosts[1].id);
}

TEST_F(CredentialsStore, ReadResultsAndTheirMessages)
{
    unlock();
    select(0);
    struct Case {
        std::function<Store::ReadResult()> make;
        std::optional<std::string> message;
        bool missing;
    };
    const std::vector<Case> cases = {
        {[] { return Store::ReadResult(fail(SecretStoreError(LocalSecretVaultError::authenticationFailed))); },
         "無法讀取登入密碼，請確認系統存取授權後重試。", false},
        {[] { return Store::ReadResult(std::optional<SecretBytes>()); }, "這台主機尚未儲存登入密碼。", true},
        {[] {
             // 0x66 is a plain letter, but 0xff cannot occur in UTF-8. The read succeeds and the
             // text conversion fails, which has its own message and does not count as a password
             // that was not stored.
             const std::uint8_t bad[] = {0x66, 0xff, 0xfe};
             return Store::ReadResult(std::optional<SecretBytes>(SecretBytes(ByteView(bad, 3))));
         },
         "登入密碼資料無法讀取。", false},
    };
    for (const auto& c : cases) {
        // Leaves host 0 and selects it again, so each case starts from a new selection.
        select(1);
        select(0);
        store->toggleReveal();
        auto result = c.make();
        reader.reads.back()->complete(result);
        EXPECT_TRUE(bytesZeroed(result));
        EXPECT_EQ(store->message(), c.message);
        EXPECT_EQ(store->passwordIsMissing(), c.missing);
        EXPECT_FALSE(store->revealedPassword().has_value());
    }
}

TEST_F(CredentialsStore, CopyKeepsARevealedPasswordAndReportsTheOutcome)
{
    unlock();
    select(0);
    store->toggleReveal();
    auto shown = passwordResult("hunter2");
    reader.reads.back()->complete(shown);
    // Copying reads the password anew instead of using the revealed one. Its result is emptied
    // after use while the revealed buffer stays in place.
    store->copyPassword();
    auto copied = passwordResult("hunter2");
    reader.reads.back()->complete(copied);
    EXPECT_TRUE(bytesZeroed(copied));
    EXPECT_EQ(store->message(), "已複製，30 秒後清除。");
    EXPECT_EQ(revealedText(*store), "hunter2");
    EXPECT_EQ(pasteboard->text(), "hunter2");

    // A refused write has to be reported as a failure, although the read before it succeeded.
    pasteboard->refuseWrites = true;
    store->copyPassword();
    auto refused = passwordResult("hunter2");
    reader.reads.back()->complete(refused);
    EXPECT_EQ(store->message(), "無法複製，請重試。");

    // The lock control clears the copy too.
    pasteboard->refuseWrites = false;
    store->copyPassword();
    auto again = passwordResult("hunter2");
    reader.reads.back()->complete(again);
    store->lock(true);
    EXPECT_FALSE(pasteboard->text().has_value());
}

// Every silent drop of a read result zeroes the bytes it carried, not only the results that were used.
TEST_F(CredentialsStore, EveryDroppedReadZeroesItsBytes)
{
    struct Case {
        const char* what;
        std::function<void(CredentialsStore&)> meanwhile;
    };
    // Stands for the password revision that the store queries through setRevision. It is declared
    // before the cases because one of them captures it by reference.
    std::uint64_t generation = 0;
    const std::vector<Case> cases = {
        {"store gone", [](CredentialsStore& t) { t.store.reset(); }},
        {"stale operation", [](CredentialsStore& t) { t.store->setSelection(std::nullopt); }},
        {"locked", [](CredentialsStore& t) { t.store->lock(false); }},
        {"identity changed", [](CredentialsStore& t) {
             // Changes the port in the current-host lookup without calling updateHosts. No notice
             // reaches the store, so it has to compare the host again when the read completes.
             auto changed = t.hosts;
             changed[0].port = 2200;
             t.store->setCurrentHost([changed](const UUID&) { return std::optional<HostProfile>(changed[0]); });
         }},
        {"generation changed", [&generation](CredentialsStore& t) { generation = 1; }},
    };
    for (const auto& c : cases) {
        generation = 0;
        if (!store) makeStore();
        // Removes the lookup installed by the identity case, which would otherwise reject the read
        // in the next case for the wrong reason.
        store->setCurrentHost(nullptr);
        store->setRevision([&generation](const UUID&) { return generation; });
        store->updateHosts(hosts);
        store->setVisible(false);
        unlock();
        select(0);
        store->toggleReveal();
        // Keeps a copy of the completion to call after the store may be gone. It must then still
        // empty the result without using the destroyed store.
        auto completion = reader.reads.back()->complete;
        c.meanwhile(*this);
        auto result = passwordResult("hunter2");
        completion(result);
        EXPECT_TRUE(bytesZeroed(result)) << c.what;
        if (store) {
            EXPECT_FALSE(store->revealedPassword().has_value()) << c.what;
        }
    }
}

TEST_F(CredentialsStore, ReadAfterReauthorizationIsDropped)
{
    unlock();
    select(0);
    store->toggleReveal();
    auto completion = reader.reads.back()->complete;
    // Locked and authorized anew: the selection is gone, and with it the read's operation.
    store->lock(false);
    store->unlock();
    authentication->reply({});
    ASSERT_TRUE(store->isUnlocked());
    // The page is unlocked and the same host is selected again, so neither of these reveals that
    // the read is old. It is turned away because it belongs to an operation from before the lock.
    select(0);
    auto result = passwordResult("hunter2");
    completion(result);
    EXPECT_FALSE(store->revealedPassword().has_value());
    EXPECT_TRUE(bytesZeroed(result));
}

TEST_F(CredentialsStore, MetadataForCopy)
{
    EXPECT_FALSE(store->metadataForCopy(Store::MetadataField::account).has_value()) << "locked";
    unlock();
    hosts[3].authenticationMethod = AuthenticationMethod::password;
    store->updateHosts(hosts);
    select(0);
    EXPECT_EQ(store->metadataForCopy(Store::MetadataField::address), "web.example:22");
    EXPECT_EQ(store->metadataForCopy(Store::MetadataField::account), "admin");
    select(3);
    // An empty user name is returned as an empty string, which is different from the nullopt given
    // when copying is not allowed.
    EXPECT_EQ(store->metadataForCopy(Store::MetadataField::account), "");
    // No timer fires after this. The request for the address checks the focus itself, returns
    // nothing and drops the authorization on the spot.
    focused = false;
    EXPECT_FALSE(store->metadataForCopy(Store::MetadataField::address).has_value());
    EXPECT_FALSE(store->policy().authorizationID.has_value()) << "asking while not unlocked locks";
}
