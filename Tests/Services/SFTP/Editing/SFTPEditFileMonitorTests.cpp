// Test labels: sftp
// The edit file monitor on real files through inotify: the timing rules on virtual time (an injected timer
// that the test advances), the capture's refusals and clean-up, and one real-time run with real editors
// (vim both ways, sed -i, plain overwrites, delete and recreate, a slow writer), each save reported once with
// the digest sha256sum computes.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "Kelvary/Platform/Formats/UUID.h"
#include "Kelvary/Services/SFTP/Editing/SFTPEditFileMonitor.h"
#include "Services/SFTP/Editing/SFTPEditVirtualTimer.h"
#include "Support/TemporaryDirectory.h"

using namespace Kelvary;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using SFTPEditTest::VirtualTimer;
using TestSupport::readFile;
using TestSupport::writeFile;

// sha256sum prints the 64 hex digits first and the file name after them, so the cut leaves the
// digest alone. A failed run is recorded as a test failure, but the caller still gets whatever was
// printed.
std::string sha256sum(const std::string& path)
{
    auto result = TestSupport::runCommand({"sha256sum", path});
    EXPECT_EQ(result.status, 0);
    return result.output.substr(0, 64);
}

// With no file argument the tool reads standard input, so the digest covers exactly the bytes of
// the text, its newline included.
std::string sha256Of(const std::string& text)
{
    return TestSupport::runCommand({"sha256sum"}, text).output.substr(0, 64);
}

// The lock is needed because a report can arrive on another thread than the one that asserts, for
// example when a second thread advances the timer or when the monitor runs in real time.
class Reports {
public:
    // The callback holds a pointer to this object, so a Reports must outlive the monitor it is
    // given to. The tests keep to this by declaring it before the monitor, or as a fixture member.
    SFTPEditFileMonitor::Report callback()
    {
        return [this](Result<SFTPEditSnapshot, SFTPEditError> report) {
            std::lock_guard lock(mutex_);
            reports_.push_back(std::move(report));
            arrived_.notify_all();
        };
    }

    // Hands out a copy, because a later report may reallocate the vector under a reference.
    // Calling remove() on a copied snapshot still works, since it acts on the folder on disk.
    std::vector<Result<SFTPEditSnapshot, SFTPEditError>> all()
    {
        std::lock_guard lock(mutex_);
        return reports_;
    }
    std::size_t count()
    {
        std::lock_guard lock(mutex_);
        return reports_.size();
    }
    // Real time, for the real-time run only: a safety net, not a measurement.
    bool waitFor(std::size_t count, std::chrono::milliseconds limit = 15s)
    {
        // The wait releases the mutex so that the callback can store its report. The predicate
        // also covers a report that came before the wait began. It accepts more than the wanted
        // count, so callers check the exact number themselves.
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, limit, [&] { return reports_.size() >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Result<SFTPEditSnapshot, SFTPEditError>> reports_;
};

class EditMonitor : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Working copies are private from their download on; a capture would otherwise change the mode first,
        // which is itself a change to wait for.
        ::umask(077);
        // The watched folder has to exist before a monitor starts, or the start fails. The
        // snapshot root is left out: it appears with the first capture.
        fs::create_directories(content());
        writeFile(file(), "first version\n");
    }

    std::string content() const { return scratch.file("content"); }
    std::string file() const { return content() + "/index.html"; }
    std::string snapshots() const { return scratch.file("snapshots"); }

    // Starts a monitor on the fixture's file. A null clock selects real time. A failed start is
    // recorded and gives a null pointer, so each test asserts the result before it dereferences
    // it.
    std::unique_ptr<SFTPEditFileMonitor> start(const std::string& baseline, std::shared_ptr<SFTPEditMonitorTimer> clock)
    {
        auto monitor = SFTPEditFileMonitor::start(file(), snapshots(), baseline, reports.callback(), std::move(clock));
        EXPECT_TRUE(monitor);
        return monitor ? std::move(monitor.value()) : nullptr;
    }

    // Each capture has a folder of its own directly under the root, so the number of entries is
    // the number of copies still on disk.
    std::size_t snapshotFolders() const
    {
        // Iterating over a missing folder throws, and before the first capture there is none.
        if (!fs::exists(snapshots())) return 0;
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(snapshots()), fs::directory_iterator()));
    }

    TestSupport::TemporaryDirectory scratch;
    Reports reports;
    // Shared, because the monitor takes a shared pointer while the test keeps its own to move the
    // time on.
    std::shared_ptr<VirtualTimer> timer = std::make_shared<VirtualTimer>();
};

} // namespace

// A copy counts as stable when a second one, taken 250 ms after the first, agrees with it. The
// first is due at 400 ms, so the report comes at 650 ms: none at 649 ms, one a millisecond later.
// The baseline here is the file's own digest, which does not suppress this first report.
TEST_F(EditMonitor, TheFirstStableCopyIsReportedEvenWhenItEqualsTheBaseline)
{
    auto monitor = start(sha256sum(file()), timer);
    ASSERT_TRUE(monitor);
    timer->advance(649ms, *monitor);
    EXPECT_EQ(reports.count(), 0u) << "settle 400 ms, then a second copy 250 ms later";
    timer->advance(1ms, *monitor);
    ASSERT_EQ(reports.count(), 1u);
    const auto report = reports.all()[0];
    ASSERT_TRUE(report);
    EXPECT_EQ(report->digest, sha256sum(file()));
    EXPECT_EQ(report->size, readFile(file()).size());
    EXPECT_EQ(readFile(report->url), readFile(file()));
    // The layout is root, then a folder named by a UUID, then the original file name.
    EXPECT_EQ(fs::path(report->url).filename(), "index.html");
    EXPECT_EQ(fs::path(report->url).parent_path().parent_path(), fs::path(snapshots()));
    EXPECT_TRUE(UUID::parse(fs::path(report->url).parent_path().filename().string()));
    EXPECT_EQ(snapshotFolders(), 1u) << "the first copy of the pair is removed";
    struct stat status {};
    ASSERT_EQ(::stat(report->url.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(fs::path(report->url).parent_path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    // Without another change the same content is not reported again. Removing the snapshot then
    // deletes its folder too, not just the file.
    timer->advance(10s, *monitor);
    EXPECT_EQ(reports.count(), 1u);
    report->remove();
    EXPECT_EQ(snapshotFolders(), 0u);
}

// Each save restarts the settle delay. The second save comes 300 ms after the first and the third
// 399 ms after that, both inside 400 ms, so neither earlier text is ever reported. Counted from
// the last save, 649 ms is still one short of 400 + 250.
TEST_F(EditMonitor, SavesWithinTheSettleDelayMakeOneReportOfTheFinalContent)
{
    auto monitor = start("baseline", timer);
    ASSERT_TRUE(monitor);
    // Gets the unconditional first report out of the way, so that the later counts start from one.
    timer->advance(1s, *monitor);
    ASSERT_EQ(reports.count(), 1u);

    writeFile(file(), "second\n");
    timer->advance(300ms, *monitor);
    writeFile(file(), "third\n");
    timer->advance(399ms, *monitor);
    writeFile(file(), "fourth\n");
    timer->advance(649ms, *monitor);
    EXPECT_EQ(reports.count(), 1u);
    timer->advance(5s, *monitor);
    ASSERT_EQ(reports.count(), 2u);
    ASSERT_TRUE(reports.all()[1]);
    EXPECT_EQ(reports.all()[1]->digest, sha256Of("fourth\n"));

    // The same bytes saved again: nothing new to report, and its copies are gone.
    writeFile(file(), "fourth\n");
    timer->advance(5s, *monitor);
    EXPECT_EQ(reports.count(), 2u);
    // The two folders belong to the two reports, which this test never removes.
    EXPECT_EQ(snapshotFolders(), 2u);
}

// Failed scans are retried 500 ms apart, and the sixth one gives up. With the first at 400 ms, the
// sixth falls at 400 + 5 * 500 = 2900 ms, so the error is absent at 2899 ms and present at 2900
// ms.
TEST_F(EditMonitor, SixFailedScansReportOnceAndARecreatedFileIsPickedUp)
{
    struct Case {
        const char* name;
        std::function<void(const std::string&)> replace;
    };
    // Each function runs after the regular file has been removed and puts something else, or
    // nothing, in its place.
    const std::vector<Case> cases = {
        {"deleted", [](const std::string&) {}},
        {"symbolic link", [this](const std::string& path) {
             // The link's target lies outside the watched folder, so only the link itself appears
             // there.
             writeFile(scratch.file("elsewhere"), "outside\n");
             fs::create_symlink(scratch.file("elsewhere"), path);
         }},
        {"FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
        {"folder", [](const std::string& path) { fs::create_directories(path + "/inside"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh collector per case lets the counts start at zero. It is declared before the
        // monitor, whose callback points to it.
        Reports local;
        writeFile(file(), "present\n");
        auto started = SFTPEditFileMonitor::start(file(), snapshots(), "baseline", local.callback(), timer);
        ASSERT_TRUE(started);
        auto& monitor = *started.value();
        timer->advance(1s, monitor);
        ASSERT_EQ(local.count(), 1u);
        // Clears the good copy away, so that the later count of zero folders speaks only of the
        // refused file.
        local.all()[0]->remove();

        fs::remove(file());
        c.replace(file());
        // The first scan 400 ms after the change, then five more 500 ms apart.
        timer->advance(400ms + 5 * 500ms - 1ms, monitor);
        EXPECT_EQ(local.count(), 1u);
        timer->advance(1ms, monitor);
        ASSERT_EQ(local.count(), 2u);
        ASSERT_FALSE(local.all()[1]);
        EXPECT_EQ(local.all()[1].error(), SFTPEditError::unstableFile);
        timer->advance(30s, monitor);
        EXPECT_EQ(local.count(), 2u);
        EXPECT_EQ(snapshotFolders(), 0u) << "nothing of the refused file was copied";

        // The folder case left a child inside, which a plain remove would refuse. In the deleted
        // case there is nothing to remove, and that is no error.
        fs::remove_all(file());
        writeFile(file(), std::string("recreated after ") + c.name + "\n");
        timer->advance(1s, monitor);
        ASSERT_EQ(local.count(), 3u);
        ASSERT_TRUE(local.all()[2]);
        EXPECT_EQ(local.all()[2]->digest, sha256sum(file()));
        local.all()[2]->remove();
        // Ends this monitor before the next case starts another on the same file and timer.
        started.value().reset();
        fs::remove_all(scratch.file("elsewhere"));
    }
}

TEST_F(EditMonitor, AnotherModeIsMadePrivateAndAnUnwatchableFolderFailsTheStart)
{
    ASSERT_EQ(::chmod(file().c_str(), 0644), 0);
    auto monitor = start("baseline", timer);
    ASSERT_TRUE(monitor);
    // Longer than the usual 650 ms, because the monitor's own change of the mode is a change that
    // it then waits out.
    timer->advance(3s, *monitor);
    ASSERT_EQ(reports.count(), 1u);
    struct stat status {};
    ASSERT_EQ(::stat(file().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // The linked folder does hold an index.html, so that refusal is due to the link and not to an
    // absent file. The second path covers a folder that does not exist.
    fs::create_directory_symlink(content(), scratch.file("linked"));
    for (const std::string& path : {scratch.file("linked") + "/index.html", scratch.file("missing") + "/index.html"}) {
        auto refused = SFTPEditFileMonitor::start(path, snapshots(), "", reports.callback(), timer);
        ASSERT_FALSE(refused) << path;
        EXPECT_EQ(refused.error(), SFTPEditError::unstableFile);
    }
}

TEST_F(EditMonitor, StopDuringACopyLeavesNoReportAndNoFolder)
{
    // Large enough that the copy is still running when it is stopped.
    const int descriptor = ::open(file().c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(descriptor, 0);
    // Extending the emptied file gives 1 GiB that reads as zeros, without the test having to write
    // the data.
    ASSERT_EQ(::ftruncate(descriptor, 1024ll * 1024 * 1024), 0);
    ::close(descriptor);

    auto monitor = start("baseline", timer);
    ASSERT_TRUE(monitor);
    // Advancing the timer does the due work before it returns, so a second thread is needed to
    // leave this one free to stop the copy.
    std::thread firing([&] { timer->advance(400ms, *monitor); });
    // Wait (real time, bounded) until the first copy's folder exists, then stop in the middle of it.
    for (int i = 0; i < 5000 && snapshotFolders() == 0; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(snapshotFolders(), 1u) << "the copy had begun";
    monitor->stop();
    // Joined before the timer is used again here, so that the two threads never advance it
    // together.
    firing.join();
    timer->advance(10s, *monitor);
    EXPECT_EQ(reports.count(), 0u);
    EXPECT_EQ(snapshotFolders(), 0u);
}

// The capture is called directly, without a monitor. Its error can hold either of two types:
// cancellation arrives as a connection error, a refused file as an edit error.
TEST(EditCapture, RefusalsAndCancellationLeaveNothingBehind)
{
    TestSupport::TemporaryDirectory scratch;
    const std::string root = scratch.file("snapshots");
    writeFile(scratch.file("file"), "content");
    SFTPTransferCancellation cancelled;
    ASSERT_TRUE(cancelled.cancel());
    auto stopped = SFTPEditFileMonitor::capture(scratch.file("file"), root, &cancelled);
    ASSERT_FALSE(stopped);
    ASSERT_TRUE(std::holds_alternative<SFTPConnectionError>(stopped.error()));
    EXPECT_EQ(std::get<SFTPConnectionError>(stopped.error()).kind(), SFTPConnectionError::Kind::cancelled);

    fs::create_symlink(scratch.file("file"), scratch.file("link"));
    ASSERT_EQ(::mkfifo(scratch.file("fifo").c_str(), 0600), 0);
    fs::create_directories(scratch.file("folder"));
    fs::create_directory_symlink(scratch.path(), scratch.file("linked-folder"));
    // The last path names a regular file, so what is refused there is the link among its parent
    // folders.
    for (const std::string& path : {scratch.file("link"), scratch.file("fifo"), scratch.file("folder"),
                                    scratch.file("absent"), scratch.file("linked-folder") + "/file"}) {
        auto refused = SFTPEditFileMonitor::capture(path, root);
        ASSERT_FALSE(refused) << path;
        EXPECT_TRUE(isEditError(refused.error(), SFTPEditError::unstableFile)) << path;
    }
    EXPECT_TRUE(!fs::exists(root) || fs::is_empty(root));

    // Two captures never share a folder, and removing one leaves the other.
    auto one = SFTPEditFileMonitor::capture(scratch.file("file"), root);
    auto two = SFTPEditFileMonitor::capture(scratch.file("file"), root);
    ASSERT_TRUE(one && two);
    EXPECT_NE(fs::path(one->url).parent_path(), fs::path(two->url).parent_path());
    EXPECT_EQ(one->digest, sha256Of("content"));
    one->remove();
    EXPECT_FALSE(fs::exists(fs::path(one->url).parent_path()));
    EXPECT_TRUE(fs::exists(two->url));

    // A snapshot root reached through a link is refused like every private folder.
    fs::create_directories(scratch.file("real"));
    fs::create_directory_symlink(scratch.file("real"), scratch.file("root-link"));
    // The last component does not exist yet; the link one level above it is enough for the
    // refusal.
    auto throughLink = SFTPEditFileMonitor::capture(scratch.file("file"), scratch.file("root-link") + "/snapshots");
    ASSERT_FALSE(throughLink);
    EXPECT_TRUE(isEditError(throughLink.error(), SFTPEditError::unstableFile));
}

TEST_F(EditMonitor, RealEditorsEachSaveIsReportedOnceWithItsDigest)
{
    ASSERT_TRUE(TestSupport::executableExists("vim"));
    auto monitor = start("baseline", nullptr);
    ASSERT_TRUE(monitor);
    // The first report comes without any save. Taking it here makes each save below account for
    // exactly one more.
    ASSERT_TRUE(reports.waitFor(1));

    // A changed inode shows that an editor replaced the file; an equal one, that it wrote into the
    // existing file.
    const auto inode = [this] {
        struct stat status {};
        EXPECT_EQ(::stat(file().c_str(), &status), 0);
        return status.st_ino;
    };
    struct Save {
        const char* name;
        std::function<void()> run;
        std::optional<bool> newInode;
    };
    // Returns a function to be run later, so both strings are captured by value. The options keep
    // vim silent and free of the user's vimrc, viminfo and swap file, which makes the outcome
    // depend only on the settings passed.
    const auto vim = [this](std::string options, std::string replacement) {
        return [this, options, replacement] {
            auto result = TestSupport::runCommand({"vim", "-es", "-u", "NONE", "-i", "NONE", "-N", "-n", "--cmd", options,
                                                   "-c", "%s/.*/" + replacement + "/", "-c", "wq", file()});
            EXPECT_EQ(result.status, 0);
        };
    };
    // The order matters: sed looks for the word "place" that the second vim run wrote, and the
    // final size check expects the slow writer last. Vim's default backupskip covers temporary
    // folders and would prevent the renaming save, so it is emptied. Recreating has no expected
    // inode, since a file system may reuse the old number.
    const std::vector<Save> saves = {
        {"vim renaming", vim("set backupskip=", "renamed by vim"), true},
        {"vim in place", vim("set backupskip= backupcopy=yes", "written in place by vim"), false},
        {"sed -i", [this] { EXPECT_EQ(TestSupport::runCommand({"sed", "-i", "s/place/place and sed/", file()}).status, 0); }, true},
        {"overwrite", [this] { writeFile(file(), "overwritten\n"); }, false},
        {"delete and recreate", [this] {
             fs::remove(file());
             writeFile(file(), "recreated\n");
         }, std::nullopt},
        {"slow writer", [this] {
             std::ofstream out(file(), std::ios::binary | std::ios::trunc);
             for (int chunk = 0; chunk < 4; ++chunk) {
                 // The flush turns each chunk into a write of its own. The pauses of 300 ms stay
                 // under the 400 ms settle delay, so the unfinished file is not reported.
                 out << std::string(100000, static_cast<char>('a' + chunk)) << std::flush;
                 std::this_thread::sleep_for(300ms);
             }
         }, false},
    };
    for (const Save& save : saves) {
        SCOPED_TRACE(save.name);
        const std::size_t before = reports.count();
        const auto oldInode = inode();
        save.run();
        if (save.newInode) {
            EXPECT_EQ(inode() != oldInode, *save.newInode) << "the editor saved another way";
        }
        ASSERT_TRUE(reports.waitFor(before + 1));
        // Quiet afterwards: the save is not reported twice.
        std::this_thread::sleep_for(1500ms);
        ASSERT_EQ(reports.count(), before + 1);
        const auto report = reports.all().back();
        ASSERT_TRUE(report);
        EXPECT_EQ(report->digest, sha256sum(file()));
        EXPECT_EQ(readFile(report->url), readFile(file()));
    }
    EXPECT_EQ(readFile(file()).size(), 400000u);
}
