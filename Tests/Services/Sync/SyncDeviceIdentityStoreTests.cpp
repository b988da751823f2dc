// Test labels: hosts
// This computer's sync identity file on real files: made once with its modes and exact bytes, read leniently,
// and reported (never replaced) when it holds anything else.

#include "Kelvary/Services/Sync/SyncDeviceIdentityStore.h"
#include "Support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

using namespace Kelvary;
using TestSupport::readFile;
using TestSupport::TemporaryDirectory;
using TestSupport::writeFile;

namespace {

// Calls loadOrCreate on temporary folders and compares its result with the bytes and permission
// bits left on disk. A missing path leads to creation, existing content goes through parsing, and
// a directory at the path ends in a separate error kind. modeOf supplies the mode checks: it uses
// lstat, so a symbolic link would be judged by its own mode, and it gives -1 on failure, which
// equals no real mode.
int modeOf(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return -1;
    return static_cast<int>(info.st_mode & 07777);
}

} // namespace

TEST(SyncDeviceIdentityStore, MakesThePrivateFileOnceAndReturnsTheSameIdentifierAfterwards)
{
    TemporaryDirectory folder;
    const SyncDeviceIdentityStore store{folder.file("root/Sync/device-id")};
    auto first = store.loadOrCreate();
    ASSERT_TRUE(first) << first.error().description();
    EXPECT_EQ(modeOf(folder.file("root/Sync")), 0700);
    EXPECT_EQ(modeOf(store.fileURL), 0600);
    const std::string bytes = readFile(store.fileURL);
    EXPECT_EQ(bytes, first->lowercaseString() + "\n");
    // 36 characters of hyphenated identifier plus the newline make 37.
    EXPECT_EQ(bytes.size(), 37u);
    for (int i = 0; i < 3; ++i) {
        auto again = store.loadOrCreate();
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, *first);
    }
    EXPECT_EQ(readFile(store.fileURL), bytes);
}

TEST(SyncDeviceIdentityStore, AnExistingFolderKeepsItsMode)
{
    TemporaryDirectory folder;
    // The mode is set explicitly afterwards because create_directory leaves it subject to the
    // umask; 0755 differs from the 0700 of a folder the store makes itself, so a silent tightening
    // would show.
    std::filesystem::create_directory(folder.file("Sync"));
    ::chmod(folder.file("Sync").c_str(), 0755);
    ASSERT_TRUE(SyncDeviceIdentityStore{folder.file("Sync/device-id")}.loadOrCreate());
    EXPECT_EQ(modeOf(folder.file("Sync")), 0755);
    EXPECT_EQ(modeOf(folder.file("Sync/device-id")), 0600);
}

TEST(SyncDeviceIdentityStore, ReadsLenientlyAndRefusesAnythingElseWithoutTouchingTheFile)
{
    const std::string upper = "9F1C2B3A-4D5E-4F60-8172-93A4B5C6D7E8";
    // 36 identifier characters, 91 spaces and the newline add up to 128 bytes; a later row appends
    // one space to reach 129, so the limit is tested on both sides.
    const std::string padded128 = upper + std::string(128 - upper.size() - 1, ' ') + "\n";
    struct Case {
        const char* name;
        std::string contents;
        bool accepted;
    } cases[] = {
        {"upper case with spaces and CR LF", "  " + upper + " \r\n", true},
        {"exactly 128 bytes", padded128, true},
        {"129 bytes starting with an identifier", padded128 + " ", false},
        {"empty", "", false},
        {"no hyphens", "9F1C2B3A4D5E4F60817293A4B5C6D7E8\n", false},
        {"not UTF-8", upper + "\xff", false},
        {"something else", "device\n", false},
    };
    for (const Case& c : cases) {
        TemporaryDirectory folder;
        std::filesystem::create_directory(folder.file("Sync"));
        const std::string path = folder.file("Sync/device-id");
        writeFile(path, c.contents);
        auto loaded = SyncDeviceIdentityStore{path}.loadOrCreate();
        EXPECT_EQ(loaded.ok(), c.accepted) << c.name;
        if (loaded) {
            EXPECT_EQ(loaded->uuidString(), upper) << c.name;
        } else {
            EXPECT_EQ(loaded.error().kind(), SyncDeviceIdentityStoreError::Kind::invalidFile) << c.name;
            EXPECT_EQ(loaded.error().description(), "這台電腦的同步裝置識別資料格式不正確。");
        }
        // Checked for accepted rows too: a padded identifier is parsed, but its file is not
        // normalized.
        EXPECT_EQ(readFile(path), c.contents) << c.name << ": never rewritten";
    }
}

TEST(SyncDeviceIdentityStore, AFolderInPlaceOfTheFileIsTheFileSystemsErrorNotAnInvalidFile)
{
    TemporaryDirectory folder;
    // Both levels become directories, so the path exists but holds no contents to parse, which
    // must surface as Kind::file instead of Kind::invalidFile.
    std::filesystem::create_directories(folder.file("Sync/device-id"));
    auto loaded = SyncDeviceIdentityStore{folder.file("Sync/device-id")}.loadOrCreate();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind(), SyncDeviceIdentityStoreError::Kind::file);
    EXPECT_TRUE(std::filesystem::is_directory(folder.file("Sync/device-id")));
}
