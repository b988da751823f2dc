// Test labels: sftp
// The verified removal of a work's cache folder on real folders made by the store and the snapshot capture:
// one table of refusals (links outward, hard links, FIFOs, hidden extras, depth, fingerprint against the
// copy's presence, bad names), each compared with an lstat listing of the whole scratch tree so that nothing
// beyond what a refusal may leave behind is gone and the outside folder is untouched; then changes made at
// the token's polling points, a growing copy that cannot hold the verification, and a removal killed at
// any moment, which leaves a whole work, a retry that finishes it, or at most an empty folder.

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "Kelvary/Services/SFTP/Editing/SFTPEditCacheCleanup.h"
#include "Kelvary/Services/SFTP/Editing/SFTPExternalEditStore.h"
#include "Support/SSH/SFTPBrowserTestSupport.h"
#include "Services/SFTP/Editing/SFTPEditTestConnection.h"
#include "Support/TemporaryDirectory.h"

// POSIX leaves this declaration to the program. The kill test walks the array to hand its child
// this process's variables.
extern char** environ;

using namespace Kelvary;
namespace fs = std::filesystem;
using Point = SFTPEditCacheCleanup::PollingPoint;

namespace {

using TestSupport::readFile;
using TestSupport::runCommand;

// With its missing folders.
void writeFile(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    TestSupport::writeFile(path, text);
}

// Two lines, 23 bytes. The sed case relies on both: it rewrites the first and deletes the second,
// which leaves exactly "changed\n".
const std::string original = "first line\nsecond line\n";

std::string sha256sum(const std::string& path)
{
    // An outside tool computes the digest, so the baseline doesn't rest on the hashing under test.
    // Its output is 64 hex digits followed by the file name, hence the cut.
    auto result = runCommand({"sha256sum", path});
    EXPECT_EQ(result.status, 0);
    return result.output.substr(0, 64);
}

// Every entry below `folder`, links not followed: kind, size, inode, times and link target.
std::vector<std::string> listing(const std::string& folder)
{
    // Two listings are equal only if no entry was added, removed, replaced or rewritten in
    // between. Creating or deleting an entry also moves its folder's modification time, so even a
    // file removed and put back under the same name shows up.
    std::vector<std::string> lines;
    std::function<void(const std::string&, const std::string&)> walk = [&](const std::string& path, const std::string& shown) {
        struct stat status {};
        // A path that is gone adds no line, so a missing folder gives an empty listing rather than
        // a failure.
        if (::lstat(path.c_str(), &status) != 0) return;
        std::string line = shown + " " + std::to_string(status.st_mode) + " " + std::to_string(status.st_size) + " "
            + std::to_string(status.st_ino) + " " + std::to_string(status.st_mtim.tv_sec) + "."
            + std::to_string(status.st_mtim.tv_nsec);
        if (S_ISLNK(status.st_mode)) line += " -> " + fs::read_symlink(path).string();
        lines.push_back(line);
        // lstat reports a link to a folder as a link, so the walk stops here and doesn't wander
        // into its target.
        if (!S_ISDIR(status.st_mode)) return;
        DIR* stream = ::opendir(path.c_str());
        if (stream == nullptr) return;
        std::vector<std::string> names;
        while (dirent* entry = ::readdir(stream)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(stream);
        // readdir promises no order; unsorted names could make two listings of an unchanged tree
        // differ.
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) walk(path + "/" + name, shown + "/" + name);
    };
    walk(folder, ".");
    return lines;
}

// Keeps one work at a time: makeCase() replaces base, root, outside, store, id and baseline
// together, and the path helpers follow them. The token is not replaced, so a test that cancels it
// can't verify or remove anything afterwards.
class CacheRemoval : public ::testing::Test {
public: // the tables' cases change the fixture's folders

    void SetUp() override
    {
        ::umask(077);
        SFTPBrowserTest::application();
        makeCase();
    }

    // A fresh root, outside folder and work, in a folder of its own: the tables run many cases.
    void makeCase()
    {
        SFTPEditCacheCleanup::setPollingHook({});
        store.reset();
        // Links in the scratch path are resolved first because verify() refuses a copy whose
        // folder is reached through a link. The counter rises before use, so the first folder is
        // case-1.
        base = fs::canonical(scratch.path()).string() + "/case-" + std::to_string(++cases);
        fs::create_directory(base);
        root = base + "/SFTP Edits";
        outside = base + "/outside";
        fs::create_directory(outside);
        // The outside files carry the copy's own bytes, and the one in the folder its name too. A
        // check that followed a link outward would find matching size and digest, so the cases
        // with links can be refused on account of the link alone.
        writeFile(outside + "/same.txt", original);
        fs::create_directory(outside + "/folder");
        writeFile(outside + "/folder/notes.txt", original);
        store = std::make_unique<SFTPExternalEditStore>(root);
        id = UUID::random();
        const std::string content = store->workFolder(id) + "/content";
        EXPECT_TRUE(SFTPEditFileMonitor::privateDirectory(content));
        writeFile(content + "/notes.txt", original);
        // Digest and size describe the file just written. The other three numbers are fixed;
        // verify() passes a plain file against a revision with zeros there, so they don't decide
        // these tests.
        baseline = SFTPEditRevision{sha256sum(content + "/notes.txt"), original.size(), 1000, 1000, 0644};
        EXPECT_TRUE(store->createWork(id, SFTPEditTest::sampleTarget(), "Web", "/srv/notes.txt", std::string(64, 'f'),
                                      baseline, nullptr));
        // Two snapshots as the monitor takes them.
        for (int i = 0; i < 2; ++i) EXPECT_TRUE(SFTPEditFileMonitor::capture(copy(), snapshots()));
    }
    void TearDown() override
    {
        // The hook is set through a static call and outlives the fixture, while the tests' hooks
        // hold references to their own locals. Left in place, it would run in a later test on dead
        // objects.
        SFTPEditCacheCleanup::setPollingHook({});
        store.reset();
    }

    std::string folder() const { return store->workFolder(id); }
    std::string copy() const { return folder() + "/content/notes.txt"; }
    std::string snapshots() const { return folder() + "/snapshots"; }
    // Sorting makes repeated calls pick the same entry as long as its name stays. The case that
    // swaps a snapshot folder for a link needs this: its final check finds the link under the old
    // folder's name. There must be at least one snapshot, since front() of an empty vector is
    // undefined.
    std::string firstSnapshot() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(snapshots())) names.push_back(entry.path().string());
        std::sort(names.begin(), names.end());
        return names.front();
    }

    // Must run while the copy is still untouched and the token not cancelled. If verification
    // fails, the test is marked failed and an empty fingerprint comes back, so the caller carries
    // on without reading a missing value.
    SFTPEditCacheCleanup::Fingerprint fingerprint()
    {
        auto verified = SFTPEditCacheCleanup::verify(copy(), baseline, token);
        EXPECT_TRUE(verified) << (verified ? "" : description(verified.error()));
        return verified ? verified.value() : SFTPEditCacheCleanup::Fingerprint{};
    }

    // Without a fingerprint the caller states that there is no copy left to protect. The tables
    // below hold the removal to that: it passes when content is missing or empty and is refused
    // while the copy is there.
    Result<void, SFTPEditCacheCleanup::RemovalFailure> remove(const std::optional<SFTPEditCacheCleanup::Fingerprint>& print,
                                                              const std::string& name = "notes.txt")
    {
        return SFTPEditCacheCleanup::remove(root, id, name, print, token);
    }

    // Tells a refusal apart from a cancellation, which arrives as another error type. Success
    // gives false before error() is read.
    static bool unstable(const Result<void, SFTPEditCacheCleanup::RemovalFailure>& result)
    {
        return !result && isEditError(result.error().error, SFTPEditError::unstableFile);
    }

    TestSupport::TemporaryDirectory scratch;
    int cases = 0;
    std::string base;
    std::string root;
    std::string outside;
    std::unique_ptr<SFTPExternalEditStore> store;
    UUID id;
    SFTPEditRevision baseline;
    SFTPTransferCancellation token;
};

} // namespace

// Depth is counted below the snapshots folder: six folders and deep.txt make seven, which still
// goes. The refusal table has the same path with one more folder, which makes eight. The root must
// stay, since other works would live in it.
TEST_F(CacheRemoval, AVerifiedFolderGoesWholeAndNothingElse)
{
    const auto outsideBefore = listing(outside);
    // A regular file seven levels below the snapshots is still deleted.
    writeFile(snapshots() + "/1/2/3/4/5/6/deep.txt", "deep");
    ASSERT_TRUE(remove(fingerprint()));
    EXPECT_FALSE(fs::exists(folder()));
    EXPECT_TRUE(fs::exists(root));
    EXPECT_EQ(listing(outside), outsideBefore);
}

TEST_F(CacheRemoval, RefusalsLeaveWhatTheyMustAndNeverTouchTheOutside)
{
    // prepare() runs after the fingerprint is taken, so each case is a change between verification
    // and removal. copyGoes picks between the two permitted outcomes: the tree exactly as it was,
    // or content gone with the record still there.
    struct Case {
        const char* name;
        std::function<void(CacheRemoval&)> prepare;
        bool withFingerprint = true;
        // One case passes 11 bytes: "notes.txt", a NUL and an x. A C function would read that as
        // the copy's real name, so the refusal has to look at the whole string.
        std::string fileName = "notes.txt";
        bool copyGoes = false; // a refusal inside the snapshot tree comes after the copy is gone
    };
    const std::vector<Case> cases = {
        {"a second hard link to the copy", [](CacheRemoval& t) { fs::create_hard_link(t.copy(), t.outside + "/hard"); }},
        {"the copy as a link outward",
         [](CacheRemoval& t) {
             fs::remove(t.copy());
             fs::create_symlink(t.outside + "/same.txt", t.copy());
         }},
        {"content as a link outward",
         [](CacheRemoval& t) {
             // Moved rather than deleted, so the real content still lies under base and the
             // listing taken afterwards covers it.
             fs::rename(t.folder() + "/content", t.base + "/moved-content");
             fs::create_directory_symlink(t.outside + "/folder", t.folder() + "/content");
         }},
        {"a snapshot entry as a link outward",
         [](CacheRemoval& t) {
             const std::string snapshot = t.firstSnapshot() + "/notes.txt";
             fs::remove(snapshot);
             fs::create_symlink(t.outside + "/same.txt", snapshot);
         },
         true, "notes.txt", true},
        {"a snapshot folder as a link outward",
         [](CacheRemoval& t) {
             const std::string snapshot = t.firstSnapshot();
             // The link's target holds a file called notes.txt like the snapshot did. A removal
             // that descended through the link would delete it, and the listing of the outside
             // folder would show that.
             fs::remove_all(snapshot);
             fs::create_directory_symlink(t.outside + "/folder", snapshot);
         },
         true, "notes.txt", true},
        {"a FIFO in the copy's place",
         [](CacheRemoval& t) {
             // Opening a FIFO for reading blocks until a writer comes, so a removal that simply
             // opened the entry would hang here. A failing ASSERT leaves just the lambda; the case
             // itself goes on.
             fs::remove(t.copy());
             ASSERT_EQ(::mkfifo(t.copy().c_str(), 0600), 0);
         }},
        {"a FIFO among the snapshots",
         [](CacheRemoval& t) { ASSERT_EQ(::mkfifo((t.snapshots() + "/pipe").c_str(), 0600), 0); }, true, "notes.txt",
         true},
        {"a hidden extra entry in the work folder", [](CacheRemoval& t) { writeFile(t.folder() + "/.hidden", "x"); }},
        {"vim's swap file beside the copy", [](CacheRemoval& t) { writeFile(t.folder() + "/content/.notes.txt.swp", "x"); }},
        {"an entry eight levels below the snapshots",
         [](CacheRemoval& t) { writeFile(t.snapshots() + "/1/2/3/4/5/6/7/deep.txt", "deep"); }, true, "notes.txt", true},
        {"an empty folder eight levels below the snapshots",
         [](CacheRemoval& t) { fs::create_directories(t.snapshots() + "/1/2/3/4/5/6/7/8"); }, true, "notes.txt", true},
        {"no fingerprint while content holds the copy", [](CacheRemoval&) {}, false},
        {"a fingerprint while content is empty", [](CacheRemoval& t) { fs::remove(t.copy()); }},
        {"a fingerprint while content is missing", [](CacheRemoval& t) { fs::remove_all(t.folder() + "/content"); }},
        {"the name \".\"", [](CacheRemoval&) {}, true, "."},
        {"the name \"..\"", [](CacheRemoval&) {}, true, ".."},
        {"a name with a slash", [](CacheRemoval&) {}, true, "content/notes.txt"},
        {"a name with a NUL", [](CacheRemoval&) {}, true, std::string("notes.txt\0x", 11)},
        {"another name than the copy's", [](CacheRemoval&) {}, true, "other.txt"},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        makeCase();
        // Taken before prepare(), which may delete or replace the copy that verification needs.
        const auto print = fingerprint();
        entry.prepare(*this);
        // Listed after prepare(), because its own changes must not count as the removal's.
        const auto before = listing(base);
        const auto outsideBefore = listing(outside);
        const auto result = remove(entry.withFingerprint ? std::optional(print) : std::nullopt, entry.fileName);
        EXPECT_TRUE(unstable(result)) << (result ? "removed" : description(result.error().error));
        EXPECT_EQ(listing(outside), outsideBefore);
        // The record has to survive a refusal in both outcomes, since the work is reloaded and
        // retried from it.
        EXPECT_TRUE(fs::exists(folder() + "/work.json"));
        if (entry.copyGoes) {
            EXPECT_FALSE(fs::exists(folder() + "/content"));
            EXPECT_TRUE(!result && result.error().deletedSomething);
        } else {
            // Inodes and modification times are part of the listing, so this also rules out
            // entries that were moved away and put back.
            EXPECT_EQ(listing(base), before);
            EXPECT_TRUE(!result && !result.error().deletedSomething);
        }
    }
}

TEST_F(CacheRemoval, AFingerprintAgainstTheCopysPresence)
{
    struct Case {
        const char* name;
        std::function<void(CacheRemoval&)> prepare;
        bool withFingerprint;
    };
    // The counterparts to the refusals: no fingerprint agrees with a copy that is absent, in a
    // missing or in an empty content folder, and a work without snapshots is no obstacle.
    const std::vector<Case> passing = {
        {"content missing, no fingerprint", [](CacheRemoval& t) { fs::remove_all(t.folder() + "/content"); }, false},
        {"content empty, no fingerprint", [](CacheRemoval& t) { fs::remove(t.copy()); }, false},
        {"snapshots missing", [](CacheRemoval& t) { fs::remove_all(t.snapshots()); }, true},
    };
    for (const Case& entry : passing) {
        SCOPED_TRACE(entry.name);
        makeCase();
        const auto print = fingerprint();
        entry.prepare(*this);
        EXPECT_TRUE(remove(entry.withFingerprint ? std::optional(print) : std::nullopt));
        EXPECT_FALSE(fs::exists(folder()));
    }
}

TEST_F(CacheRemoval, ACancelledTokenChangesNothing)
{
    // Comes before the cancel, since verify() with a cancelled token fails, as the last line
    // checks on a copy that is still intact.
    const auto print = fingerprint();
    const auto before = listing(base);
    token.cancel();
    const auto result = remove(print);
    ASSERT_FALSE(result);
    EXPECT_TRUE(std::holds_alternative<SFTPConnectionError>(result.error().error));
    EXPECT_FALSE(result.error().deletedSomething);
    EXPECT_EQ(listing(base), before);
    EXPECT_FALSE(SFTPEditCacheCleanup::verify(copy(), baseline, token));
}

TEST_F(CacheRemoval, ChangesAtThePollingPointsAreRefusedAndKept)
{
    // change() runs inside the removal, at the first time the given point is reached; kept() then
    // checks that what was put there, or moved away, still exists.
    struct Case {
        const char* name;
        Point point;
        std::function<void(CacheRemoval&)> change;
        std::function<void(CacheRemoval&)> kept;
    };
    // Serves both rewrites of the copy. sed -i puts a new file in the old one's place, so the
    // inode changes; the shell's > truncates the same file and keeps its inode. Either way the
    // late bytes must remain.
    const auto newBytes = [](CacheRemoval& t) { EXPECT_EQ(readFile(t.copy()), "changed\n"); };
    const std::vector<Case> cases = {
        {"sed -i over the copy", Point::removeEntry,
         [](CacheRemoval& t) { ASSERT_EQ(runCommand({"sed", "-i", "s/.*/changed/;2d", t.copy()}).status, 0); }, newBytes},
        {"> over the copy", Point::removeEntry,
         [](CacheRemoval& t) { ASSERT_EQ(runCommand({"sh", "-c", "echo changed > \"$1\"", "sh", t.copy()}).status, 0); },
         newBytes},
        {"content replaced by a link", Point::removeEntry,
         [](CacheRemoval& t) {
             fs::rename(t.folder() + "/content", t.base + "/moved-content");
             fs::create_directory_symlink(t.outside + "/folder", t.folder() + "/content");
         },
         [](CacheRemoval& t) { EXPECT_EQ(readFile(t.base + "/moved-content/notes.txt"), original); }},
        {"a snapshot folder replaced by a link", Point::treeEntry,
         [](CacheRemoval& t) {
             const std::string snapshot = t.firstSnapshot();
             fs::rename(snapshot, t.base + "/moved-snapshot");
             fs::create_directory_symlink(t.outside + "/folder", snapshot);
         },
         [](CacheRemoval& t) { EXPECT_TRUE(fs::is_symlink(t.firstSnapshot())); }},
        {"a file dropped in before the record goes", Point::beforeRecordUnlink,
         [](CacheRemoval& t) { writeFile(t.folder() + "/late.txt", "late"); },
         [](CacheRemoval& t) { EXPECT_EQ(readFile(t.folder() + "/late.txt"), "late"); }},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        makeCase();
        const auto print = fingerprint();
        const auto outsideBefore = listing(outside);
        bool changed = false;
        // Acts once: a point can be polled many times, and a second run would rename or link over
        // what the first one left. The hook refers to locals of this round, so it is cleared right
        // after the removal.
        SFTPEditCacheCleanup::setPollingHook([&](Point point) {
            if (point != entry.point || changed) return;
            changed = true;
            entry.change(*this);
        });
        const auto result = remove(print);
        SFTPEditCacheCleanup::setPollingHook({});
        // Shows that the point was reached; otherwise kept() would be judging a change that wasn't
        // made.
        EXPECT_TRUE(changed);
        EXPECT_TRUE(unstable(result)) << (result ? "removed" : description(result.error().error));
        entry.kept(*this);
        EXPECT_EQ(listing(outside), outsideBefore);
    }
}

TEST_F(CacheRemoval, AGrowingCopyCannotHoldTheVerification)
{
    // Once the check has read its first chunk a writer starts that never stops: the check reads one byte past
    // the agreed size, refuses, and returns.
    std::atomic<bool> running = true;
    std::thread writer;
    int chunks = 0;
    const std::string file = copy();
    SFTPEditCacheCleanup::setPollingHook([&](Point point) {
        // The counter rises just for verifyChunk, because || stops earlier at other points. The
        // first such call starts the writer, and later ones do nothing but count.
        if (point != Point::verifyChunk || chunks++ != 0) return;
        // Done in the hook itself, before the thread exists: the file has 28 bytes against the
        // agreed 23 as soon as the hook returns, so the refusal doesn't depend on how the writer
        // is scheduled.
        writeFile(file, original + "more\n");
        writer = std::thread([&running, file] {
            FILE* stream = std::fopen(file.c_str(), "a");
            while (running && stream != nullptr) {
                std::fputs("more bytes that keep coming\n", stream);
                std::fflush(stream);
            }
            if (stream != nullptr) std::fclose(stream);
        });
    });
    const auto verified = SFTPEditCacheCleanup::verify(file, baseline, token);
    SFTPEditCacheCleanup::setPollingHook({});
    // The flag must fall before the join, or the writer would loop on and the join never return. A
    // thread that was never started isn't joinable. The assertion waits until after the join,
    // because leaving with a running thread would end the whole program.
    running = false;
    if (writer.joinable()) writer.join();
    ASSERT_FALSE(verified);
    EXPECT_TRUE(isEditError(verified.error(), SFTPEditError::unstableFile));
    EXPECT_EQ(chunks, 2);
}

// The program the kill test starts: announces itself, verifies the work's copy and removes its folder.
TEST_F(CacheRemoval, CleaningProgram)
{
    // The variable is the switch: in an ordinary run it is unset and the test skips. In the child
    // the fixture still builds a case of its own, but the work cleaned here is the parent's, read
    // from disk.
    const char* workRoot = std::getenv("CORVANE_CLEANUP_ROOT");
    if (workRoot == nullptr) GTEST_SKIP() << "run by the kill test only";
    const UUID work = *UUID::parse(std::getenv("CORVANE_CLEANUP_ID"));
    SFTPExternalEditStore reloaded(workRoot);
    const auto record = reloaded.work(work);
    ASSERT_TRUE(record);
    // Lands in the parent's base folder, beside the root. Written after loading and before
    // verifying, so the parent's delay counts from the start of the real work.
    TestSupport::writeFile(std::string(workRoot) + "/../ready", "");
    SFTPTransferCancellation never;
    auto verified = SFTPEditCacheCleanup::verify(reloaded.localURL(*record), record->baseline, never);
    ASSERT_TRUE(verified);
    ASSERT_TRUE(SFTPEditCacheCleanup::remove(workRoot, work, "notes.txt", verified.value(), never));
}

TEST_F(CacheRemoval, AKilledRemovalLeavesAWholeWorkARetryOrAnEmptyFolder)
{
    // -1: killed at once, before it has touched anything.
    for (const int delay : {-1, 0, 1000, 3000, 10000, 30000, 100000, 300000}) {
        SCOPED_TRACE("killed " + std::to_string(delay) + " µs after the start");
        makeCase();
        // Thousands of snapshot files, in folders as the capture makes them.
        for (int folder = 0; folder < 30; ++folder) {
            // 30 folders of 100 files, enough that the growing delays can strike at different
            // stages of the deletion.
            const std::string snapshot = snapshots() + "/" + UUID::random().uuidString();
            for (int file = 0; file < 100; ++file) writeFile(snapshot + "/" + std::to_string(file), "snapshot");
        }
        // As the ending saved it before removing anything.
        ASSERT_TRUE(store->update(id, [](SFTPEditWork& changed) {
            changed.cleanupStarted = true;
            changed.state = SFTPEditWork::State::cleanup;
        }));
        // Closed before the child opens the same root, so two stores don't work on one record at
        // once.
        store.reset();
        const auto outsideBefore = listing(outside);

        // The child is this same test binary, started anew with a filter that selects the cleaning
        // program alone.
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        const std::string filter = "--gtest_filter=CacheRemoval.CleaningProgram";
        std::vector<std::string> variables = {"CORVANE_CLEANUP_ROOT=" + root, "CORVANE_CLEANUP_ID=" + id.uuidString(),
                                              "QT_QPA_PLATFORM=offscreen", "ASAN_OPTIONS=detect_leaks=0"};
        // The parent's ASAN_OPTIONS is left out, so the child sees just the value set above.
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (std::string(*entry).rfind("ASAN_OPTIONS=", 0) != 0) variables.emplace_back(*entry);
        }
        // Holds bare pointers into the strings, so it is built once the list is complete: a later
        // push could move them. posix_spawn needs the closing null.
        std::vector<char*> environment;
        for (std::string& variable : variables) environment.push_back(variable.data());
        environment.push_back(nullptr);
        std::vector<char*> arguments = {const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()), nullptr};
        pid_t child = 0;
        ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, arguments.data(), environment.data()), 0);
        const std::string ready = base + "/ready";
        // Polled without pause: the kill must land close to the announced start.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // A child that never announces itself is killed after 30 seconds all the same. With -1 the
        // loop is skipped, so the kill follows the start directly.
        while (delay >= 0 && !fs::exists(ready) && std::chrono::steady_clock::now() < limit) {
        }
        // SIGKILL can't be caught, and waitpid returns once the child is gone, so nothing is still
        // deleting when the store is opened again.
        if (delay > 0) ::usleep(static_cast<useconds_t>(delay));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);

        store = std::make_unique<SFTPExternalEditStore>(root);
        // A record that still loads must carry the saved cleanup state, and a retry has to finish
        // the job. If none loads, the record is already gone and at most the bare folder may be
        // left.
        if (store->work(id)) {
            EXPECT_EQ(store->work(id)->state, SFTPEditWork::State::cleanup);
            store->retryCleanup(id);
            EXPECT_TRUE(SFTPBrowserTest::runUntil([&] { return !store->work(id); }))
                << store->errorMessage().value_or("");
        }
        if (fs::exists(folder())) {
            EXPECT_TRUE(fs::is_empty(folder())) << "only an empty folder may stay";
        }
        EXPECT_EQ(listing(outside), outsideBefore);
    }
}
