// Test labels: sftp peer
// Opening remote files as local copies and the edit transfers of the remote browser store, and the ending of
// its connection, against the real sftp-server over pipes with a real edit store in a temporary folder: edit
// and preview copies through the queue, hostile server names, the host list withdrawing editing, and the
// ending that checks the edit copies, keeps what is not settled and lets running work decide.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <QCoroTask>

#include <coroutine>
#include <filesystem>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Kelvary/Services/SFTP/Browser/LocalFileBrowserStore.h"
#include "Kelvary/Services/SFTP/Browser/SFTPRemoteBrowserStore.h"
#include "Kelvary/Services/SFTP/Client/SFTPClient.h"
#include "Kelvary/Services/SFTP/Editing/SFTPExternalEditStore.h"
#include "Kelvary/Services/SFTP/Browser/SFTPFileOperationError.h"
#include "Kelvary/Services/SFTP/Connection/SFTPProcessSession.h"
#include "Support/SSH/SFTPBrowserTestSupport.h"
#include "Support/SSH/SFTPTestPeers.h"
#include "Support/TemporaryDirectory.h"

using namespace Kelvary;
using namespace SFTPBrowserTest;
namespace fs = std::filesystem;
using State = SFTPRemoteBrowserStore::State;
using Kind = SFTPTransferState::Kind;
using EndIssue = SFTPExternalEditStore::EndIssue;

namespace {

// The editingTrust seam in makeStore returns this value for whatever target it is given, and the
// first test expects to find it again as the trustDigest of the new work.
const std::string trust(64, 'e');

// What the clean-up seam was asked, and what it answers.
struct CleanupCalls {
    // Each clean-up call appends one element here and one to excluded, so the sizes count the
    // calls and equal indexes belong to the same call.
    std::vector<std::vector<UUID>> ids;
    std::vector<std::set<UUID>> excluded;
    // Empty unless a test fills it, and an empty list tells the store that the clean-up left
    // nothing behind.
    std::vector<EndIssue> answer;
};

// recordCleanup is a free function without captures, so it reaches the running test's record
// through this pointer. SetUp points it at the fixture's member and TearDown clears it;
// recordCleanup dereferences it unchecked and must not run outside that span.
CleanupCalls* cleanupCalls = nullptr;

// Replaces the store's ending cleaner: it notes which works were to be cleaned and which were to
// be left out, touches no files, and finishes without suspending. A test that wants leftover
// issues sets the answer before the ending reaches the clean-up.
QCoro::Task<std::vector<EndIssue>> recordCleanup(SFTPExternalEditStore::Ending ending,
                                                 std::shared_ptr<SFTPEditConnection>, std::set<UUID> excluded,
                                                 std::shared_ptr<SFTPTransferCancellation>,
                                                 std::function<void(const std::string&)>)
{
    cleanupCalls->ids.push_back(ending.ids);
    cleanupCalls->excluded.push_back(excluded);
    co_return cleanupCalls->answer;
}

// A clean-up that waits until the test lets it go on.
std::coroutine_handle<> heldCleanup;

// Because await_ready says false, the coroutine suspends each time, and await_suspend parks its
// handle in heldCleanup. Nothing resumes it until a test calls resume on that handle, which must
// happen once per suspension.
struct HoldCleanup {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { heldCleanup = handle; }
    void await_resume() const noexcept {}
};

// Has the same signature as recordCleanup, so makeStore can take either one. Once resumed it
// reports no issues, which is the result that would normally let an ending go through.
QCoro::Task<std::vector<EndIssue>> heldUntilReleased(SFTPExternalEditStore::Ending, std::shared_ptr<SFTPEditConnection>,
                                                     std::set<UUID>, std::shared_ptr<SFTPTransferCancellation>,
                                                     std::function<void(const std::string&)>)
{
    co_await HoldCleanup{};
    co_return std::vector<EndIssue>{};
}

// Each test gets its own scratch folder, edit store and clocks. The browser store is created late,
// by makeStore or by the first connect, so a test can choose its options before any connection
// exists.
class BrowserEditing : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body but still run TearDown,
        // which therefore has to cope with a store that was not created.
        if (!TestPeers::SftpServerProcess::isInstalled()) FAIL() << "sftp-server is not installed (package openssh-sftp-server)";
        application();
        // Symbolic links are resolved first because the tests compare paths as strings, for
        // example sourcePath with remote + "/index.html".
        base = fs::canonical(scratch.path()).string();
        remote = base + "/remote";
        fs::create_directory(remote);
        edits = std::make_unique<SFTPExternalEditStore>(base + "/Application Support/SFTP Edits");
        // The edit store's pause during verification becomes a function that returns at once.
        edits->setVerificationPause([] {});
        cleanupCalls = &cleanup;
        // The spaces and the line break are deliberate input: the first test expects the work to
        // carry the host name "Lab".
        host.name = "  Lab\n";
        host.hostname = "127.0.0.1";
        host.port = 2222;
        other.name = "Other";
        other.hostname = "127.0.0.2";
        other.port = 2200;
    }

    void TearDown() override
    {
        // The browser store goes first because its options hold a raw pointer to the edit store.
        // The edit store follows after settle has let pending work run out, and the record pointer
        // is cleared last since a late clean-up could still write through it.
        store.reset();
        const std::string text = fs::exists(serverPid) ? readFile(serverPid) : std::string();
        // SIGCONT does nothing to a running process, while a stopped server goes on and can notice
        // that its pipes are closed. The check for empty text is needed because stol throws when
        // there is no number.
        if (!text.empty()) ::kill(static_cast<pid_t>(std::stol(text)), SIGCONT);
        settle();
        edits.reset();
        cleanupCalls = nullptr;
    }

    // With withCleanup false the option stays unset and the store falls back to its own clean-up.
    // A test that needs other than the defaults must call this before connect, which builds a
    // default store only if there is none yet.
    void makeStore(bool withCleanup = true, SFTPRemoteBrowserStore::EndingCleaner cleaner = &recordCleanup)
    {
        SFTPRemoteBrowserStore::Options options;
        options.editStore = edits.get();
        options.editingTrust = [](const SFTPConnectionTarget&) -> Result<std::string, SFTPEditFailure> { return trust; };
        if (withCleanup) options.cleanEnding = std::move(cleaner);
        // The store's time stands still unless a test moves it, which is why underway advances
        // this clock while it waits.
        options.uptime = uptime.clock();
        // The host profile and the user name are ignored, so host, other and their changed copies
        // all reach a local server working on the same remote folder. Only the store's own
        // comparison of profiles tells them apart.
        options.connector = [this](const HostProfile&, const std::string&, SFTPCancellation* cancellation)
            -> Result<std::unique_ptr<SFTPClient>, SFTPError> {
            auto configuration = SFTPTest::sftpServer(remote, clock);
            // The shell writes its own process id to the file given as $1, drops that argument and
            // then replaces itself with the server through exec. The id survives exec, so the file
            // names the server itself, which TearDown signals. The word "sh" fills $0 and is not
            // part of the arguments.
            std::vector<std::string> arguments = {"-c", "echo $$ > \"$1\"; shift; exec \"$@\" 2>/dev/null", "sh",
                                                  serverPid, configuration.executable};
            // The original executable and arguments must be copied into the list before the
            // configuration is overwritten with the shell, or the server's command line would be
            // lost.
            arguments.insert(arguments.end(), configuration.arguments.begin(), configuration.arguments.end());
            configuration.executable = "/bin/sh";
            configuration.arguments = arguments;
            configuration.cancellation = cancellation;
            auto session = SFTPProcessSession::start(std::move(configuration));
            if (!session) return fail(session.error());
            return SFTPClient::handshake(std::move(session.value()));
        };
        store = std::make_unique<SFTPRemoteBrowserStore>(std::move(options));
        // The signal can come many times within one phase, so a phase is added only when it
        // differs from the last one seen. What remains is the order of phases per row name; rows
        // that share a name would share a list.
        QObject::connect(store.get(), &SFTPRemoteBrowserStore::transfersChanged, [this] {
            for (const auto& item : store->transferItems()) {
                auto& seen = phases[item.name()];
                if (item.preparationPhase && (seen.empty() || seen.back() != *item.preparationPhase)) {
                    seen.push_back(*item.preparationPhase);
                }
            }
        });
    }

    // Calling this again reconnects the existing store instead of making a new one, which is how
    // the tests replace a running connection. A failed assertion here returns from this helper
    // only, and the calling test goes on.
    void connect(const HostProfile& to)
    {
        if (!store) makeStore();
        store->connect(to, "tester");
        ASSERT_TRUE(runUntil([&] { return store->state() != State::connecting; }));
        ASSERT_EQ(store->state(), State::connected) << store->errorMessage().value_or("");
    }

    // Returns a copy, so a test can alter the name, size or permissions to imitate an odd server
    // reply without touching the listing. A missing name is recorded as a failure and yields an
    // empty entry.
    SFTPDirectoryEntry entry(const std::string& name)
    {
        for (const auto& listed : store->entries()) {
            if (listed.name == name) return listed;
        }
        ADD_FAILURE() << "no entry " << name;
        return {};
    }

    // Meant for immediate use: the list changes as transfers run, so look the row up again after
    // each wait. If several rows have the same name, the first one is returned.
    const SFTPTransferItem* row(const std::string& name) const
    {
        for (const auto& item : store->transferItems()) {
            if (item.name() == name) return &item;
        }
        return nullptr;
    }

    // Opens the file as an edit copy and waits for its work.
    SFTPEditWork openForEditing(const std::string& name)
    {
        std::optional<Result<SFTPEditWork, SFTPError>> result;
        // The empty last argument is the preview completion. The tests fill exactly one of the
        // two, and that choice makes the request an edit copy or a preview.
        store->prepareFile(entry(name), [&](Result<SFTPEditWork, SFTPError> outcome) { result = std::move(outcome); }, {});
        EXPECT_TRUE(runUntil([&] { return result.has_value(); }));
        if (!result || !*result) {
            ADD_FAILURE() << (result ? result->error().localizedDescription() : std::string("no completion"));
            return {};
        }
        // The completion may arrive while the row is still active, so this also waits until the
        // queue is idle and the store is back in the connected state. Callers can then start the
        // next operation straight away.
        EXPECT_TRUE(runUntil([&] { return !store->hasActiveTransfers() && store->state() == State::connected; }));
        return result->value();
    }

    // Every path below the scratch folder.
    std::set<std::string> tree() const
    {
        std::set<std::string> paths;
        for (const auto& item : fs::recursive_directory_iterator(base)) paths.insert(item.path().string());
        return paths;
    }

    // The file gets its length from truncate without any data being written, and its missing parts
    // read as zeros. That makes transfers long enough to interrupt at little cost in disk space.
    static void makeSparse(const std::string& path, off_t size)
    {
        writeFile(path, "");
        ASSERT_EQ(::truncate(path.c_str(), size), 0);
    }

    // Until the running row has shown progress, moving the clock so that progress is posted.
    bool underway(const std::string& name)
    {
        // Each poll adds 0.3 to the manual clock, so the time that passes depends on the number of
        // polls and not on real waiting. A finished row has completed bytes too, so files must be
        // big enough to be still running when this returns.
        return runUntil([&] {
            uptime.advance(0.3);
            const auto* item = row(name);
            return item != nullptr && item->completedBytes > 0;
        });
    }

    // Declared before serverPid, whose initializer uses it, and before both stores, so that the
    // folder is removed after they are destroyed.
    TestSupport::TemporaryDirectory scratch;
    std::string base, remote;
    std::string serverPid = scratch.file("server.pid");
    // This clock goes to the server session, whereas uptime below goes to the browser store;
    // underway moves only the latter.
    SFTPTest::ManualClock clock;
    SFTPTest::ManualClock uptime;
    std::unique_ptr<SFTPExternalEditStore> edits;
    std::unique_ptr<SFTPRemoteBrowserStore> store;
    std::map<std::string, std::vector<SFTPPreparationPhase>> phases;
    CleanupCalls cleanup;
    HostProfile host;
    HostProfile other;
};

TEST_F(BrowserEditing, AnEditCopyBecomesAWorkWithTheRemoteBytes)
{
    const std::string contents = "<h1>hello</h1>\n";
    writeFile(remote + "/index.html", contents);
    connect(host);
    const UUID token = store->preparationRevealToken();
    std::optional<Result<SFTPEditWork, SFTPError>> result;
    int completions = 0;
    store->prepareFile(entry("index.html"),
                       [&](Result<SFTPEditWork, SFTPError> outcome) {
                           ++completions;
                           result = std::move(outcome);
                       },
                       {});
    ASSERT_EQ(store->transferItems().size(), 1u);
    // Copied rather than referenced, because it is compared with the finished work much later,
    // after the list has changed.
    const SFTPTransferItem first = store->transferItems()[0];
    EXPECT_EQ(first.name(), "開啟檔案 · index.html");
    EXPECT_EQ(first.direction(), SFTPTransferDirection::download);
    // An edit copy is counted twice, once for the download and once for the verification: 15 bytes
    // of content give a total of 30. The preview further down has no second pass and shows 15.
    EXPECT_EQ(first.totalBytes, std::optional<std::uint64_t>(2 * contents.size()));
    EXPECT_EQ(first.sourcePath, remote + "/index.html");
    // rfind with start position 0 can match only at the beginning, so a result of 0 means that the
    // path starts with the edit store's root.
    EXPECT_EQ(first.destinationPath.rfind(edits->root() + "/", 0), 0u) << first.destinationPath;
    EXPECT_NE(first.destinationPath.find("/content/index.html"), std::string::npos);
    EXPECT_NE(store->preparationRevealToken(), token);

    // Asked again while it is being prepared: no new row, no second completion, a new reveal token.
    const UUID before = store->preparationRevealToken();
    // This completion raises the same counter as the first, so the later check for exactly one
    // completion proves that it was dropped.
    store->prepareFile(entry("index.html"), [&](Result<SFTPEditWork, SFTPError>) { ++completions; }, {});
    EXPECT_EQ(store->transferItems().size(), 1u);
    EXPECT_NE(store->preparationRevealToken(), before);

    ASSERT_TRUE(runUntil([&] { return result.has_value(); }));
    ASSERT_TRUE(*result) << result->error().localizedDescription();
    const SFTPEditWork work = result->value();
    EXPECT_EQ(work.hostName, "Lab");
    EXPECT_EQ(work.remotePath, remote + "/index.html");
    EXPECT_EQ(work.trustDigest, trust);
    EXPECT_EQ(work.state, SFTPEditWork::State::paused);
    EXPECT_EQ(work.target, *store->editingTarget());
    // Equal digests mean that the local copy still matches what was downloaded.
    EXPECT_EQ(work.latestDigest, work.baseline.digest);
    EXPECT_TRUE(exists(edits->workFolder(work.id) + "/work.json"));
    EXPECT_EQ(edits->localURL(work), first.destinationPath);
    EXPECT_EQ(readFile(edits->localURL(work)), contents);
    ASSERT_TRUE(runUntil([&] { return row("開啟檔案 · index.html")->state.kind() == Kind::completed; }));
    EXPECT_EQ(phases["開啟檔案 · index.html"],
              (std::vector<SFTPPreparationPhase>{SFTPPreparationPhase::download, SFTPPreparationPhase::verification}));
    EXPECT_TRUE(edits->preparing().empty());
    EXPECT_EQ(completions, 1);

    // The existing work comes back at once, without a download.
    std::optional<Result<SFTPEditWork, SFTPError>> again;
    store->prepareFile(entry("index.html"), [&](Result<SFTPEditWork, SFTPError> outcome) { again = std::move(outcome); }, {});
    // There is no wait before this check, so the completion has to run inside the prepareFile call
    // itself.
    ASSERT_TRUE(again && *again);
    EXPECT_EQ(again->value().id, work.id);
    EXPECT_EQ(store->transferItems().size(), 1u);

    // A preview still downloads, into a folder of its own.
    std::optional<Result<fs::path, SFTPError>> preview;
    store->prepareFile(entry("index.html"), {}, [&](Result<fs::path, SFTPError> outcome) { preview = std::move(outcome); });
    ASSERT_EQ(store->transferItems().size(), 2u);
    EXPECT_EQ(store->transferItems()[1].destinationPath, "本機副本");
    EXPECT_EQ(store->transferItems()[1].totalBytes, std::optional<std::uint64_t>(contents.size()));
    ASSERT_TRUE(runUntil([&] { return preview.has_value(); }));
    ASSERT_TRUE(*preview) << preview->error().localizedDescription();
    EXPECT_EQ(readFile(preview->value().string()), contents);
    EXPECT_EQ(preview->value().string().rfind(edits->root(), 0), std::string::npos);
    EXPECT_NE(preview->value().parent_path(), fs::path(edits->localURL(work)).parent_path());
    std::error_code ignored;
    // The preview belongs to no work, so the test removes its folder itself. The overload with an
    // error code keeps a failed removal from throwing.
    fs::remove_all(preview->value().parent_path(), ignored);
}

TEST_F(BrowserEditing, ACopyWhoseConnectionWasReplacedIsDiscarded)
{
    // Large enough that the download is still running when the second connect replaces its
    // connection.
    makeSparse(remote + "/big.bin", 200ll * 1000 * 1000);
    connect(host);
    int completions = 0;
    store->prepareFile(entry("big.bin"), [&](Result<SFTPEditWork, SFTPError>) { ++completions; }, {});
    ASSERT_TRUE(underway("開啟檔案 · big.bin"));
    const std::string destination = row("開啟檔案 · big.bin")->destinationPath;
    ASSERT_TRUE(exists(fs::path(destination).parent_path().string()));
    connect(host);
    ASSERT_TRUE(runUntil([&] { return !store->hasActiveTransfers(); }));
    settle();
    EXPECT_EQ(row("開啟檔案 · big.bin")->state.kind(), Kind::cancelled);
    EXPECT_EQ(completions, 0);
    // The destination ends in content/big.bin, so one parent is the content folder and two parents
    // up is the folder of the whole work. That entire folder has to be gone.
    EXPECT_FALSE(exists(fs::path(destination).parent_path().parent_path().string()));
    EXPECT_TRUE(edits->preparing().empty());
    EXPECT_TRUE(edits->works().empty());
}

TEST_F(BrowserEditing, AnEditCopyTooLargeToCountTwiceHasNoTotal)
{
    writeFile(remote + "/huge.bin", "h");
    writeFile(remote + "/huge2.bin", "h");
    connect(host);
    SFTPDirectoryEntry huge = entry("huge.bin");
    // Doubling 2^63 gives 2^64, one more than 64 bits can hold, so the row must show no total
    // instead of a wrapped 0. The real file has one byte, so how the transfer ends is not checked.
    huge.attributes.size = std::uint64_t(1) << 63;
    store->prepareFile(huge, [](Result<SFTPEditWork, SFTPError>) {}, {});
    ASSERT_EQ(store->transferItems().size(), 1u);
    EXPECT_FALSE(store->transferItems()[0].totalBytes);
    ASSERT_TRUE(runUntil([&] { return !store->hasActiveTransfers() && store->state() == State::connected; }));
    SFTPDirectoryEntry largest = entry("huge2.bin");
    // The largest size that can still be doubled: 2 * (2^63 - 1) is 2^64 - 2, one below the
    // maximum. A second file is used so that the first request has no influence on this one.
    largest.attributes.size = (std::uint64_t(1) << 63) - 1;
    store->prepareFile(largest, [](Result<SFTPEditWork, SFTPError>) {}, {});
    ASSERT_EQ(store->transferItems().size(), 2u);
    EXPECT_EQ(store->transferItems()[1].totalBytes, std::optional<std::uint64_t>(std::numeric_limits<std::uint64_t>::max() - 1));
    ASSERT_TRUE(runUntil([&] { return !store->hasActiveTransfers(); }));
}

TEST_F(BrowserEditing, RequestsTheStoreCannotServeFailWithTheirReason)
{
    writeFile(remote + "/file.txt", "x");
    fs::create_directory(remote + "/folder");
    ::symlink("file.txt", (remote + "/link").c_str());
    makeStore();
    // Suits only requests that are refused at once: the text is read as soon as prepareFile
    // returns, and a completion that had not run by then shows up as "no completion".
    const auto outcome = [&](const SFTPDirectoryEntry& item) {
        std::optional<std::string> text;
        store->prepareFile(item, [&](Result<SFTPEditWork, SFTPError> result) {
            text = result ? std::string("success") : result.error().localizedDescription();
        }, {});
        return text.value_or("no completion");
    };
    // Built by hand because there is no listing before the first connect. The mode 0100644 marks a
    // regular file, so the missing connection is what remains to refuse it.
    SFTPDirectoryEntry file;
    file.name = "file.txt";
    file.attributes.permissions = 0100644;
    EXPECT_EQ(outcome(file), errorDescription(SFTPEditError::differentConnection));

    connect(host);
    EXPECT_EQ(outcome(entry("folder")), errorDescription(SFTPEditError::unstableFile));
    EXPECT_EQ(outcome(entry("link")), errorDescription(SFTPEditError::unstableFile));
    SFTPDirectoryEntry bare = entry("file.txt");
    // Without permissions the entry does not say that it is a regular file, so it is refused just
    // like the folder and the link.
    bare.attributes.permissions.reset();
    EXPECT_EQ(outcome(bare), errorDescription(SFTPEditError::unstableFile));
    // The refusals come before a row or a preparation is made, so nothing is left to clean up.
    EXPECT_TRUE(store->transferItems().empty());
    EXPECT_TRUE(edits->preparing().empty());

    // While the overwrite question is open nothing is opened.
    const std::string local = base + "/local";
    fs::create_directory(local);
    writeFile(local + "/file.txt", "y");
    // The remote folder already has a file.txt, so the upload stops at the overwrite question
    // before the call returns.
    store->upload(std::vector<fs::path>{fs::path(local + "/file.txt")});
    ASSERT_TRUE(store->overwriteRequest());
    EXPECT_EQ(outcome(entry("file.txt")), errorDescription(SFTPEditError::operationInProgress));
    store->cancelOverwrite();

    // Resuming without a usable connection says which connection is needed.
    store->disconnect();
    // No work has this random id, yet the missing connection is the reason given, so that check
    // comes first.
    store->resumeEdit(UUID::random());
    EXPECT_EQ(store->errorMessage(), errorDescription(SFTPEditError::differentConnection));
}

TEST_F(BrowserEditing, ServerNamesThatAreNotOneComponentAreRefused)
{
    fs::create_directories(remote + "/sub");
    writeFile(remote + "/sub/x", "secret");
    connect(host);
    const std::set<std::string> before = tree();
    // The cases are a relative path, an absolute path, the parent folder and a name with a NUL
    // inside. The last needs its length of 3 spelled out, since the string would otherwise end
    // after the "a".
    for (const std::string& name : {std::string("sub/x"), remote + "/sub/x", std::string(".."), std::string("a\0b", 3)}) {
        SFTPDirectoryEntry hostile = entry("sub");
        hostile.name = name;
        // The entry was a folder; marked as a regular file it passes the type check, so the
        // refusal can come only from the name.
        hostile.attributes.permissions = 0100644;
        for (const bool editing : {true, false}) {
            std::optional<std::string> text;
            if (editing) {
                store->prepareFile(hostile, [&](Result<SFTPEditWork, SFTPError> r) {
                    text = r ? std::string("success") : r.error().localizedDescription();
                }, {});
            } else {
                store->prepareFile(hostile, {}, [&](Result<fs::path, SFTPError> r) {
                    text = r ? std::string("success") : r.error().localizedDescription();
                });
            }
            ASSERT_TRUE(text.has_value()) << name;
            // The expected text comes from the shared name check, so the remote store must refuse
            // with the same reason as the local one.
            EXPECT_EQ(*text, LocalFileBrowserStore::validatedName(name).error().errorDescription()) << name;
        }
    }
    settle();
    EXPECT_TRUE(store->transferItems().empty());
    EXPECT_TRUE(edits->preparing().empty());
    // Comparing the whole scratch tree shows that neither the remote folder nor the edit store
    // gained or lost a path.
    EXPECT_EQ(tree(), before);
}

TEST_F(BrowserEditing, AChangedHostWithdrawsEditingUntilTheNextConnect)
{
    writeFile(remote + "/index.html", "one\n");
    connect(host);
    const SFTPEditWork work = openForEditing("index.html");
    ASSERT_TRUE(store->editingTarget());

    // An unchanged list, or one that changed only the name, leaves editing alone.
    HostProfile renamed = host;
    renamed.name = "Lab renamed";
    store->validateEditingInventory({host, other});
    store->validateEditingInventory({renamed, other});
    EXPECT_TRUE(store->editingTarget());

    // A running save-back upload and a queued check of the work.
    const std::string snapshot = base + "/snapshots/" + work.id.uuidString() + "/index.html";
    fs::create_directories(fs::path(snapshot).parent_path());
    // The size has to match the one given in the snapshot below, and it keeps the upload running
    // long enough to be interrupted.
    makeSparse(snapshot, 50ll * 1000 * 1000);
    store->enqueueEdit(work.id, SFTPEditSnapshot{snapshot, std::string(64, '0'), 50ull * 1000 * 1000},
                       work.remotePath, work.baseline);
    store->enqueueEditCheck(work.id, work.remotePath);
    // Row 0 is the finished opening of the file, so the upload is row 1 and the check is row 2.
    ASSERT_EQ(store->transferItems().size(), 3u);
    EXPECT_EQ(store->transferItems()[1].name(), "回存 · index.html");
    EXPECT_EQ(store->transferItems()[1].destinationPath, work.remotePath);
    EXPECT_EQ(store->transferItems()[2].name(), "核對編輯檔案 · index.html");
    EXPECT_EQ(store->transferItems()[2].destinationPath, "");
    // The upload must really be running before the host changes, so that the withdrawal meets both
    // a running and a waiting item.
    ASSERT_TRUE(underway("回存 · index.html")) << static_cast<int>(row("回存 · index.html")->state.kind()) << " " << row("回存 · index.html")->completedBytes << " " << static_cast<int>(store->state());

    HostProfile moved = host;
    moved.port = 2223;
    store->validateEditingInventory({moved, other});
    EXPECT_FALSE(store->editingTarget());
    // The waiting check is cancelled within the call itself, while the running upload needs time
    // to stop and is waited for below.
    EXPECT_EQ(row("核對編輯檔案 · index.html")->state.kind(), Kind::cancelled);
    ASSERT_TRUE(runUntil([&] { return !store->hasActiveTransfers(); }));
    EXPECT_EQ(row("回存 · index.html")->state.kind(), Kind::cancelled);
    // The interrupted upload must leave the remote original as it was, not partly overwritten.
    EXPECT_EQ(readFile(remote + "/index.html"), "one\n");
    // The work is no longer bound to the connection: nothing of it is uploading any more.
    EXPECT_NE(edits->work(work.id)->state, SFTPEditWork::State::uploading);
    EXPECT_FALSE(edits->runtime(work.id)->connection.lock());
    ASSERT_TRUE(runUntil([&] { return store->state() == State::connected; }));

    // Reverting the host does not bring editing back; the next connect does.
    store->validateEditingInventory({host, other});
    // The list matches the connected host again, but a withdrawal lasts as long as the connection
    // does.
    EXPECT_FALSE(store->editingTarget());
    store->resumeEdit(work.id);
    EXPECT_EQ(store->errorMessage(), errorDescription(SFTPEditError::differentConnection));
    connect(host);
    EXPECT_TRUE(store->editingTarget());

    // A host gone from the list withdraws editing as well.
    store->validateEditingInventory({other});
    EXPECT_FALSE(store->editingTarget());
}

TEST_F(BrowserEditing, EndingWithNothingToSettleDisconnectsAndRunsTheCompletion)
{
    writeFile(remote + "/index.html", "one\n");
    connect(host);
    const SFTPEditWork work = openForEditing("index.html");
    int closed = 0;
    store->requestEnd([&] { ++closed; });
    ASSERT_TRUE(store->endingStatus());
    EXPECT_TRUE(store->endingStatus()->checking);
    // A second request while the first is checking is ignored, and so is keeping the copies.
    store->requestEnd([&] { closed += 100; });
    store->preserveAndEnd();
    ASSERT_TRUE(runUntil([&] { return closed != 0; }));
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(store->endingStatus());
    EXPECT_EQ(store->state(), State::disconnected);
    ASSERT_EQ(cleanup.ids.size(), 1u);
    // The copy is unchanged, so its work is handed to the clean-up without any question and
    // nothing is excluded.
    EXPECT_EQ(cleanup.ids[0], std::vector<UUID>{work.id});
    EXPECT_TRUE(cleanup.excluded[0].empty());
    // Gives a late second completion the chance to show itself before the count is checked again.
    settle();
    EXPECT_EQ(closed, 1);
}

TEST_F(BrowserEditing, AModifiedCopyIsAnIssueAndPreservingKeepsIt)
{
    writeFile(remote + "/index.html", "one\n");
    connect(host);
    const SFTPEditWork work = openForEditing("index.html");
    // Written straight to the local copy, so its content no longer matches the downloaded baseline
    // and it has not been saved back.
    writeFile(edits->localURL(work), "one\ntwo\n");
    int closed = 0;
    store->requestEnd([&] { ++closed; });
    // An ending with issues stays open with checking set to false and waits for a decision; the
    // connection and the copies are left alone until then.
    ASSERT_TRUE(runUntil([&] { return store->endingStatus() && !store->endingStatus()->checking; }));
    ASSERT_EQ(store->endingStatus()->issues.size(), 1u);
    const EndIssue issue = store->endingStatus()->issues[0];
    EXPECT_EQ(issue.id, work.id);
    EXPECT_EQ(issue.name, "index.html");
    EXPECT_TRUE(cleanup.ids.empty());
    EXPECT_EQ(store->state(), State::connected);

    // The clean-up may leave issues of its own: the connection ends anyway and says so afterwards.
    cleanup.answer = {EndIssue{UUID::random(), "other.txt", "busy"}};
    store->preserveAndEnd();
    ASSERT_TRUE(runUntil([&] { return closed != 0; }));
    ASSERT_EQ(cleanup.excluded.size(), 1u);
    // The modified work is passed as excluded, which tells the clean-up to leave it alone.
    EXPECT_EQ(cleanup.excluded[0], std::set<UUID>{work.id});
    EXPECT_EQ(store->state(), State::disconnected);
    EXPECT_EQ(readFile(edits->localURL(work)), "one\ntwo\n");
    EXPECT_TRUE(exists(edits->workFolder(work.id) + "/work.json"));
    // The message is left with the edit store, which outlives the connection.
    EXPECT_EQ(edits->errorMessage(), SFTPRemoteBrowserStore::cleanupUnfinishedMessage);
}

TEST_F(BrowserEditing, RecordsThatCannotBeSavedKeepTheConnectionOpen)
{
    writeFile(remote + "/index.html", "one\n");
    connect(host);
    const SFTPEditWork work = openForEditing("index.html");
    writeFile(edits->localURL(work), "changed\n");
    // The record can no longer be replaced.
    const std::string record = edits->workFolder(work.id) + "/work.json";
    fs::remove(record);
    // A directory that is not empty now stands where the record was, and neither writing a file
    // nor renaming one over it can succeed.
    fs::create_directories(record + "/held");
    int closed = 0;
    store->requestEnd([&] { ++closed; });
    ASSERT_TRUE(runUntil([&] { return store->endingStatus() && !store->endingStatus()->checking; }));
    store->preserveAndEnd();
    // The first check already left one issue behind, so waiting for a finished check alone would
    // accept the old status. The issue's name shows that the failed saving of the records has been
    // reported.
    ASSERT_TRUE(runUntil([&] {
        return store->endingStatus() && !store->endingStatus()->checking
            && store->endingStatus()->issues.size() == 1 && store->endingStatus()->issues[0].name == "編輯工作";
    }));
    EXPECT_EQ(store->endingStatus()->issues[0].reason, "無法保存恢復紀錄，請檢查磁碟空間與權限後再試；現有檔案未刪除");
    EXPECT_EQ(store->state(), State::connected);
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(readFile(edits->localURL(work)), "changed\n");

    // Going back leaves the connection as it was.
    store->cancelEnding();
    EXPECT_FALSE(store->endingStatus());
    EXPECT_EQ(store->state(), State::connected);
    settle();
    EXPECT_EQ(closed, 0);
}

TEST_F(BrowserEditing, RunningWorkIsAnIssueAndCancellingResumesTheQueue)
{
    makeSparse(remote + "/big.bin", 50ll * 1000 * 1000);
    writeFile(remote + "/next.txt", "n");
    const std::string local = base + "/local";
    fs::create_directory(local);
    connect(host);
    store->download(std::vector<SFTPDirectoryEntry>{entry("big.bin"), entry("next.txt")}, local, [] {});
    ASSERT_TRUE(underway("big.bin"));
    int closed = 0;
    store->requestEnd([&] { ++closed; });
    ASSERT_TRUE(runUntil([&] { return store->endingStatus() && !store->endingStatus()->checking; }));
    // Two rows are unfinished, yet running work is reported as one general issue.
    ASSERT_EQ(store->endingStatus()->issues.size(), 1u);
    EXPECT_EQ(store->endingStatus()->issues[0].name, "SFTP 工作");
    EXPECT_EQ(store->endingStatus()->issues[0].reason, "仍有傳輸、目錄讀取或檔案操作未完成");
    EXPECT_FALSE(store->canRequestSwitchWhileBusy());
    EXPECT_TRUE(store->openingSnapshot().isBusy);

    // The running download finishes; the next one waits for the decision.
    ASSERT_TRUE(runUntil([&] { return row("big.bin")->state.kind() == Kind::completed; }));
    // Without this the row could look like it was waiting merely because the queue had not yet had
    // its turn.
    settle();
    EXPECT_EQ(row("next.txt")->state.kind(), Kind::waiting);
    store->cancelEnding();
    EXPECT_FALSE(store->endingStatus());
    ASSERT_TRUE(runUntil([&] {
        return row("next.txt")->state.kind() == Kind::completed && store->state() == State::connected;
    }));
    EXPECT_EQ(closed, 0);
}

TEST_F(BrowserEditing, EndingAnywayCancelsTheRunningTransfer)
{
    makeSparse(remote + "/big.bin", 200ll * 1000 * 1000);
    const std::string local = base + "/local";
    fs::create_directory(local);
    connect(host);
    store->download(std::vector<SFTPDirectoryEntry>{entry("big.bin")}, local, [] {});
    ASSERT_TRUE(underway("big.bin"));
    int closed = 0;
    store->requestEnd([&] { ++closed; });
    ASSERT_TRUE(runUntil([&] { return store->endingStatus() && !store->endingStatus()->checking; }));
    // Requesting the end leaves the transfer running; this decision is what cancels it.
    store->preserveAndEnd();
    ASSERT_TRUE(runUntil([&] { return closed == 1; }));
    EXPECT_EQ(store->state(), State::disconnected);
    // The completion may run before the cancelled transfer has wound down, so the row is checked
    // only after a second wait.
    ASSERT_TRUE(runUntil([&] { return !store->hasActiveTransfers(); }));
    EXPECT_EQ(row("big.bin")->state.kind(), Kind::cancelled);
}

TEST_F(BrowserEditing, SwitchingConnectsOnlyToAHostThatStillMatchesTheList)
{
    writeFile(remote + "/index.html", "one\n");
    connect(host);
    HostProfile movedOther = other;
    movedOther.port = 2201;
    // Only the other host has changed, so editing on the connected one stays available.
    store->validateEditingInventory({host, movedOther});
    EXPECT_TRUE(store->editingTarget());

    // This profile still has port 2200 while the list now says 2201. The old connection is ended
    // all the same, and then the store refuses to connect with outdated settings.
    store->requestSwitch(other, "tester");
    ASSERT_TRUE(runUntil([&] { return !store->endingStatus(); }));
    settle();
    EXPECT_EQ(store->state(), State::disconnected);
    EXPECT_EQ(store->errorMessage(), "主機連線設定已變更，請重新選擇。");

    connect(host);
    store->requestSwitch(movedOther, "tester");
    // The store is still connected to the first host just after the request, so the state alone
    // would pass too early. The port tells the new connection from the old one.
    ASSERT_TRUE(runUntil([&] { return store->state() == State::connected && store->connectedHost()
                                     && store->connectedHost()->port == movedOther.port; }));
    EXPECT_FALSE(store->errorMessage());
}

// Given no clean-up of its own, the store ends with the edit store's: an unchanged copy goes with its work.
TEST_F(BrowserEditing, ByDefaultAnEndingCleansWithTheEditStore)
{
    writeFile(remote + "/index.html", "one\n");
    // Must come before connect, which would otherwise build a store that uses the recording
    // clean-up.
    makeStore(false);
    connect(host);
    const SFTPEditWork work = openForEditing("index.html");
    const std::string folder = edits->workFolder(work.id);
    ASSERT_TRUE(exists(folder + "/work.json"));
    int closed = 0;
    store->requestEnd([&] { ++closed; });
    ASSERT_TRUE(runUntil([&] { return closed == 1; }));
    EXPECT_EQ(store->state(), State::disconnected);
    EXPECT_FALSE(exists(folder)) << "the settled copy and its record are removed";
    EXPECT_FALSE(store->errorMessage());
}

} // namespace

namespace {

TEST_F(BrowserEditing, ACleanupThatReturnsAfterCancellingIsDropped)
{
    writeFile(remote + "/index.html", "one\n");
    makeStore(true, &heldUntilReleased);
    connect(host);
    openForEditing("index.html");
    // The handle is global and may be left from an earlier use, so it is cleared for the wait
    // below to notice the new suspension.
    heldCleanup = nullptr;
    int closed = 0;
    store->requestEnd([&] { ++closed; });
    ASSERT_TRUE(runUntil([&] { return heldCleanup != nullptr; }));
    EXPECT_TRUE(store->endingStatus()->checking);
    store->cancelEnding();
    EXPECT_FALSE(store->endingStatus());
    // The exchange empties the global before resuming, so the same handle cannot be resumed twice.
    // The clean-up then returns an empty list, which would close the connection had the ending not
    // been cancelled; here it must change nothing.
    std::exchange(heldCleanup, nullptr).resume();
    settle();
    EXPECT_FALSE(store->endingStatus());
    EXPECT_EQ(store->state(), State::connected);
    EXPECT_EQ(closed, 0);
}

} // namespace
