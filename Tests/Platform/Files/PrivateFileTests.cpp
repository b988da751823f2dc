// Test labels: platform
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "Kelvary/Platform/Files/PrivateFile.h"
#include "Support/TemporaryDirectory.h"

using namespace Kelvary;
using TestSupport::TemporaryDirectory;

namespace {

// Exercises PrivateFile on real files, each test in a temporary directory of its own. The helpers
// look at the outcome: modeOf uses lstat and so reports on a link itself and not on its target,
// entries lists the folder, and contents goes through the bounded read being tested. Checking the
// folder listing as well as the target catches temporary files left behind by a write. The last
// test kills writer processes at varying moments and inspects what remains.
mode_t modeOf(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Hidden names are included, so leftover temporary files show up. The order is whatever readdir
// gives, so whole lists are compared only where a single entry is expected.
std::vector<std::string> entries(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

// Reads at most 16 MiB (1 << 24). A failed read is recorded as a test failure and gives an empty
// string, because there is no value to take. Since read refuses links, success also means the path
// is a regular file.
std::string contents(const std::string& path)
{
    auto bytes = PrivateFile::read(path, 1 << 24);
    EXPECT_TRUE(bytes.ok()) << path;
    return bytes ? stringOf(bytes.value()) : std::string();
}

} // namespace

TEST(PrivateFile, WritesReplacesAndKeepsPrivate)
{
    TemporaryDirectory dir;
    std::string path = dir.file("hosts.json");
    // With a umask of 0 nothing is masked off, so a mode of 0600 can only come from write itself.
    // The umask belongs to the whole process and is put back at once.
    mode_t previous = ::umask(0);
    ASSERT_TRUE(PrivateFile::write(path, byteView("first")).ok());
    ::umask(previous);
    EXPECT_EQ(contents(path), "first");
    EXPECT_EQ(modeOf(path), 0600u);

    ::chmod(path.c_str(), 0644);
    // The target was widened to 0644 just before; replacing it must not carry that mode over.
    ASSERT_TRUE(PrivateFile::write(path, byteView("second")).ok());
    EXPECT_EQ(contents(path), "second");
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"hosts.json"});

    // Empty content is a valid write: the file stays and has zero bytes, as a missing file would
    // make contents fail.
    ASSERT_TRUE(PrivateFile::write(path, {}).ok());
    EXPECT_EQ(contents(path), "");
}

TEST(PrivateFile, KeepModeNeverOverwrites)
{
    TemporaryDirectory dir;
    std::string path = dir.file("hosts-v0.1-backup.json");
    ASSERT_TRUE(PrivateFile::write(path, byteView("original"), PrivateFile::Existing::keep).ok());
    auto second = PrivateFile::write(path, byteView("newer"), PrivateFile::Existing::keep);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().kind, FileError::Kind::alreadyExists);
    EXPECT_EQ(contents(path), "original");
    // A refused write must also clean up after itself, leaving just the first file.
    EXPECT_EQ(entries(dir.path()).size(), 1u);
}

TEST(PrivateFile, ReplacingASymbolicLinkLeavesItsTargetAlone)
{
    TemporaryDirectory dir;
    std::string outside = dir.file("outside");
    ASSERT_TRUE(PrivateFile::write(outside, byteView("do not touch")).ok());
    std::string link = dir.file("vault-v1.json");
    ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);
    ASSERT_TRUE(PrivateFile::write(link, byteView("vault")).ok());
    EXPECT_EQ(contents(outside), "do not touch");
    // This read succeeds only because the link has been replaced by a regular file.
    EXPECT_EQ(contents(link), "vault");
    EXPECT_EQ(modeOf(link), 0600u);
}

TEST(PrivateFile, WriteFailures)
{
    TemporaryDirectory dir;
    auto missingFolder = PrivateFile::write(dir.file("missing/file.json"), byteView("x"));
    ASSERT_FALSE(missingFolder.ok());
    EXPECT_EQ(missingFolder.error().kind, FileError::Kind::notFound);
    EXPECT_NE(missingFolder.error().description().find(dir.file("missing/file.json")), std::string::npos);

    // Root is not held back by directory modes, so the check would fail for it. Mode 0500 lets the
    // owner list and enter the folder but not create files in it.
    if (::geteuid() != 0) {
        std::string locked = dir.file("locked");
        ASSERT_TRUE(PrivateFile::createDirectory(locked).ok());
        ::chmod(locked.c_str(), 0500);
        auto denied = PrivateFile::write(locked + "/file.json", byteView("x"));
        ASSERT_FALSE(denied.ok());
        EXPECT_EQ(denied.error().kind, FileError::Kind::permissionDenied);
    }
}

TEST(PrivateFile, BoundedReadsRefuseWhatIsNotARegularFile)
{
    TemporaryDirectory dir;
    std::string file = dir.file("known_hosts");
    ASSERT_TRUE(PrivateFile::write(file, byteView("0123456789")).ok());
    // The limit is inclusive: ten bytes fit a limit of 10, and with 9 the read fails instead of
    // returning a shortened file.
    EXPECT_EQ(PrivateFile::read(file, 10).value().size(), 10u);
    EXPECT_EQ(PrivateFile::read(file, 9).error().kind, FileError::Kind::tooLarge);

    std::string link = dir.file("link");
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    EXPECT_EQ(PrivateFile::read(link, 100).error().kind, FileError::Kind::symbolicLink);

    std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A plain blocking open of a FIFO waits for a writer, and none ever comes here, so the type
    // has to be found out without blocking.
    EXPECT_EQ(PrivateFile::read(fifo, 100).error().kind, FileError::Kind::notRegularFile);

    EXPECT_EQ(PrivateFile::read(dir.path(), 100).error().kind, FileError::Kind::notRegularFile);
    EXPECT_EQ(PrivateFile::read(dir.file("absent"), 100).error().kind, FileError::Kind::notFound);
}

TEST(PrivateFile, DirectoriesAreCreatedAndTightened)
{
    TemporaryDirectory dir;
    std::string nested = dir.file("a/b/Secret Vault");
    mode_t previous = ::umask(0077);
    ASSERT_TRUE(PrivateFile::createDirectory(nested).ok());
    ::umask(previous);
    EXPECT_EQ(modeOf(nested), 0700u);
    EXPECT_EQ(modeOf(dir.file("a")), 0700u);

    ::chmod(nested.c_str(), 0755);
    // An existing directory is accepted, but its mode is brought back from 0755 to 0700.
    ASSERT_TRUE(PrivateFile::createDirectory(nested).ok());
    EXPECT_EQ(modeOf(nested), 0700u);

    ASSERT_TRUE(PrivateFile::write(dir.file("plain"), byteView("x")).ok());
    // A regular file in the way is an error both as the last part of the path and as a parent.
    EXPECT_FALSE(PrivateFile::createDirectory(dir.file("plain")).ok());
    EXPECT_FALSE(PrivateFile::createDirectory(dir.file("plain/sub")).ok());
}

TEST(PrivateFile, CopyAndRemove)
{
    TemporaryDirectory dir;
    std::string source = dir.file("hosts.json");
    ASSERT_TRUE(PrivateFile::write(source, byteView("[]")).ok());
    ::chmod(source.c_str(), 0644);
    std::string backup = dir.file("hosts-v0.1-backup.json");
    // The source is 0644 at this point; the copy gets the private mode and not the source's.
    ASSERT_TRUE(PrivateFile::copy(source, backup, 1 << 20, PrivateFile::Existing::keep).ok());
    EXPECT_EQ(contents(backup), "[]");
    EXPECT_EQ(modeOf(backup), 0600u);
    EXPECT_FALSE(PrivateFile::copy(source, backup, 1 << 20, PrivateFile::Existing::keep).ok());

    std::string fifo = dir.file("ssh-connection.log");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_TRUE(PrivateFile::exists(fifo));
    EXPECT_TRUE(PrivateFile::remove(fifo).ok());
    EXPECT_FALSE(PrivateFile::exists(fifo));
    // Removing what is already gone counts as success, so callers need no check beforehand.
    EXPECT_TRUE(PrivateFile::remove(fifo).ok());
}

// A writer killed at any moment must leave the target holding one whole version, and nothing in the folder
// that others may read or that holds half a version.
TEST(PrivateFile, KillDuringWritesNeverLeavesPartialOrReadableFiles)
{
    TemporaryDirectory dir;
    const std::string path = dir.file("vault-v1.json");
    constexpr std::size_t versionSize = 512 * 1024;
    // Each version is one byte value repeated, so a file cut short fails on its size and a mix of
    // two versions fails on the first differing byte.
    auto versionIsWhole = [&](const std::string& file) {
        auto bytes = PrivateFile::read(file, versionSize * 2);
        if (!bytes || bytes->size() != versionSize) return false;
        for (std::uint8_t byte : bytes.value()) {
            if (byte != bytes.value()[0]) return false;
        }
        return true;
    };

    // Once a version is in place, every kill must leave a whole version behind: the old one or a newer one.
    ASSERT_TRUE(PrivateFile::write(path, Bytes(versionSize, 0xAA)).ok());
    // The fixed seed gives the same delays in every run, though where in a write the kill lands
    // still depends on scheduling.
    std::mt19937 random(12345);
    for (int round = 0; round < 40; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::umask(0);
            for (std::uint8_t version = 1;; ++version) {
                // version is eight bits wide and wraps from 255 to 0; 0 is turned into 1, so no
                // payload is all zeros, which is how unwritten parts of a file would read.
                Bytes payload(versionSize, version == 0 ? 1 : version);
                if (!PrivateFile::write(path, payload).ok()) ::_exit(2);
            }
        }
        // Waits between 200 and 8199 microseconds.
        std::this_thread::sleep_for(std::chrono::microseconds(200 + random() % 8000));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // The child loops until it is killed, so a normal exit means a write failed (status 2).
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer stopped on its own with status " << status;

        // This covers leftovers too: whatever a killed writer leaves under another name must be
        // private and whole.
        for (const std::string& name : entries(dir.path())) {
            std::string file = dir.file(name);
            EXPECT_EQ(modeOf(file), 0600u) << name;
            EXPECT_TRUE(versionIsWhole(file)) << name << " in round " << round;
        }
        // The loop above sees only names that exist, so this is the check that notices a missing
        // target.
        ASSERT_TRUE(versionIsWhole(path)) << "round " << round;
    }
}
