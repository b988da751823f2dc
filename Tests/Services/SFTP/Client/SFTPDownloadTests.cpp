// Test labels: sftp peer
// Downloads against the real OpenSSH sftp-server over pipes: trees arrive complete or not at all, existing
// items are replaced only through a backup, a destination that appears meanwhile is never overwritten, and
// preview copies land in a private folder.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <future>

#include "Support/SSH/SFTPTransferFixture.h"

using namespace Kelvary;
using SFTPTest::fs::path;
namespace fs = std::filesystem;

namespace {

// Names the group of tests; the folders, connections and progress recorder come from the base
// fixture.
class Downloads : public SFTPTest::TransferTest {};

// Null when the error is of another type, so tests assert the pointer before they look at its kind
// or name.
const SFTPFileOperationError* fileError(const SFTPError& error)
{
    return error.as<SFTPFileOperationError>();
}

} // namespace

TEST_F(Downloads, AFolderTreeArrivesWholeWithOneProgressCallPerChunk)
{
    // The three files cover the chunk counts that matter: 150,000 bytes make three chunks, the
    // empty file none, and the 10 bytes in the hidden file one.
    writeFile(remote + "/tree/big.bin", pattern(150000));
    writeFile(remote + "/tree/empty", "");
    writeFile(remote + "/tree/deeper/.hidden", pattern(10, 'k'));
    auto client = connect();
    ASSERT_TRUE(client);
    auto entry = entryFor(*client, remote, "tree");
    ASSERT_TRUE(entry);

    auto done = client->downloadItem(*entry, remote, local, false, nullptr, recorder());
    ASSERT_TRUE(done) << done.error().localizedDescription();
    EXPECT_EQ(treeDigest(local + "/tree"), treeDigest(remote + "/tree"));
    // The modes are expected as fixed values, 0755 for folders and 0600 for files, and are not
    // compared with those on the server.
    EXPECT_EQ(modeOf(local + "/tree"), 0755u);
    EXPECT_EQ(modeOf(local + "/tree/deeper"), 0755u);
    EXPECT_EQ(modeOf(local + "/tree/big.bin"), 0600u);
    EXPECT_EQ(modeOf(local + "/tree/empty"), 0600u);
    // Partial downloads and backups use names with this prefix, so an empty list shows that none
    // was left behind.
    EXPECT_EQ(namesStartingWith(local, ".corvane"), std::vector<std::string>{});
    EXPECT_EQ(namesStartingWith(local + "/tree", ".corvane"), std::vector<std::string>{});

    // The total of a folder is unknown; completed grows over all its files, one call per chunk.
    ASSERT_EQ(progress.size(), 5u);
    // Of the five calls, the first reports 0 before any data, three belong to big.bin and one to
    // .hidden.
    EXPECT_EQ(progress.front(), SFTPTest::Progress::value_type(0, std::nullopt));
    std::vector<std::uint64_t> completed;
    for (const auto& [done, total] : progress) {
        EXPECT_FALSE(total);
        completed.push_back(done);
    }
    // The files may arrive in either order, so after the first call the count could be 10 or
    // 65,536. The test therefore asks for growth and the final sum, 150,000 + 10, and not for
    // exact steps.
    EXPECT_TRUE(std::is_sorted(completed.begin(), completed.end()));
    EXPECT_EQ(completed.back(), 150010u);
}

TEST_F(Downloads, AFileReportsItsSizeAndAnEmptyFileOneCall)
{
    writeFile(remote + "/big.bin", pattern(150000));
    writeFile(remote + "/empty", "");
    auto client = connect();
    ASSERT_TRUE(client);

    auto big = entryFor(*client, remote, "big.bin");
    ASSERT_TRUE(big);
    ASSERT_TRUE(client->downloadItem(*big, remote, local, false, nullptr, recorder()));
    EXPECT_EQ(sha256sum(local + "/big.bin"), sha256sum(remote + "/big.bin"));
    // Two full chunks of 65,536 bytes reach 131,072, and the last 18,928 complete the file. A
    // single file has a known size, so each call carries the total.
    EXPECT_EQ(progress, (SFTPTest::Progress{{0, 150000}, {65536, 150000}, {131072, 150000}, {150000, 150000}}));

    // The recorder adds to the same list, so the calls of the first download have to go.
    progress.clear();
    auto empty = entryFor(*client, remote, "empty");
    ASSERT_TRUE(empty);
    ASSERT_TRUE(client->downloadItem(*empty, remote, local, false, nullptr, recorder()));
    // With no chunk to report, the opening call is the only one, and its total is a known 0, not
    // an absent one.
    EXPECT_EQ(progress, (SFTPTest::Progress{{0, 0}}));
    EXPECT_EQ(fs::file_size(local + "/empty"), 0u);
    EXPECT_EQ(modeOf(local + "/empty"), 0600u);
}

TEST_F(Downloads, AnExistingItemIsKeptUnlessReplacingIsAskedAndThenReplacedThroughABackup)
{
    writeFile(remote + "/site/index.html", "new");
    // The local folder holds a file the remote one lacks, which tells a replacement from a merge.
    writeFile(local + "/site/old.html", "old");
    auto client = connect();
    ASSERT_TRUE(client);
    auto entry = entryFor(*client, remote, "site");
    ASSERT_TRUE(entry);

    // The fourth argument decides whether an existing item may be replaced; with false, the
    // download fails and the old content stays.
    auto refused = client->downloadItem(*entry, remote, local, false, nullptr, {});
    ASSERT_FALSE(refused);
    ASSERT_TRUE(fileError(refused.error()));
    EXPECT_EQ(fileError(refused.error())->kind(), SFTPFileOperationError::Kind::destinationExists);
    EXPECT_EQ(SFTPTest::readFile(local + "/site/old.html"), "old");

    auto replaced = client->downloadItem(*entry, remote, local, true, nullptr, {});
    ASSERT_TRUE(replaced) << replaced.error().localizedDescription();
    EXPECT_EQ(SFTPTest::readFile(local + "/site/index.html"), "new");
    // The old folder was swapped out as a whole, so its file did not survive next to the new one.
    EXPECT_FALSE(fs::exists(local + "/site/old.html"));
    // Once the new item is in place, the backup is gone as well.
    EXPECT_EQ(namesStartingWith(local, ".corvane"), std::vector<std::string>{});
}

TEST_F(Downloads, ADestinationMadeByAnotherProgramMeanwhileIsNeverOverwritten)
{
    writeFile(remote + "/report.txt", pattern(100000));
    writeFile(remote + "/folder/inside.txt", "inside");
    for (const std::string name : {"report.txt", "folder"}) {
        // Waiting for a READ relies on this log, so the entries of the previous round must not be
        // there to satisfy it.
        fs::remove(relayLog);
        // The server stops at the first READ, after the check that nothing is at the destination.
        auto client = connectThroughRelay(5, 1, {"stop"});
        ASSERT_TRUE(client);
        auto entry = entryFor(*client, remote, name);
        ASSERT_TRUE(entry);
        // The download blocks while the server is stopped, so it runs on another thread and leaves
        // this one free to create the conflicting item.
        auto download = std::async(std::launch::async,
                                   [&] { return client->downloadItem(*entry, remote, local, false, nullptr, {}); });
        // Type 5 is READ. Once it has passed the relay, the download is under way and its early
        // look at the destination is over.
        ASSERT_TRUE(relayed(5));
        const std::string destination = local + "/" + name;
        // The folder is left empty on purpose: a plain POSIX rename would replace an empty
        // directory without an error, so this case demands a move that refuses any existing
        // target.
        if (name == "folder")
            fs::create_directory(destination);
        else
            writeFile(destination, "theirs");
        resumeServer();
        auto done = download.get();
        ASSERT_FALSE(done) << name;
        const auto* error = done.error().as<FileError>();
        ASSERT_TRUE(error) << done.error().localizedDescription();
        // The collision shows up when the finished item is moved into place, so it is a local file
        // error with EEXIST and not the destinationExists of the early check.
        EXPECT_EQ(error->code, EEXIST);
        if (name == "folder")
            EXPECT_TRUE(fs::is_empty(destination));
        else
            EXPECT_EQ(SFTPTest::readFile(destination), "theirs");
        EXPECT_EQ(namesStartingWith(local, ".corvane"), std::vector<std::string>{});
    }
}

TEST_F(Downloads, ReplacingPutsTheOldItemBackWhenTheNewOneCannotMoveIn)
{
    writeFile(local + "/keep/old.txt", "old");
    writeFile(local + "/staged/new.txt", "new");
    // A new item that is gone cannot move in: the backup returns to its place.
    auto failed = SFTPClient::replaceLocalItem(local + "/keep", local + "/missing");
    ASSERT_FALSE(failed);
    EXPECT_EQ(SFTPTest::readFile(local + "/keep/old.txt"), "old");
    EXPECT_EQ(namesStartingWith(local, ".corvane-backup-"), std::vector<std::string>{});

    ASSERT_TRUE(SFTPClient::replaceLocalItem(local + "/keep", local + "/staged"));
    EXPECT_EQ(SFTPTest::readFile(local + "/keep/new.txt"), "new");
    // The staged item is moved and not copied, so its old path is gone.
    EXPECT_FALSE(fs::exists(local + "/staged"));
    EXPECT_EQ(namesStartingWith(local, ".corvane-backup-"), std::vector<std::string>{});
}

TEST_F(Downloads, LinksDepthAndCancellationStopTheTransferAndLeaveNothing)
{
    writeFile(remote + "/linked/file.txt", "x");
    fs::create_symlink("/etc/passwd", remote + "/linked/passwd");
    std::string deep = remote + "/deep";
    // Builds 65 nested folders below "deep", with the leaf in the last one. Seen from "deep" the
    // leaf is 66 levels down, from the first "d" 65 and from the second 64, which is the deepest
    // that still downloads.
    for (int level = 0; level < 65; ++level) deep += "/d";
    writeFile(deep + "/leaf", "leaf");
    writeFile(remote + "/big.bin", pattern(200000));
    auto client = connect();
    ASSERT_TRUE(client);

    auto linked = client->downloadItem(*entryFor(*client, remote, "linked"), remote, local, false, nullptr, {});
    ASSERT_FALSE(linked);
    ASSERT_TRUE(fileError(linked.error()));
    EXPECT_EQ(fileError(linked.error())->kind(), SFTPFileOperationError::Kind::symbolicLinkTransferUnsupported);
    // The error names the link found inside the tree, not the folder that was asked for.
    EXPECT_EQ(fileError(linked.error())->name(), "passwd");

    // The leaf lies 65 levels below the first "d" and 64 below the second.
    auto tooDeep = client->downloadItem(*entryFor(*client, remote, "deep"), remote, local, false, nullptr, {});
    ASSERT_FALSE(tooDeep);
    EXPECT_TRUE(tooDeep.error().is(SFTPProtocolError::Kind::resourceLimit));
    auto oneTooDeep = client->downloadItem(*entryFor(*client, remote + "/deep", "d"), remote + "/deep", local, false,
                                           nullptr, {});
    ASSERT_FALSE(oneTooDeep);
    EXPECT_TRUE(oneTooDeep.error().is(SFTPProtocolError::Kind::resourceLimit));
    auto deepest = client->downloadItem(*entryFor(*client, remote + "/deep/d", "d"), remote + "/deep/d", local, false,
                                        nullptr, {});
    ASSERT_TRUE(deepest) << deepest.error().localizedDescription();
    // Clears away the one successful download, so that the check for an empty folder below speaks
    // for all the failed ones.
    fs::remove_all(local + "/d");

    SFTPTransferCancellation token;
    auto cancelled = client->downloadItem(*entryFor(*client, remote, "big.bin"), remote, local, false, &token,
                                          [&](std::uint64_t completed, std::optional<std::uint64_t>) {
                                              // The opening call reports 0 and is passed over, so
                                              // the cancel arrives after the first chunk, with
                                              // part of the 200,000 bytes already received.
                                              // cancel() returns true because the transfer has not
                                              // been committed yet.
                                              if (completed > 0) {
                                                  EXPECT_TRUE(token.cancel());
                                              }
                                          });
    ASSERT_FALSE(cancelled);
    EXPECT_TRUE(cancelled.error().is(SFTPConnectionError::Kind::cancelled));
    // Covers the link, both depth failures and the cancelled file: none of them left a partial
    // item.
    EXPECT_TRUE(fs::is_empty(local));

    // A committed transfer refuses a late cancel and publishes.
    SFTPTransferCancellation late;
    ASSERT_TRUE(client->downloadItem(*entryFor(*client, remote, "big.bin"), remote, local, false, &late, {}));
    EXPECT_FALSE(late.cancel());
    EXPECT_TRUE(fs::exists(local + "/big.bin"));
}

TEST_F(Downloads, AnUnsafeNameInAListingRemovesThePartialTree)
{
    const std::string log = scratch.file("standin.log");
    auto client = SFTPTest::clientOver(SFTPTest::standIn(log, clock, {"unsafe-download"}));
    ASSERT_TRUE(client);
    // Built by hand in place of a listing; the download takes the name and kind of the top item
    // from this entry.
    SFTPDirectoryEntry top;
    top.name = "top";
    // 0040000 is the directory type and 0755 the access bits. Without the type bits the entry
    // would not count as a folder.
    top.attributes.permissions = 0040755;
    auto done = client->downloadItem(top, "/", local, false, nullptr, {});
    ASSERT_FALSE(done);
    ASSERT_TRUE(fileError(done.error()));
    EXPECT_EQ(fileError(done.error())->kind(), SFTPFileOperationError::Kind::unsafeName);
    EXPECT_EQ(fileError(done.error())->name(), "a/b");
    // The bad name is found after the transfer of the tree has begun, so what had been set up
    // locally must be removed again.
    EXPECT_TRUE(fs::is_empty(local));
}

TEST_F(Downloads, APreviewCopyLandsInAPrivateFolderThatOnlyWeMayOwn)
{
    const std::string runtime = scratch.file("runtime");
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    const char* previous = std::getenv("XDG_RUNTIME_DIR");
    // Copied at once, because a later setenv may invalidate the pointer that getenv returned.
    const std::string saved = previous ? previous : "";
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // Restores the variable in its destructor, so that an assertion that leaves the test early
    // does not pass the changed environment on to later tests.
    struct Restore {
        // Tells a variable that was unset from one that was set but empty; the saved string is
        // empty in both cases.
        bool had;
        std::string value;
        ~Restore()
        {
            if (had)
                ::setenv("XDG_RUNTIME_DIR", value.c_str(), 1);
            else
                ::unsetenv("XDG_RUNTIME_DIR");
        }
    } restore{previous != nullptr, saved};

    writeFile(remote + "/notes.txt", "notes");
    fs::create_symlink("notes.txt", remote + "/link");
    auto client = connect();
    ASSERT_TRUE(client);
    const std::string parent = runtime + "/Corvane SFTP Preview";
    EXPECT_EQ(SFTPClient::previewParentFolder(), parent);

    auto copy = client->downloadTemporaryCopy(*entryFor(*client, remote, "notes.txt"), remote, nullptr, {});
    ASSERT_TRUE(copy) << copy.error().localizedDescription();
    EXPECT_EQ(copy->filename(), "notes.txt");
    // The copy lies two levels below the parent: each preview gets a folder of its own, and the
    // file keeps its remote name inside it.
    EXPECT_EQ(copy->parent_path().parent_path(), parent);
    EXPECT_EQ(SFTPTest::readFile(copy->string()), "notes");
    EXPECT_EQ(modeOf(parent), 0700u);
    EXPECT_EQ(modeOf(copy->parent_path().string()), 0700u);

    auto link = client->downloadTemporaryCopy(*entryFor(*client, remote, "link"), remote, nullptr, {});
    ASSERT_FALSE(link);
    EXPECT_EQ(fileError(link.error())->kind(), SFTPFileOperationError::Kind::symbolicLinkTransferUnsupported);
    // No such folder exists on the server; its kind comes from the permissions set in the entry,
    // and a preview accepts just regular files.
    auto folder = SFTPDirectoryEntry{"dir", "", {}};
    folder.attributes.permissions = 0040755;
    auto refused = client->downloadTemporaryCopy(folder, remote, nullptr, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(fileError(refused.error())->kind(), SFTPFileOperationError::Kind::notARegularFile);
    int folders = 0;
    for ([[maybe_unused]] const auto& item : fs::directory_iterator(parent)) ++folders;
    // One folder belongs to the successful copy, so the refused link and the refused folder
    // created none.
    EXPECT_EQ(folders, 1);

    // A parent that others may enter is not ours to use.
    fs::remove_all(parent);
    fs::create_directory(parent);
    // The mode becomes 0750: the owner is still the same user, but group access alone is enough
    // for the parent to be rejected.
    fs::permissions(parent, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    auto shared = client->downloadTemporaryCopy(*entryFor(*client, remote, "notes.txt"), remote, nullptr, {});
    ASSERT_FALSE(shared);
    // The refusal is a local file error, raised about the folder on this machine and not by the
    // server.
    EXPECT_TRUE(shared.error().as<FileError>());
    EXPECT_TRUE(fs::is_empty(parent));
}
