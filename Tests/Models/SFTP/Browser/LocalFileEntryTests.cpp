// Test labels: sftp
// Examining real local items: folders, files, links to folders and files, dangling and looping links, a
// FIFO, special permission bits, and items that cannot be examined.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "Kelvary/Models/SFTP/Browser/LocalFileEntry.h"
#include "Kelvary/Models/SFTP/SFTPPermissionMode.h"
#include "Support/TemporaryDirectory.h"

using namespace Kelvary;
namespace fs = std::filesystem;

namespace {

// Creates real items in a temporary directory and checks what LocalFileEntry::inspect reports
// about them. Tests prepare an item with makeFile, setTimes or direct system calls and then read
// it through inspected(), which records a failure and hands back an empty entry so that the
// remaining checks can still run. Tests that expect an error call inspect themselves. Refused
// access cannot be shown to root, so inspectAsNobody repeats the inspection in a child process
// that has given up its privileges.
class LocalItems : public ::testing::Test {
protected:
    // The temporary directory may itself be reached through a link. With base resolved up front,
    // expected link targets can be written as base plus a relative path.
    void SetUp() override { base = fs::canonical(folder.path()); }

    // The mode is set by chmod because the umask could clear bits of a creation mode, and after
    // the writing because a write can clear the set-user-ID bit. Folders within name have to exist
    // already.
    fs::path makeFile(const std::string& name, const std::string& content, mode_t mode)
    {
        const fs::path path = base / name;
        // The stream is a temporary that closes at the end of this statement, so the content is
        // written out before the mode changes.
        std::ofstream(path) << content;
        ::chmod(path.c_str(), mode);
        return path;
    }

    // Sets access and modification time alike. With followLinks false the time goes to the link
    // itself rather than to its target. A failing assertion leaves only this helper, and the
    // calling test runs on.
    static void setTimes(const fs::path& path, timespec modified, bool followLinks = true)
    {
        const timespec times[2] = {modified, modified};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, followLinks ? 0 : AT_SYMLINK_NOFOLLOW), 0);
    }

    // The ASSERT macros need a function returning void, so a failure is recorded with EXPECT and a
    // default entry is returned instead of dereferencing an error.
    static LocalFileEntry inspected(const fs::path& path)
    {
        auto entry = LocalFileEntry::inspect(path);
        EXPECT_TRUE(entry.ok()) << path << ": " << (entry.ok() ? "" : entry.error().description());
        return entry.ok() ? *entry : LocalFileEntry{};
    }

    TestSupport::TemporaryDirectory folder;
    fs::path base;
};

// The result of inspecting `path` as the unprivileged user "nobody", in a child process: 0 when it was
// examined, else the errno it failed with.
int inspectAsNobody(const fs::path& path)
{
    const pid_t child = ::fork();
    // The child leaves through _exit on both paths, so neither exit handlers nor the fixture's
    // destructor, which belong to the parent, run a second time.
    if (child == 0) {
        // Groups go first and the user last: once the user ID is no longer root, changing groups
        // would be refused. Setting the real, effective and saved IDs leaves no way back. 255
        // reports that the change failed.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0
            || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(255);
        auto entry = LocalFileEntry::inspect(path);
        ::_exit(entry.ok() ? 0 : entry.error().code);
    }
    int status = 0;
    // A signal can interrupt the wait, in which case it is simply repeated.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // An exit status carries eight bits, enough for the errno values compared here. 254 stands for
    // a child that did not exit normally.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 254;
}

} // namespace

TEST_F(LocalItems, PlainFileAndFolder)
{
    const fs::path file = makeFile("notes.txt", "abc", 0640);
    // 500000000 nanoseconds are half a second, which a double holds exactly, so the date below can
    // be compared for equality.
    setTimes(file, timespec{1700000000, 500000000});
    const LocalFileEntry entry = inspected(file);
    EXPECT_EQ(entry.url, file);
    EXPECT_EQ(entry.id(), file);
    EXPECT_FALSE(entry.isDirectory);
    EXPECT_FALSE(entry.isSymbolicLink);
    EXPECT_FALSE(entry.symbolicLinkTargetDirectoryURL.has_value());
    EXPECT_EQ(entry.size, 3u);
    EXPECT_EQ(entry.modificationDate, Date::fromTimeIntervalSince1970(1700000000.5));
    // Only the mode bits are expected, without the file type that stat keeps in the same number.
    EXPECT_EQ(entry.permissions, 0640u);
    EXPECT_EQ(entry.kind(), SFTPFileKind::regularFile);
    EXPECT_FALSE(entry.isNavigableDirectory());
    EXPECT_FALSE(entry.navigableDirectoryURL().has_value());

    fs::create_directory(base / "folder");
    ::chmod((base / "folder").c_str(), 0750);
    const LocalFileEntry directory = inspected(base / "folder");
    EXPECT_TRUE(directory.isDirectory);
    EXPECT_FALSE(directory.isSymbolicLink);
    EXPECT_EQ(directory.permissions, 0750u);
    EXPECT_EQ(directory.kind(), SFTPFileKind::directory);
    EXPECT_EQ(directory.navigableDirectoryURL(), base / "folder");
}

TEST_F(LocalItems, LinkToAFolderOpensItsResolvedTarget)
{
    fs::create_directories(base / "real" / "target");
    fs::create_directory_symlink("real", base / "alias");
    // Relative, and reached through another link: the target comes back with every link resolved.
    fs::create_directory_symlink("target", base / "real" / "shortcut");
    // alias leads to real, where shortcut names target relative to its own folder, so the result
    // has to be base/real/target.
    const fs::path link = base / "alias" / "shortcut";
    // Without the false argument the time would land on the target folder and the date check at
    // the end would fail.
    setTimes(link, timespec{1600000000, 0}, false);

    const LocalFileEntry entry = inspected(link);
    // The path stays as it was asked for, with alias unresolved; only the target URL is resolved.
    EXPECT_EQ(entry.url, link);
    // A link does not count as a directory even when it opens one; isNavigableDirectory covers
    // both cases.
    EXPECT_FALSE(entry.isDirectory);
    EXPECT_TRUE(entry.isSymbolicLink);
    EXPECT_EQ(entry.symbolicLinkTargetDirectoryURL, base / "real" / "target");
    EXPECT_TRUE(entry.isNavigableDirectory());
    EXPECT_EQ(entry.navigableDirectoryURL(), base / "real" / "target");
    EXPECT_EQ(entry.kind(), SFTPFileKind::symbolicLink);
    // The link's own values, not its target's.
    EXPECT_EQ(entry.size, std::string("target").size());
    // Linux reports 0777 for symbolic links whatever their target has.
    EXPECT_EQ(entry.permissions, 0777u);
    EXPECT_EQ(entry.modificationDate, Date::fromTimeIntervalSince1970(1600000000));
}

TEST_F(LocalItems, LinksWithoutAFolderBehindThem)
{
    makeFile("file.txt", "x", 0644);
    fs::create_symlink("file.txt", base / "to-file");
    fs::create_symlink("does-not-exist", base / "dangling");
    fs::create_symlink("loop-b", base / "loop-a");
    fs::create_symlink("loop-a", base / "loop-b");
    fs::create_directory(base / "hidden");
    // Shortened as text, this path would become hidden, an existing folder. Followed step by step
    // it fails at missing, so the link must not count as leading to a folder.
    fs::create_symlink("hidden/missing/..", base / "through-missing");

    // Inspecting each link succeeds although three of the four targets cannot be resolved; a
    // broken target is no error, only an absent target folder.
    for (const char* name : {"to-file", "dangling", "loop-a", "through-missing"}) {
        const LocalFileEntry entry = inspected(base / name);
        EXPECT_TRUE(entry.isSymbolicLink) << name;
        EXPECT_FALSE(entry.isDirectory) << name;
        EXPECT_FALSE(entry.symbolicLinkTargetDirectoryURL.has_value()) << name;
        EXPECT_FALSE(entry.isNavigableDirectory()) << name;
        EXPECT_EQ(entry.kind(), SFTPFileKind::symbolicLink) << name;
    }
}

TEST_F(LocalItems, FifoAndSpecialBits)
{
    ASSERT_EQ(::mkfifo((base / "pipe").c_str(), 0600), 0);
    ::chmod((base / "pipe").c_str(), 0640);
    // Examining a FIFO must not open it: nothing writes to this one, so an open would block.
    const LocalFileEntry fifo = inspected(base / "pipe");
    EXPECT_FALSE(fifo.isDirectory);
    EXPECT_FALSE(fifo.isSymbolicLink);
    EXPECT_EQ(fifo.size, 0u);
    EXPECT_EQ(fifo.permissions, 0640u);
    // A FIFO has no kind of its own and is reported as a regular file.
    EXPECT_EQ(fifo.kind(), SFTPFileKind::regularFile);

    const LocalFileEntry setUID = inspected(makeFile("tool", "#!/bin/sh\n", 04755));
    EXPECT_EQ(setUID.permissions, 04755u);
    // The set-user-ID bit shows as s in place of the owner's x.
    EXPECT_EQ(SFTPPermissionMode(*setUID.permissions).symbolicString(setUID.kind()), "-rwsr-xr-x");

    fs::create_directory(base / "shared");
    ::chmod((base / "shared").c_str(), 03770);
    // 03770 is sticky 01000, set-group-ID 02000 and 0770, so all the special bits have to survive
    // along with the ordinary ones.
    EXPECT_EQ(inspected(base / "shared").permissions, 03770u);
}

TEST_F(LocalItems, ItemsThatCannotBeExamined)
{
    auto missing = LocalFileEntry::inspect(base / "missing");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind, FileError::Kind::notFound);
    EXPECT_EQ(missing.error().code, ENOENT);
    EXPECT_EQ(missing.error().path, (base / "missing").string());

    makeFile("plain.txt", "x", 0644);
    // The lookup meets a file where it needs a folder, which gives ENOTDIR rather than ENOENT.
    auto underFile = LocalFileEntry::inspect(base / "plain.txt" / "child");
    ASSERT_FALSE(underFile.ok());
    EXPECT_EQ(underFile.error().code, ENOTDIR);

    // 300 bytes exceed the 255 that Linux file systems commonly allow for one name.
    auto tooLong = LocalFileEntry::inspect(base / std::string(300, 'n'));
    ASSERT_FALSE(tooLong.ok());
    EXPECT_EQ(tooLong.error().code, ENAMETOOLONG);
}

TEST_F(LocalItems, ItemInAFolderWithoutSearchPermission)
{
    fs::create_directory(base / "locked");
    // The file is readable by everyone, so a refusal can come only from the folder around it.
    const fs::path inside = makeFile("locked/secret.txt", "x", 0644);
    // The counterpart in the open folder shows that the unprivileged child can get as far as base.
    makeFile("open.txt", "x", 0644);
    ::chmod(base.c_str(), 0755);
    ::chmod((base / "locked").c_str(), 0700);

    // An ordinary user can lock itself out by removing its own search permission.
    if (::geteuid() != 0) {
        ::chmod((base / "locked").c_str(), 0);
        // The result is kept and the mode restored before any assertion, so the temporary
        // directory can be removed even when the test fails.
        auto entry = LocalFileEntry::inspect(inside);
        ::chmod((base / "locked").c_str(), 0700);
        ASSERT_FALSE(entry.ok());
        EXPECT_EQ(entry.error().code, EACCES);
        EXPECT_EQ(entry.error().kind, FileError::Kind::permissionDenied);
        return;
    }
    // Root may read anything; an unprivileged child shows what a user meets.
    EXPECT_EQ(inspectAsNobody(base / "open.txt"), 0);
    // With mode 0700 and root as the owner, nobody has no search permission on locked.
    EXPECT_EQ(inspectAsNobody(inside), EACCES);
}
