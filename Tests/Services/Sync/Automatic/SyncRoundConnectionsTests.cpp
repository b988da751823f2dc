// The connections the four automatic passes of a round open to the cloud, counted by the test's relay in
// front of the real emulator, which keeps a client's connection open between replies as the service does.
// The passes run side by side as the coordinator runs them: a round's many requests share at most one
// connection per pass at once, and the next round, while the application is active, opens none of its own.
// Test labels: sync cloud peer

#include "Services/Sync/Automatic/AutomaticMetadataSyncTesting.h"

#include "Kelvary/Services/Audit/ConnectionAuditStore.h"
#include "Kelvary/Services/Sync/ConnectionLogs/AutomaticConnectionAuditSyncStore.h"
#include "Services/Bookmarks/BookmarkTestKind.h"
#include "Services/Snippets/SnippetTestKind.h"

#include <memory>
#include <string>
#include <vector>

using namespace AutomaticMetadataSyncTesting;

namespace {

class SyncRoundConnectionsTest : public AutomaticMetadataSyncTest {
protected:
    void SetUp() override
    {
        AutomaticMetadataSyncTest::SetUp();
        if (HasFatalFailure()) return;
        relay->keepConnectionsOpen();
        snippets = std::make_unique<SnippetTestKind::Store>(
            root.file(std::string(SnippetTestKind::folder) + "/" + SnippetTestKind::file));
        bookmarks = std::make_unique<BookmarkTestKind::Store>(
            root.file(std::string(BookmarkTestKind::folder) + "/" + BookmarkTestKind::file));
        log = std::make_unique<ConnectionAuditStore>(root.file("connection-audit-log.json"), 5000,
                                                     [] { return Date::now(); }, UUID::random(), "This Computer");
        logSync = std::make_unique<AutomaticConnectionAuditSyncStore>(defaults, passDependencies());
    }

    void TearDown() override
    {
        if (log) log->waitForQueuedSaves();
        AutomaticMetadataSyncTest::TearDown();
    }

    void makeLibrary()
    {
        const std::vector<HostGroup> groups = {group("web"), group("db")};
        std::vector<HostProfile> hosts;
        for (int index = 0; index < 30; ++index) {
            hosts.push_back(host("host-" + std::to_string(index), UUID::random(), groups[index % 2].id));
        }
        ASSERT_NO_FATAL_FAILURE(agreeOnNothing());
        ASSERT_NO_FATAL_FAILURE(holdLocally(groups, hosts));
        for (int index = 0; index < 30; index += 10) {
            ASSERT_TRUE(passwords->save(SecretBytes(byteView("secret-" + std::to_string(index))), hosts[index].id).ok());
        }
        for (int index = 0; index < 5; ++index) {
            const std::string name = "item-" + std::to_string(index);
            ASSERT_TRUE(snippets->saveEdited(SnippetTestKind::item(name), std::nullopt, snippets->activeScope()).ok());
            ASSERT_TRUE(bookmarks->saveEdited(BookmarkTestKind::item(name, "/srv/" + name), std::nullopt,
                                              bookmarks->activeScope())
                            .ok());
        }
    }

    // The four passes started together and awaited in turn, as the coordinator runs a round.
    QCoro::Task<std::vector<SyncAttemptOutcome>> round()
    {
        const SyncRoundContext context{UUID::random(), AutomaticSyncTrigger::periodic, {}};
        auto metadata = store->synchronize(context, *hostStore, *settings, *account, *vaultSetup);
        auto logs = logSync->synchronize(context, *log, *settings, *account, *vaultSetup);
        auto snippetPass = SnippetTestKind::synchronize(context, *snippets, *settings, *account, *vaultSetup,
                                                        passDependencies());
        auto bookmarkPass = BookmarkTestKind::synchronize(context, *bookmarks, *settings, *account, *vaultSetup,
                                                          passDependencies());
        std::vector<SyncAttemptOutcome> outcomes;
        outcomes.push_back(co_await metadata);
        outcomes.push_back(co_await logs);
        outcomes.push_back(co_await snippetPass);
        outcomes.push_back(co_await bookmarkPass);
        co_return outcomes;
    }

    struct Counted {
        std::size_t connections = 0;
        std::size_t requests = 0;
    };

    Counted countedRound()
    {
        const std::size_t connections = relay->connectionCount();
        const std::size_t requests = relay->requestCount();
        const std::vector<SyncAttemptOutcome> outcomes = TestSupport::run(round());
        EXPECT_EQ(outcomes, std::vector<SyncAttemptOutcome>(4, SyncAttemptOutcome::completed()));
        return {relay->connectionCount() - connections, relay->requestCount() - requests};
    }

    std::unique_ptr<SnippetTestKind::Store> snippets;
    std::unique_ptr<BookmarkTestKind::Store> bookmarks;
    std::unique_ptr<ConnectionAuditStore> log;
    std::unique_ptr<AutomaticConnectionAuditSyncStore> logSync;
};

} // namespace

TEST_F(SyncRoundConnectionsTest, ARoundSharesAConnectionPerPassAndTheNextOneOpensNone)
{
    ASSERT_NO_FATAL_FAILURE(makeLibrary());
    const Counted first = countedRound();
    EXPECT_GE(first.connections, 1u);
    EXPECT_LE(first.connections, 4u) << "no more than the passes running at once";
    EXPECT_GT(first.requests, 2 * first.connections) << "each connection carried several requests";

    // The next rounds, with nothing changed, only read the four marks, over the connections already open.
    const Counted second = countedRound();
    EXPECT_GE(second.requests, 4u);
    EXPECT_LE(first.connections + second.connections, 4u);
    const Counted third = countedRound();
    EXPECT_GE(third.requests, 4u);
    EXPECT_EQ(third.connections, 0u);
    RecordProperty("firstRound", std::to_string(first.connections) + " connections, " + std::to_string(first.requests) + " requests");
    RecordProperty("secondRound", std::to_string(second.connections) + " connections, " + std::to_string(second.requests) + " requests");
}
