// Test labels: app sync
// The root view over the real stores of a signed-out application on the offscreen platform: which sync request
// each local edit asks for (read back from the coordinator's private journal), that sync is wired once, that
// nobody's partition is bound while nobody is signed in, and that the audit log keeps host recency in step
// without asking for sync. The account store has a cloud configuration whose peers are nowhere, or none.

#include "Support/AppDataFolderEnvironment.h"
#include "Views/MainWindow/AppRootViewHarness.h"

#include "Support/FileEnvironment.h"
#include "Support/Desktop/InMemoryKeychainBackend.h"
#include "Support/Views/OffscreenViewEnvironment.h"

#include <gtest/gtest.h>

#include <QTest>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Kelvary/Models/Sync/Partitions/AccountPartitionKey.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncBaselineStore.h"

using namespace AppTest;

namespace {

const auto* const appRootViewDataFolder = OndrelTest::addFileEnvironment(__FILE__, new AppTest::DataFolderEnvironment);
const auto* const appRootViewViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

const std::string offline(AccountPartitionKey::offline);

class RootView : public ::testing::Test {
protected:
    void SetUp() override
    {
        harness = std::make_unique<RootViewHarness>(std::make_shared<TestSupport::InMemoryKeychainBackend>());
    }

    void TearDown() override { harness.reset(); }

    void build(bool configured = true)
    {
        harness->build(harness->accountDependencies(configured ? std::optional(RootViewHarness::unreachableConfiguration())
                                                               : std::nullopt));
    }

    // Shows the window and waits for the start-up to have asked for the launch round.
    void show()
    {
        harness->window->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return harness->journal.launchRequested(); }, 20000));
        settle();
    }

    std::optional<Date> lastConnected(const HostProfile& host) const
    {
        const auto& dates = harness->hostStore->connectionRecency().lastConnectedAtByHostID;
        const auto found = dates.find(host.id.uuidString());
        if (found == dates.end()) return std::nullopt;
        return found->second;
    }

    HostProfile saveHost(const std::string& name)
    {
        HostProfile host;
        host.name = name;
        host.hostname = name + ".example";
        host.username = "deploy";
        EXPECT_TRUE(harness->hostStore->save(host));
        return *harness->hostStore->profile(host.id);
    }

    std::unique_ptr<RootViewHarness> harness;
};

} // namespace

TEST_F(RootView, EachLocalEditAsksForTheSyncItsHookNames)
{
    build();
    show();
    ASSERT_EQ(harness->journal.preparingEntries(), 1);

    const HostProfile host = saveHost("web");
    struct Case {
        const char* event;
        std::function<void()> act;
        std::vector<Request> expected;
    };
    const std::vector<Case> cases = {
        {"a host saved", [&] { saveHost("db"); }, {disabled(Trigger::localChange)}},
        {"a group created", [&] { ASSERT_TRUE(harness->hostStore->createGroup("生產", std::nullopt)); },
         {disabled(Trigger::localChange)}},
        {"a password saved",
         [&] { ASSERT_TRUE(harness->passwords->save(SecretBytes::fromString("s3cret"), host.id)); },
         {disabled(Trigger::localChange)}},
        {"a password deleted", [&] { ASSERT_TRUE(harness->passwords->deletePassword(host.id)); },
         {disabled(Trigger::localChange)}},
        {"a snippet saved",
         [&] {
             CommandSnippet snippet;
             snippet.title = "磁碟";
             snippet.command = "df -h";
             ASSERT_TRUE(harness->snippetStore->save(snippet).ok());
         },
         {disabled(Trigger::localChange)}},
        {"a remote bookmark saved",
         [&] {
             RemoteDirectoryBookmark bookmark;
             bookmark.title = "Logs";
             bookmark.path = "/var/log";
             bookmark.target = {host.id, "web.example", 22, "deploy"};
             ASSERT_TRUE(harness->bookmarkStore->saveEdited(bookmark, std::nullopt, harness->bookmarkStore->activeScope()).ok());
         },
         {disabled(Trigger::localChange)}},
        {"a local bookmark saved",
         [&] { ASSERT_TRUE(harness->bookmarkStore->saveLocal({UUID::random(), "Home", "/home"}, std::nullopt).ok()); },
         {}},
        {"a connection opened", [&] { harness->auditStore->begin(UUID::random(), host, "deploy"); }, {}},
        {"a connection finished",
         [&] {
             const UUID session = UUID::random();
             harness->auditStore->begin(session, host, "deploy");
             harness->auditStore->finishCompleted(session, 0);
         },
         {disabled(Trigger::localChange)}},
        // Preparing the next request puts the vault back on nobody, which is a change of its own.
        {"the vault's owner changed", [&] { harness->vaultSetup->refresh(FirebaseAccount{"someone", {}, {}}); },
         {disabled(Trigger::availability), disabled(Trigger::availability)}},
        {"the vault refreshed to the same state", [&] { harness->vaultSetup->refresh(std::nullopt); }, {}},
    };
    for (const Case& step : cases) {
        const std::size_t mark = harness->journal.mark();
        step.act();
        // The value hooks and the password notices run once the change has finished.
        settle();
        EXPECT_EQ(harness->journal.requests(mark), step.expected) << step.event;
    }
    EXPECT_EQ(harness->journal.preparingEntries(), 1) << "sync is wired once";
}

TEST_F(RootView, TheWindowComingOnScreenWiresSyncOnceAndAsksForForegroundThenLaunch)
{
    build();
    // Before the window is shown nothing is wired, so edits ask for nothing.
    saveHost("early");
    EXPECT_TRUE(harness->journal.requests().empty());
    EXPECT_EQ(harness->journal.preparingEntries(), 0);

    show();
    const std::vector<Request> requests = harness->journal.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front(), disabled(Trigger::foreground)) << "the appearance asks first";
    EXPECT_EQ(std::count(requests.begin(), requests.end(), disabled(Trigger::launch)), 1);
    EXPECT_EQ(harness->journal.preparingEntries(), 1);

    // Showing it again is no new appearance.
    harness->window->hide();
    const std::size_t mark = harness->journal.mark();
    harness->window->show();
    settle();
    for (const Request& request : harness->journal.requests(mark)) EXPECT_NE(request.trigger, Trigger::launch);
    EXPECT_EQ(harness->journal.preparingEntries(), 1);
}

// Signed out, and without any cloud configuration (the account store is unavailable then): the context is
// nobody's, as the coordinator's last-success key of that scope shows, and neither library stays on an
// account's partition.
TEST_F(RootView, WithNobodySignedInTheScopeIsTheSignedOutDigestAndNothingIsBound)
{
    for (const bool configured : {true, false}) {
        SCOPED_TRACE(configured ? "signed out" : "no cloud configuration");
        harness = std::make_unique<RootViewHarness>(std::make_shared<TestSupport::InMemoryKeychainBackend>());
        const std::string nobody = MetadataSyncBaselineStore::ownerDigest("signed-out");
        const Date lastRound{1'700'000'000};
        harness->defaults.set(QString::fromStdString(AutomaticSyncCoordinator::lastSuccessKeyPrefix + nobody), lastRound);
        // Both libraries start on someone's partition, as a session of an earlier run would have left them.
        const std::string someone = SnippetSyncPolicy::scope("demo-corvane-root-view", "someone");
        harness->snippetStore->bindScope(someone);
        ASSERT_TRUE(harness->snippetStore->prepareUnifiedSync(someone, true).ok());
        harness->bookmarkStore->bindScope(someone, false);
        ASSERT_TRUE(harness->bookmarkStore->prepareUnifiedSync(someone, true).ok());
        build(configured);
        EXPECT_EQ(harness->account->state().kind,
                  configured ? CloudAccountState::Kind::signedOut : CloudAccountState::Kind::unavailable);
        EXPECT_EQ(AppRootView::scope(*harness->account), nobody);

        show();
        EXPECT_EQ(harness->coordinator->lastSuccessfulSyncAt(), lastRound);
        // Bound to no account: neither library takes part in any account's sync.
        EXPECT_FALSE(harness->snippetStore->prepareUnifiedSync(someone, true).ok());
        EXPECT_EQ(harness->snippetStore->syncMessage(), "離線保存於這台電腦");
        EXPECT_FALSE(harness->bookmarkStore->prepareUnifiedSync(someone, true).ok());
        EXPECT_EQ(harness->bookmarkStore->activeScope(), offline);
        EXPECT_EQ(harness->bookmarkStore->syncMessage(), "離線保存於這台電腦");
        EXPECT_FALSE(harness->settings->metadataSyncEnabled());
        EXPECT_EQ(harness->settings->availability(),
                  configured ? SyncFeatureAvailability::ready : SyncFeatureAvailability::notConfigured);
        EXPECT_FALSE(harness->coordinator->isEnabled());
        harness.reset();
    }
}

// The audit log's connections make hosts recent, whether a record only changed or its sync revision moved;
// only the latter asks for sync.
TEST_F(RootView, TheAuditLogKeepsHostRecencyInStep)
{
    build();
    show();
    const HostProfile host = saveHost("recent");
    EXPECT_FALSE(lastConnected(host).has_value());

    const UUID session = UUID::random();
    const std::size_t mark = harness->journal.mark();
    harness->auditStore->begin(session, host, "deploy");
    const Date connected{Date::now().timeIntervalSince1970 - 60};
    harness->auditStore->markConnected(session, connected);
    settle();
    EXPECT_TRUE(harness->journal.requests(mark).empty());
    EXPECT_EQ(lastConnected(host), connected);

    harness->auditStore->finishCompleted(session, 0);
    settle();
    EXPECT_EQ(harness->journal.requests(mark), std::vector<Request>{disabled(Trigger::localChange)});
}

// The password store announces a change on the thread that made it; the request still comes from the GUI
// thread, once.
TEST_F(RootView, APasswordSavedOnAWorkerThreadAsksOnceOnTheGuiThread)
{
    build();
    show();
    const HostProfile host = saveHost("worker");
    const std::size_t mark = harness->journal.mark();
    std::thread saver([&] { EXPECT_TRUE(harness->passwords->save(SecretBytes::fromString("pw"), host.id)); });
    saver.join();
    EXPECT_TRUE(harness->journal.requests(mark).empty()) << "nothing before the GUI thread turns";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !harness->journal.requests(mark).empty(); }, 5000));
    QTest::qWait(50);
    EXPECT_EQ(harness->journal.requests(mark), std::vector<Request>{disabled(Trigger::localChange)});
    EXPECT_TRUE(harness->journal.writtenOnGuiThread());
}
