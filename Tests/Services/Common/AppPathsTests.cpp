// Test labels: hosts
#include "Support/Hosts/HostsTestRoot.h"

#include "Kelvary/Services/Common/AppPaths.h"
#include "Kelvary/Platform/Application/SingleInstanceGuard.h"
#include "Kelvary/Platform/Formats/UUID.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <set>

using namespace Kelvary;
using namespace HostsTest;

namespace {

// Runs AppPaths against a data folder that is reset before every fixture test, then looks at the
// file system for the paths, modes and contents it left. Three stages are covered: composing
// paths, preparing the root with its known_hosts files, and creating or sweeping the SSH
// connection logs. The claim on the root is state of the whole process, so it is released after
// each test and cannot leak into the next one. A sweep works only while that claim is held, which
// is why the cleanup tests call claim() first.
class AppPathsTest : public ::testing::Test {
protected:
    void SetUp() override { resetRoot(); }
    void TearDown() override { AppPaths::releaseRoot(); }

    // The root's own log folder is cleaned only by the instance that holds the root.
    static void claim() { ASSERT_TRUE(AppPaths::claimRoot().ok()); }
};

// A set makes the comparison independent of the order in which directory_iterator yields entries,
// which is unspecified. Only the last path component is kept, and a folder that cannot be opened
// throws, failing the test.
std::set<std::string> entriesOf(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

} // namespace

// Only the ends are trimmed: the space inside "Team Data" survives. Whitespace alone, an empty
// value and a missing one all fall back to the same default.
TEST(AppPathsFolderName, ConfiguredValueIsTrimmedAndDefaultsToKelvary)
{
    EXPECT_EQ(AppPaths::folderName(std::string("  Team Data\n")), "Team Data");
    EXPECT_EQ(AppPaths::folderName(std::string("\t \n")), "Kelvary");
    EXPECT_EQ(AppPaths::folderName(std::string("")), "Kelvary");
    EXPECT_EQ(AppPaths::folderName(std::nullopt), "Kelvary");
}

TEST_F(AppPathsTest, RootLivesInTheDataFolder)
{
    EXPECT_EQ(AppPaths::rootDirectory(), dataHome() + "/Kelvary");
    // Comparing addresses, not text, pins that repeated calls return a reference to one and the
    // same string.
    EXPECT_EQ(&AppPaths::rootDirectory(), &AppPaths::rootDirectory());
    EXPECT_EQ(AppPaths::commandSnippetsFile(), dataHome() + "/Kelvary/Command Snippets/snippets.json");
    EXPECT_EQ(AppPaths::sftpBookmarksFile(), dataHome() + "/Kelvary/SFTP Bookmarks/bookmarks.json");
    EXPECT_EQ(AppPaths::syncDeviceIdentityFile(), dataHome() + "/Kelvary/Sync/device-id");
    EXPECT_EQ(AppPaths::syncDiagnosticsFile(), dataHome() + "/Kelvary/Sync Diagnostics/events.json");
    // Composing a path creates nothing.
    EXPECT_EQ(modeOf(AppPaths::rootDirectory()), -1);
}

// Both files must exist and be empty after the first preparation, and the exact set of names shows
// that no log or sync folder is created this early.
TEST_F(AppPathsTest, PrepareCreatesAPrivateRootWithEmptyKnownHosts)
{
    ASSERT_TRUE(AppPaths::prepare().ok());
    EXPECT_EQ(modeOf(AppPaths::rootDirectory()), 0700);
    EXPECT_EQ(modeOf(rootFile("known_hosts")), 0600);
    EXPECT_EQ(modeOf(rootFile("known_hosts-imported")), 0600);
    EXPECT_EQ(readFile(rootFile("known_hosts")), "");
    EXPECT_EQ(entriesOf(AppPaths::rootDirectory()), (std::set<std::string>{"known_hosts", "known_hosts-imported"}));
}

TEST_F(AppPathsTest, PrepareTightensTheRootAndKeepsExistingFiles)
{
    // The root is made by hand with mode 0755, set by chmod so that the umask has no say, and only
    // one of the two files is present.
    std::filesystem::create_directories(AppPaths::rootDirectory());
    ::chmod(AppPaths::rootDirectory().c_str(), 0755);
    writeFile(rootFile("known_hosts-imported"), "example.com ssh-ed25519 AAAA\n");
    ::chmod(rootFile("known_hosts-imported").c_str(), 0644);

    ASSERT_TRUE(AppPaths::prepare().ok());
    EXPECT_EQ(modeOf(AppPaths::rootDirectory()), 0700);
    EXPECT_EQ(readFile(rootFile("known_hosts-imported")), "example.com ssh-ed25519 AAAA\n");
    // Tightening stops at the root: a file that was already there keeps its contents and its own
    // 0644, while the missing known_hosts is created with 0600.
    EXPECT_EQ(modeOf(rootFile("known_hosts-imported")), 0644);
    EXPECT_EQ(readFile(rootFile("known_hosts")), "");
    EXPECT_EQ(modeOf(rootFile("known_hosts")), 0600);

    // A second preparation must not truncate what has been written since the first, or known hosts
    // would be lost on a later start.
    writeFile(rootFile("known_hosts"), "kept\n");
    ASSERT_TRUE(AppPaths::prepare().ok());
    EXPECT_EQ(readFile(rootFile("known_hosts")), "kept\n");
}

TEST_F(AppPathsTest, PrepareReportsARootThatCannotBeCreated)
{
    std::filesystem::create_directories(dataHome());
    // A regular file occupying the root's path makes creating the folder fail whatever the user's
    // permissions, so this case also holds for the superuser. It is removed at the end to leave
    // the path free.
    writeFile(AppPaths::rootDirectory(), "a file where the folder belongs");
    auto prepared = AppPaths::prepare();
    EXPECT_FALSE(prepared.ok());
    std::filesystem::remove(AppPaths::rootDirectory());
}

TEST_F(AppPathsTest, ConnectionLogsArePrivateAndUnique)
{
    auto first = AppPaths::createSSHConnectionLog();
    auto second = AppPaths::createSSHConnectionLog();
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(second.ok());
    EXPECT_NE(first.value(), second.value());
    const std::string folder = rootFile("Authentication Logs");
    EXPECT_EQ(modeOf(folder), 0700);
    for (const auto& path : {first.value(), second.value()}) {
        EXPECT_EQ(std::filesystem::path(path).parent_path(), folder);
        const std::string name = std::filesystem::path(path).filename();
        // The length is 15 for the prefix, 36 for the UUID and 4 for ".log", together 55.
        EXPECT_EQ(name.size(), 55u);
        EXPECT_EQ(name.substr(0, 15), "ssh-connection-");
        EXPECT_TRUE(UUID::parse(name.substr(15, 36)));
        // Parsing alone could accept another spelling of the same UUID; the round trip requires
        // the name to carry exactly the form uuidString() writes.
        EXPECT_EQ(name.substr(15, 36), UUID::parse(name.substr(15, 36))->uuidString());
        EXPECT_TRUE(std::filesystem::is_regular_file(path));
        EXPECT_EQ(std::filesystem::file_size(path), 0u);
        EXPECT_EQ(modeOf(path), 0600);
    }
    // Nothing here called prepare(), so creating a log must have prepared the root as well.
    EXPECT_EQ(modeOf(rootFile("known_hosts")), 0600);

    AppPaths::removeSSHConnectionLog(first.value());
    EXPECT_EQ(modeOf(first.value()), -1);
    // Removing a log that is already gone, or passing no path, is harmless, and the other log
    // stays untouched.
    AppPaths::removeSSHConnectionLog(first.value());
    AppPaths::removeSSHConnectionLog(std::nullopt);
    EXPECT_EQ(modeOf(second.value()), 0600);
}

// Each entry differs from a removable log in one respect: A, B and C are a file, a FIFO and a link
// with a matching name and go; D is a folder, E has another extension, F has it in capitals, and
// other.log lacks the prefix. The link itself is deleted, never its target.
TEST_F(AppPathsTest, StaleCleanupRemovesLogFilesFifosAndLinksOnly)
{
    const std::string folder = rootFile("Authentication Logs");
    std::filesystem::create_directories(folder);
    const std::string target = rootFile("link-target.txt");
    writeFile(target, "keep me");
    writeFile(folder + "/ssh-connection-A.log", "old");
    ASSERT_EQ(::mkfifo((folder + "/ssh-connection-B.log").c_str(), 0600), 0);
    std::filesystem::create_symlink(target, folder + "/ssh-connection-C.log");
    std::filesystem::create_directory(folder + "/ssh-connection-D.log");
    writeFile(folder + "/ssh-connection-E.txt", "");
    writeFile(folder + "/ssh-connection-F.LOG", "");
    writeFile(folder + "/other.log", "");
    claim();

    // A listening socket under a log name is neither file, FIFO nor link.
    const std::string socketPath = folder + "/ssh-connection-G.log";
    const int socketDescriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A socket path must fit in sun_path with its terminating null. The strict comparison leaves
    // room for that byte, and the zeroed address supplies it, since the copy below brings only the
    // characters.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
    ASSERT_EQ(::bind(socketDescriptor, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    auto removed = AppPaths::removeStaleSSHConnectionLogs();
    ::close(socketDescriptor);
    ASSERT_TRUE(removed.ok()) << removed.error().description();
    // Counts A, B and C; the link counts as one entry.
    EXPECT_EQ(removed.value(), 3);
    EXPECT_EQ(entriesOf(folder), (std::set<std::string>{"ssh-connection-D.log", "ssh-connection-E.txt",
                                                        "ssh-connection-F.LOG", "other.log",
                                                        "ssh-connection-G.log"}));
    EXPECT_EQ(readFile(target), "keep me");
}

TEST_F(AppPathsTest, StaleCleanupWithoutAFolderRemovesNothing)
{
    claim();
    auto missing = AppPaths::removeStaleSSHConnectionLogs();
    ASSERT_TRUE(missing.ok());
    EXPECT_EQ(missing.value(), 0);

    // A plain file where the log folder belongs is treated like a missing folder: success with
    // nothing removed, not an error.
    std::filesystem::create_directories(AppPaths::rootDirectory());
    writeFile(rootFile("Authentication Logs"), "not a folder");
    auto notFolder = AppPaths::removeStaleSSHConnectionLogs();
    ASSERT_TRUE(notFolder.ok());
    EXPECT_EQ(notFolder.value(), 0);

    // A folder passed as an argument replaces the default one, so the sweep finds its single log
    // there although the default path is still a file.
    const std::string elsewhere = rootFile("elsewhere");
    std::filesystem::create_directories(elsewhere);
    writeFile(elsewhere + "/ssh-connection-A.log", "");
    auto given = AppPaths::removeStaleSSHConnectionLogs(elsewhere);
    ASSERT_TRUE(given.ok());
    EXPECT_EQ(given.value(), 1);
}

TEST_F(AppPathsTest, StaleCleanupReportsAFolderItCannotList)
{
    // The superuser can list a folder of mode 0, so the failure this test needs would not occur.
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    const std::string folder = rootFile("Authentication Logs");
    std::filesystem::create_directories(folder);
    claim();
    ::chmod(folder.c_str(), 0);
    // The mode is restored straight after the call, before the result is checked, so the folder
    // can be listed and deleted again.
    auto result = AppPaths::removeStaleSSHConnectionLogs();
    ::chmod(folder.c_str(), 0700);
    EXPECT_FALSE(result.ok());
}

// Follows the claim through three states: held by another guard, free again once that guard leaves
// its scope, and held by AppPaths. Preparing the root does not claim it, otherwise the other guard
// could not acquire it.
TEST_F(AppPathsTest, OnlyTheInstanceHoldingTheRootCleansItsLogs)
{
    AppPaths::releaseRoot();
    ASSERT_TRUE(AppPaths::prepare().ok());
    const std::string folder = rootFile("Authentication Logs");
    std::filesystem::create_directories(folder);
    writeFile(folder + "/ssh-connection-live.log", "");

    // Another running instance holds the root.
    {
        SingleInstanceGuard other(QString::fromStdString(AppPaths::rootDirectory()));
        ASSERT_TRUE(other.tryAcquire());
        auto claim = AppPaths::claimRoot();
        ASSERT_FALSE(claim.ok());
        // Tells a root in use elsewhere apart from one that could not be prepared; both make
        // claimRoot() fail.
        EXPECT_FALSE(claim.error().preparationFailure);
        EXPECT_NE(claim.error().description().find("正在使用資料夾"), std::string::npos);
        EXPECT_FALSE(AppPaths::holdsRoot());
        // Without the claim the sweep is an error, not a success with zero removed, and the live
        // log must still be there afterwards.
        EXPECT_FALSE(AppPaths::removeStaleSSHConnectionLogs().ok());
    }
    EXPECT_TRUE(std::filesystem::exists(folder + "/ssh-connection-live.log"));

    ASSERT_TRUE(AppPaths::claimRoot().ok());
    // Claiming again while already holding the root succeeds, so callers need not check
    // holdsRoot() first.
    EXPECT_TRUE(AppPaths::claimRoot().ok());
    EXPECT_TRUE(AppPaths::holdsRoot());
    // The exclusion also works within one process: a second guard on the same folder is refused
    // while AppPaths holds it.
    SingleInstanceGuard late(QString::fromStdString(AppPaths::rootDirectory()));
    EXPECT_FALSE(late.tryAcquire());
    auto removed = AppPaths::removeStaleSSHConnectionLogs();
    ASSERT_TRUE(removed.ok());
    EXPECT_EQ(removed.value(), 1);
    AppPaths::releaseRoot();
}
