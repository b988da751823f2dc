// Test labels: hosts
#include "Support/Hosts/HostStoreFixture.h"

using namespace Kelvary;
using namespace HostsTest;

namespace {

// The store's change signals in the order they fired, and what the store held when each fired.
class SignalLog {
public:
    explicit SignalLog(HostStore& store) : store_(store)
    {
        record(&HostStore::hostsChanged, "hosts");
        record(&HostStore::groupsChanged, "groups");
        record(&HostStore::connectionRecencyChanged, "recency");
        record(&HostStore::selectedHostIDChanged, "selection");
        record(&HostStore::lastErrorChanged, "error");
        record(&HostStore::lastNoticeChanged, "notice");
    }

    // The names fired since the last call.
    std::vector<std::string> take() { return std::exchange(names_, {}); }

    std::optional<UUID> selectionAtLastHostsSignal;

private:
    void record(void (HostStore::*signal)(), std::string name)
    {
        QObject::connect(&store_, signal, [this, name] {
            names_.push_back(name);
            if (name == "hosts") selectionAtLastHostsSignal = store_.selectedHostID();
        });
    }

    HostStore& store_;
    std::vector<std::string> names_;
};

using Names = std::vector<std::string>;

class PublishingTest : public HostStoreTest {
protected:
    void SetUp() override
    {
        HostStoreTest::SetUp();
        store = makeStore();
        log = std::make_unique<SignalLog>(*store);
    }

    std::unique_ptr<HostStore> store;
    std::unique_ptr<SignalLog> log;
};

} // namespace

// One operation, one signal per property that changed: saving re-sorts the list after inserting the host,
// yet observers hear of the hosts once, and by then the selection is already the saved host.
TEST_F(PublishingTest, SavingPublishesEachChangeOnce)
{
    ASSERT_TRUE(store->save(host("web2", "b.example.com")).ok());
    EXPECT_EQ(log->take(), (Names{"hosts", "selection"}));

    HostProfile first = host("app", "a.example.com");
    ASSERT_TRUE(store->save(first).ok());
    EXPECT_EQ(log->take(), (Names{"hosts", "selection"}));
    EXPECT_EQ(store->hosts().front().id, first.id) << "sorted before the other host";
    EXPECT_EQ(log->selectionAtLastHostsSignal, first.id);

    // Saving the selected host again with an edit changes the host but not the selection.
    HostProfile edited = *store->profile(first.id);
    edited.notes = "edited";
    ASSERT_TRUE(store->save(edited).ok());
    EXPECT_EQ(log->take(), (Names{"hosts"}));
}

// A change that could not be written is taken back before anyone hears of it.
TEST_F(PublishingTest, AChangeThatIsTakenBackPublishesNothing)
{
    ASSERT_TRUE(store->save(host("kept")).ok());
    const HostGroup group = store->createGroup("Team", std::nullopt).value();
    log->take();

    blockFile(rootFile("hosts.json"));
    EXPECT_FALSE(store->save(host("lost")).ok());
    EXPECT_FALSE(store->createGroup("Other", std::nullopt).ok());
    EXPECT_FALSE(store->deleteGroup(group).ok());
    EXPECT_FALSE(store->deleteHost(store->hosts().front()).ok());
    unblockFile(rootFile("hosts.json"));
    EXPECT_EQ(log->take(), Names{});
    EXPECT_EQ(store->hosts().size(), 1u);
    EXPECT_EQ(store->groups().size(), 1u);
}

// Operations that end where they began publish nothing; those that touch both lists publish each once,
// the groups first.
TEST_F(PublishingTest, OnlyRealChangesArePublished)
{
    const HostGroup team = store->createGroup("Team", std::nullopt).value();
    EXPECT_EQ(log->take(), (Names{"groups"}));
    HostProfile member = host("member");
    member.groupID = team.id;
    ASSERT_TRUE(store->save(member).ok());
    log->take();

    EXPECT_FALSE(store->moveHost(member.id, team.id).value()) << "already there";
    EXPECT_TRUE(store->updateGroup(*store->group(team.id), "Team", std::nullopt).ok());
    ASSERT_TRUE(store->recordDetectedPlatform(HostPlatform::ubuntu, member.id).ok());
    EXPECT_EQ(log->take(), (Names{"hosts"})) << "only the platform changed anything";
    ASSERT_TRUE(store->recordDetectedPlatform(HostPlatform::debian, member.id).ok());
    EXPECT_EQ(log->take(), Names{}) << "a platform is recorded once";

    const Date when = Date::now();
    ASSERT_TRUE(store->recordSuccessfulConnection(member.id, when).ok());
    ASSERT_TRUE(store->recordSuccessfulConnection(member.id, when).ok());
    EXPECT_EQ(log->take(), (Names{"recency"}));

    ASSERT_TRUE(store->deleteGroup(*store->group(team.id)).ok());
    EXPECT_EQ(log->take(), (Names{"groups", "hosts"}));

    ASSERT_TRUE(store->deleteHost(*store->profile(member.id)).ok());
    EXPECT_EQ(log->take(), (Names{"hosts", "recency", "selection"}));
}

// An observer may start the next operation from its slot; that operation publishes on its own.
TEST_F(PublishingTest, AnObserverMayChangeTheStoreAgain)
{
    bool moved = false;
    const HostGroup team = store->createGroup("Team", std::nullopt).value();
    log->take();
    QObject::connect(store.get(), &HostStore::hostsChanged, [&] {
        if (moved || store->hosts().empty()) return;
        moved = true;
        ASSERT_TRUE(store->moveHost(store->hosts().front().id, team.id).ok());
    });
    ASSERT_TRUE(store->save(host("single")).ok());
    EXPECT_TRUE(moved);
    EXPECT_EQ(store->hosts().front().groupID, team.id);
    EXPECT_EQ(log->take(), (Names{"hosts", "hosts", "selection"}));
}
