// Test labels: vault peer
// The credentials page's live wiring against the real thing: a KeychainStore over a vault whose root key
// lives in a gnome-keyring daemon on a private session bus, the real serial read worker, and a host store in
// a private data folder. Only the clipboard is in memory here (the X11 tests use the real one).

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <stdlib.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "Kelvary/Services/Common/AppPaths.h"
#include "Kelvary/Services/Hosts/HostStore.h"
#include "Kelvary/Services/Credentials/KeychainStore.h"
#include "Kelvary/Services/Credentials/ProtectedCredentialsLiveSource.h"
#include "Support/Desktop/CredentialTestDoubles.h"
#include "Support/Desktop/SecretServiceSession.h"
#include "Support/TemporaryDirectory.h"

using namespace Kelvary;
using TestSupport::InMemoryPasteboard;
using TestSupport::ManualClock;
using TestSupport::ScriptedAuthentication;
using TestSupport::SecretServiceSession;
using Store = ProtectedCredentialsStore;

namespace {

// Returns the running QCoreApplication, or makes one on the first call. Qt keeps a reference to
// argc and the argv pointers for the application's lifetime, so they are static here, and the
// application itself is not deleted.
QCoreApplication& application()
{
    if (auto* existing = QCoreApplication::instance()) return *existing;
    static int argc = 1;
    static char name[] = "credentials-live-tests";
    static char* argv[] = {name, nullptr};
    static auto* app = new QCoreApplication(argc, argv);
    return *app;
}

// Runs the Qt event loop on the calling thread until the predicate holds or the time is up.
// Results from the read worker arrive as events on this thread, so a plain sleep would not let
// them in. The predicate is evaluated once more at the end, so a condition met in the last pass
// still counts.
template <typename Predicate>
bool pumpUntil(Predicate done, int milliseconds = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Used before checking that nothing happened: it gives a queued completion or a duplicate notice
// time to arrive, where pumpUntil would have no condition to wait for.
void pumpFor(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Blocks the read worker until released, so a test can line up what happens around a read.
class WorkerGate {
public:
    explicit WorkerGate(SerialWorker& worker)
    {
        // The shared future is copied into the task, so the task does not refer to the gate
        // object. On a serial worker, whatever is posted after this task has to wait behind it.
        worker.post([opened = opened_.get_future().share()] { opened.wait(); });
    }
    // Leaving the scope opens the gate, so a test that returns early does not leave the worker
    // blocked.
    ~WorkerGate() { open(); }
    void open()
    {
        // A promise accepts one value and throws on a second. The exchange lets an explicit open()
        // be followed by the destructor without that.
        if (!isOpen_.exchange(true)) opened_.set_value();
    }

private:
    std::promise<void> opened_;
    std::atomic<bool> isOpen_{false};
};

// Waits until everything posted to the worker before this call has run.
void drain(SerialWorker& worker)
{
    // Relies on the worker running tasks in order. The wait blocks without processing events, so
    // results already handed to this thread stay undelivered when the call returns, which the
    // tests below use to act between the load and its delivery.
    std::promise<void> done;
    worker.post([&done] { done.set_value(); });
    done.get_future().wait();
}

} // namespace

// Fixture in two layers: the session, vault and keychain are built once for the suite, while the
// host store, clipboard and source are new for each test. Secrets and the vault file therefore
// outlive a single test unless it removes or restores them.
class CredentialsLiveSource : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        application();
        suite_ = new SecretServiceSession::ForSuite(SecretServiceSession::startForSuite());
        // Without a session the remaining pointers stay null. SetUp checks the recorded reason or
        // failure before it dereferences them.
        if (!suite_->session) return;
        folder_ = new TestSupport::TemporaryDirectory;
        ::setenv("XDG_DATA_HOME", folder_->file("data").c_str(), 1);
        LocalSecretVaultStore::Configuration configuration;
        configuration.keychain = std::shared_ptr<KeychainBackend>(makeSecretServiceKeychainBackend());
        configuration.folder = folder_->file("Secret Vault");
        // Copies the shared pointer before the configuration is moved into the vault on the next
        // line. The vault and the keychain store thus work on the same backend object.
        legacy_ = new std::shared_ptr<KeychainBackend>(configuration.keychain);
        vault_ = new LocalSecretVaultStore(std::move(configuration));
        keychain_ = new KeychainStore(*vault_, *legacy_);
    }

    static void TearDownTestSuite()
    {
        // Users go before what they were built from: the keychain store refers to the vault and
        // the legacy backend. Deleting null is harmless, which covers a setup that stopped early.
        delete keychain_;
        delete vault_;
        delete legacy_;
        delete folder_;
        delete suite_;
        SecretServiceSession::clearEnvironment();
    }

    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body but still run TearDown, with
        // source left null.
        if (suite_->missingReason) FAIL() << *suite_->missingReason;
        ASSERT_FALSE(suite_->failure) << *suite_->failure;
        passwords = std::make_unique<KeychainHostPasswords>(*keychain_);
        hostStore = std::make_unique<HostStore>(*passwords);
        ASSERT_FALSE(hostStore->lastError().has_value()) << *hostStore->lastError();
        clipboard = std::make_shared<SensitiveClipboardStore>(pasteboard, clock.clock());
        source = std::make_unique<ProtectedCredentialsLiveSource>(*keychain_, clipboard);
    }

    void TearDown() override
    {
        if (!source) return;
        // The store goes before the source that made it, and both go before the hosts are deleted,
        // so those deletions have no page left to update.
        store.reset();
        source.reset();
        // Iterates over a copy because deleteHost changes the list. Removing the hosts keeps them
        // out of later tests, some of which count the visible ones.
        for (const auto& host : std::vector<HostProfile>(hostStore->hosts())) (void)hostStore->deleteHost(host);
        hostStore.reset();
        AppPaths::releaseRoot();
    }

    // A null password saves the host without a secret, which differs from saving an empty one. The
    // profile returned is read back from the host store by id.
    HostProfile addHost(const std::string& name, const char* password)
    {
        HostProfile host;
        host.name = name;
        host.hostname = name + ".example";
        host.username = "admin";
        const SecretBytes secret = SecretBytes::fromString(password ? password : "");
        EXPECT_TRUE(hostStore->save(host, password ? &secret : nullptr));
        return *hostStore->profile(host.id);
    }

    // A store bound to the host store, shown, focused and authorized.
    std::vector<ScopedSubscription> unlockedStore()
    {
        store = source->makeStore(nullptr, authentication, clock.clock(), nullptr);
        store->setBoundaryIsActive([] { return true; });
        // The caller has to keep the returned subscriptions: once they are destroyed, host and
        // password changes stop reaching the store.
        auto bound = source->bind(*store, *hostStore);
        store->setVisible(true);
        authentication->reply({});
        EXPECT_TRUE(store->isUnlocked());
        return bound;
    }

    // Members are destroyed in reverse order, so the passwords object outlives the host store that
    // was built on it.
    std::unique_ptr<KeychainHostPasswords> passwords;
    std::unique_ptr<HostStore> hostStore;
    std::shared_ptr<InMemoryPasteboard> pasteboard = std::make_shared<InMemoryPasteboard>();
    std::shared_ptr<SensitiveClipboardStore> clipboard;
    std::shared_ptr<ScriptedAuthentication> authentication = std::make_shared<ScriptedAuthentication>();
    ManualClock clock;
    std::unique_ptr<ProtectedCredentialsLiveSource> source;
    std::unique_ptr<Store> store;

    // Plain pointers, so TearDownTestSuite decides when and in what order these are destroyed
    // instead of leaving it to program exit.
    inline static SecretServiceSession::ForSuite* suite_ = nullptr;
    inline static TestSupport::TemporaryDirectory* folder_ = nullptr;
    inline static std::shared_ptr<KeychainBackend>* legacy_ = nullptr;
    inline static LocalSecretVaultStore* vault_ = nullptr;
    inline static KeychainStore* keychain_ = nullptr;
};

TEST_F(CredentialsLiveSource, SavedMissingAndFailedReads)
{
    const auto saved = addHost("saved", "correct horse");
    const auto bare = addHost("bare", nullptr);
    auto bound = unlockedStore();

    store->setSelection(saved.id);
    store->toggleReveal();
    // Holds however fast the worker is, because the result needs this thread's event loop and no
    // events have been processed yet.
    EXPECT_TRUE(store->isReading());
    ASSERT_TRUE(pumpUntil([&] { return !store->isReading(); }));
    ASSERT_TRUE(store->revealedPassword().has_value());
    EXPECT_EQ(stringOf(store->revealedPassword()->view()), "correct horse");

    store->setSelection(bare.id);
    store->toggleReveal();
    ASSERT_TRUE(pumpUntil([&] { return !store->isReading(); }));
    EXPECT_TRUE(store->passwordIsMissing());
    EXPECT_EQ(store->message(), "這台主機尚未儲存登入密碼。");

    // A vault file that no longer opens.
    const std::string file = folder_->file("Secret Vault/vault-v1.json");
    // Keeps the whole file in memory to put it back at the end. The vault is shared by the suite,
    // so later tests and the host clean-up need it intact.
    std::ifstream in(file, std::ios::binary);
    const std::string original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    // The temporary stream is closed at the end of the statement, so the new content is on disk
    // before the read starts.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "{\"not\": \"a vault\"}";
    store->setSelection(saved.id);
    store->toggleReveal();
    ASSERT_TRUE(pumpUntil([&] { return !store->isReading(); }));
    EXPECT_EQ(store->message(), "無法讀取登入密碼，請確認系統存取授權後重試。");
    EXPECT_FALSE(store->revealedPassword().has_value());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << original;
}

TEST_F(CredentialsLiveSource, PasswordSavedOnAWorkerThreadMidReadDropsTheResultAndLocks)
{
    const auto host = addHost("web", "first");
    auto bound = unlockedStore();
    store->setSelection(host.id);
    store->toggleReveal();
    // The read has finished and handed its result to the GUI thread; before the GUI thread gets to it, the
    // password changes on another thread.
    drain(source->readQueue());
    const auto before = source->changes().generation(host.id);
    // join() makes the save complete before the next check, and no events run in between. The
    // generation can therefore have risen only on the saving thread, not through a queued notice.
    std::thread([&] { ASSERT_TRUE(keychain_->save(SecretBytes::fromString("second"), host.id)); }).join();
    EXPECT_EQ(source->changes().generation(host.id), before + 1) << "counted on the saving thread, at once";
    // Pumping now delivers the finished read. It carries the first password while the generation
    // has moved on, so it must not be shown.
    ASSERT_TRUE(pumpUntil([&] { return !store->isReading(); }));
    EXPECT_FALSE(store->revealedPassword().has_value());
    EXPECT_FALSE(store->policy().authorizationID.has_value()) << "the page locked";
    EXPECT_FALSE(store->selectedHost().has_value());
    EXPECT_FALSE(store->message().has_value());
}

TEST_F(CredentialsLiveSource, ReadRequestsRunInOrderAndCancelledOnesCallNothing)
{
    const UUID host = UUID::random();
    // The vector needs no lock because completions run on this thread while it pumps events. The
    // load counter is atomic because the loads run on the worker.
    std::vector<int> completed;
    std::atomic<int> loads{0};
    auto load = [&](const UUID&) {
        ++loads;
        return Store::ReadResult(std::optional<SecretBytes>(SecretBytes::fromString("pw")));
    };

    {
        // Holds the worker so that the three requests are queued, and the first one cancelled,
        // before a load can begin.
        WorkerGate gate(source->readQueue());
        auto cancelledEarly = std::make_shared<ProtectedCredentialReadRequest>();
        cancelledEarly->start(host, source->readQueue(), load, [&](Store::ReadResult&) { completed.push_back(0); });
        cancelledEarly->cancel();
        for (int i = 1; i <= 2; ++i) {
            // The test drops its own pointer at the end of the pass, while the gate is still shut.
            // Completion therefore depends on the queued work keeping the request alive.
            auto request = std::make_shared<ProtectedCredentialReadRequest>();
            request->start(host, source->readQueue(), load, [&completed, i](Store::ReadResult&) { completed.push_back(i); });
        }
    }
    ASSERT_TRUE(pumpUntil([&] { return completed.size() == 2; }));
    EXPECT_EQ(completed, (std::vector<int>{1, 2}));
    EXPECT_EQ(loads.load(), 2) << "a read cancelled before it started loads nothing";

    // Cancelled after the load, before the GUI thread's step.
    auto late = std::make_shared<ProtectedCredentialReadRequest>();
    late->start(host, source->readQueue(), load, [&](Store::ReadResult&) { completed.push_back(3); });
    // After this the load has run, giving three in total, but its completion still waits for the
    // event loop. cancel() has to stop that second step as well.
    drain(source->readQueue());
    late->cancel();
    pumpFor(100);
    EXPECT_EQ(loads.load(), 3);
    EXPECT_EQ(completed.size(), 2u);
}

TEST_F(CredentialsLiveSource, ChangesAreCountedPerHost)
{
    // Random ids have nothing stored in the shared keychain, so the counts start at zero: two
    // saves give 2 and the first deletion gives 3.
    const UUID a = UUID::random();
    const UUID b = UUID::random();
    ASSERT_TRUE(keychain_->save(SecretBytes::fromString("one"), a));
    ASSERT_TRUE(keychain_->save(SecretBytes::fromString("two"), a));
    EXPECT_EQ(source->changes().generation(a), 2u);
    EXPECT_EQ(source->changes().generation(b), 0u);
    ASSERT_TRUE(keychain_->deletePassword(a));
    EXPECT_EQ(source->changes().generation(a), 3u);
    (void)keychain_->deletePassword(a);
    EXPECT_EQ(source->changes().generation(a), 3u) << "nothing deleted, nothing announced";
}

TEST_F(CredentialsLiveSource, BindingFeedsTheStoreAndSubscribesTheClipboardOnce)
{
    const auto web = addHost("web", "hunter2");
    const auto gone = HostProfile();
    // This host was never saved, so the copy belongs to nobody in the host store. Once bind passes
    // on the current list, the lease has to go.
    ASSERT_TRUE(clipboard->copy("stale", ProtectedCredentialIdentity::of(gone)));

    store = source->makeStore(nullptr, authentication, clock.clock(), nullptr);
    store->setBoundaryIsActive([] { return true; });
    auto first = source->bind(*store, *hostStore);
    EXPECT_EQ(first.size(), 2u);
    EXPECT_FALSE(clipboard->lease().has_value()) << "the first bind hands the clipboard the current list";
    store->setVisible(true);
    authentication->reply({});
    EXPECT_EQ(store->visibleHosts().size(), 1u) << "and the store too";

    first.clear();
    auto second = source->bind(*store, *hostStore);
    // The second store gets its own authentication, so the replies given through the fixture's
    // object reach the first store alone.
    auto other = source->makeStore(nullptr, std::make_shared<ScriptedAuthentication>(), clock.clock(), nullptr);
    auto third = source->bind(*other, *hostStore);
    EXPECT_TRUE(source->clipboardIsSubscribed());

    // One password change reaches the clipboard once, and the store through its new subscription.
    store->setSelection(web.id);
    store->copyPassword();
    ASSERT_TRUE(pumpUntil([&] { return !store->isReading(); }));
    ASSERT_EQ(pasteboard->text(), "hunter2");
    // bind has run three times by now. Had each call subscribed the clipboard again, one password
    // change would raise this count by more than one.
    const int clearsBefore = pasteboard->clears;
    ASSERT_TRUE(keychain_->save(SecretBytes::fromString("changed"), web.id));
    ASSERT_TRUE(pumpUntil([&] { return !store->isUnlocked(); }));
    pumpFor(100);
    EXPECT_FALSE(pasteboard->text().has_value());
    EXPECT_EQ(pasteboard->clears, clearsBefore + 1);

    // Once the caller lets go, host changes no longer reach the store.
    second.clear();
    const auto added = addHost("added", nullptr);
    // The password change locked the page, and a locked page lists no hosts. Hiding and showing it
    // starts a new authentication, after which the list still holds web alone.
    store->setVisible(false);
    store->setVisible(true);
    authentication->reply({});
    EXPECT_EQ(store->visibleHosts().size(), 1u);
    (void)added;
}
