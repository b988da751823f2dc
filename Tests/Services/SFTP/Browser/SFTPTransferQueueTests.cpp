// Test labels: sftp peer
// The remote store's transfer queue and its download and upload requests against the real OpenSSH
// sftp-server over pipes, with the server's DEBUG3 log kept in a file: works run one at a time, rows take
// throttled progress and their final states, cancellation before and during a run, failures that keep or
// lose the connection (a lost one keeps its place for the reconnect, and its transfers can be retried from
// their rows), the overwrite question, and the finished-row history.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Kelvary/Services/SFTP/Browser/LocalFileBrowserStore.h"
#include "Kelvary/Services/SFTP/Browser/SFTPRemoteBrowserStore.h"
#include "Kelvary/Services/SFTP/Client/SFTPClient.h"
#include "Support/SSH/SFTPBrowserTestSupport.h"
#include "Support/SSH/SFTPTestPeers.h"
#include "Support/TemporaryDirectory.h"

using namespace Kelvary;
using namespace SFTPBrowserTest;
namespace fs = std::filesystem;
using State = SFTPRemoteBrowserStore::State;
using Kind = SFTPTransferState::Kind;

namespace {

// Fixture that runs the store against a real sftp-server serving `remote`, with `local` as the
// other side. The connector in makeStoreLogging starts one server process per connection; the
// tests then steer that process by signals, the relay by its options, and time by two manual
// clocks. What happened is read back from three places: the store's rows, the server's log, and
// the rows' byte history in `shownBytes`. The usual order is to create files, set `prefix`,
// `relay` or `errorLine`, call connect(), make requests, then wait with drained() or runUntil.
class TransferQueue : public ::testing::Test {
protected:
    // A missing sftp-server fails the test instead of skipping it, so a machine without the
    // package cannot report a pass.
    void SetUp() override
    {
        if (!TestPeers::SftpServerProcess::isInstalled()) FAIL() << "sftp-server is not installed (package openssh-sftp-server)";
        application();
        // Symbolic links in the temporary path are resolved up front, because the tests compare
        // strings built from `base` with the paths the store shows and the ones the server logs.
        base = fs::canonical(scratch.path()).string();
        remote = base + "/remote";
        local = base + "/local";
        fs::create_directory(remote);
        fs::create_directory(local);
    }

    void TearDown() override
    {
        // The store's connector and the slot that records rows both capture this fixture, so the
        // store is dropped while the fixture's members are still alive.
        store.reset();
        // A stopped server would otherwise outlive the test.
        for (const auto& file : {serverPid, relayPid, otherServerPid}) {
            // The file is absent when a test never connected and can be empty if the shell had
            // only just created it; std::stol would throw on an empty string. SIGKILL also ends a
            // process held by SIGSTOP, which would leave SIGTERM pending.
            const std::string text = fs::exists(file) ? readFile(file) : std::string();
            if (!text.empty()) ::kill(static_cast<pid_t>(std::stol(text)), SIGKILL);
        }
        settle();
    }

    // The server's error output goes to `serverLog`, its process id to `serverPid`. With `relay` set, the
    // relay (Tests/Data/sftp_relay.py) stands between with those options: {"--before", type, count, action...}
    // acts before a request, {"--hold", type} holds that type's requests until SIGUSR1.
    void makeStore() { store = makeStoreLogging(serverLog, serverPid, true); }

    // A store whose server logs to `log` and writes its process id to `pid`; only with `relayed` does the
    // relay stand between.
    std::unique_ptr<SFTPRemoteBrowserStore> makeStoreLogging(const std::string& log, const std::string& pid, bool relayed)
    {
        // Time is under the test's control on both levels: `uptime` drives the store, and `clock`,
        // passed to the session below, drives its response timeout. Neither moves unless a test
        // advances it.
        SFTPRemoteBrowserStore::Options options;
        options.uptime = uptime.clock();
        options.date = [] { return Date::fromTimeIntervalSince1970(1700000000); };
        // Runs anew for each connection and reads `prefix`, `relay` and `errorLine` at that moment
        // through `this`, so a test can change the server between a connect and a reconnect.
        // `log`, `pid` and `relayed` are copied and stay fixed for the store's life. The host and
        // user name are ignored: every connection reaches the same local server.
        options.connector = [this, log, pid, relayed](const HostProfile&, const std::string&, SFTPCancellation* cancellation)
            -> Result<std::unique_ptr<SFTPClient>, SFTPError> {
            auto configuration = SFTPTest::sftpServer(remote, clock);
            // The command grows from the inside out: `prefix` and the server first, then the relay
            // in front, then the shell in front of that. With a relay it ends as sh, python3,
            // sftp_relay.py, its options, "--", prefix, sftp-server and its arguments.
            std::vector<std::string> server = prefix;
            server.push_back(configuration.executable);
            server.insert(server.end(), configuration.arguments.begin(), configuration.arguments.end());
            if (relayed && !relay.empty()) {
                // Inside this block `relayed` is the new argument list and hides the bool of the
                // same name.
                std::vector<std::string> relayed = {"/usr/bin/python3",
                                                    std::string(CORVANE_TEST_DATA_DIR) + "/sftp_relay.py",
                                                    "--log", relayLog, "--pid", relayPid};
                relayed.insert(relayed.end(), relay.begin(), relay.end());
                relayed.push_back("--");
                relayed.insert(relayed.end(), server.begin(), server.end());
                server = std::move(relayed);
            }
            // After the script come $0 ("sh"), then $1 to $3 for the pid file, the log and the
            // error line; `shift 3` leaves the server command in "$@". Because of `exec` the
            // command keeps the shell's process id, so the number written by `echo $$` stays valid
            // for signals. The error line is printed before the redirection, so it reaches the
            // session's error stream and not the log. The pid file is overwritten at each
            // connection, while the log is appended to.
            std::vector<std::string> arguments = {
                "-c",
                "echo $$ > \"$1\"; log=$2; line=$3; shift 3; [ -z \"$line\" ] || printf '%s\\n' \"$line\" >&2; "
                "exec \"$@\" 2>>\"$log\"",
                "sh", pid, log, errorLine};
            arguments.insert(arguments.end(), server.begin(), server.end());
            configuration.executable = "/bin/sh";
            configuration.arguments = arguments;
            configuration.cancellation = cancellation;
            auto session = SFTPProcessSession::start(std::move(configuration));
            if (!session) return fail(session.error());
            return SFTPClient::handshake(std::move(session.value()));
        };
        auto made = std::make_unique<SFTPRemoteBrowserStore>(std::move(options));
        // recordRows reads the member `store`, so only the store meant for that member is
        // connected to it; a second store's signals would make it read the wrong rows.
        if (relayed) QObject::connect(made.get(), &SFTPRemoteBrowserStore::transfersChanged, [this] { recordRows(); });
        return made;
    }

    void connect(const std::string& hostName = "Lab")
    {
        // Created on first use and then kept: a second connect() in the same test reuses the store
        // with its rows and history, now with a new connection.
        if (!store) makeStore();
        connectStore(*store, hostName);
    }

    static void connectStore(SFTPRemoteBrowserStore& which, const std::string& hostName = "Lab")
    {
        HostProfile host;
        host.name = hostName;
        host.hostname = "127.0.0.1";
        host.port = 2222;
        which.connect(host, "tester");
        ASSERT_TRUE(runUntil([&] { return which.state() != State::connecting; }));
        ASSERT_EQ(which.state(), State::connected) << which.errorMessage().value_or("");
    }

    // Every completed-bytes value each row showed, in order.
    void recordRows()
    {
        // Called on each transfersChanged. A value equal to the last one seen is left out, so the
        // reports 0, 0, 500 are kept as {0, 500}. Rows are keyed by name, so a retried transfer
        // continues the list of its predecessor.
        for (const auto& item : store->transferItems()) {
            auto& seen = shownBytes[item.name()];
            if (seen.empty() || seen.back() != item.completedBytes) seen.push_back(item.completedBytes);
        }
    }

    // Finds the first row of that name, or null. The pointer leads into the list that
    // transferItems() hands out, so callers look the row up afresh after the store has had a
    // chance to change it.
    const SFTPTransferItem* row(const std::string& name) const
    {
        for (const auto& item : store->transferItems()) {
            if (item.name() == name) return &item;
        }
        return nullptr;
    }

    Kind kindOf(const std::string& name) const
    {
        // A missing row is recorded as a failure without ending the test, so some kind must still
        // be returned. Use row() where absence is the expected result.
        const auto* item = row(name);
        EXPECT_NE(item, nullptr) << name;
        return item ? item->state.kind() : Kind::waiting;
    }

    // Searches the current listing, so a file created on the server after the last listing is not
    // found until a reload. The reference leads into the store's entries; for a missing name the
    // test is marked failed and an empty entry is returned.
    const SFTPDirectoryEntry& entryNamed(const std::string& name) const
    {
        for (const auto& entry : store->entries()) {
            if (entry.name == name) return entry;
        }
        ADD_FAILURE() << "no entry " << name;
        static SFTPDirectoryEntry none;
        return none;
    }

    // Copies the entries in the order of `names`, not of the listing. That order becomes the order
    // of the rows and of the runs in the queue.
    std::vector<SFTPDirectoryEntry> entriesNamed(const std::vector<std::string>& names) const
    {
        std::vector<SFTPDirectoryEntry> entries;
        for (const auto& name : names) entries.push_back(entryNamed(name));
        return entries;
    }

    // Until no row is unfinished and the listing that the drained queue asked for has arrived.
    bool drained()
    {
        // A failed or disconnected store also meets the second condition, so a test that depends
        // on the connection having survived asserts the state separately.
        return runUntil([&] { return !store->hasActiveTransfers() && store->state() != State::connecting; });
    }

    // Where in the server's log the first line naming the request on that path starts; npos when absent.
    std::size_t logged(const std::string& request, const std::string& path) const
    {
        // The closing quote is part of the search, so "/a.bin" does not match a longer name, and
        // the space before the opening quote keeps `open` from matching `opendir`. The log spans
        // reconnects, so the hit may come from an earlier connection.
        return readFile(serverLog).find(request + " \"" + path + "\"");
    }

    // Names the process that the connector's shell became: the relay when one is set, otherwise
    // the server command. The server behind a relay has its id in `relayPid`.
    pid_t serverProcess() const
    {
        const std::string text = fs::exists(serverPid) ? readFile(serverPid) : std::string();
        return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
    }

    // Until the running row has shown some progress, moving the clock so that progress is posted.
    bool underway(const std::string& name)
    {
        // A row that has already completed satisfies this too, so callers that want to act in the
        // middle of a run give it files of 100 to 200 MB.
        return runUntil([&] {
            uptime.advance(0.3);
            const auto* item = row(name);
            return item != nullptr && item->completedBytes > 0;
        });
    }

    // Extends an empty file with a hole that reads as zeros, so 200 MB are transferred without
    // first being written to disk. truncate() needs an existing file, hence the empty write before
    // it.
    static void makeSparse(const std::string& path, off_t size)
    {
        writeFile(path, "");
        ASSERT_EQ(::truncate(path.c_str(), size), 0);
    }

    // The iterator also returns dot files, so a temporary item left behind by a cancelled or
    // failed download shows up here. It does not descend into folders, and its order is
    // unspecified, hence the set.
    static std::set<std::string> namesIn(const std::string& folder)
    {
        std::set<std::string> names;
        for (const auto& item : fs::directory_iterator(folder)) names.insert(item.path().filename().string());
        return names;
    }

    // Must stay ahead of the path members below, whose initializers call scratch.file(); members
    // are initialized in the order of their declaration.
    TestSupport::TemporaryDirectory scratch;
    std::string base, remote, local;
    std::string serverLog = scratch.file("server.log");
    std::string serverPid = scratch.file("server.pid");
    std::string relayLog = scratch.file("relay.log");
    std::string relayPid = scratch.file("relay.pid");
    std::string otherServerLog = scratch.file("other-server.log");
    std::string otherServerPid = scratch.file("other-server.pid");
    // Words put in front of the server command: setpriv to run it as another user, or /bin/false,
    // which ignores the rest of the line and exits at once, as a server that does not start.
    std::vector<std::string> prefix;
    // Options for the relay; empty means that no relay is started, even for a store made with
    // `relayed` set.
    std::vector<std::string> relay;
    // A line the process that stands in for ssh writes to its error output before the server starts.
    std::string errorLine;
    // Given to the SFTP session; advancing it past the response timeout makes an unanswered
    // request expire without real waiting.
    SFTPTest::ManualClock clock;
    // Given to the store; it times the rows and decides when the next progress value may be shown.
    SFTPTest::ManualClock uptime;
    std::map<std::string, std::vector<std::uint64_t>> shownBytes;
    // Declared last so that it is destroyed before the clocks and paths that its options refer to.
    std::unique_ptr<SFTPRemoteBrowserStore> store;
};

// Checks the rows twice: right after the request, when the first runs and the second waits, and
// after the queue has drained. The server's log then proves the order that the final rows alone
// cannot show.
TEST_F(TransferQueue, DownloadsRunOneAfterTheOtherWithThrottledProgress)
{
    constexpr off_t size = 20 * 1000 * 1000;
    makeSparse(remote + "/a.bin", size);
    makeSparse(remote + "/b.bin", size);
    connect("   ");
    int completions = 0;
    // The callback is counted per file that ran, not per batch: two files give two calls.
    store->download(entriesNamed({"a.bin", "b.bin"}), local, [&] { ++completions; });
    ASSERT_EQ(store->transferItems().size(), 2u);
    const auto& first = store->transferItems()[0];
    EXPECT_EQ(first.state.kind(), Kind::transferring);
    EXPECT_EQ(store->transferItems()[1].state.kind(), Kind::waiting);
    EXPECT_EQ(first.direction(), SFTPTransferDirection::download);
    EXPECT_EQ(first.totalBytes, std::optional<std::uint64_t>(size));
    EXPECT_EQ(first.sourcePath, remote + "/a.bin");
    EXPECT_EQ(first.destinationPath, local + "/a.bin");
    // A host name of blanks gives way to the host's address.
    EXPECT_EQ(first.targetDescription, "127.0.0.1 · tester@127.0.0.1:2222");
    EXPECT_EQ(first.timing.startUptime, std::optional<double>(uptime.now()));
    // One sample already exists at the start, before a byte has arrived.
    EXPECT_EQ(first.timing.samples.size(), 1u);
    EXPECT_TRUE(store->hasActiveTransfers());

    ASSERT_TRUE(drained());
    for (const char* name : {"a.bin", "b.bin"}) {
        EXPECT_EQ(kindOf(name), Kind::completed) << name;
        EXPECT_EQ(row(name)->completedBytes, static_cast<std::uint64_t>(size));
        EXPECT_TRUE(row(name)->timing.endUptime.has_value());
        EXPECT_EQ(fs::file_size(local + "/" + name), static_cast<std::uintmax_t>(size));
        // The uptime stood still: of some 300 reports only the first and the one reaching the total show.
        EXPECT_EQ(shownBytes[name], (std::vector<std::uint64_t>{0, static_cast<std::uint64_t>(size)})) << name;
    }
    EXPECT_EQ(completions, 2);
    // Strictly serial: the second file is opened only after the first was closed.
    const std::size_t closedFirst = logged("close", remote + "/a.bin");
    const std::size_t openedSecond = logged("open", remote + "/b.bin");
    ASSERT_NE(closedFirst, std::string::npos) << readFile(serverLog);
    ASSERT_NE(openedSecond, std::string::npos);
    // The offsets come from one log that a single server process appended to, so a smaller offset
    // means an earlier event.
    EXPECT_LT(closedFirst, openedSecond);
    EXPECT_EQ(store->state(), State::connected);
}

TEST_F(TransferQueue, ProgressWithinTheIntervalIsDroppedUntilTheClockMoves)
{
    // With time passing between reports, more than the two fixed posts reach the row, never more than one
    // per interval of the clock.
    constexpr off_t size = 8 * 1000 * 1000;
    makeSparse(remote + "/c.bin", size);
    connect();
    store->download(entriesNamed({"c.bin"}), local, {});
    // Each poll moves the uptime by 0.05 s, so some reports fall into an interval that has already
    // shown a value and others into a new one.
    ASSERT_TRUE(runUntil([&] {
        uptime.advance(0.05);
        return !store->hasActiveTransfers();
    }));
    const auto& shown = shownBytes["c.bin"];
    EXPECT_EQ(shown.front(), 0u);
    EXPECT_EQ(shown.back(), static_cast<std::uint64_t>(size));
    // One value per chunk would mean that nothing was dropped, so the count must stay strictly
    // below the number of chunks. The first and last values are checked exactly, because they are
    // shown whatever the clock says.
    EXPECT_LT(shown.size(), static_cast<std::size_t>(size / SFTPClient::transferChunkSize));
    EXPECT_EQ(kindOf("c.bin"), Kind::completed);
}

// Covers both forms of cancelling. A waiting row has no worker and becomes cancelled within the
// call; a running one passes through `cancelling` until its worker has stopped, and only then does
// the next row get its turn.
TEST_F(TransferQueue, CancellingAWaitingRowAndTheRunningDownload)
{
    makeSparse(remote + "/huge.bin", 200ll * 1000 * 1000);
    writeFile(remote + "/small.txt", "small");
    writeFile(remote + "/later.txt", "later");
    connect();
    int completions = 0;
    store->download(entriesNamed({"huge.bin", "small.txt", "later.txt"}), local, [&] { ++completions; });
    // Done while huge.bin is still running, so small.txt is certain to be waiting.
    store->cancelTransfer(row("small.txt")->id());
    EXPECT_EQ(kindOf("small.txt"), Kind::cancelled);
    EXPECT_EQ(kindOf("huge.bin"), Kind::transferring);
    EXPECT_EQ(kindOf("later.txt"), Kind::waiting);

    ASSERT_TRUE(underway("huge.bin"));
    store->cancelTransfer(row("huge.bin")->id());
    EXPECT_EQ(kindOf("huge.bin"), Kind::cancelling);
    ASSERT_TRUE(runUntil([&] { return kindOf("huge.bin") == Kind::cancelled; }));
    ASSERT_TRUE(drained());
    EXPECT_EQ(kindOf("later.txt"), Kind::completed);
    EXPECT_EQ(readFile(local + "/later.txt"), "later");
    // The cancelled download left nothing behind, the cancelled waiting one never reached the server.
    EXPECT_EQ(namesIn(local), (std::set<std::string>{"later.txt"}));
    EXPECT_EQ(logged("open", remote + "/small.txt"), std::string::npos);
    EXPECT_EQ(completions, 2) << "the running one and the later one; not the one cancelled while waiting";
    // A finished row cannot be cancelled again.
    store->cancelTransfer(row("later.txt")->id());
    EXPECT_EQ(kindOf("later.txt"), Kind::completed);
}

TEST_F(TransferQueue, AFolderTheServerMayNotReadFailsOnlyItsRow)
{
    // Only root can switch the server to another user, and without that switch a server running as
    // root would read the folder despite its 0700 mode.
    if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs root and setpriv";
    fs::create_directories(remote + "/locked");
    writeFile(remote + "/locked/inside", "i");
    ::chmod((remote + "/locked").c_str(), 0700);
    writeFile(remote + "/open.txt", "open");
    // The server's user must be able to reach `remote`, so each folder from there up to, but not
    // including, "/" gains read and search rights for others. A temporary folder with mode 0700
    // becomes 0705; the mask 07777 keeps the permission bits and drops the file type. "locked" is
    // not on this path and stays closed.
    for (std::string path = remote; path != "/" && !path.empty(); path = fs::path(path).parent_path().string()) {
        struct stat info{};
        ::stat(path.c_str(), &info);
        ::chmod(path.c_str(), (info.st_mode & 07777) | 0005);
    }
    ::chmod((remote + "/open.txt").c_str(), 0644);
    // The relay is not set here, so setpriv starts sftp-server directly under the unprivileged
    // ids.
    prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    connect();
    store->download(entriesNamed({"locked", "open.txt"}), local, {});
    EXPECT_EQ(row("locked")->totalBytes, std::nullopt) << "a folder is not counted in advance";
    ASSERT_TRUE(drained());
    EXPECT_EQ(kindOf("locked"), Kind::failed);
    EXPECT_FALSE(row("locked")->state.message().empty());
    EXPECT_EQ(kindOf("open.txt"), Kind::completed);
    EXPECT_EQ(readFile(local + "/open.txt"), "open");
    EXPECT_FALSE(exists(local + "/locked"));
    EXPECT_EQ(store->state(), State::connected) << "a server's refusal keeps the connection";
}

// Follows one loss from end to end: the running row fails, the waiting one is cancelled, the place
// is remembered, and after reconnect() both rows are retried. The kill ends the pipes without any
// SFTP reply, so the row's message has to come from the closed connection.
TEST_F(TransferQueue, AServerKilledMidTransferSaysSoKeepsThePlaceAndRetriesOnReconnect)
{
    fs::create_directory(remote + "/deep");
    makeSparse(remote + "/deep/big.bin", 100ll * 1000 * 1000);
    writeFile(remote + "/deep/next.txt", "n");
    // ssh's last line of log before the connection ends tells of its login, not of the end.
    errorLine = "Authenticated to 127.0.0.1 ([127.0.0.1]:43108) using \"password\".";
    connect();
    store->open(entryNamed("deep"));
    // Both conditions are needed: the kill below should hit a settled connection whose folder is
    // "deep", since that folder is what the reconnect must return to.
    ASSERT_TRUE(runUntil([&] { return store->currentPath() == remote + "/deep" && store->state() == State::connected; }));
    int completions = 0;
    store->download(entriesNamed({"big.bin", "next.txt"}), local, [&] { ++completions; });
    ASSERT_TRUE(underway("big.bin"));
    ASSERT_EQ(::kill(serverProcess(), SIGKILL), 0);
    ASSERT_TRUE(runUntil([&] { return kindOf("big.bin") == Kind::failed; }));
    // The error line set above is not given as the reason, although it is the last thing the
    // process wrote to its error output.
    EXPECT_EQ(row("big.bin")->state.message(), "SFTP 連線已關閉：與伺服器的連線已中斷。");
    EXPECT_EQ(kindOf("next.txt"), Kind::cancelled);
    EXPECT_EQ(completions, 0) << "the connection it belonged to is gone";
    EXPECT_TRUE(namesIn(local).empty());
    // The pane keeps its host and folder for the reconnect.
    EXPECT_EQ(store->state(), State::failed);
    ASSERT_TRUE(store->lostConnection().has_value());
    EXPECT_EQ(store->lostConnection()->host.name, "Lab");
    EXPECT_EQ(store->lostConnection()->username, "tester");
    EXPECT_EQ(store->lostConnection()->path, remote + "/deep");
    ASSERT_TRUE(store->connectedHost().has_value());
    EXPECT_EQ(store->connectedHost()->name, "Lab");
    // The ids are copied because a retry replaces the row; they must still name the old rows after
    // the reconnect.
    const UUID failed = row("big.bin")->id();
    const UUID cancelled = row("next.txt")->id();
    EXPECT_FALSE(store->canRetryTransfer(failed)) << "not before the connection is back";
    store->retryTransfer(failed);
    EXPECT_EQ(kindOf("big.bin"), Kind::failed);

    // Calls the connector again, which starts a new server and overwrites the pid file.
    store->reconnect();
    ASSERT_TRUE(runUntil([&] { return store->state() != State::connecting; }));
    ASSERT_EQ(store->state(), State::connected) << store->errorMessage().value_or("");
    EXPECT_EQ(store->currentPath(), remote + "/deep");
    EXPECT_FALSE(store->lostConnection().has_value());
    EXPECT_TRUE(store->canRetryTransfer(failed));
    EXPECT_TRUE(store->canRetryTransfer(cancelled)) << "the lost connection cancelled it, not the user";
    store->retryTransfer(failed);
    store->retryTransfer(cancelled);
    ASSERT_EQ(store->transferItems().size(), 2u) << "each retry takes its old row's place";
    EXPECT_EQ(store->transferItems()[0].name(), "big.bin");
    // The new row stands at the old position under a new id, so an id kept from before the retry
    // no longer names it.
    EXPECT_NE(store->transferItems()[0].id(), failed);
    ASSERT_TRUE(drained());
    EXPECT_EQ(kindOf("big.bin"), Kind::completed);
    EXPECT_EQ(kindOf("next.txt"), Kind::completed);
    EXPECT_EQ(fs::file_size(local + "/big.bin"), 100ull * 1000 * 1000);
    EXPECT_EQ(readFile(local + "/next.txt"), "n");
    // retryTransfer takes no callback, so these two calls show that a retry carries the one given
    // with the original download.
    EXPECT_EQ(completions, 2);
    EXPECT_FALSE(store->canRetryTransfer(store->transferItems()[0].id())) << "a completed row";
}

// The upload counterpart, taken through a sequence of connections: one that fails to start, one
// whose folder is gone, one under another user name, and the original login again. The row's retry
// is judged against the current connection at each step.
TEST_F(TransferQueue, AFailedReconnectKeepsThePlaceAndAnotherLoginCannotRetry)
{
    fs::create_directory(remote + "/deep");
    makeSparse(local + "/big.bin", 100ll * 1000 * 1000);
    connect();
    store->open(entryNamed("deep"));
    ASSERT_TRUE(runUntil([&] { return store->currentPath() == remote + "/deep" && store->state() == State::connected; }));
    store->upload({fs::path(local + "/big.bin")});
    ASSERT_TRUE(underway("big.bin"));
    ASSERT_EQ(::kill(serverProcess(), SIGKILL), 0);
    // Its staging folder may be left: the row asks for attention, and says why.
    ASSERT_TRUE(runUntil([&] { return kindOf("big.bin") == Kind::needsAttention; }));
    // The text must begin with the connection's message; more may follow about what the upload may
    // have left on the server.
    EXPECT_EQ(row("big.bin")->state.message().find("SFTP 連線已關閉：與伺服器的連線已中斷。"), 0u)
        << row("big.bin")->state.message();
    ASSERT_TRUE(store->lostConnection().has_value());
    const UUID failed = row("big.bin")->id();

    // A server that does not start: the reconnect fails and the place stays for the next try.
    prefix = {"/bin/false"};
    store->reconnect();
    ASSERT_TRUE(runUntil([&] { return store->state() != State::connecting; }));
    EXPECT_EQ(store->state(), State::failed);
    ASSERT_TRUE(store->lostConnection().has_value());
    EXPECT_EQ(store->lostConnection()->path, remote + "/deep");

    // The folder went away meanwhile: the reconnect opens the home folder instead.
    prefix.clear();
    fs::remove_all(remote + "/deep");
    store->reconnect();
    ASSERT_TRUE(runUntil([&] { return store->state() != State::connecting; }));
    ASSERT_EQ(store->state(), State::connected) << store->errorMessage().value_or("");
    EXPECT_EQ(store->currentPath(), store->homePath());
    EXPECT_TRUE(store->canRetryTransfer(failed));

    // Another login on the same host is not the connection the upload was asked on.
    HostProfile host = *store->connectedHost();
    // The same server answers as before; only the user name differs, and that alone is enough to
    // refuse the retry.
    store->connect(host, "someone-else");
    ASSERT_TRUE(runUntil([&] { return store->state() != State::connecting; }));
    ASSERT_EQ(store->state(), State::connected);
    EXPECT_FALSE(store->canRetryTransfer(failed));
    store->retryTransfer(failed);
    EXPECT_EQ(kindOf("big.bin"), Kind::needsAttention);
    // Clearing the finished rows forgets what they kept.
    store->connect(host, "tester");
    ASSERT_TRUE(runUntil([&] { return store->state() != State::connecting; }));
    EXPECT_TRUE(store->canRetryTransfer(failed));
    store->clearCompletedTransfers();
    EXPECT_FALSE(store->canRetryTransfer(failed));
    EXPECT_TRUE(store->transferItems().empty());
}

// Contrast to a lost connection: a disconnect asked for by the user clears the remembered place,
// and reconnect() then leaves the store disconnected instead of starting a server.
TEST_F(TransferQueue, DisconnectingForgetsTheLostPlace)
{
    makeSparse(remote + "/big.bin", 100ll * 1000 * 1000);
    connect();
    store->download(entriesNamed({"big.bin"}), local, {});
    ASSERT_TRUE(underway("big.bin"));
    ASSERT_EQ(::kill(serverProcess(), SIGKILL), 0);
    ASSERT_TRUE(runUntil([&] { return kindOf("big.bin") == Kind::failed; }));
    ASSERT_TRUE(store->lostConnection().has_value());
    store->disconnect();
    EXPECT_FALSE(store->lostConnection().has_value());
    EXPECT_EQ(store->state(), State::disconnected);
    store->reconnect();
    EXPECT_EQ(store->state(), State::disconnected) << "nothing left to reconnect to";
}

// A stopped server neither answers nor closes its pipes, so disconnect() must not depend on a
// reply. The waiting row ends at once; the running row stays `cancelling`, and counts as active,
// until its worker has let go.
TEST_F(TransferQueue, DisconnectingWhileTheServerIsStoppedReturnsAtOnce)
{
    makeSparse(remote + "/big.bin", 200ll * 1000 * 1000);
    writeFile(remote + "/next.txt", "n");
    connect();
    int completions = 0;
    store->download(entriesNamed({"big.bin", "next.txt"}), local, [&] { ++completions; });
    ASSERT_TRUE(underway("big.bin"));
    ASSERT_EQ(::kill(serverProcess(), SIGSTOP), 0);
    store->disconnect();
    EXPECT_EQ(store->state(), State::disconnected);
    EXPECT_EQ(kindOf("big.bin"), Kind::cancelling);
    EXPECT_EQ(kindOf("next.txt"), Kind::cancelled);
    EXPECT_TRUE(store->hasActiveTransfers());

    // The stale run settles once its worker gives up, without completion, reload or a new connection.
    ASSERT_TRUE(runUntil([&] { return !store->hasActiveTransfers(); }));
    EXPECT_EQ(kindOf("big.bin"), Kind::cancelled);
    // Gives late callbacks a chance to arrive before the zero below is checked; without it a
    // completion still under way would be missed.
    settle();
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(store->state(), State::disconnected);
    EXPECT_TRUE(namesIn(local).empty());
}

// The worst moment for a lost answer: the rename was sent, so the file may or may not be in place.
// The row therefore asks for attention and names the remote path instead of reporting a plain
// failure, and the queued b.txt does not start.
TEST_F(TransferQueue, AnUnconfirmedRenameNeedsAttentionAndEndsTheConnection)
{
    // The number of SSH_FXP_RENAME in the SFTP protocol, used both in the relay's options and to
    // search its log.
    constexpr int renameRequest = 18;
    writeFile(local + "/a.txt", "a");
    writeFile(local + "/b.txt", "b");
    // Stops the server before the first rename, so the requests ahead of it are answered normally
    // and the rename is the one left hanging.
    relay = {"--before", std::to_string(renameRequest), "1", "stop"};
    connect();
    store->upload({fs::path(local + "/a.txt"), fs::path(local + "/b.txt")});
    ASSERT_TRUE(runUntil([&] { return !SFTPTest::requestsOfType(readFile(relayLog), renameRequest).empty(); }));
    // Only after the relay has logged the rename: moved earlier, the clock would let one of the
    // preceding requests time out and the test would check another failure.
    clock.advance(SFTPProcessSession::defaultResponseTimeout + 1);
    ASSERT_TRUE(runUntil([&] { return kindOf("a.txt") == Kind::needsAttention; }));
    EXPECT_NE(row("a.txt")->state.message().find(remote + "/a.txt"), std::string::npos) << row("a.txt")->state.message();
    EXPECT_EQ(store->state(), State::failed);
    EXPECT_TRUE(store->lostConnection().has_value());
    EXPECT_EQ(kindOf("b.txt"), Kind::cancelled);
}

// Uses the same stop before the rename as the test above, but lets the server continue afterwards.
// In between, both the cancel of one row and the stop of all must leave the row `transferring`,
// because the result can no longer be withdrawn.
TEST_F(TransferQueue, ARunCommittingItsResultCannotBeCancelled)
{
    constexpr int renameRequest = 18;
    writeFile(local + "/a.txt", "a");
    relay = {"--before", std::to_string(renameRequest), "1", "stop"};
    connect();
    store->upload({fs::path(local + "/a.txt")});
    // The server holds the final rename: the upload has passed the point of no return.
    ASSERT_TRUE(runUntil([&] { return !SFTPTest::requestsOfType(readFile(relayLog), renameRequest).empty(); }));
    store->cancelTransfer(row("a.txt")->id());
    EXPECT_EQ(kindOf("a.txt"), Kind::transferring);
    store->cancelAllTransfers();
    EXPECT_EQ(kindOf("a.txt"), Kind::transferring);
    ::kill(static_cast<pid_t>(std::stol(readFile(relayPid))), SIGCONT);
    // Once the server runs again it answers the pending rename, and the upload completes as if no
    // cancel had been asked.
    ASSERT_TRUE(drained());
    EXPECT_EQ(kindOf("a.txt"), Kind::completed);
    EXPECT_EQ(readFile(remote + "/a.txt"), "a");
}

// The question lists only the names that clash, while the confirmation queues the whole batch. A
// name that begins to clash after the question was asked is not covered by the answer, which the
// second half shows with c.txt.
TEST_F(TransferQueue, ConfirmingReplacesOnlyTheNamesTheQuestionListed)
{
    writeFile(remote + "/a.txt", "remote a");
    writeFile(remote + "/b.txt", "remote b");
    writeFile(local + "/b.txt", "local b");
    connect();
    int completions = 0;
    store->download(entriesNamed({"a.txt", "b.txt"}), local, [&] { ++completions; });
    ASSERT_TRUE(store->overwriteRequest().has_value());
    EXPECT_EQ(store->overwriteRequest()->direction, SFTPOverwriteRequest::Direction::download);
    EXPECT_EQ(store->overwriteRequest()->names, (std::vector<std::string>{"b.txt"}));
    // No rows exist until the question is answered, including one for a.txt, which does not clash.
    EXPECT_TRUE(store->transferItems().empty());
    // A second request while the question is open is dropped, not queued behind it.
    store->download(entriesNamed({"a.txt"}), local, [&] { ++completions; });
    const UUID question = store->overwriteRequest()->id;
    EXPECT_EQ(store->overwriteRequest()->id, question);

    store->confirmOverwrite();
    EXPECT_FALSE(store->overwriteRequest().has_value());
    ASSERT_EQ(store->transferItems().size(), 2u);
    ASSERT_TRUE(drained());
    EXPECT_EQ(readFile(local + "/a.txt"), "remote a");
    EXPECT_EQ(readFile(local + "/b.txt"), "remote b");
    // The request dropped above had its own callback; had it been queued, the count would be 3.
    EXPECT_EQ(completions, 2);

    // Uploading behind a stale listing: c.txt appears remotely after the question was asked.
    writeFile(local + "/c.txt", "local c");
    writeFile(local + "/d.txt", "local d");
    // The clash is found in the pane's last listing, which has b.txt but neither c.txt nor d.txt.
    store->upload({fs::path(local + "/b.txt"), fs::path(local + "/c.txt"), fs::path(local + "/d.txt")});
    ASSERT_TRUE(store->overwriteRequest().has_value());
    EXPECT_EQ(store->overwriteRequest()->names, (std::vector<std::string>{"b.txt"}));
    // Written straight to the server's folder, so the store's listing does not know of it when the
    // confirmation comes.
    writeFile(remote + "/c.txt", "someone else's c");
    store->confirmOverwrite();
    ASSERT_TRUE(drained());
    EXPECT_EQ(readFile(remote + "/b.txt"), "remote b") << "the same content went back";
    EXPECT_EQ(kindOf("b.txt"), Kind::completed);
    EXPECT_EQ(readFile(remote + "/c.txt"), "someone else's c");
    EXPECT_EQ(kindOf("c.txt"), Kind::failed);
    EXPECT_EQ(row("c.txt")->state.message(), SFTPFileOperationError::destinationExists("c.txt").errorDescription());
    EXPECT_EQ(readFile(remote + "/d.txt"), "local d");
    // The row of d.txt also shows that a failure of c.txt in the same batch does not stop the rows
    // after it.
    const auto* upload = row("d.txt");
    EXPECT_EQ(upload->direction(), SFTPTransferDirection::upload);
    EXPECT_EQ(upload->sourcePath, local + "/d.txt");
    EXPECT_EQ(upload->destinationPath, remote + "/d.txt");
    // "local d" has 7 characters.
    EXPECT_EQ(upload->totalBytes, std::optional<std::uint64_t>(7)) << "learnt from the worker";
}

TEST_F(TransferQueue, CancellingTheQuestionQueuesNothingAndLetsTheQueueResume)
{
    writeFile(remote + "/a.txt", "a");
    writeFile(remote + "/file2", "2");
    writeFile(remote + "/file10", "10");
    for (const char* name : {"file2", "file10", "a.txt"}) writeFile(local + "/" + name, "old");
    writeFile(remote + "/B", "B");
    writeFile(remote + "/b", "b");
    connect();
    // Asked for as file10, file2 and listed as file2, file10: numbers are compared by value. A
    // plain character comparison would put file10 first, since "1" sorts before "2".
    store->download(entriesNamed({"file10", "file2"}), local, {});
    ASSERT_TRUE(store->overwriteRequest().has_value());
    // Localized order for the local side.
    EXPECT_EQ(store->overwriteRequest()->names, (std::vector<std::string>{"file2", "file10"}));
    store->cancelOverwrite();
    EXPECT_FALSE(store->overwriteRequest().has_value());
    EXPECT_TRUE(store->transferItems().empty());
    EXPECT_EQ(readFile(local + "/file2"), "old");

    // Code-point order for the remote side: B before a before b.
    fs::create_directory(local + "/up");
    for (const char* name : {"b", "B", "a.txt"}) writeFile(local + "/up/" + std::string(name), "new");
    // The names clash with the remote files by exact case, so "b" and "B" are two separate entries
    // of the question. Their codes 0x42, 0x61 and 0x62 give the order B, a.txt, b.
    store->upload({fs::path(local + "/up/b"), fs::path(local + "/up/B"), fs::path(local + "/up/a.txt")});
    ASSERT_TRUE(store->overwriteRequest().has_value());
    EXPECT_EQ(store->overwriteRequest()->names, (std::vector<std::string>{"B", "a.txt", "b"}));
    // Stop-all closes an open question unanswered.
    store->cancelAllTransfers();
    EXPECT_FALSE(store->overwriteRequest().has_value());
    EXPECT_TRUE(store->transferItems().empty());
    EXPECT_EQ(readFile(remote + "/b"), "b");
}

// Runs the same download three times, with the connection in a different phase at the answer:
// during a listing that finishes, during one that is cut off by a disconnect, and after the
// disconnect itself.
TEST_F(TransferQueue, AConfirmDuringAListingQueuesTheBatchBehindIt)
{
    writeFile(remote + "/a.txt", "remote a");
    writeFile(local + "/a.txt", "local a");
    connect();
    store->download(entriesNamed({"a.txt"}), local, {});
    ASSERT_TRUE(store->overwriteRequest().has_value());
    store->reload();
    // The reload must still be under way at the confirmation; otherwise the row would start at
    // once and `waiting` could not be seen.
    ASSERT_EQ(store->state(), State::connecting);
    store->confirmOverwrite();
    ASSERT_EQ(store->transferItems().size(), 1u);
    EXPECT_EQ(kindOf("a.txt"), Kind::waiting) << "the listing holds the queue";
    ASSERT_TRUE(drained());
    EXPECT_EQ(kindOf("a.txt"), Kind::completed);
    EXPECT_EQ(readFile(local + "/a.txt"), "remote a");

    // Confirmed behind a listing, then the connection ends: the waiting row is cancelled where it shows.
    store->clearCompletedTransfers();
    // The first half left a.txt in the local folder, so the question comes up again.
    store->download(entriesNamed({"a.txt"}), local, {});
    store->reload();
    store->confirmOverwrite();
    ASSERT_EQ(kindOf("a.txt"), Kind::waiting);
    store->disconnect();
    EXPECT_EQ(kindOf("a.txt"), Kind::cancelled);

    // A disconnect closes an open question; confirming afterwards queues nothing.
    connect();
    // The store is the same one as before the disconnect, so its cancelled row has to be cleared
    // before the empty list at the end means anything.
    store->clearCompletedTransfers();
    store->download(entriesNamed({"a.txt"}), local, {});
    ASSERT_TRUE(store->overwriteRequest().has_value());
    store->disconnect();
    EXPECT_FALSE(store->overwriteRequest().has_value());
    store->confirmOverwrite();
    EXPECT_TRUE(store->transferItems().empty());
}

TEST_F(TransferQueue, DropsAreCheckedAgainstTheConnectionAndTheListing)
{
    writeFile(remote + "/a.txt", "a");
    writeFile(remote + "/.hidden", "h");
    writeFile(remote + "/gone.txt", "g");
    connect();
    // A payload is bound to the connection's generation, the folder it was dragged from, and names
    // in that folder's listing. Each variant below changes one of the three and leaves the others
    // valid.
    const SFTPRemoteDragPayload good{store->generation(), store->currentPath(), {"a.txt", ".hidden"}};
    SFTPRemoteDragPayload stale = good;
    stale.sessionID = UUID::random();
    SFTPRemoteDragPayload elsewhere = good;
    elsewhere.sourceDirectory = remote + "/other";
    SFTPRemoteDragPayload vanished = good;
    // Two of these three names are listed; the missing never.txt is enough to refuse the whole
    // payload, and no row is made for the other two.
    vanished.names = {"a.txt", "gone.txt", "never.txt"};
    for (const auto& payload : {stale, elsewhere, vanished}) EXPECT_FALSE(store->download({payload}, local, {}));
    // The element type is spelled out because an empty brace list would not tell the overload for
    // payloads from the one for entries.
    EXPECT_FALSE(store->download(std::vector<SFTPRemoteDragPayload>{}, local, {}));
    EXPECT_TRUE(store->transferItems().empty());
    // Hidden entries are in the listing even while the pane does not show them.
    EXPECT_FALSE(store->showHiddenFiles());
    EXPECT_TRUE(store->download({good}, local, {}));
    ASSERT_TRUE(drained());
    EXPECT_EQ(readFile(local + "/.hidden"), "h");

    // Local drops name the local store's listed entries; an upload into a folder not shown is refused.
    writeFile(local + "/up.txt", "u");
    LocalFileBrowserStore localStore(local, nullptr);
    // Drops are compared with the local store's listing, so it has to be loaded first; before
    // that, up.txt would be refused like the path outside.
    ASSERT_TRUE(runUntil([&] { return localStore.hasLoadedDirectory(); }));
    SFTPLocalDragPayload outside;
    outside.paths = {base + "/elsewhere"};
    SFTPLocalDragPayload listed;
    listed.paths = {local + "/up.txt"};
    EXPECT_FALSE(store->upload(std::vector<SFTPLocalDragPayload>{outside}, localStore));
    EXPECT_TRUE(store->upload(std::vector<SFTPLocalDragPayload>{listed}, localStore));
    ASSERT_TRUE(drained());
    EXPECT_EQ(readFile(remote + "/up.txt"), "u");
    // The second argument is the folder the upload was meant for. It differs from the folder
    // shown, so the request ends in an error message.
    store->upload({fs::path(local + "/up.txt")}, std::string("/"));
    EXPECT_EQ(store->errorMessage(), std::optional<std::string>(SFTPRemoteBrowserStore::uploadDirectoryMismatchMessage));

    store->disconnect();
    // The payload that was accepted above is refused once its connection has ended.
    EXPECT_FALSE(store->download({good}, local, {}));
}

TEST_F(TransferQueue, AServerNameIsNeverJoinedToALocalPathUnchecked)
{
    // An absolute name would replace the folder in a path join and find /etc/hostname "in the way".
    connect();
    // Built by hand, because no real folder can hold an entry with a slash in its name, so the
    // test server could not list one.
    SFTPDirectoryEntry absolute;
    absolute.name = "/etc/hostname";
    SFTPDirectoryEntry parent;
    parent.name = "..";
    store->download(std::vector<SFTPDirectoryEntry>{absolute, parent}, local, {});
    EXPECT_FALSE(store->overwriteRequest().has_value()) << "no local item was examined for these names";
    // Each unsafe name still gets a row, which then fails with its own message, so the user sees
    // why nothing arrived.
    ASSERT_TRUE(drained());
    EXPECT_EQ(kindOf("/etc/hostname"), Kind::failed);
    EXPECT_EQ(row("/etc/hostname")->state.message(),
              SFTPFileOperationError::unsafeName("/etc/hostname").errorDescription());
    EXPECT_EQ(kindOf(".."), Kind::failed);
    EXPECT_TRUE(namesIn(local).empty());
}

// Only finished rows count toward the limit of 200; unfinished ones are kept on top of it. Rows
// are dropped from the front of the list, so it is the position and not the time of finishing that
// decides which one goes.
TEST_F(TransferQueue, TheHistoryKeepsTwoHundredFinishedRowsAndEveryUnfinishedOne)
{
    std::vector<std::string> names;
    for (int index = 0; index < 203; ++index) {
        char name[16];
        // Padding to three digits, f000 to f202, keeps the order of the names equal to the order
        // of the rows. Four characters and the terminator fit the buffer.
        std::snprintf(name, sizeof name, "f%03d", index);
        names.push_back(name);
        writeFile(remote + "/" + name, name);
    }
    connect();
    store->download(entriesNamed(names), local, {});
    ASSERT_EQ(store->transferItems().size(), 203u);
    // f000 runs, f001 waits; the other 201 are cancelled before anything settles.
    for (std::size_t index = 2; index < names.size(); ++index) store->cancelTransfer(row(names[index])->id());
    // Of the 203 rows, 201 are cancelled, one more than the limit, so f002 is dropped: 200
    // finished and 2 unfinished rows remain.
    ASSERT_EQ(store->transferItems().size(), 202u);
    EXPECT_EQ(row("f002"), nullptr) << "the oldest finished row went";
    EXPECT_EQ(kindOf("f000"), Kind::transferring);
    EXPECT_EQ(kindOf("f001"), Kind::waiting);
    ASSERT_TRUE(drained());
    // f000 and f001 finish last but stand at the front, so each is dropped as it finishes. What
    // remains is f003 to f202, which is 200 rows.
    EXPECT_EQ(store->transferItems().size(), 200u);
    EXPECT_EQ(row("f000"), nullptr);
    EXPECT_EQ(row("f001"), nullptr);
    EXPECT_EQ(store->transferItems().front().name(), "f003");

    // Clearing keeps unfinished rows in order.
    writeFile(remote + "/x1", "1");
    writeFile(remote + "/x2", "2");
    // entriesNamed reads the listing, which does not have x1 and x2 until it is loaded again.
    store->reload();
    ASSERT_TRUE(runUntil([&] { return store->state() == State::connected; }));
    store->download(entriesNamed({"x1", "x2"}), local, {});
    // Called while x1 and x2 are both unfinished, so the 200 finished rows go and these two stay.
    store->clearCompletedTransfers();
    ASSERT_EQ(store->transferItems().size(), 2u);
    EXPECT_EQ(store->transferItems()[0].name(), "x1");
    EXPECT_EQ(store->transferItems()[1].name(), "x2");
    ASSERT_TRUE(drained());
}

TEST_F(TransferQueue, WorksWaitWhileTheStoreCannotStartThem)
{
    writeFile(remote + "/a.txt", "a");
    makeStore();
    // Nothing is queued without a connection.
    store->upload({fs::path(local + "/none")});
    EXPECT_TRUE(store->transferItems().empty());
    connect();
    store->createDirectory("made");
    ASSERT_TRUE(store->isFileOperationInProgress());
    // A request while a file operation runs is ignored; afterwards it is served.
    store->download(entriesNamed({"a.txt"}), local, {});
    EXPECT_TRUE(store->transferItems().empty());
    // Waits for the operation and also for the listing that follows it, because the next request
    // needs both to be over.
    ASSERT_TRUE(runUntil([&] { return !store->isFileOperationInProgress() && store->state() == State::connected; }));
    store->download(entriesNamed({"a.txt"}), local, {});
    ASSERT_TRUE(drained());
    EXPECT_EQ(kindOf("a.txt"), Kind::completed);
    EXPECT_EQ(row("a.txt")->targetDescription, "Lab · tester@127.0.0.1:2222");
    EXPECT_TRUE(exists(remote + "/made"));
}

} // namespace

namespace {

// Walks one store through idle, connected, listing, question, queued, finished and failed, and
// takes a new snapshot at each step.
TEST_F(TransferQueue, TheOpeningSnapshotNamesTheConnectionAndCountsQueuedWorkAsBusy)
{
    makeStore();
    auto idle = store->openingSnapshot();
    EXPECT_FALSE(idle.target.has_value());
    EXPECT_FALSE(idle.isBusy);
    EXPECT_EQ(idle.description, "SFTP");
    EXPECT_EQ(idle.generation, store->generation());

    writeFile(remote + "/a.txt", "a");
    writeFile(local + "/a.txt", "old");
    // A name of a space and a line break counts as blank too, so the description falls back to the
    // address.
    connect(" \n");
    auto connected = store->openingSnapshot();
    ASSERT_TRUE(connected.target.has_value());
    EXPECT_EQ(*connected.target, SFTPConnectionTarget::make(*store->connectedHost(), "tester"));
    EXPECT_EQ(connected.description, "127.0.0.1（tester@127.0.0.1:2222）");
    EXPECT_FALSE(connected.isBusy);
    // A listing alone is not busy; the overwrite question and a queued transfer are.
    store->reload();
    EXPECT_FALSE(store->openingSnapshot().isBusy);
    ASSERT_TRUE(runUntil([&] { return store->state() == State::connected; }));
    // The old local a.txt makes this a question instead of a transfer, so the store is busy
    // although it has no rows yet.
    store->download(entriesNamed({"a.txt"}), local, {});
    EXPECT_TRUE(store->openingSnapshot().isBusy);
    store->confirmOverwrite();
    EXPECT_TRUE(store->openingSnapshot().isBusy);
    ASSERT_TRUE(drained());
    EXPECT_FALSE(store->openingSnapshot().isBusy) << "finished rows are history only";

    // A failed connection has no target but still names the host it tried.
    prefix = {"/bin/false"};
    HostProfile host = *store->connectedHost();
    host.name = "Lab";
    store->connect(host, "tester");
    ASSERT_TRUE(runUntil([&] { return store->state() == State::failed; }));
    auto failed = store->openingSnapshot();
    EXPECT_FALSE(failed.target.has_value());
    EXPECT_EQ(failed.description, "Lab（tester@127.0.0.1:2222）");
    // The generation changes even though the new connection failed, so whatever was tied to the
    // old one can be told apart from it.
    EXPECT_NE(failed.generation, connected.generation);
}

// The relay holds back the WRITE requests and lets other types pass, which freezes the upload
// while the server still answers. If the listing, the rename or the check had to wait for the
// upload, its runUntil would time out.
TEST_F(TransferQueue, AListingARenameAndAnEditCheckAskedDuringATransferAreAnsweredBeforeItEnds)
{
    // The number of SSH_FXP_WRITE in the SFTP protocol.
    constexpr int writeRequest = 6;
    // Larger than the upload's window of WRITEs, which the relay holds until it is told.
    makeSparse(local + "/big.bin", 100 * SFTPClient::transferChunkSize);
    fs::create_directories(remote + "/sub");
    writeFile(remote + "/sub/inside.txt", "inside");
    writeFile(remote + "/edited.txt", "edited");
    relay = {"--hold", std::to_string(writeRequest)};
    connect();
    store->upload({local + "/big.bin"});
    // At least 64 of the upload's 100 chunks have been sent and held before anything else is
    // asked, so the transfer is really in progress.
    ASSERT_TRUE(runUntil([&] { return SFTPTest::requestsOfType(readFile(relayLog), writeRequest).size() >= 64; }));

    store->open(entryNamed("sub"));
    ASSERT_TRUE(runUntil([&] { return store->currentPath() == remote + "/sub" && store->state() == State::connected; }));
    ASSERT_EQ(store->entries().size(), 1u);
    store->rename(entryNamed("inside.txt"), "renamed.txt");
    // Waits for the new name in the listing, not only for the end of the operation, since the old
    // entries can still be shown until the reload arrives.
    ASSERT_TRUE(runUntil([&] {
        return !store->isFileOperationInProgress() && store->state() == State::connected && !store->entries().empty()
            && store->entries().front().name == "renamed.txt";
    }));
    // The check runs on the same store and gets its own row, whose name carries a label in front
    // of the file's name.
    store->enqueueEditCheck(UUID::random(), remote + "/edited.txt");
    ASSERT_TRUE(runUntil([&] { return kindOf("核對編輯檔案 · edited.txt") == Kind::completed; }));
    EXPECT_EQ(kindOf("big.bin"), Kind::transferring) << "all three came back while the upload's writes waited";
    EXPECT_EQ(store->errorMessage(), std::nullopt);

    // The relay is the process the connector's shell became.
    ::kill(serverProcess(), SIGUSR1);
    ASSERT_TRUE(drained());
    EXPECT_EQ(kindOf("big.bin"), Kind::completed);
    EXPECT_EQ(fs::file_size(remote + "/big.bin"), 100 * SFTPClient::transferChunkSize);
}

// Two stores share the files but not the connection. With the first one's server stopped during a
// download, the second must still finish its check, and the folders clicked in the first must be
// listed afterwards in the order of the clicks.
TEST_F(TransferQueue, ALongDownloadHoldsUpOnlyItsOwnConnectionAndItsListingsWaitInOrder)
{
    // The number of SSH_FXP_READ in the SFTP protocol.
    constexpr int readRequest = 5;
    constexpr int folderClicks = 20;
    makeSparse(remote + "/big.bin", 200LL * 1000 * 1000);
    std::vector<std::string> folders;
    for (int index = 1; index <= folderClicks; ++index) {
        folders.push_back(remote + "/folder-" + std::string(index < 10 ? "0" : "") + std::to_string(index));
        fs::create_directory(folders.back());
    }
    writeFile(remote + "/edited.txt", "edited");

    // Another connection, to the same files, with nothing in front of its server.
    auto other = makeStoreLogging(otherServerLog, otherServerPid, false);
    connectStore(*other, "Other");

    // The server stops before the download's tenth read: the download is under way and stays so.
    relay = {"--before", std::to_string(readRequest), "10", "stop"};
    connect();
    store->download(entriesNamed({"big.bin"}), local, {});
    ASSERT_TRUE(runUntil([&] { return SFTPTest::requestsOfType(readFile(relayLog), readRequest).size() >= 10; }));
    // Double-clicks on the folders of the listing, one after another.
    for (const std::string& folder : folders) store->open(entryNamed(fs::path(folder).filename().string()));

    other->enqueueEditCheck(UUID::random(), remote + "/edited.txt");
    const auto checked = [&] {
        const auto& rows = other->transferItems();
        return !rows.empty() && rows.back().state.kind() == Kind::completed;
    };
    // Polled while the download is still stopped; the time limit turns a check stuck behind it
    // into a failure instead of a hang.
    EXPECT_TRUE(runUntil(checked, std::chrono::seconds(20))) << "the other connection's check waited behind the download";
    EXPECT_EQ(kindOf("big.bin"), Kind::transferring);
    EXPECT_EQ(logged("opendir", folders.front()), std::string::npos) << "a listing ran beside the download";

    // The relay's pid file names the server it stopped.
    ::kill(static_cast<pid_t>(std::stol(readFile(relayPid))), SIGCONT);
    ASSERT_TRUE(runUntil([&] { return kindOf("big.bin") == Kind::completed; }, std::chrono::seconds(120)));
    // The last click decides the folder shown, and when it has arrived the earlier listings are in
    // the log as well.
    ASSERT_TRUE(runUntil([&] { return store->currentPath() == folders.back(); }));
    std::size_t previous = 0;
    for (const std::string& folder : folders) {
        const std::size_t at = logged("opendir", folder);
        ASSERT_NE(at, std::string::npos) << folder;
        // The offsets must grow from folder-01 to folder-20. A folder listed too early would have
        // a smaller offset than the one before it.
        EXPECT_GT(at, previous) << folder << " was listed out of turn";
        previous = at;
    }
    other.reset();
}

} // namespace
