// Test labels: sftp peer
// Edit revisions and editing copies against the real OpenSSH sftp-server over pipes, and edit saves: a file
// is saved back only onto the version it came from and only with that version's owner, group and mode.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include "Support/SSH/SFTPTransferFixture.h"

using namespace Kelvary;
namespace fs = std::filesystem;

namespace {

class EditRevisions : public SFTPTest::TransferTest {
protected:
    // Reads a revision straight from the server without making a local copy, which lets a test
    // look at the remote file before and after a save.
    Result<SFTPEditRevision, SFTPError> revisionOf(SFTPClient& client, const std::string& path)
    {
        // The method called below does not take the operation lock itself, so it is held here for
        // the whole reading and released on return.
        std::lock_guard lock(client.operationLock());
        return client.editingRevisionUnlocked(path, std::nullopt, nullptr, {});
    }
};

using PreparationCalls = std::vector<std::tuple<SFTPPreparationPhase, std::uint64_t, std::optional<std::uint64_t>>>;

} // namespace

TEST_F(EditRevisions, ARevisionIsTheDigestSizeOwnerGroupAndNinePermissionBits)
{
    // At this size the content takes more than one READ, so the digest has to be carried across
    // several replies.
    writeFile(remote + "/notes.txt", pattern(150000));
    writeFile(remote + "/empty", "");
    ASSERT_EQ(::chmod((remote + "/notes.txt").c_str(), 0640), 0);
    // Owner and group get different numbers so that a swap of the two would show. Giving a file to
    // another user normally needs root, and without it the test stops here.
    ASSERT_EQ(::chown((remote + "/notes.txt").c_str(), 1000, 1001), 0);
    auto client = connect();
    ASSERT_TRUE(client);

    auto revision = revisionOf(*client, remote + "/notes.txt");
    ASSERT_TRUE(revision) << revision.error().localizedDescription();
    EXPECT_EQ(revision->digest, sha256sum(remote + "/notes.txt"));
    EXPECT_EQ(revision->size, 150000u);
    EXPECT_EQ(revision->userID, 1000u);
    EXPECT_EQ(revision->groupID, 1001u);
    EXPECT_EQ(revision->permissions, 0640u);

    // An empty file gets a full revision with a digest and a size of zero, not an error.
    auto empty = revisionOf(*client, remote + "/empty");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->digest, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(empty->size, 0u);
}

TEST_F(EditRevisions, SpecialBitsLinksFoldersAndMissingFilesHaveNoRevision)
{
    writeFile(remote + "/tool", "#!/bin/sh\n");
    // The leading 4 is the set-user-ID bit, which lies outside the nine permission bits a revision
    // can hold. The file is therefore refused as unsupported metadata instead of losing the bit
    // silently.
    ASSERT_EQ(::chmod((remote + "/tool").c_str(), 04755), 0);
    fs::create_symlink("tool", remote + "/link");
    fs::create_directory(remote + "/folder");
    auto client = connect();
    ASSERT_TRUE(client);
    EXPECT_TRUE(revisionOf(*client, remote + "/tool").error().is(SFTPEditError::unsupportedMetadata));
    // The link points at the set-user-ID file above. Following it would give unsupported metadata,
    // so the conflict shows that the link itself is judged.
    EXPECT_TRUE(revisionOf(*client, remote + "/link").error().is(SFTPEditError::conflict));
    EXPECT_TRUE(revisionOf(*client, remote + "/folder").error().is(SFTPEditError::conflict));
    EXPECT_TRUE(revisionOf(*client, remote + "/missing").error().is(SFTPEditError::conflict));
}

TEST_F(EditRevisions, AnEditingCopyIsReadTwiceAndReportsBothPhasesOverTwiceTheSize)
{
    writeFile(remote + "/a.txt", pattern(100));
    auto client = connect();
    ASSERT_TRUE(client);
    PreparationCalls calls;
    // The first pass fetches the content and the second reads it again to verify it. The reported
    // total is twice the size, so 100 bytes count to 200, and verification starts at 100 where the
    // download ended.
    auto revision = client->downloadEditingCopy(
        remote + "/a.txt", local + "/copy.txt", nullptr,
        [&](SFTPPreparationPhase phase, std::uint64_t completed, std::optional<std::uint64_t> total) {
            calls.emplace_back(phase, completed, total);
        });
    ASSERT_TRUE(revision) << revision.error().localizedDescription();
    EXPECT_EQ(calls, (PreparationCalls{{SFTPPreparationPhase::download, 0, 200},
                                       {SFTPPreparationPhase::download, 100, 200},
                                       {SFTPPreparationPhase::verification, 100, 200},
                                       {SFTPPreparationPhase::verification, 200, 200}}));
    EXPECT_EQ(SFTPTest::readFile(local + "/copy.txt"), pattern(100));
    // The copy is readable and writable by its owner alone, whatever mode the remote file has.
    EXPECT_EQ(modeOf(local + "/copy.txt"), 0600u);
    EXPECT_EQ(revision->digest, sha256sum(remote + "/a.txt"));

    // A copy is never written over an existing file, and nothing is read then.
    writeFile(local + "/taken.txt", "mine");
    // The existing file must survive, so the refusal arrives as a local file error with EEXIST and
    // not as an SFTP error.
    auto taken = client->downloadEditingCopy(remote + "/a.txt", local + "/taken.txt", nullptr, {});
    ASSERT_FALSE(taken);
    ASSERT_TRUE(taken.error().as<FileError>());
    EXPECT_EQ(taken.error().as<FileError>()->code, EEXIST);
    EXPECT_EQ(SFTPTest::readFile(local + "/taken.txt"), "mine");
}

TEST_F(EditRevisions, AFileThatChangesWhileItIsReadIsAConflict)
{
    writeFile(remote + "/grow.txt", pattern(150000));
    writeFile(remote + "/touched.txt", pattern(100));
    {
        // The server stops at the second READ; the file grows meanwhile.
        auto client = connectThroughRelay(5, 2, {"stop"});
        ASSERT_TRUE(client);
        // The download blocks while the server is stopped, so it runs on a thread of its own and
        // this thread stays free to change the file.
        auto copy = std::async(std::launch::async, [&] {
            return client->downloadEditingCopy(remote + "/grow.txt", local + "/grow.txt", nullptr, {});
        });
        // Waiting for the second READ makes sure the download is under way before the file grows.
        // An earlier append would simply become part of the version being read.
        ASSERT_TRUE(relayed(5, 2));
        // The temporary stream closes at the end of the statement, so the extra bytes are in the
        // file before the server goes on.
        std::ofstream(remote + "/grow.txt", std::ios::app) << "more";
        // Without this the get below would wait forever on a stopped server.
        resumeServer();
        auto grown = copy.get();
        ASSERT_FALSE(grown);
        EXPECT_TRUE(grown.error().is(SFTPEditError::conflict));
    }

    auto client = connect();
    ASSERT_TRUE(client);
    // The same content with another modification time between the two attribute readings.
    bool touched = false;
    auto retimed = client->downloadEditingCopy(remote + "/touched.txt", local + "/touched.txt", nullptr,
                                               [&](SFTPPreparationPhase, std::uint64_t completed, std::optional<std::uint64_t>) {
                                                   // Acts on the first report with bytes in it and only
                                                   // once. The zero report is skipped because it comes
                                                   // before any content has arrived.
                                                   if (completed == 0 || touched) return;
                                                   touched = true;
                                                   // Access and modification time both move to a fixed
                                                   // moment in 1970. Size and content stay the same, so
                                                   // the modification time alone has to reveal the
                                                   // change.
                                                   const struct timespec times[2] = {{1000000, 0}, {1000000, 0}};
                                                   ::utimensat(AT_FDCWD, (remote + "/touched.txt").c_str(), times, 0);
                                               });
    ASSERT_FALSE(retimed);
    EXPECT_TRUE(retimed.error().is(SFTPEditError::conflict));
    // The copy stays for the caller to remove.
    EXPECT_TRUE(fs::exists(local + "/touched.txt"));
}

TEST_F(EditRevisions, AServerWithoutAtomicRenameGetsNoEditingCopy)
{
    writeFile(remote + "/a.txt", "x");
    // The sftp-server option -P denies the named request, which leaves this server without the
    // rename that replaces a file in one step.
    auto client = connect({"-P", "posix-rename"});
    ASSERT_TRUE(client);
    // The refusal comes at download time, before a local file exists, so nobody edits a copy that
    // could not be saved back atomically.
    auto refused = client->downloadEditingCopy(remote + "/a.txt", local + "/a.txt", nullptr, {});
    ASSERT_FALSE(refused);
    ASSERT_TRUE(refused.error().as<SFTPTransferError>());
    EXPECT_EQ(refused.error().as<SFTPTransferError>()->kind(), SFTPTransferError::Kind::unsafeOverwrite);
    EXPECT_FALSE(fs::exists(local + "/a.txt"));
}

TEST_F(EditRevisions, AnEditSaveReplacesOnlyTheAgreedVersionAndKeepsItsOwnerAndMode)
{
    writeFile(remote + "/edit.txt", "original");
    ASSERT_EQ(::chmod((remote + "/edit.txt").c_str(), 0640), 0);
    ASSERT_EQ(::chown((remote + "/edit.txt").c_str(), 1000, 1001), 0);
    auto client = connect();
    ASSERT_TRUE(client);
    // The revision returned with the copy is the baseline: the save hands it back and goes ahead
    // only if the remote file still matches it.
    auto baseline = client->downloadEditingCopy(remote + "/edit.txt", local + "/edit.txt", nullptr, {});
    ASSERT_TRUE(baseline) << baseline.error().localizedDescription();
    writeFile(local + "/edit.txt", "edited");

    auto saved = client->uploadItem(local + "/edit.txt", remote, true, nullptr, *baseline, {});
    ASSERT_TRUE(saved) << saved.error().localizedDescription();
    EXPECT_EQ(SFTPTest::readFile(remote + "/edit.txt"), "edited");
    // The new content goes into a staged file that then takes the old one's place, so owner, group
    // and mode do not carry over by themselves and must be set from the baseline.
    struct stat status {};
    ASSERT_EQ(::lstat((remote + "/edit.txt").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 1000u);
    EXPECT_EQ(status.st_gid, 1001u);
    // The mask includes the special bits, so a stray one would fail the check along with a wrong
    // permission.
    EXPECT_EQ(status.st_mode & 07777, 0640u);

    // The old baseline no longer matches: nothing on the server is touched.
    writeFile(local + "/edit.txt", "again");
    // The first save changed the digest, so its own baseline is now out of date. A second save
    // needs a fresh revision, even when the same client made the change.
    auto stale = client->uploadItem(local + "/edit.txt", remote, true, nullptr, *baseline, {});
    ASSERT_FALSE(stale);
    EXPECT_TRUE(stale.error().is(SFTPEditError::conflict));
    EXPECT_EQ(SFTPTest::readFile(remote + "/edit.txt"), "edited");
    EXPECT_TRUE(namesStartingWith(remote, ".corvane-upload-").empty());

    // Without replacing there is no edit save.
    auto unsafe = client->uploadItem(local + "/edit.txt", remote, false, nullptr, *baseline, {});
    ASSERT_FALSE(unsafe);
    EXPECT_EQ(unsafe.error().as<SFTPTransferError>()->kind(), SFTPTransferError::Kind::unsafeOverwrite);
}

TEST_F(EditRevisions, AnUnprivilegedServerRefusesAnotherOwnerAndTheFileStaysAsItWas)
{
    // Only root can start the server under another user id and give files away, and setpriv does
    // the switch. Elsewhere the test is skipped, not failed.
    if (::geteuid() != 0 || !TestSupport::executableExists("setpriv")) GTEST_SKIP() << "needs root and setpriv";
    // The server runs as nobody in a folder nobody owns; the file's recorded owner is someone else.
    ASSERT_EQ(::chown(remote.c_str(), 65534, 65534), 0);
    // The server's user must be able to pass through the scratch folder to reach the remote one.
    ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
    writeFile(remote + "/edit.txt", "original");
    ASSERT_EQ(::chown((remote + "/edit.txt").c_str(), 65534, 65534), 0);
    auto configuration = SFTPTest::sftpServer(remote, clock);
    // The server's own program and arguments follow the "--", so setpriv drops to user and group
    // 65534 and then runs them. The old executable is copied in here, before it is replaced below.
    std::vector<std::string> arguments = {"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                          configuration.executable};
    arguments.insert(arguments.end(), configuration.arguments.begin(), configuration.arguments.end());
    configuration.executable = "/usr/bin/setpriv";
    configuration.arguments = arguments;
    auto client = SFTPTest::clientOver(std::move(configuration));
    ASSERT_TRUE(client);
    auto baseline = revisionOf(*client, remote + "/edit.txt");
    ASSERT_TRUE(baseline) << baseline.error().localizedDescription();
    writeFile(local + "/edit.txt", "edited");
    ::chmod(local.c_str(), 0755);
    ::chmod((local + "/edit.txt").c_str(), 0644);

    // Describes the same content with root as owner. Once the file on disk is given to root as
    // well, this revision matches it and the version check passes, which leaves the change of
    // owner as the step that can fail.
    SFTPEditRevision foreign = *baseline;
    foreign.userID = 0;
    // The baseline must still match the remote file, so it is recorded as the server reports it, and only
    // the owner to set differs: a server that could not chown would refuse it.
    ASSERT_EQ(::chown((remote + "/edit.txt").c_str(), 0, 65534), 0);
    auto current = revisionOf(*client, remote + "/edit.txt");
    ASSERT_TRUE(current);
    // Guards the setup: if the two differed, the save would stop with a conflict and never reach
    // the owner.
    ASSERT_EQ(*current, foreign);
    auto refused = client->uploadItem(local + "/edit.txt", remote, true, nullptr, foreign, recorder());
    ASSERT_FALSE(refused);
    const auto* protocol = refused.error().as<SFTPProtocolError>();
    ASSERT_TRUE(protocol) << refused.error().localizedDescription();
    EXPECT_EQ(protocol->kind(), SFTPProtocolError::Kind::serverStatus);
    // Status 3 is SFTP's permission denied, passed on as the server sent it.
    EXPECT_EQ(protocol->code(), 3u);
    // Refused at the SETSTAT, after the file was staged.
    EXPECT_EQ(progress.back(), SFTPTest::Progress::value_type(6, 6));
    EXPECT_EQ(SFTPTest::readFile(remote + "/edit.txt"), "original");
    EXPECT_TRUE(namesStartingWith(remote, ".corvane-upload-").empty());
}

TEST_F(EditRevisions, AServerThatAcceptsButIgnoresTheOwnerStopsTheSave)
{
    const std::string log = scratch.file("standin.log");
    auto client = SFTPTest::clientOver(SFTPTest::standIn(log, clock, {"ignored-owner"}));
    ASSERT_TRUE(client);
    // Without atomic overwrite the save would be refused earlier and for another reason, so this
    // is settled first.
    ASSERT_TRUE(client->supportsAtomicOverwrite());
    auto baseline = revisionOf(*client, "/srv/edit.txt");
    ASSERT_TRUE(baseline) << baseline.error().localizedDescription();
    EXPECT_EQ(baseline->userID, 1000u);
    writeFile(local + "/edit.txt", "edited");

    // This server reports success for the change of owner but does not carry it out. A successful
    // reply is therefore not enough: the save has to notice that the owner is wrong before it
    // replaces the file.
    auto saved = client->uploadItem(local + "/edit.txt", "/srv", true, nullptr, *baseline, {});
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().is(SFTPEditError::unsupportedMetadata)) << saved.error().localizedDescription();
    // The staged copy and its folder were removed; the file was never renamed over.
    const std::string requests = SFTPTest::readFile(log);
    // An atomic rename travels as an extended request, type 200, and a plain one as type 18, so
    // both must be absent. Type 15 removes a folder, and its single use is the staging folder.
    EXPECT_TRUE(SFTPTest::requestsOfType(requests, 200).empty());
    EXPECT_TRUE(SFTPTest::requestsOfType(requests, 18).empty());
    EXPECT_EQ(SFTPTest::requestsOfType(requests, 15).size(), 1u);
    auto after = revisionOf(*client, "/srv/edit.txt");
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, *baseline);
    // Taken only after the last revisionOf call, which takes the same lock itself. The listing
    // below needs it held by the caller.
    std::lock_guard lock(client->operationLock());
    auto listing = client->listDirectoryUnlocked("/srv");
    ASSERT_TRUE(listing);
    // A single entry shows that the staging folder is gone as well as its content.
    ASSERT_EQ(listing->size(), 1u);
    EXPECT_EQ(listing->front().name, "edit.txt");
}
