// Test labels: sftp peer
// The clean-up of an ending's edit works and its retry, over the edit test connection on the real
// sftp-server, with the monitors on virtual time and the pause between the two readings of a copy injected:
// settled works go, changed, excluded and held ones stay; a removal that deletes nothing puts the work back
// in the cycle; a save that fails at the start; a cancel from the progress report; immutable folders and
// copies; a real vim holding the copy open; the retry, its message and a second tap; a reload after an
// unfinished clean-up.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoroTask>

#include <atomic>
#include <set>
#include <thread>

#include "Ondrel/Process/Pty.h"

#include "Kelvary/Services/SFTP/Editing/SFTPEditCacheCleanup.h"
#include "Support/SSH/SFTPBrowserTestSupport.h"
#include "Services/SFTP/Editing/SFTPEditTestConnection.h"
#include "Services/SFTP/Editing/SFTPEditVirtualTimer.h"
#include "Support/SSH/SFTPTransferFixture.h"

using namespace Kelvary;
namespace fs = std::filesystem;
using State = SFTPEditWork::State;
using Issue = SFTPExternalEditStore::EndIssue;

namespace {

using TestSupport::readFile;
using TestSupport::runCommand;

const std::string trust(64, 'f');

class EditCleanup : public SFTPTest::TransferTest {
protected:
    void SetUp() override
    {
        SFTPTest::TransferTest::SetUp();
        if (IsSkipped()) return;
        SFTPBrowserTest::application();
        root = fs::canonical(scratch.path()).string() + "/SFTP Edits";
        edits = std::make_unique<SFTPExternalEditStore>(root);
        edits->setMonitorTimer(timer);
        edits->setVerificationPause([this] {
            ++pauses;
            if (duringPause) duringPause();
        });
        connection = SFTPEditTest::Connection::make(*edits);
        connection->connect(connect());
    }

    void TearDown() override
    {
        SFTPEditCacheCleanup::setPollingHook({});
        for (const std::string& path : immutable) runCommand({"chattr", "-i", path});
        connection.reset();
        SFTPBrowserTest::settle();
        edits.reset();
    }

    std::string remoteFile(const std::string& name) const { return remote + "/" + name; }

    // A remote file opened for editing and resumed to watching, its copy downloaded the way the browser
    // store does it.
    UUID watching(const std::string& name)
    {
        writeFile(remoteFile(name), name + " content\n");
        const UUID id = UUID::random();
        EXPECT_TRUE(SFTPEditFileMonitor::privateDirectory(edits->workFolder(id) + "/content"));
        auto client = connect();
        auto revision = client->downloadEditingCopy(remoteFile(name), edits->workFolder(id) + "/content/" + name, nullptr, {});
        EXPECT_TRUE(revision) << revision.error().localizedDescription();
        EXPECT_TRUE(edits->createWork(id, SFTPEditTest::sampleTarget(), "Web", remoteFile(name), trust, revision.value(),
                                      connection));
        EXPECT_EQ(sha256sum(copy(id)), revision.value().digest);
        edits->resume(id, connection, trust);
        EXPECT_TRUE(SFTPBrowserTest::runUntil([&] { return state(id) == State::watching && !connection->busy(); }))
            << work(id).message.value_or("");
        // A snapshot folder as the monitor leaves them.
        EXPECT_TRUE(SFTPEditFileMonitor::capture(copy(id), edits->workFolder(id) + "/snapshots"));
        return id;
    }

    std::string copy(const UUID& id) { return edits->localURL(*edits->work(id)); }
    SFTPEditWork work(const UUID& id) { return *edits->work(id); }
    State state(const UUID& id) { return edits->work(id)->state; }
    bool gone(const UUID& id) { return !edits->work(id) && !fs::exists(edits->workFolder(id)) && !edits->hasRuntime(id); }

    std::vector<Issue> clean(const SFTPExternalEditStore::Ending& ending, std::set<UUID> excluding = {})
    {
        progress.clear();
        return QCoro::waitFor(edits->cleanEnding(ending, connection, std::move(excluding), cancellation,
                                                 [this](const std::string& name) {
                                                     progress.push_back(name);
                                                     if (onProgress) onProgress(name);
                                                 }));
    }

    // The record as it is on disk.
    nlohmann::json stored(const UUID& id) { return nlohmann::json::parse(readFile(edits->workFolder(id) + "/work.json")); }

    bool makeImmutable(const std::string& path)
    {
        if (runCommand({"chattr", "+i", path}).status != 0) return false;
        immutable.push_back(path);
        return true;
    }
    void release(const std::string& path)
    {
        runCommand({"chattr", "-i", path});
        std::erase(immutable, path);
    }

    bool retried(const UUID& id)
    {
        return SFTPBrowserTest::runUntil([&] { return !edits->hasRuntime(id) || !edits->runtime(id)->cleanupInProgress; });
    }

    std::string root;
    std::unique_ptr<SFTPExternalEditStore> edits;
    std::shared_ptr<SFTPEditTest::Connection> connection;
    std::shared_ptr<SFTPEditTest::VirtualTimer> timer = std::make_shared<SFTPEditTest::VirtualTimer>();
    std::shared_ptr<SFTPTransferCancellation> cancellation = std::make_shared<SFTPTransferCancellation>();
    int pauses = 0;
    std::function<void()> duringPause;
    std::function<void(const std::string&)> onProgress;
    std::vector<std::string> progress;
    std::vector<std::string> immutable;
};

} // namespace

TEST_F(EditCleanup, SettledWorksGoAndChangedExcludedOrForeignOnesStay)
{
    const UUID settled = watching("a.txt");
    const UUID stopped = watching("b.txt");
    const UUID edited = watching("c.txt");
    const UUID excluded = watching("d.txt");
    const UUID racing = watching("e.txt");
    edits->stop(stopped);
    const auto ending = edits->beginEnding(connection);
    ASSERT_EQ(ending.ids.size(), 5u);
    // Saved without an upload (the monitor is held), and saved by sed during e.txt's pause.
    TestSupport::writeFile(copy(edited), "never uploaded\n");
    const std::string racingCopy = copy(racing);
    duringPause = [&] {
        if (pauses == 3) {
            ASSERT_EQ(runCommand({"sed", "-i", "s/e/E/", racingCopy}).status, 0);
        }
    };
    const SFTPEditWork editedBefore = work(edited);

    const auto issues = clean(ending, {excluded});
    EXPECT_EQ(progress, (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "e.txt"}));
    EXPECT_EQ(issues, (std::vector<Issue>{{edited, "c.txt", "最後核對或清理未完成；尚存檔案已保留"},
                                          {racing, "e.txt", "最後核對或清理未完成；尚存檔案已保留"}}));
    EXPECT_TRUE(gone(settled));
    EXPECT_TRUE(gone(stopped));
    // Failed before the start was saved: record, message and files as they were.
    EXPECT_EQ(work(edited).state, editedBefore.state);
    EXPECT_EQ(work(edited).message, editedBefore.message);
    EXPECT_FALSE(work(edited).cleanupStarted);
    EXPECT_EQ(readFile(copy(edited)), "never uploaded\n");
    EXPECT_EQ(readFile(racingCopy), "E.txt content\n");
    EXPECT_EQ(state(excluded), State::watching);
    EXPECT_TRUE(fs::exists(copy(excluded)));
    EXPECT_FALSE(edits->runtime(edited)->cleanupInProgress);

    // The works that stayed are preserved; a clean-up of another connection takes up nothing.
    EXPECT_TRUE(edits->preserveEnding(ending, *connection));
    auto other = SFTPEditTest::Connection::make(*edits);
    other->connect(connect());
    const auto foreign = edits->beginEnding(other);
    EXPECT_TRUE(foreign.ids.empty());
    progress.clear();
    EXPECT_TRUE(QCoro::waitFor(edits->cleanEnding(ending, other, {}, cancellation, [&](const std::string& name) {
                    progress.push_back(name);
                })).empty());
    EXPECT_TRUE(progress.empty());
    EXPECT_TRUE(fs::exists(copy(edited)));
}

TEST_F(EditCleanup, ARemovalThatDeletesNothingPutsTheWorkBackInTheCycle)
{
    const UUID id = watching("notes.txt");
    const auto ending = edits->beginEnding(connection);
    // vim's swap file appears beside the copy once the check passed: the removal refuses before deleting.
    const std::string swap = edits->workFolder(id) + "/content/.notes.txt.swp";
    SFTPEditCacheCleanup::setPollingHook([&](SFTPEditCacheCleanup::PollingPoint point) {
        if (point == SFTPEditCacheCleanup::PollingPoint::removeEntry) TestSupport::writeFile(swap, "swap");
    });
    const auto issues = clean(ending);
    SFTPEditCacheCleanup::setPollingHook({});
    EXPECT_EQ(issues, (std::vector<Issue>{{id, "notes.txt", "最後核對或清理未完成；尚存檔案已保留"}}));
    EXPECT_EQ(state(id), State::watching);
    EXPECT_FALSE(work(id).message);
    EXPECT_FALSE(work(id).cleanupStarted);
    EXPECT_FALSE(stored(id).contains("cleanupStarted"));
    EXPECT_EQ(stored(id)["state"], "watching");
    EXPECT_TRUE(fs::exists(swap));

    // Cancelling the ending restarts the monitor, and the next save is uploaded.
    edits->cancelEnding(ending, *connection);
    ASSERT_TRUE(edits->runtime(id)->monitor);
    TestSupport::writeFile(copy(id), "saved after the ending\n");
    const std::string file = copy(id);
    ASSERT_TRUE(SFTPBrowserTest::runUntil([&] {
        timer->advance(std::chrono::milliseconds(500), *edits->runtime(id)->monitor);
        return readFile(remoteFile("notes.txt")) == "saved after the ending\n" && state(id) == State::watching;
    })) << rawValue(state(id)) << work(id).message.value_or("");
}

TEST_F(EditCleanup, AStartThatCannotBeSavedDeletesNothing)
{
    for (const bool secondSaveFails : {false, true}) {
        SCOPED_TRACE(secondSaveFails ? "both saves fail" : "only the first save fails");
        const UUID id = watching(secondSaveFails ? "twice.txt" : "once.txt");
        const std::string record = edits->workFolder(id) + "/work.json";
        if (!makeImmutable(record)) GTEST_SKIP() << "this file system refuses the immutable attribute";
        // The first failed save shows as `failed`; lifting the attribute then lets the failure path save.
        auto lift = QObject::connect(edits.get(), &SFTPExternalEditStore::worksChanged, [&] {
            if (!secondSaveFails && edits->work(id) && state(id) == State::failed) release(record);
        });
        const auto ending = edits->beginEnding(connection);
        const auto issues = clean(ending);
        QObject::disconnect(lift);
        EXPECT_EQ(issues.size(), 1u);
        EXPECT_TRUE(fs::exists(copy(id)));
        if (secondSaveFails) {
            EXPECT_EQ(state(id), State::failed);
            EXPECT_EQ(work(id).message, "無法保存編輯狀態，已停止自動回存；本機副本保留。");
            release(record);
        } else {
            EXPECT_EQ(state(id), State::watching);
            EXPECT_FALSE(work(id).cleanupStarted);
            EXPECT_EQ(stored(id)["state"], "watching");
            EXPECT_FALSE(stored(id).contains("cleanupStarted"));
        }
        edits->cancelEnding(ending, *connection);
    }
}

TEST_F(EditCleanup, ACancelFromTheProgressReportStopsTheRestButVisitsIt)
{
    const UUID first = watching("a.txt");
    const UUID second = watching("b.txt");
    const UUID third = watching("c.txt");
    const auto ending = edits->beginEnding(connection);
    onProgress = [&](const std::string& name) {
        if (name == "b.txt") cancellation->cancel();
    };
    const auto issues = clean(ending);
    EXPECT_EQ(progress, (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
    EXPECT_EQ(issues.size(), 2u);
    EXPECT_TRUE(gone(first));
    for (const UUID& id : {second, third}) {
        EXPECT_EQ(state(id), State::watching);
        EXPECT_TRUE(fs::exists(copy(id)));
    }
    EXPECT_EQ(pauses, 1) << "nothing is read after the cancel";
}

TEST_F(EditCleanup, AnImmutableSnapshotFolderLeavesARetryThatFinishesOnceLifted)
{
    const UUID id = watching("notes.txt");
    std::string snapshot;
    for (const auto& entry : fs::directory_iterator(edits->workFolder(id) + "/snapshots")) snapshot = entry.path();
    if (!makeImmutable(snapshot)) GTEST_SKIP() << "this file system refuses the immutable attribute";
    const std::string file = copy(id);
    const auto ending = edits->beginEnding(connection);
    EXPECT_EQ(clean(ending).size(), 1u);
    EXPECT_FALSE(fs::exists(file)) << "the copy goes before the snapshots";
    EXPECT_EQ(state(id), State::cleanup);
    EXPECT_EQ(work(id).message, "快取清理未完成；尚存檔案保留，可重試清理。");
    EXPECT_EQ(stored(id)["cleanupStarted"], true);

    // While the ending holds the work a retry does nothing; a clean-up again fails it at once.
    edits->retryCleanup(id);
    EXPECT_FALSE(edits->runtime(id)->cleanupInProgress);
    EXPECT_EQ(clean(ending).size(), 1u);
    EXPECT_EQ(work(id).message, "快取清理未完成；尚存檔案保留，可重試清理。");

    // A reload finds the work retryable.
    edits->cancelEnding(ending, *connection);
    {
        SFTPExternalEditStore reloaded(root);
        ASSERT_TRUE(reloaded.work(id));
        EXPECT_EQ(reloaded.work(id)->state, State::cleanup);
        EXPECT_EQ(reloaded.work(id)->message, "上次快取清理未完成，可重試清理；尚存檔案仍保留。");
    }

    // The copy is gone: the retry removes without verifying; still immutable, it fails with our write error.
    const int before = pauses;
    edits->retryCleanup(id);
    EXPECT_TRUE(edits->runtime(id)->cleanupInProgress);
    edits->retryCleanup(id); // a second tap
    ASSERT_TRUE(retried(id));
    EXPECT_EQ(pauses, before);
    ASSERT_TRUE(edits->work(id));
    EXPECT_EQ(state(id), State::cleanup);
    EXPECT_FALSE(edits->runtime(id)->ending);
    ASSERT_TRUE(edits->errorMessage());
    EXPECT_EQ(edits->errorMessage()->rfind("清理未完成，尚存檔案保留在 SFTP Edits。無法移除「", 0), 0u)
        << *edits->errorMessage();

    release(snapshot);
    edits->retryCleanup(id);
    ASSERT_TRUE(SFTPBrowserTest::runUntil([&] { return gone(id); }));
}

TEST_F(EditCleanup, AnImmutableCopyIsKeptAndTheWorkRestored)
{
    const UUID id = watching("notes.txt");
    // The attribute on the copy changes its status time, so it is set before the ending verifies it.
    if (!makeImmutable(copy(id))) GTEST_SKIP() << "this file system refuses the immutable attribute";
    const auto ending = edits->beginEnding(connection);
    EXPECT_EQ(clean(ending).size(), 1u);
    EXPECT_TRUE(fs::exists(copy(id)));
    EXPECT_EQ(state(id), State::watching);
    EXPECT_FALSE(work(id).cleanupStarted);
}

TEST_F(EditCleanup, ARetryVerifiesAPresentCopyTwice)
{
    const UUID id = watching("notes.txt");
    // An earlier clean-up that stopped after its start was saved, as a reload finds it.
    ASSERT_TRUE(edits->update(id, [](SFTPEditWork& changed) {
        changed.cleanupStarted = true;
        changed.state = State::cleanup;
    }));
    edits->removeRuntime(id);
    edits->retryCleanup(work(id).id);
    EXPECT_TRUE(edits->runtime(id)->ending) << "no ending takes the work while the retry runs";
    // sed saves over the copy during the pause: refused, and the new bytes stay.
    const std::string file = copy(id);
    duringPause = [&] { ASSERT_EQ(runCommand({"sed", "-i", "s/notes/NOTES/", file}).status, 0); };
    ASSERT_TRUE(retried(id));
    EXPECT_EQ(pauses, 1);
    EXPECT_EQ(readFile(file), "NOTES.txt content\n");
    EXPECT_EQ(edits->errorMessage(), "清理未完成，尚存檔案保留在 SFTP Edits。檔案仍在變更、暫時不存在或已不是一般檔案，尚未回存。");

    // Back to the agreed bytes (a new inode and times): two equal readings, and the folder goes.
    duringPause = {};
    TestSupport::writeFile(file, "notes.txt content\n");
    edits->retryCleanup(id);
    ASSERT_TRUE(SFTPBrowserTest::runUntil([&] { return gone(id); }));
    EXPECT_EQ(pauses, 2);

    // A work whose clean-up never started is not retried.
    const UUID other = watching("other.txt");
    edits->retryCleanup(other);
    EXPECT_FALSE(edits->runtime(other)->cleanupInProgress);
}

TEST_F(EditCleanup, AVimEditingTheCopyKeepsTheWorkInTheCycle)
{
    const UUID id = watching("notes.txt");
    const std::string swap = edits->workFolder(id) + "/content/.notes.txt.swp";
    const std::string home = scratch.file("home");
    fs::create_directory(home);
    auto started = Ondrel::PseudoTerminalHelpers::forkAndExec(
        "/usr/bin/vim", {"vim", "-u", "NONE", "-i", "NONE", copy(id)}, {"TERM=xterm", "HOME=" + home, "PATH=/usr/bin:/bin"},
        std::nullopt, winsize{24, 80, 0, 0});
    if (!started.child) GTEST_SKIP() << "vim cannot be started in a pseudo-terminal";
    const Ondrel::PtyChild vim = *started.child;
    std::atomic<bool> reading = true;
    std::thread drain([&] {
        char buffer[4096];
        while (reading && ::read(vim.masterFd, buffer, sizeof buffer) > 0) {
        }
    });
    struct Quit {
        const Ondrel::PtyChild& vim;
        std::atomic<bool>& reading;
        std::thread& drain;
        ~Quit()
        {
            (void)!::write(vim.masterFd, "\x1b:qa!\r", 6);
            for (int i = 0; i < 100 && ::waitpid(vim.pid, nullptr, WNOHANG) == 0; ++i) ::usleep(20000);
            if (::waitpid(vim.pid, nullptr, WNOHANG) == 0) {
                ::kill(vim.pid, SIGKILL);
                ::waitpid(vim.pid, nullptr, 0);
            }
            reading = false;
            ::close(vim.masterFd);
            drain.join();
        }
    } quit{vim, reading, drain};
    ASSERT_TRUE(SFTPBrowserTest::runUntil([&] { return fs::exists(swap); })) << "vim keeps its swap file beside the copy";

    // The copy is unchanged, so the inspection passes; the clean-up then finds the swap file and deletes
    // nothing, and the work is what it was.
    const auto ending = edits->beginEnding(connection);
    EXPECT_TRUE(QCoro::waitFor(edits->inspectEnding(ending, connection, cancellation, {})).empty());
    EXPECT_EQ(clean(ending), (std::vector<Issue>{{id, "notes.txt", "最後核對或清理未完成；尚存檔案已保留"}}));
    EXPECT_EQ(state(id), State::watching);
    EXPECT_FALSE(work(id).cleanupStarted);
    EXPECT_EQ(stored(id)["state"], "watching");
    EXPECT_TRUE(fs::exists(copy(id)));
    EXPECT_TRUE(fs::exists(swap));
}
