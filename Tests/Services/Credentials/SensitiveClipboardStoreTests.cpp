// Test labels: vault
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Kelvary/Services/Credentials/SensitiveClipboardStore.h"
#include "Support/Desktop/CredentialTestDoubles.h"

using namespace Kelvary;
using TestSupport::InMemoryPasteboard;
using TestSupport::ManualCheckTimers;
using TestSupport::ManualClock;

namespace {

// Checks how long a copied password stays on the clipboard, using an in-memory pasteboard and a
// clock that moves only when a test moves it. Each test copies for the same source host, then ends
// the lease by time, by another application's copy, by a host change, or by dropping the store.
// runUntil moves the clock and fires the periodic checks together. The numbers follow from a clock
// that starts at 1000 and a lease of 30 seconds, which puts the first deadline at 1030.
class SensitiveClipboard : public ::testing::Test {
protected:
    SensitiveClipboard()
    {
        source.name = "Web";
        source.hostname = "web.example";
        source.username = "admin";
    }

    // An empty factory gives a store without a check timer, so passing false leaves expiry to
    // direct calls of tick().
    std::unique_ptr<SensitiveClipboardStore> makeStore(bool withTimer = true)
    {
        return std::make_unique<SensitiveClipboardStore>(pasteboard, clock.clock(),
                                                         withTimer ? timers.factory() : CredentialCheckTimerFactory());
    }

    // Shared with the store, so a test can still read the clipboard after the store is gone.
    std::shared_ptr<InMemoryPasteboard> pasteboard = std::make_shared<InMemoryPasteboard>();
    ManualClock clock;
    ManualCheckTimers timers;
    HostProfile source;
};

} // namespace

TEST_F(SensitiveClipboard, ClearedAtTheFirstTickAtOrAfterTheDeadline)
{
    auto store = makeStore();
    ASSERT_TRUE(store->copy("hunter2", ProtectedCredentialIdentity::of(source)));
    EXPECT_EQ(pasteboard->text(), "hunter2");
    EXPECT_EQ(timers.liveCount(), 1u);
    EXPECT_DOUBLE_EQ(store->lease()->deadline, 1030);

    // Stopping 0.25 seconds short pins the limit to 1030 itself and not to an earlier check.
    timers.runUntil(clock, 1029.75);
    EXPECT_EQ(pasteboard->text(), "hunter2");
    timers.runUntil(clock, 1030);
    EXPECT_FALSE(pasteboard->text().has_value()) << "a tick exactly at the deadline clears";
    EXPECT_FALSE(store->lease().has_value());
    EXPECT_EQ(timers.liveCount(), 0u);
}

TEST_F(SensitiveClipboard, AnotherCopyEndsTheLeaseWithoutTouchingIt)
{
    auto store = makeStore();
    ASSERT_TRUE(store->copy("hunter2", ProtectedCredentialIdentity::of(source)));
    timers.runUntil(clock, 1005);
    pasteboard->otherApplicationCopies("grocery list");
    // The next check finds that the pasteboard no longer holds the store's own write and gives up
    // the lease.
    timers.runUntil(clock, 1005.25);
    EXPECT_FALSE(store->lease().has_value());
    timers.runUntil(clock, 1040);
    // With no lease left, neither the passed deadline nor a direct clear() may remove text that
    // belongs to someone else.
    store->clear();
    EXPECT_EQ(pasteboard->text(), "grocery list");
    EXPECT_EQ(pasteboard->clears, 0);
}

TEST_F(SensitiveClipboard, SecondCopyReplacesTheFirstAndRestartsTheDeadline)
{
    auto store = makeStore();
    ASSERT_TRUE(store->copy("first", ProtectedCredentialIdentity::of(source)));
    // Kept as a string of its own, because the second copy replaces the lease it is read from.
    const std::string firstMarker = store->lease()->marker;
    timers.runUntil(clock, 1010);
    ASSERT_TRUE(store->copy("second", ProtectedCredentialIdentity::of(source)));
    EXPECT_EQ(pasteboard->clears, 1) << "the first secret left first";
    EXPECT_EQ(pasteboard->text(), "second");
    EXPECT_NE(store->lease()->marker, firstMarker);
    EXPECT_EQ(store->lease()->marker.size(), 36u);
    // The deadline counts from the second copy, 1010 + 30 = 1040, and the earlier 1030 no longer
    // applies.
    EXPECT_DOUBLE_EQ(store->lease()->deadline, 1040);
    EXPECT_EQ(timers.liveCount(), 1u);
    timers.runUntil(clock, 1039.75);
    EXPECT_EQ(pasteboard->text(), "second");
    timers.runUntil(clock, 1040);
    EXPECT_FALSE(pasteboard->text().has_value());
}

TEST_F(SensitiveClipboard, HostChangesAndPasswordChanges)
{
    struct Case {
        const char* what;
        std::function<void(std::vector<HostProfile>&)> change;
        bool keeps;
    };
    // The display name is not part of the credential identity, so a rename keeps the lease. A
    // change to the host name, port, login or method means the password no longer belongs to that
    // target, and the secret has to go.
    const std::vector<Case> cases = {
        {"renamed", [](auto& hosts) { hosts[0].name = "Renamed"; }, true},
        {"host name", [](auto& hosts) { hosts[0].hostname = "elsewhere"; }, false},
        {"port", [](auto& hosts) { hosts[0].port = 2222; }, false},
        {"login", [](auto& hosts) { hosts[0].username = "root"; }, false},
        {"method", [](auto& hosts) { hosts[0].authenticationMethod = AuthenticationMethod::sshAgent; }, false},
        {"deleted", [](auto& hosts) { hosts.erase(hosts.begin()); }, false},
    };
    HostProfile other;
    other.hostname = "other.example";
    for (const auto& c : cases) {
        // The renamed case leaves its text on the shared pasteboard when its store is destroyed;
        // the next store's copy overwrites it.
        auto store = makeStore();
        ASSERT_TRUE(store->copy("hunter2", ProtectedCredentialIdentity::of(source)));
        std::vector<HostProfile> hosts = {source, other};
        c.change(hosts);
        store->reconcile(hosts);
        EXPECT_EQ(store->lease().has_value(), c.keeps) << c.what;
        EXPECT_EQ(pasteboard->text().has_value(), c.keeps) << c.what;
    }

    auto store = makeStore();
    ASSERT_TRUE(store->copy("hunter2", ProtectedCredentialIdentity::of(source)));
    // invalidate() goes by host id, so only the host the secret was copied for ends the lease.
    store->invalidate(other.id);
    EXPECT_EQ(pasteboard->text(), "hunter2") << "another host's password changed";
    store->invalidate(source.id);
    EXPECT_FALSE(pasteboard->text().has_value());
}

TEST_F(SensitiveClipboard, WithoutTimerOnlyAnExplicitTickEnds)
{
    auto store = makeStore(false);
    ASSERT_TRUE(store->copy("hunter2", ProtectedCredentialIdentity::of(source)));
    EXPECT_FALSE(store->hasTimer());
    EXPECT_EQ(timers.created, 0);
    // This is 70 seconds past the deadline of 1030, yet nothing happens until tick() compares the
    // time.
    clock.now = 1100;
    EXPECT_EQ(pasteboard->text(), "hunter2");
    store->tick();
    EXPECT_FALSE(pasteboard->text().has_value());
}

TEST_F(SensitiveClipboard, RefusedWriteLeavesNoLeaseAndOthersTextAlone)
{
    auto store = makeStore();
    pasteboard->otherApplicationCopies("theirs");
    pasteboard->refuseWrites = true;
    EXPECT_FALSE(store->copy("hunter2", ProtectedCredentialIdentity::of(source)));
    EXPECT_FALSE(store->lease().has_value());
    EXPECT_EQ(timers.liveCount(), 0u);
    EXPECT_EQ(pasteboard->text(), "theirs");
    // The store held nothing before this copy, so it had nothing of its own to remove.
    EXPECT_EQ(pasteboard->clears, 0);

    // The store's own earlier secret still leaves in the first step of the copy.
    pasteboard->refuseWrites = false;
    ASSERT_TRUE(store->copy("first", ProtectedCredentialIdentity::of(source)));
    pasteboard->refuseWrites = true;
    EXPECT_FALSE(store->copy("second", ProtectedCredentialIdentity::of(source)));
    EXPECT_FALSE(pasteboard->text().has_value());
}

TEST_F(SensitiveClipboard, ReleasedStoreLeavesTheClipboard)
{
    {
        auto store = makeStore();
        ASSERT_TRUE(store->copy("hunter2", ProtectedCredentialIdentity::of(source)));
    }
    // Destroying the store drops its timer but does not clear, so the text stays where it is.
    EXPECT_EQ(timers.liveCount(), 0u);
    EXPECT_EQ(pasteboard->text(), "hunter2");
}
