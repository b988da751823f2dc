// Test labels: platform
// Staged files on a real folder: staging leaves the target alone, a swap keeps the previous file (by the
// exchange and by the hard-link fallback) until it is finished or restored, restoring brings back the very
// same file, and nothing is left under a temporary name afterwards.

#include "Kelvary/Platform/Files/StagedFile.h"
#include "Support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

using namespace Kelvary;

namespace {

using TestSupport::readFile;

// Takes StagedFile through its possible paths: write creates the stage, then either swapIn is
// followed by restore or finish, or replace does it all in one step. This helper sets up targets
// with a plain stream, cutting off any earlier contents, so the starting state does not depend on
// the code being tested. The other helpers look at names, inodes and modes. Tests that loop over
// Keeping put both ways of keeping the previous file through the same steps.
void put(const std::string& path, const std::string& contents)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

// Hidden names are included, so stages are seen, and the set makes comparisons independent of
// directory order.
std::set<std::string> entries(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

// The inode tells the original file from a copy with the same bytes. lstat does not follow a link.
ino_t inodeOf(const std::string& path)
{
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_ino;
}

int modeOf(const std::string& path)
{
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return static_cast<int>(info.st_mode & 07777);
}

} // namespace

TEST(StagedFile, StagingLeavesTheTargetAlone)
{
    TestSupport::TemporaryDirectory folder;
    const std::string target = folder.file("data");
    put(target, "old");
    {
        // The stage lives as long as this value; leaving the block removes it, which the listing
        // afterwards checks.
        auto staged = StagedFile::write(target, byteView("new"));
        ASSERT_TRUE(staged.ok());
        EXPECT_EQ(readFile(target), "old");
        const auto names = entries(folder.path());
        ASSERT_EQ(names.size(), 2u);
        for (const auto& name : names) {
            if (name == "data") continue;
            // Searching backwards from position 0 can only match at the start, so this is a prefix
            // test: the stage for "data" begins with ".data.tmp-".
            EXPECT_EQ(name.rfind(".data.tmp-", 0), 0u) << name;
            EXPECT_EQ(modeOf(folder.file(name)), 0600);
            EXPECT_EQ(readFile(folder.file(name)), "new");
        }
    }
    EXPECT_EQ(entries(folder.path()), std::set<std::string>{"data"}) << "an unused stage goes with its value";
    // The stage is created in the target's own folder, so a missing folder already fails here and
    // not at the swap.
    EXPECT_FALSE(StagedFile::write(folder.file("missing/data"), byteView("x")).ok());
}

TEST(StagedFile, SwapKeepsThePreviousFileUntilFinishedOrRestored)
{
    // Asking for each way by name tests the fallback even on file systems where the exchange
    // works.
    for (const auto keeping : {StagedFile::Keeping::exchange, StagedFile::Keeping::hardLink}) {
        SCOPED_TRACE(keeping == StagedFile::Keeping::exchange ? "exchange" : "hard link");
        TestSupport::TemporaryDirectory folder;
        const std::string target = folder.file("data");
        put(target, "old");
        const ino_t oldInode = inodeOf(target);

        auto restored = StagedFile::write(target, byteView("new"));
        ASSERT_TRUE(restored.ok());
        ASSERT_TRUE(restored->swapIn(keeping).ok());
        EXPECT_EQ(readFile(target), "new");
        EXPECT_EQ(modeOf(target), 0600);
        // One name is the target with the new contents, the other holds the old file until restore
        // or finish settles it.
        EXPECT_EQ(entries(folder.path()).size(), 2u) << "the previous file is kept";
        ASSERT_TRUE(restored->restore().ok());
        EXPECT_EQ(readFile(target), "old");
        EXPECT_EQ(inodeOf(target), oldInode) << "the very file comes back";
        EXPECT_EQ(entries(folder.path()), std::set<std::string>{"data"});

        // The second half starts from the restored "old" file and ends the other way, with finish.
        auto finished = StagedFile::write(target, byteView("newer"));
        ASSERT_TRUE(finished.ok());
        ASSERT_TRUE(finished->swapIn(keeping).ok());
        finished->finish();
        EXPECT_EQ(readFile(target), "newer");
        EXPECT_EQ(entries(folder.path()), std::set<std::string>{"data"});
        // After finish, restore has nothing to do: it reports success and must leave "newer" in
        // place.
        EXPECT_TRUE(finished->restore().ok()) << "nothing is left to restore after finishing";
        EXPECT_EQ(readFile(target), "newer");
    }
}

TEST(StagedFile, SwapWithoutAPreviousFile)
{
    for (const auto keeping : {StagedFile::Keeping::exchange, StagedFile::Keeping::hardLink}) {
        TestSupport::TemporaryDirectory folder;
        const std::string target = folder.file("data");
        // No target exists yet, so there is nothing to exchange with or to link to, and both ways
        // must still put the new file in.
        auto staged = StagedFile::write(target, byteView("first"));
        ASSERT_TRUE(staged.ok());
        ASSERT_TRUE(staged->swapIn(keeping).ok());
        EXPECT_EQ(readFile(target), "first");
        ASSERT_TRUE(staged->restore().ok());
        EXPECT_TRUE(entries(folder.path()).empty()) << "restoring takes the new file out again";
    }
}

TEST(StagedFile, Replace)
{
    TestSupport::TemporaryDirectory folder;
    const std::string target = folder.file("data");
    put(target, "old");
    auto staged = StagedFile::write(target, byteView("new"));
    ASSERT_TRUE(staged.ok());
    ASSERT_TRUE(staged->replace().ok());
    EXPECT_EQ(readFile(target), "new");
    // Unlike swapIn, replace keeps no previous file, so the folder is down to one name without a
    // call to finish.
    EXPECT_EQ(entries(folder.path()), std::set<std::string>{"data"});
    // The first call used up the stage, so a second one has to report an error.
    EXPECT_FALSE(staged->replace().ok()) << "a stage goes in once";
}

TEST(StagedFile, AFolderAtTheTargetIsRefused)
{
    TestSupport::TemporaryDirectory folder;
    const std::string target = folder.file("data");
    std::filesystem::create_directory(target);
    put(target + "/inside", "kept");
    for (const auto keeping : {StagedFile::Keeping::exchange, StagedFile::Keeping::hardLink}) {
        // Staging works, as it only adds a name beside the folder; the refusal comes when the
        // stage is to go in. On Linux, a rename that exchanges two names accepts a folder, so
        // success of the system call alone would not protect it.
        auto staged = StagedFile::write(target, byteView("new"));
        ASSERT_TRUE(staged.ok());
        const auto swapped = staged->swapIn(keeping);
        ASSERT_FALSE(swapped.ok());
        // The error names the target the caller knows, not the temporary name.
        EXPECT_EQ(swapped.error().path, target);
        auto replacing = StagedFile::write(target, byteView("new"));
        ASSERT_TRUE(replacing.ok());
        EXPECT_FALSE(replacing->replace().ok());
    }
    EXPECT_EQ(readFile(target + "/inside"), "kept");
    // Both refused stages of each round are gone with their values, and the folder is all that is
    // left.
    EXPECT_EQ(entries(folder.path()), std::set<std::string>{"data"});
}

TEST(StagedFile, ALinkAtTheTargetIsSwappedNotFollowed)
{
    TestSupport::TemporaryDirectory folder;
    const std::string target = folder.file("data");
    put(folder.file("elsewhere"), "theirs");
    std::filesystem::create_symlink(folder.file("elsewhere"), target);
    auto staged = StagedFile::write(target, byteView("new"));
    ASSERT_TRUE(staged.ok());
    // Called without an argument, so this goes the default way. The link itself is set aside, and
    // the file it points to keeps its contents.
    ASSERT_TRUE(staged->swapIn().ok());
    EXPECT_FALSE(std::filesystem::is_symlink(target));
    EXPECT_EQ(readFile(target), "new");
    EXPECT_EQ(readFile(folder.file("elsewhere")), "theirs");
    ASSERT_TRUE(staged->restore().ok());
    // What comes back is the link, not a copy of the file behind it.
    EXPECT_TRUE(std::filesystem::is_symlink(target));
    EXPECT_EQ(readFile(folder.file("elsewhere")), "theirs");
}
