// Test labels: sftp peer
// The upload cycle against the real sftp-server: saves made by sed and vim reach the server with owner,
// group and mode kept; a remote change refuses the upload until the user accepts it; a server without the
// atomic rename is never written; a link cut at the final rename leaves an unknown outcome that the next
// check settles either way. Then the ending of a connection on real files, and a termination signal that
// holds the works and quits cleanly.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <QGuiApplication>

#include <QCoroTask>

#include "Kelvary/Platform/Processes/TerminationSignals.h"
#include "Kelvary/Services/SFTP/Editing/SFTPEditQuitGuard.h"
#include "Kelvary/Views/SFTP/Editing/SFTPEditQuitHooks.h"
#include "Support/SSH/SFTPBrowserTestSupport.h"
#include "Services/SFTP/Editing/SFTPEditTestConnection.h"
#include "Support/SSH/SFTPTransferFixture.h"

extern char** environ;

using namespace Kelvary;
namespace fs = std::filesystem;
using State = SFTPEditWork::State;

namespace {

using TestSupport::readFile;

const std::string trust(64, 'f');

class EditUploads : public SFTPTest::TransferTest {
protected:
    void SetUp() override
    {
        // Before any thread starts: each thread inherits the mask, and one that did not block the signals
        // would take them with their default action.
        if (std::getenv("CORVANE_EDIT_SIGNAL_ROOT") != nullptr) TerminationSignals::block();
        SFTPTest::TransferTest::SetUp();
        if (IsSkipped()) return;
        std::string root = fs::canonical(scratch.path()).string() + "/SFTP Edits";
        if (const char* signalled = std::getenv("CORVANE_EDIT_SIGNAL_ROOT")) {
            // The signal test's program: the application's own quit hooks need the GUI application.
            static int argc = 1;
            static char name[] = "corvane-signalled";
            static char* argv[] = {name, nullptr};
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            if (QCoreApplication::instance() == nullptr) new QGuiApplication(argc, argv);
            root = signalled;
        }
        SFTPBrowserTest::application();
        edits = std::make_unique<SFTPExternalEditStore>(root);
        connection = SFTPEditTest::Connection::make(*edits);
    }

    void TearDown() override
    {
        connection.reset();
        SFTPBrowserTest::settle();
        edits.reset();
    }

    std::string remoteFile(const std::string& name = "index.html") const { return remote + "/" + name; }

    // A remote file of mode 0640 opened for editing over the current connection, the way the browser store
    // prepares it: a verified copy in the work's content folder, then the work.
    UUID open(const std::string& name = "index.html", const std::string& contents = "line one\nline two\n")
    {
        if (!fs::exists(remoteFile(name))) {
            writeFile(remoteFile(name), contents);
            ::chmod(remoteFile(name).c_str(), 0640);
        }
        const UUID id = UUID::random();
        EXPECT_TRUE(SFTPEditFileMonitor::privateDirectory(edits->workFolder(id) + "/content"));
        auto client = connect();
        auto revision = client->downloadEditingCopy(remoteFile(name), edits->workFolder(id) + "/content/" + name, nullptr, {});
        EXPECT_TRUE(revision) << revision.error().localizedDescription();
        auto created = edits->createWork(id, SFTPEditTest::sampleTarget(), "Web", remoteFile(name), trust, revision.value(),
                                         connection);
        EXPECT_TRUE(created);
        return id;
    }

    std::string copy(const UUID& id) { return edits->localURL(*edits->work(id)); }
    SFTPEditWork work(const UUID& id) { return *edits->work(id); }
    State state(const UUID& id) { return edits->work(id)->state; }

    bool reach(const UUID& id, State wanted)
    {
        return SFTPBrowserTest::runUntil([&] { return state(id) == wanted && !connection->busy(); });
    }

    // Watching with its monitor on and the first report (the unchanged copy) taken in.
    void resumeToWatching(const UUID& id)
    {
        edits->resume(id, connection, trust);
        ASSERT_TRUE(reach(id, State::watching)) << work(id).message.value_or("");
        ASSERT_TRUE(SFTPBrowserTest::runUntil([&] { return edits->runtime(id)->monitor != nullptr; }));
    }

    // Uploaded: the server holds the local copy and the work agrees with it.
    bool uploaded(const UUID& id)
    {
        return SFTPBrowserTest::runUntil([&] {
            const SFTPEditWork current = work(id);
            return current.state == State::watching && !current.possiblePublished && !connection->busy()
                && current.baseline.digest == sha256sum(copy(id)) && readFile(remoteFile()) == readFile(copy(id));
        });
    }

    static void run(const std::vector<std::string>& command)
    {
        ASSERT_EQ(TestSupport::runCommand(command).status, 0) << command.front();
    }

    std::unique_ptr<SFTPExternalEditStore> edits;
    std::shared_ptr<SFTPEditTest::Connection> connection;
};

struct stat statusOf(const std::string& path)
{
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status;
}

} // namespace

TEST_F(EditUploads, SavesBySedAndVimReachTheServerWithOwnerGroupAndModeKept)
{
    connection->connect(connect());
    const UUID id = open();
    const struct stat before = statusOf(remoteFile());
    resumeToWatching(id);
    EXPECT_EQ(connection->checks, 1);
    EXPECT_EQ(connection->uploads, 0) << "the unchanged copy is not sent";

    run({"sed", "-i", "s/one/ONE/", copy(id)});
    ASSERT_TRUE(uploaded(id)) << work(id).message.value_or("");
    EXPECT_EQ(readFile(remoteFile()), "line ONE\nline two\n");
    run({"vim", "-es", "-u", "NONE", "-i", "NONE", "-c", "%s/two/TWO/", "-c", "wq", copy(id)});
    ASSERT_TRUE(uploaded(id)) << work(id).message.value_or("");
    EXPECT_EQ(readFile(remoteFile()), "line ONE\nline TWO\n");
    EXPECT_EQ(connection->uploads, 2);

    const struct stat after = statusOf(remoteFile());
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    const SFTPEditWork done = work(id);
    EXPECT_EQ(done.baseline.size, fs::file_size(remoteFile()));
    EXPECT_EQ(done.baseline.permissions, 0640u);
    EXPECT_EQ(done.latestDigest, done.baseline.digest);
    EXPECT_FALSE(done.message);
    EXPECT_TRUE(namesStartingWith(remote, ".corvane-").empty());
    // The record on disk says the same.
    const std::string record = readFile(edits->workFolder(id) + "/work.json");
    EXPECT_NE(record.find("\"state\":\"watching\""), std::string::npos);
    EXPECT_NE(record.find(done.baseline.digest), std::string::npos);
}

TEST_F(EditUploads, ARemoteChangeRefusesTheUploadUntilTheUserAcceptsIt)
{
    connection->connect(connect());
    const UUID id = open();
    resumeToWatching(id);
    writeFile(remoteFile(), "changed on the server\n");

    run({"sed", "-i", "s/one/ONE/", copy(id)});
    ASSERT_TRUE(reach(id, State::conflict));
    EXPECT_EQ(work(id).message, errorDescription(SFTPEditError::conflict));
    EXPECT_EQ(readFile(remoteFile()), "changed on the server\n");
    EXPECT_TRUE(work(id).possiblePublished) << "kept for the next check";
    EXPECT_FALSE(edits->canConfirmConflict(id)) << "a refused upload is resumed, not confirmed";

    edits->resume(id, connection, trust);
    ASSERT_TRUE(reach(id, State::conflict));
    ASSERT_TRUE(edits->canConfirmConflict(id));
    edits->acceptConflict(id);
    EXPECT_EQ(state(id), State::watching);
    ASSERT_TRUE(uploaded(id)) << work(id).message.value_or("");
    EXPECT_EQ(readFile(remoteFile()), "line ONE\nline two\n");
    EXPECT_FALSE(edits->canConfirmConflict(id));
}

TEST_F(EditUploads, AServerWithoutTheAtomicRenameIsNeverWritten)
{
    connection->connect(connect());
    const UUID id = open();
    connection->disconnect();
    EXPECT_EQ(state(id), State::paused);
    connection->connect(connect({"-P", "posix-rename"}));
    resumeToWatching(id);

    run({"sed", "-i", "s/one/ONE/", copy(id)});
    ASSERT_TRUE(reach(id, State::failed));
    EXPECT_EQ(work(id).message, SFTPError(SFTPTransferError::unsafeOverwrite()).localizedDescription());
    EXPECT_EQ(readFile(remoteFile()), "line one\nline two\n");
    EXPECT_TRUE(namesStartingWith(remote, ".corvane-").empty()) << "nothing made on the server";
}

TEST_F(EditUploads, ALinkCutAtTheFinalRenameLeavesAnUnknownOutcomeThatTheNextCheckSettles)
{
    struct Case {
        const char* action;
        bool renamed;
    };
    for (const Case& cut : {Case{"cut-after", true}, Case{"cut", false}}) {
        SCOPED_TRACE(cut.action);
        fs::remove(relayLog);
        fs::remove(remoteFile());
        connection->connect(connect());
        const UUID id = open();
        const SFTPEditRevision original = work(id).baseline;
        connection->connect(connectThroughRelay(200, 1, {cut.action}));
        resumeToWatching(id);

        run({"sed", "-i", "s/one/ONE/", copy(id)});
        ASSERT_TRUE(reach(id, State::unknown)) << work(id).message.value_or("");
        ASSERT_TRUE(work(id).possiblePublished);
        EXPECT_EQ(readFile(remoteFile()), cut.renamed ? "line ONE\nline two\n" : "line one\nline two\n");
        const int uploadsBefore = connection->uploads;

        connection->connect(connect());
        EXPECT_EQ(state(id), State::paused);
        resumeToWatching(id);
        if (cut.renamed) {
            // The revision that may have been published is the one on the server: it becomes the base.
            EXPECT_EQ(work(id).baseline.digest, sha256sum(copy(id)));
            EXPECT_NE(work(id).baseline, original);
            SFTPBrowserTest::runUntil([&] { return false; }, std::chrono::milliseconds(1200));
            EXPECT_EQ(connection->uploads, uploadsBefore) << "nothing to send again";
        } else {
            // The old revision is still there: the save goes again.
            ASSERT_TRUE(uploaded(id)) << work(id).message.value_or("");
            EXPECT_EQ(connection->uploads, uploadsBefore + 1);
        }
        EXPECT_EQ(readFile(remoteFile()), "line ONE\nline two\n");
        EXPECT_FALSE(work(id).possiblePublished);
    }
}

TEST_F(EditUploads, EndingPassesAnUnchangedCopyAndHoldsBackChangedOrUnsettledOnes)
{
    connection->connect(connectThroughRelay(200, 1, {"stop"}));
    const UUID clean = open("a.txt", "alpha\n");
    const UUID edited = open("b.txt", "beta\n");
    const UUID sending = open("c.txt", "gamma\n");
    for (const UUID& id : {clean, edited, sending}) resumeToWatching(id);
    // The upload of c.txt stops at its final rename: it stays in flight.
    run({"sed", "-i", "s/gamma/GAMMA/", copy(sending)});
    SFTPBrowserTest::runUntil([&] { return state(sending) != State::watching; });
    ASSERT_TRUE(relayed(200)) << rawValue(state(sending)) << work(sending).message.value_or("") << readFile(relayLog);
    ASSERT_TRUE(SFTPBrowserTest::runUntil([&] { return state(sending) == State::uploading; }));

    // Between the two readings of each verified copy; b.txt is saved again during its own.
    std::vector<std::string> paused;
    edits->setVerificationPause([&] {
        paused.push_back("pause");
        if (paused.size() == 2) run({"sed", "-i", "s/beta/BETA/", copy(edited)});
    });
    auto cancellation = std::make_shared<SFTPTransferCancellation>();
    std::vector<std::string> progress;
    const auto ending = edits->beginEnding(connection);
    EXPECT_EQ(ending.ids, (std::vector<UUID>{clean, edited, sending}));
    EXPECT_FALSE(edits->runtime(clean)->monitor);
    EXPECT_TRUE(edits->runtime(clean)->restartMonitor);
    auto issues = QCoro::waitFor(edits->inspectEnding(ending, connection, cancellation,
                                                      [&](const std::string& name) { progress.push_back(name); }));
    EXPECT_EQ(progress, (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
    EXPECT_EQ(paused.size(), 2u) << "the copy with an upload in flight is not read";
    EXPECT_EQ(issues, (std::vector<SFTPExternalEditStore::EndIssue>{
                          {edited, "b.txt", "本機內容尚未回存、仍在變更或無法核對"},
                          {sending, "c.txt", "回存尚未完成或結果需確認"}}));

    // A cancelled inspection still visits every work and passes none, reading nothing.
    cancellation->cancel();
    progress.clear();
    issues = QCoro::waitFor(edits->inspectEnding(ending, connection, cancellation, [&](const std::string& name) {
        progress.push_back(name);
    }));
    EXPECT_EQ(progress.size(), 3u);
    EXPECT_EQ(issues.size(), 3u);
    EXPECT_EQ(paused.size(), 2u);

    // Cancelling restarts the monitors that ran, for works still in the cycle; a second cancel does nothing.
    edits->cancelEnding(ending, *connection);
    EXPECT_FALSE(edits->runtime(clean)->ending);
    EXPECT_TRUE(edits->runtime(clean)->monitor);
    EXPECT_FALSE(edits->runtime(clean)->restartMonitor);
    edits->cancelEnding(ending, *connection);

    // Preserving holds every member paused (a stopped one stays stopped) with the ending's message.
    const auto again = edits->beginEnding(connection);
    edits->stop(clean);
    EXPECT_EQ(state(clean), State::watching) << "held works are not stopped";
    EXPECT_TRUE(edits->preserveEnding(again, *connection));
    for (const UUID& id : {clean, edited, sending}) {
        EXPECT_EQ(state(id), State::paused);
        EXPECT_EQ(work(id).message, "連線已結束；尚存副本保留，恢復前會重新核對遠端。");
    }
    resumeServer();
}

// The program the signal test starts: a watching work with an upload that hangs at its final rename, the
// quit hooks of the application, and the loop, until a signal ends it.
TEST_F(EditUploads, SignalledProgram)
{
    const char* ready = std::getenv("CORVANE_EDIT_SIGNAL_READY");
    if (ready == nullptr) GTEST_SKIP() << "run by the signal test only";
    connection->connect(connectThroughRelay(200, 1, {"stop"}));
    const UUID id = open();
    resumeToWatching(id);
    run({"sed", "-i", "s/one/ONE/", copy(id)});
    SFTPBrowserTest::runUntil([&] { return state(id) != State::watching; });
    ASSERT_TRUE(relayed(200)) << rawValue(state(id)) << work(id).message.value_or("");
    ASSERT_TRUE(SFTPBrowserTest::runUntil([&] { return state(id) == State::uploading; }));

    SFTPEditQuitGuard guard([] { return SFTPEditQuitGuard::Choice::back; }, edits.get());
    TerminationSignals termination;
    ASSERT_TRUE(termination.isListening());
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    ASSERT_TRUE(application);
    SFTPEditQuitHooks::install(*application, guard, termination);
    writeFile(ready, id.uuidString());
    const int status = QCoreApplication::exec();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(connection->cancels, 1);
    resumeServer();
}

TEST_F(EditUploads, ATerminationSignalHoldsTheWorksAndQuitsWithStatusZero)
{
    const std::string ready = scratch.file("ready");
    const std::string filter = "--gtest_filter=EditUploads.SignalledProgram";
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
    environment.push_back("CORVANE_EDIT_SIGNAL_READY=" + ready);
    environment.push_back("CORVANE_EDIT_SIGNAL_ROOT=" + scratch.file("SFTP Edits"));
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<char*> argv = {self.data(), const_cast<char*>(filter.c_str()), nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    const bool started = SFTPTest::eventually([&] { return !readFile(ready).empty(); }, std::chrono::seconds(60));
    if (!started) ::kill(child, SIGKILL);
    int status = 0;
    if (started) ::kill(child, SIGTERM);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(started);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // Held over the quit: paused, its unsettled upload still on record for the next check.
    const std::string record = readFile(scratch.file("SFTP Edits/" + readFile(ready) + "/work.json"));
    const auto json = nlohmann::json::parse(record);
    EXPECT_EQ(json["state"], "paused");
    EXPECT_TRUE(json.contains("possiblePublished"));
    EXPECT_NE(json["latestDigest"], json["baseline"]["digest"]);
}
