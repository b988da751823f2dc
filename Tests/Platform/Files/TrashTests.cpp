// Test labels: platform
// The trash on real folders, with two folders of the test's own that the trash is told are other volumes:
// what lies on the home trash's volume goes to $XDG_DATA_HOME/Trash, what lies on another volume to that
// volume's .Trash/$uid (only where .Trash is a real folder with the sticky bit) or its .Trash-$uid, never
// across volumes; each item with its info file, under a name no other trashed item has.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>

#include "Kelvary/Platform/Files/Trash.h"
#include "Support/TemporaryDirectory.h"

using namespace Kelvary;
using TestSupport::readFile;
using TestSupport::writeFile;
namespace fs = std::filesystem;

namespace {

class TrashTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = fs::canonical(scratch.path()).string();
        fs::create_directories(root + "/home");
        fs::create_directories(root + "/other/deep");
        fs::create_directories(root + "/third");
        uid = std::to_string(::getuid());
    }

    // Everything under "other" and "third" is a volume of its own mounted there; the rest is the home's.
    Trash trash() const
    {
        const std::string base = root;
        return Trash(root + "/data", [base](const std::string& path) -> std::optional<TrashVolume> {
            for (const auto& [name, device] : {std::pair{"/other", 2}, std::pair{"/third", 3}}) {
                const std::string top = base + name;
                if (path == top || path.rfind(top + "/", 0) == 0) return TrashVolume{std::uint64_t(device), top};
            }
            return TrashVolume{1, "/"};
        }, ::getuid());
    }

    static bool isLink(const std::string& path) { return fs::is_symlink(fs::symlink_status(path)); }

    TestSupport::TemporaryDirectory scratch;
    std::string root;
    std::string uid;
};

const std::regex deletionLine("DeletionDate=\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\n$");

} // namespace

TEST_F(TrashTest, TheHomeVolumesItemsGoToTheHomeTrashEachUnderANameOfItsOwn)
{
    writeFile(root + "/home/notes 1.txt", "first");
    fs::create_symlink(root + "/home/notes 1.txt", root + "/home/link");
    fs::create_directories(root + "/home/folder/inner");

    auto moved = trash().moveToTrash(root + "/home/notes 1.txt");
    ASSERT_TRUE(moved) << moved.error().description();
    EXPECT_EQ(*moved, root + "/data/Trash/files/notes 1.txt");
    EXPECT_EQ(readFile(*moved), "first");
    const std::string info = readFile(root + "/data/Trash/info/notes 1.txt.trashinfo");
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + Trash::escapedPath(root) + "/home/notes%201.txt\n", 0), 0u) << info;
    EXPECT_TRUE(std::regex_search(info, deletionLine)) << info;
    // The trash is the user's alone, whatever the umask.
    struct stat folder {};
    ASSERT_EQ(::stat((root + "/data/Trash").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);

    // A second item of the same name, a link (never its target) and a folder with what it holds.
    writeFile(root + "/home/notes 1.txt", "second");
    auto again = trash().moveToTrash(root + "/home/notes 1.txt");
    ASSERT_TRUE(again) << again.error().description();
    EXPECT_EQ(*again, root + "/data/Trash/files/notes 1.txt.2");
    EXPECT_EQ(readFile(*again), "second");
    EXPECT_TRUE(fs::exists(root + "/data/Trash/info/notes 1.txt.2.trashinfo"));
    EXPECT_EQ(readFile(root + "/data/Trash/files/notes 1.txt"), "first");

    ASSERT_TRUE(trash().moveToTrash(root + "/home/link"));
    EXPECT_TRUE(isLink(root + "/data/Trash/files/link"));
    ASSERT_TRUE(trash().moveToTrash(root + "/home/folder/"));
    EXPECT_TRUE(fs::is_directory(root + "/data/Trash/files/folder/inner"));
    EXPECT_FALSE(fs::exists(root + "/home/folder"));
}

TEST_F(TrashTest, AnotherVolumesItemsGoToThatVolumesOwnTrashWithARelativePath)
{
    writeFile(root + "/other/deep/report.txt", "r");
    auto moved = trash().moveToTrash(root + "/other/deep/report.txt");
    ASSERT_TRUE(moved) << moved.error().description();
    const std::string own = root + "/other/.Trash-" + uid;
    EXPECT_EQ(*moved, own + "/files/report.txt");
    EXPECT_EQ(readFile(own + "/info/report.txt.trashinfo").rfind("[Trash Info]\nPath=deep/report.txt\n", 0), 0u);
    struct stat folder {};
    ASSERT_EQ(::lstat(own.c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_FALSE(fs::exists(root + "/data/Trash"));

    // The administrator's shared .Trash counts only with its sticky bit, and only as a real folder.
    const struct {
        const char* name;
        std::function<void(const std::string&)> prepare;
        bool shared;
    } cases[] = {
        {"sticky folder", [](const std::string& top) { fs::create_directory(top + "/.Trash"); ::chmod((top + "/.Trash").c_str(), 01777); }, true},
        {"no sticky bit", [](const std::string& top) { fs::create_directory(top + "/.Trash"); ::chmod((top + "/.Trash").c_str(), 0777); }, false},
        {"a link to a sticky folder", [this](const std::string& top) {
             fs::create_directory(root + "/home/sticky");
             ::chmod((root + "/home/sticky").c_str(), 01777);
             fs::create_directory_symlink(root + "/home/sticky", top + "/.Trash");
         }, false},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        fs::remove_all(root + "/third");
        fs::create_directories(root + "/third");
        entry.prepare(root + "/third");
        writeFile(root + "/third/a", "a");
        auto placed = trash().moveToTrash(root + "/third/a");
        ASSERT_TRUE(placed) << placed.error().description();
        EXPECT_EQ(*placed, root + "/third/" + (entry.shared ? ".Trash/" + uid : ".Trash-" + uid) + "/files/a");
        EXPECT_EQ(readFile(*placed), "a");
    }
    EXPECT_FALSE(fs::exists(root + "/home/sticky/" + uid));
}

TEST_F(TrashTest, WithoutATrashOnItsVolumeOrItselfAnItemStaysWhereItIs)
{
    // The volume's own trash name taken by a link elsewhere: not followed, and nothing is copied to the home trash.
    fs::create_directory(root + "/home/elsewhere");
    fs::create_directory_symlink(root + "/home/elsewhere", root + "/other/.Trash-" + uid);
    writeFile(root + "/other/kept", "k");
    auto refused = trash().moveToTrash(root + "/other/kept");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, EXDEV);
    EXPECT_EQ(readFile(root + "/other/kept"), "k");
    EXPECT_TRUE(fs::is_empty(root + "/home/elsewhere"));
    EXPECT_FALSE(fs::exists(root + "/data/Trash"));

    // A path that is gone, or not absolute: an error naming it, and no info file left behind.
    const std::string gone = root + "/home/gone";
    auto missing = trash().moveToTrash(gone);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, FileError::Kind::notFound);
    EXPECT_NE(missing.error().description().find(gone), std::string::npos);
    EXPECT_FALSE(trash().moveToTrash("home/relative"));
    EXPECT_FALSE(fs::exists(root + "/data/Trash/info/gone.trashinfo"));
}

TEST(TrashPaths, EscapingKeepsOnlyUnreservedCharactersAndSlashes)
{
    const struct {
        const char* path;
        const char* escaped;
    } cases[] = {
        {"/home/a/b.txt", "/home/a/b.txt"},
        {"/tmp/a b", "/tmp/a%20b"},
        {"/t/\xC3\xBC%#?", "/t/%C3%BC%25%23%3F"},
        {"/x/-_.!~*'()", "/x/-_.!~*'()"},
        {"/n/\n", "/n/%0A"},
    };
    for (const auto& entry : cases) EXPECT_EQ(Trash::escapedPath(entry.path), entry.escaped) << entry.path;
}

TEST(TrashPaths, TheMountedVolumeOfAPathHoldsItAndHasItsDevice)
{
    TestSupport::TemporaryDirectory scratch;
    const std::string file = fs::canonical(scratch.path()).string() + "/f";
    writeFile(file, "f");
    const auto volume = Trash::mountedVolume(file);
    ASSERT_TRUE(volume);
    struct stat info {};
    ASSERT_EQ(::lstat(file.c_str(), &info), 0);
    EXPECT_EQ(volume->device, std::uint64_t(info.st_dev));
    EXPECT_EQ(file.rfind(volume->topDirectory == "/" ? "/" : volume->topDirectory + "/", 0), 0u) << volume->topDirectory;
    struct stat top {};
    ASSERT_EQ(::stat(volume->topDirectory.c_str(), &top), 0);
    EXPECT_EQ(top.st_dev, info.st_dev);
    EXPECT_FALSE(Trash::mountedVolume(file + "-missing"));
}
