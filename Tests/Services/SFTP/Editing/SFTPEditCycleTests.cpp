// Test labels: sftp
// The edit cycle's rules on a recording connection: results of another generation are dropped, a stop during
// a check keeps the work stopped, a conflict is confirmed only on its own live connection, a disconnect with
// an upload in flight, a record that cannot be written, the quit rule and guard, the host inventory
// observer, and the verification of a working copy.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "Kelvary/Services/Hosts/HostStore.h"
#include "Kelvary/Services/SFTP/Editing/SFTPEditCacheCleanup.h"
#include "Kelvary/Services/SFTP/Editing/SFTPEditQuitGuard.h"
#include "Kelvary/Services/SFTP/Editing/SFTPExternalEditStore.h"
#include "Kelvary/Views/SFTP/Editing/SFTPEditInventoryObserver.h"
#include "Support/SSH/SFTPBrowserTestSupport.h"
#include "Services/SFTP/Editing/SFTPEditTestConnection.h"
#include "Services/SFTP/Editing/SFTPEditVirtualTimer.h"
#include "Support/SSH/SFTPTestRoot.h"
#include "Support/TemporaryDirectory.h"

using namespace Kelvary;
namespace fs = std::filesystem;
using State = SFTPEditWork::State;
using namespace std::chrono_literals;

namespace {

using TestSupport::readFile;
using TestSupport::writeFile;

// The text goes in on standard input, so no file is needed; the 64 digits are cut from the name
// column that follows.
std::string sha256Of(const std::string& text)
{
    return TestSupport::runCommand({"sha256sum"}, text).output.substr(0, 64);
}

// Notes each request and answers none. The tests play the remote side themselves by calling the
// store's checked(), started() and completed(), which lets them choose order, result and
// generation. Assigning a new generation stands for a reconnect.
class Recording : public SFTPEditConnection {
public:
    UUID editingGeneration() const override { return generation; }
    std::optional<SFTPConnectionTarget> editingTarget() const override { return target; }
    void enqueueEdit(const UUID& work, const SFTPEditSnapshot& snapshot, const std::string&, const SFTPEditRevision&) override
    {
        edits.push_back(work);
        snapshots.push_back(snapshot);
    }
    void enqueueEditCheck(const UUID& work, const std::string&) override { checks.push_back(work); }
    void cancelEditTransfers(const UUID& work) override { cancels.push_back(work); }

    UUID generation = UUID::random();
    std::optional<SFTPConnectionTarget> target = SFTPEditTest::sampleTarget();
    std::vector<UUID> edits;
    std::vector<SFTPEditSnapshot> snapshots;
    std::vector<UUID> checks;
    std::vector<UUID> cancels;
};

// The value the works are created with. A resume must bring the same one; another is refused
// before any check is queued.
const std::string trust(64, 'f');
const std::string original = "original\n";

// A work goes through open(), resume() and checked() before it watches its copy; watching() does
// all three. From then on save() and advance() drive the monitor in virtual time, and the tests
// read the outcome from the store and from the recording connection.
class EditCycle : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::umask(077);
        SFTPBrowserTest::application();
        store = std::make_unique<SFTPExternalEditStore>(scratch.file("SFTP Edits"));
        // Must be set before a monitor starts: advance() moves this timer by hand, so the tests
        // don't wait in real time.
        store->setMonitorTimer(timer);
    }
    void TearDown() override
    {
        connection.reset();
        SFTPBrowserTest::settle();
        store.reset();
    }

    SFTPEditRevision revision(const std::string& text) const
    {
        // Digest and size follow the text and the other three numbers are fixed, so two revisions
        // made here differ exactly when their texts do. "saved\n" gives size 6.
        return SFTPEditRevision{sha256Of(text), text.size(), 1000, 1000, 0644};
    }

    // The copy is written before the work is created around it. No remote check is queued yet;
    // that takes a resume().
    UUID open()
    {
        const UUID id = UUID::random();
        const std::string content = store->workFolder(id) + "/content";
        EXPECT_TRUE(SFTPEditFileMonitor::privateDirectory(content));
        writeFile(content + "/notes.txt", original);
        EXPECT_TRUE(store->createWork(id, SFTPEditTest::sampleTarget(), "Web", "/srv/notes.txt", trust, revision(original),
                                      connection));
        return id;
    }

    // Returns a copy of the present state, so it has to be called again after each step. The work
    // must exist, since the optional is dereferenced unchecked.
    SFTPEditWork work(const UUID& id) const { return *store->work(id); }

    // Lets the work's monitor run for `by` of virtual time and takes in what it reported.
    void advance(const UUID& id, std::chrono::milliseconds by = 1000ms)
    {
        auto* entry = store->runtime(id);
        // Calling this on a work without a running monitor fails the test, though the assertion
        // leaves just this helper and not the test that called it.
        ASSERT_TRUE(entry && entry->monitor);
        timer->advance(by, *entry->monitor);
        QCoreApplication::processEvents();
    }

    // One step of a second is enough for the monitor to report the new text. Before a work's first
    // save the tests call advance() once, to take in the report of the unchanged copy.
    void save(const UUID& id, const std::string& text)
    {
        writeFile(store->localURL(work(id)), text);
        advance(id);
    }

    std::size_t snapshotFolders(const UUID& id) const
    {
        const std::string folder = store->workFolder(id) + "/snapshots";
        // Iterating a missing folder would throw; a work without one has no snapshots.
        if (!fs::exists(folder)) return 0;
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    }

    // Resumed and checked equal: watching, monitor on.
    UUID watching()
    {
        const UUID id = open();
        store->resume(id, connection, trust);
        // The remote file equals the baseline and the generation is the connection's own, the two
        // things that turn a resumed work into a watching one.
        store->checked(id, revision(original), connection->generation);
        EXPECT_EQ(work(id).state, State::watching);
        return id;
    }

    TestSupport::TemporaryDirectory scratch;
    std::unique_ptr<SFTPExternalEditStore> store;
    std::shared_ptr<Recording> connection = std::make_shared<Recording>();
    std::shared_ptr<SFTPEditTest::VirtualTimer> timer = std::make_shared<SFTPEditTest::VirtualTimer>();
};

} // namespace

TEST_F(EditCycle, ResultsOfAnotherGenerationAreDroppedAndResumeNeedsTheSameTargetAndTrust)
{
    const UUID id = open();
    // The target is right and the trust value wrong, so the refusal comes from the trust alone.
    store->resume(id, connection, std::string(64, '0'));
    EXPECT_EQ(store->errorMessage(), errorDescription(SFTPEditError::differentConnection));
    EXPECT_TRUE(connection->checks.empty());

    store->resume(id, connection, trust);
    ASSERT_EQ(connection->checks.size(), 1u);
    EXPECT_EQ(work(id).message, "正在確認遠端檔案…");
    store->resume(id, connection, trust);
    EXPECT_EQ(connection->checks.size(), 1u) << "a check is already on its way";

    // Neither a check nor a success from a foreign generation may settle anything: the work stays
    // paused and still waits for its real answer.
    store->checked(id, revision(original), UUID::random());
    store->completed(id, {}, UUID::random());
    EXPECT_EQ(work(id).state, State::paused);
    EXPECT_TRUE(store->runtime(id)->checking);
    // A check that outlived its connection's generation is dropped too.
    const UUID queued = connection->generation;
    // This result carries the generation it was queued under, but the connection has moved on
    // since, so it no longer counts as current.
    connection->generation = UUID::random();
    store->checked(id, revision(original), queued);
    EXPECT_TRUE(store->runtime(id)->checking);
}

TEST_F(EditCycle, AStopDuringACheckKeepsTheWorkStopped)
{
    const UUID id = open();
    store->resume(id, connection, trust);
    // Stopping cancels the transfers, but a check already under way may still report, which the
    // next call plays out.
    store->stop(id);
    EXPECT_EQ(work(id).state, State::stopped);
    EXPECT_EQ(work(id).message, "本機副本已保留，後續儲存不會回傳。");
    EXPECT_EQ(connection->cancels, std::vector<UUID>{id});
    // The check ended before it saw the cancel and reports the unchanged file.
    store->checked(id, revision(original), connection->generation);
    // The late result ends the check, yet it must not bring back the state or the monitor. An
    // unchanged file would otherwise set the work watching again, against the user's stop.
    EXPECT_EQ(work(id).state, State::stopped);
    EXPECT_FALSE(store->runtime(id)->monitor) << "later saves would be sent";
    EXPECT_FALSE(store->runtime(id)->checking);
    // A resume brings it back.
    store->resume(id, connection, trust);
    store->checked(id, revision(original), connection->generation);
    EXPECT_EQ(work(id).state, State::watching);
    EXPECT_TRUE(store->runtime(id)->monitor);
}

TEST_F(EditCycle, AConflictIsConfirmedOnlyOnItsOwnLiveConnection)
{
    // Two ways to lose the connection: the object stays but has a new generation, or the test lets
    // go of it. The conflict must survive both and be confirmed in neither.
    for (const bool reconnect : {false, true}) {
        SCOPED_TRACE(reconnect ? "reconnected" : "gone");
        connection = std::make_shared<Recording>();
        const UUID id = open();
        store->resume(id, connection, trust);
        // The reported text is neither the baseline nor anything this work has sent, which is what
        // makes it a conflict.
        store->checked(id, revision("remote edit\n"), connection->generation);
        EXPECT_EQ(work(id).state, State::conflict);
        EXPECT_EQ(work(id).message, errorDescription(SFTPEditError::conflict));
        EXPECT_TRUE(store->canConfirmConflict(id));

        if (reconnect) {
            connection->generation = UUID::random();
        } else {
            connection.reset();
        }
        EXPECT_FALSE(store->canConfirmConflict(id)) << "the row offers a resume instead";
        // Emptied so that the expectation below can't be met by a message left from an earlier
        // step.
        store->setErrorMessage("");
        store->acceptConflict(id);
        EXPECT_EQ(store->errorMessage(), errorDescription(SFTPEditError::differentConnection));
        EXPECT_EQ(work(id).state, State::conflict);
        // An unchanged baseline shows that the refused confirmation did not quietly accept the
        // remote text.
        EXPECT_EQ(work(id).baseline, revision(original));
        if (!connection) connection = std::make_shared<Recording>();
    }
}

TEST_F(EditCycle, ADisconnectWithAnUploadInFlightPausesAndStillTakesItsResult)
{
    const UUID id = watching();
    // Kept because the upload is queued under this generation and its result will carry it, while
    // the connection gets a new one below.
    const UUID generation = connection->generation;
    advance(id);
    EXPECT_TRUE(connection->edits.empty()) << "the first report is the unchanged copy";
    save(id, "saved\n");
    ASSERT_EQ(connection->edits.size(), 1u);
    EXPECT_EQ(work(id).state, State::waiting);
    // Recorded as soon as the upload is queued, before any answer: should the result get lost, a
    // later check can recognise the remote file by it. The new digest and the 6 bytes are joined
    // by the baseline's other numbers.
    EXPECT_EQ(work(id).possiblePublished, (SFTPEditRevision{sha256Of("saved\n"), 6, 1000, 1000, 0644}));
    store->started(id);
    EXPECT_EQ(work(id).state, State::uploading);
    EXPECT_TRUE(store->needsQuitConfirmation());

    connection->generation = UUID::random();
    // Goes by the connection object and not its generation, which has already changed here.
    store->pause(*connection);
    EXPECT_EQ(work(id).state, State::paused);
    EXPECT_EQ(work(id).message, "連線已中斷；本機副本保留，請重連後恢復回存。");
    EXPECT_FALSE(store->runtime(id)->monitor);
    // The upload queued before the disconnect still settles the work; its snapshot goes.
    store->completed(id, {}, generation);
    // The result matches the generation its upload was queued under, so it is taken though the
    // connection has moved on. The baseline becomes the sent text, but the work stays paused:
    // success doesn't reconnect it.
    EXPECT_EQ(work(id).state, State::paused);
    EXPECT_EQ(work(id).baseline.digest, sha256Of("saved\n"));
    EXPECT_FALSE(work(id).possiblePublished);
    EXPECT_FALSE(work(id).message);
    EXPECT_FALSE(fs::exists(connection->snapshots.front().url));
}

TEST_F(EditCycle, SavesDuringAnUploadWaitAndOnlyTheNewestIsSentNext)
{
    const UUID id = watching();
    advance(id);
    save(id, "one\n");
    store->started(id);
    // While "one" is being sent, "two" gets a snapshot and loses it again when "three" is saved.
    // Two folders are left out of three saves.
    save(id, "two\n");
    save(id, "three\n");
    EXPECT_EQ(connection->edits.size(), 1u) << "one upload per work at a time";
    EXPECT_EQ(work(id).latestDigest, sha256Of("three\n"));
    EXPECT_EQ(snapshotFolders(id), 2u) << "the running upload's and the newest; the one between is gone";

    // The success makes "one" the baseline, and since the newest digest differs from it the next
    // upload is queued at once, without another save.
    store->completed(id, {}, connection->generation);
    EXPECT_EQ(work(id).baseline.digest, sha256Of("one\n"));
    ASSERT_EQ(connection->edits.size(), 2u);
    EXPECT_EQ(connection->snapshots.back().digest, sha256Of("three\n"));
    EXPECT_EQ(work(id).state, State::waiting);

    // Stopped while that upload runs: its transfers are cancelled, yet a success that still comes is kept.
    store->started(id);
    store->stop(id);
    EXPECT_EQ(connection->cancels, std::vector<UUID>{id});
    EXPECT_FALSE(store->runtime(id)->monitor);
    // Written directly and not through save(): the stop has ended the monitor, and advance() would
    // fail without one.
    writeFile(store->localURL(work(id)), "four\n");
    store->completed(id, {}, connection->generation);
    EXPECT_EQ(work(id).state, State::stopped);
    EXPECT_EQ(work(id).baseline.digest, sha256Of("three\n"));
    EXPECT_FALSE(work(id).message);
    EXPECT_EQ(connection->edits.size(), 2u) << "later saves are not sent";
    EXPECT_EQ(snapshotFolders(id), 0u);
}

TEST_F(EditCycle, AFailedUploadIsSentAgainAfterAResume)
{
    const UUID id = watching();
    advance(id);
    save(id, "draft\n");
    // After a failure the possible revision stays noted, since the upload may have reached the
    // remote file before it broke off.
    store->completed(id, fail(SFTPError(SFTPConnectionError::cancelled())), connection->generation);
    EXPECT_EQ(work(id).state, State::failed);
    EXPECT_EQ(work(id).message, "SFTP 操作已取消。");
    EXPECT_TRUE(work(id).possiblePublished);
    EXPECT_TRUE(store->needsQuitConfirmation());
    // The monitor is still running, so the text is noticed, but a failed work may not queue it.
    save(id, "draft two\n");
    EXPECT_EQ(connection->edits.size(), 1u) << "a failed work sends nothing until it is resumed";

    store->resume(id, connection, trust);
    // The remote file still equals the baseline, so the draft didn't arrive and the noted revision
    // is dropped. The next report of the copy then sends its newest text.
    store->checked(id, revision(original), connection->generation);
    EXPECT_FALSE(work(id).possiblePublished);
    advance(id);
    ASSERT_EQ(connection->edits.size(), 2u);
    EXPECT_EQ(connection->snapshots.back().digest, sha256Of("draft two\n"));
    EXPECT_EQ(work(id).state, State::waiting);
}

TEST_F(EditCycle, AnUnknownOutcomeIsSettledByTheNextCheck)
{
    const UUID id = watching();
    advance(id);
    save(id, "saved\n");
    ASSERT_EQ(connection->edits.size(), 1u);
    store->completed(id, fail(SFTPError(SFTPTransferError::outcomeUnknown("/srv/notes.txt", "/srv/.tmp"))),
                     connection->generation);
    EXPECT_EQ(work(id).state, State::unknown);
    ASSERT_TRUE(work(id).possiblePublished);
    // Copied first, because the check that settles the work also clears the field.
    const SFTPEditRevision published = *work(id).possiblePublished;
    store->resume(id, connection, trust);
    // The remote file differs from the baseline but equals the noted revision, so the upload did
    // succeed: it becomes the new baseline and not a conflict.
    store->checked(id, published, connection->generation);
    EXPECT_EQ(work(id).state, State::watching);
    EXPECT_EQ(work(id).baseline, published);
    EXPECT_FALSE(work(id).possiblePublished);
}

TEST_F(EditCycle, ARecordThatCannotBeWrittenFailsTheWorkAndQueuesNothing)
{
    const UUID id = open();
    const std::string record = store->workFolder(id) + "/work.json";
    // A folder with something in it stands where the record belongs. Neither writing to it nor
    // renaming a file over it can work, whatever rights the test runs with.
    fs::remove(record);
    fs::create_directory(record);
    writeFile(record + "/keep", "");
    store->resume(id, connection, trust);
    EXPECT_EQ(work(id).state, State::failed);
    EXPECT_EQ(work(id).message, "無法保存編輯狀態，已停止自動回存；本機副本保留。");
    // The record is written before the check is queued; a work whose state can't be saved must not
    // send anything it couldn't account for after a restart.
    EXPECT_TRUE(connection->checks.empty());
    EXPECT_FALSE(store->runtime(id)->checking);
}

TEST_F(EditCycle, TheQuitRuleAndHoldingTheWorksOverAQuit)
{
    // Runs before any work exists, so the guard has to let the quit through without calling the
    // question.
    SFTPEditQuitGuard empty([] {
        ADD_FAILURE() << "nothing to ask about";
        return SFTPEditQuitGuard::Choice::back;
    }, store.get());
    EXPECT_TRUE(empty.shouldTerminate());

    const UUID watched = watching();
    const UUID stopped = open();
    store->stop(stopped);
    // A marker text, to show below that holding the works over a quit leaves a message alone.
    store->update(watched, [](SFTPEditWork& changed) { changed.message = "kept"; });
    struct Case {
        State state;
        bool unsent;
        bool asks;
    };
    // Paused, stopped and cleanup are quiet by themselves. A paused work asks once its newest
    // digest differs from the baseline, and the remaining states ask even without such a
    // difference.
    const Case cases[] = {{State::paused, false, false},  {State::stopped, false, false}, {State::cleanup, false, false},
                          {State::paused, true, true},    {State::watching, false, true}, {State::waiting, false, true},
                          {State::uploading, false, true}, {State::failed, false, true},  {State::conflict, false, true},
                          {State::unknown, false, true}};
    for (const Case& entry : cases) {
        SCOPED_TRACE(rawValue(entry.state));
        // A store of its own, emptied after each case, so that the answer depends on the one work
        // in it.
        SFTPExternalEditStore other(scratch.file("other"));
        const UUID id = UUID::random();
        ASSERT_TRUE(other.createWork(id, SFTPEditTest::sampleTarget(), "Web", "/a", trust, revision(original), nullptr));
        other.update(id, [&](SFTPEditWork& changed) {
            changed.state = entry.state;
            if (entry.unsent) changed.latestDigest = std::string(64, '1');
        });
        EXPECT_EQ(other.needsQuitConfirmation(), entry.asks);
        other.removeRuntime(id);
        fs::remove_all(scratch.file("other"));
    }

    int asked = 0;
    auto answer = SFTPEditQuitGuard::Choice::back;
    SFTPEditQuitGuard guard([&] {
        ++asked;
        return answer;
    }, store.get());
    EXPECT_FALSE(guard.shouldTerminate());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(work(watched).state, State::watching) << "going back changes nothing";
    EXPECT_TRUE(store->runtime(watched)->monitor);

    // The guard's question reads this variable by reference, so the same guard now gets the other
    // answer.
    answer = SFTPEditQuitGuard::Choice::keepCopiesAndQuit;
    connection->cancels.clear();
    EXPECT_TRUE(guard.shouldTerminate());
    EXPECT_EQ(work(watched).state, State::paused);
    EXPECT_EQ(work(watched).message, "kept");
    EXPECT_EQ(work(stopped).state, State::stopped);
    EXPECT_FALSE(store->runtime(watched)->monitor);
    // One for the watched work and one for the stopped one; the list was cleared because the
    // earlier stop had already added an entry.
    EXPECT_EQ(connection->cancels.size(), 2u);
    // Read from disk, because the next start of the program sees the file and not the store's
    // memory.
    EXPECT_NE(readFile(store->workFolder(watched) + "/work.json").find("\"state\":\"paused\""), std::string::npos);
    EXPECT_TRUE(guard.shouldTerminate());
    EXPECT_EQ(asked, 2) << "a decided quit is not asked again";
}

TEST_F(EditCycle, TheInventoryObserverPassesOnOnlyARealChange)
{
    SFTPTest::root();
    // Keeps the host store away from a real password storage: saving succeeds, and deleting
    // reports that there was nothing.
    struct NoPasswords : HostPasswordStoring {
        Result<void, std::string> savePassword(const SecretBytes&, const UUID&) override { return {}; }
        Result<bool, std::string> deletePassword(const UUID&) override { return false; }
    } passwords;
    HostStore hosts(passwords);
    HostProfile profile;
    profile.name = "Web";
    profile.hostname = "files.example.com";
    profile.username = "deploy";
    ASSERT_TRUE(hosts.save(profile));
    std::vector<std::vector<HostProfile>> seen;
    // Created after the first save, so the starting list already holds the host and must not be
    // reported as a change.
    SFTPEditInventoryObserver observer(hosts, [&](const std::vector<HostProfile>& now) { seen.push_back(now); });
    EXPECT_TRUE(seen.empty()) << "not for the initial array";
    emit hosts.hostsChanged();
    EXPECT_TRUE(seen.empty()) << "an assignment that changed nothing";
    // A copy of the stored profile, so saving replaces the host and differs in the name alone.
    HostProfile renamed = hosts.hosts().front();
    renamed.name = "Web (new)";
    ASSERT_TRUE(hosts.save(renamed));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen.front(), hosts.hosts());
}

TEST(EditCacheVerification, OnlyTheAgreedRegularFileWithOneLinkPasses)
{
    TestSupport::TemporaryDirectory scratch;
    const std::string base = fs::canonical(scratch.path()).string();
    const std::string file = base + "/content/notes.txt";
    fs::create_directories(base + "/content");
    writeFile(file, original);
    // The zeros are deliberate: passing with them shows that verification rests on the file's size
    // and digest and not on the last three numbers.
    const SFTPEditRevision agreed{sha256Of(original), original.size(), 0, 0, 0};
    SFTPTransferCancellation token;

    auto passed = SFTPEditCacheCleanup::verify(file, agreed, token);
    ASSERT_TRUE(passed);
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(passed.value(), SFTPEditCacheCleanup::Fingerprint::of(status));
    EXPECT_EQ(passed.value().device, static_cast<std::uint64_t>(status.st_dev));

    struct Case {
        const char* name;
        std::function<std::string()> prepare; // the path to verify
        SFTPEditRevision baseline;
    };
    // The order matters, as each prepare() builds on the folders the earlier ones left. The
    // symbolic link case first deletes the second hard link; with it still there, the copy would
    // be refused for its link count and the later cases would show nothing of their own.
    const Case cases[] = {
        {"other size", [&] { return file; }, SFTPEditRevision{agreed.digest, agreed.size + 1, 0, 0, 0}},
        {"other digest", [&] { return file; }, SFTPEditRevision{std::string(64, '0'), agreed.size, 0, 0, 0}},
        {"second link", [&] { fs::create_hard_link(file, base + "/linked"); return file; }, agreed},
        {"symbolic link", [&] { fs::remove(base + "/linked"); fs::create_symlink(file, base + "/content/link"); return base + "/content/link"; }, agreed},
        {"linked folder", [&] { fs::create_directory_symlink(base + "/content", base + "/alias"); return base + "/alias/notes.txt"; }, agreed},
        {"missing", [&] { return base + "/content/none"; }, agreed},
        {"folder", [&] { return base + "/content"; }, agreed},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        auto refused = SFTPEditCacheCleanup::verify(entry.prepare(), entry.baseline, token);
        ASSERT_FALSE(refused);
        EXPECT_TRUE(isEditError(refused.error(), SFTPEditError::unstableFile)) << description(refused.error());
    }
    // The file has a single link again and its agreed content, so the token is the one reason left
    // to refuse it.
    token.cancel();
    auto cancelled = SFTPEditCacheCleanup::verify(file, agreed, token);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(description(cancelled.error()), "SFTP 操作已取消。");

    // The whole 64-bit device number is kept.
    struct stat wide {};
    // Needs more than 32 bits; a narrower field would keep just 0x456789ab and fail the
    // comparison.
    wide.st_dev = 0x0000'0123'4567'89abull;
    EXPECT_EQ(SFTPEditCacheCleanup::Fingerprint::of(wide).device, 0x0000'0123'4567'89abull);
}

TEST_F(EditCycle, AnEndingTakesOnlyThisConnectionsWorksOfItsGeneration)
{
    auto other = std::make_shared<Recording>();
    const UUID mine = watching();
    const UUID stopped = watching();
    store->stop(stopped);
    const UUID cleaning = watching();
    store->update(cleaning, [](SFTPEditWork& changed) {
        changed.cleanupStarted = true;
        changed.state = State::cleanup;
    });
    const UUID paused = open();
    const UUID elsewhere = open();
    store->resume(elsewhere, other, trust);
    const UUID older = open(); // bound under a generation that has since ended
    connection->generation = UUID::random();
    // Binds four works to the connection's new generation by hand. `older` keeps the one it was
    // opened under and must be passed over, just like the work on the other connection.
    for (const UUID& id : {mine, stopped, cleaning, paused}) store->runtime(id)->generation = connection->generation;

    const auto ending = store->beginEnding(connection);
    EXPECT_EQ(ending.ids, (std::vector<UUID>{mine, stopped, cleaning, paused}));
    EXPECT_FALSE(store->runtime(elsewhere)->ending);
    EXPECT_FALSE(store->runtime(older)->ending);
    // Remembers that a monitor was running when the ending began, so that a cancelled ending knows
    // whether to start it again. The paused work had none.
    EXPECT_TRUE(store->runtime(mine)->restartMonitor);
    EXPECT_FALSE(store->runtime(paused)->restartMonitor);
    // Held works are left alone by the cycle.
    store->stop(mine);
    // Neither the stop nor the resume takes effect while the ending holds the work; it still
    // counts as watching.
    store->resume(mine, connection, trust);
    EXPECT_EQ(work(mine).state, State::watching);

    auto cancellation = std::make_shared<SFTPTransferCancellation>();
    int progress = 0;
    auto issues = QCoro::waitFor(store->inspectEnding(ending, connection, cancellation, [&](const std::string&) { ++progress; }));
    // Progress is reported once for each of the four works, including the one that ends up as an
    // issue.
    EXPECT_EQ(progress, 4);
    // The stopped and paused copies equal their baseline and pass; the one being cleaned is not quiet.
    EXPECT_EQ(issues, (std::vector<SFTPExternalEditStore::EndIssue>{{cleaning, "notes.txt", "回存尚未完成或結果需確認"}}));

    // The watching work becomes paused, while stopped and cleanup stay as they are. All four get
    // the message about the ended connection.
    ASSERT_TRUE(store->preserveEnding(ending, *connection));
    EXPECT_EQ(work(mine).state, State::paused);
    EXPECT_EQ(work(stopped).state, State::stopped);
    EXPECT_EQ(work(cleaning).state, State::cleanup) << "a work being cleaned keeps its state";
    for (const UUID& id : {mine, stopped, cleaning, paused}) {
        EXPECT_EQ(work(id).message, "連線已結束；尚存副本保留，恢復前會重新核對遠端。");
    }
    EXPECT_EQ(work(elsewhere).message, "正在確認遠端檔案…");
    EXPECT_TRUE(store->runtime(mine)->ending) << "preserving keeps the works held";

    // After a reconnect the marks go, but no monitor starts again.
    connection->generation = UUID::random();
    store->cancelEnding(ending, *connection);
    EXPECT_FALSE(store->runtime(mine)->ending);
    EXPECT_FALSE(store->runtime(mine)->monitor);
    // The wish to restart is kept but not acted on: a new generation has not checked the remote
    // file yet, so saves must not flow before a resume.
    EXPECT_TRUE(store->runtime(mine)->restartMonitor);
}

TEST_F(EditCycle, AnEndingWithoutWorksAndOneWhoseWorkIsReleasedDuringItsCheck)
{
    auto empty = std::make_shared<Recording>();
    // An ending without works passes through each step: no issues, no progress calls, and
    // preserving it succeeds.
    const auto none = store->beginEnding(empty);
    EXPECT_TRUE(none.ids.empty());
    int progress = 0;
    auto cancellation = std::make_shared<SFTPTransferCancellation>();
    EXPECT_TRUE(QCoro::waitFor(store->inspectEnding(none, empty, cancellation, [&](const std::string&) { ++progress; })).empty());
    EXPECT_EQ(progress, 0);
    EXPECT_TRUE(store->preserveEnding(none, *empty));

    const UUID id = watching();
    const auto ending = store->beginEnding(connection);
    // The connection goes away while the copy is being verified: its marks are cleared, the re-check fails.
    store->setVerificationPause([&] {
        // The pause callback runs on another thread than the application's, and the blocking call
        // holds the verification until the store has handled the disconnect. On the application's
        // own thread this kind of call would deadlock.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { store->pause(*connection); }, Qt::BlockingQueuedConnection);
    });
    auto issues = QCoro::waitFor(store->inspectEnding(ending, connection, cancellation, {}));
    // The copy itself is unchanged. It is reported because its work was released while being
    // verified, so the result no longer speaks for a held work.
    EXPECT_EQ(issues, (std::vector<SFTPExternalEditStore::EndIssue>{{id, "notes.txt", "本機內容尚未回存、仍在變更或無法核對"}}));
    EXPECT_EQ(work(id).state, State::paused);

    // A paused work's ending is cancelled: the mark goes and no monitor starts.
    store->resume(id, connection, trust);
    store->checked(id, revision(original), connection->generation);
    // Ends the monitor before the next ending begins, so there is none to restart when that ending
    // is cancelled.
    store->stop(id);
    const auto again = store->beginEnding(connection);
    store->cancelEnding(again, *connection);
    EXPECT_FALSE(store->runtime(id)->ending);
    EXPECT_FALSE(store->runtime(id)->monitor);
    // Cancelling the same ending twice must be harmless, with no mark left to clear.
    store->cancelEnding(again, *connection);
}
