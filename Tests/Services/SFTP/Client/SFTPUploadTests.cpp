// Test labels: sftp peer
// Uploads against the real OpenSSH sftp-server over pipes: a tree is staged in a hidden folder and put in
// place by one rename; replacing needs the server's atomic rename; refusals, links, FIFOs and a server that
// stops answering at the rename leave the destination as it was and say what is left.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <sstream>

#include "Support/SSH/SFTPTransferFixture.h"

using namespace Kelvary;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Tests here take local as the source side and remote as the destination folder, with real
// directories behind both, so outcomes are checked on disk as well as in the returned error.
class Uploads : public SFTPTest::TransferTest {
protected:
    // Lists staging folders still in remote. An empty result means the client removed its staging
    // folder; the test that stops the server at the rename expects exactly one, which shows that
    // the prefix does match what the client creates.
    std::vector<std::string> temporaryFolders() const { return namesStartingWith(remote, ".corvane-upload-"); }
};

// Gives null when the error is of another type, so a test can check the pointer first and print
// the real error text when the type is not the expected one.
const SFTPFileOperationError* fileError(const SFTPError& error)
{
    return error.as<SFTPFileOperationError>();
}

const SFTPTransferError* transferError(const SFTPError& error)
{
    return error.as<SFTPTransferError>();
}

} // namespace

TEST_F(Uploads, AFolderTreeArrivesWholeUnderItsNameWithOneCallPerChunk)
{
    // The three files cover a body of several chunks, a body of no bytes, and a hidden name in a
    // subfolder. Their sizes add up to the 150010 bytes expected in the last report.
    writeFile(local + "/tree/big.bin", pattern(150000));
    writeFile(local + "/tree/empty", "");
    writeFile(local + "/tree/sub/.hidden", pattern(10, 'q'));
    auto client = connect();
    ASSERT_TRUE(client);

    auto done = client->uploadItem(local + "/tree", remote, false, nullptr, std::nullopt, recorder());
    ASSERT_TRUE(done) << done.error().localizedDescription();
    EXPECT_EQ(treeDigest(remote + "/tree"), treeDigest(local + "/tree"));
    EXPECT_TRUE(temporaryFolders().empty());
    // One report at the start, three for big.bin (65536 + 65536 + 18928 bytes) and one for the
    // 10-byte file make five. The empty file sends no chunk and so adds no report.
    ASSERT_EQ(progress.size(), 5u);
    // A folder upload has no total to report, so the second value stays empty from the first
    // report to the last; the single files below do report their size.
    EXPECT_EQ(progress.front(), SFTPTest::Progress::value_type(0, std::nullopt));
    EXPECT_EQ(progress.back(), SFTPTest::Progress::value_type(150010, std::nullopt));

    // The recorder keeps appending to the same list, so it is emptied before each upload that
    // compares it whole.
    progress.clear();
    writeFile(local + "/a.txt", pattern(70000));
    ASSERT_TRUE(client->uploadItem(local + "/a.txt", remote, false, nullptr, std::nullopt, recorder()));
    // A chunk holds 65536 bytes: 70000 bytes go out as 65536 and then 4464, after the report at
    // zero.
    EXPECT_EQ(progress, (SFTPTest::Progress{{0, 70000}, {65536, 70000}, {70000, 70000}}));
    EXPECT_EQ(sha256sum(remote + "/a.txt"), sha256sum(local + "/a.txt"));

    progress.clear();
    ASSERT_TRUE(client->uploadItem(local + "/tree/empty", remote, false, nullptr, std::nullopt, recorder()));
    // With nothing to write, the opening report is also the last one, yet the file must still be
    // created.
    EXPECT_EQ(progress, (SFTPTest::Progress{{0, 0}}));
    EXPECT_EQ(fs::file_size(remote + "/empty"), 0u);
}

TEST_F(Uploads, AFileRequestsExactlyTheStagingAndOneRename)
{
    writeFile(local + "/a.txt", pattern(100));
    // No request in the expected list has type 255, so the stop never comes into play and the
    // relay serves only to log what passes.
    auto client = connectThroughRelay(255, 1, {"stop"});
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->uploadItem(local + "/a.txt", remote, false, nullptr, std::nullopt, {}));
    // INIT, then LSTAT, MKDIR, LSTAT of the staged path, OPEN, WRITE, CLOSE, LSTAT, RENAME, RMDIR.
    std::vector<std::string> types;
    std::istringstream lines(SFTPTest::readFile(relayLog));
    // A log line begins with the packet type in decimal followed by a space, so the text before
    // the first space is the type.
    for (std::string line; std::getline(lines, line);) types.push_back(line.substr(0, line.find(' ')));
    // The order matters: the second-to-last LSTAT looks at the destination just before RENAME, and
    // RMDIR can only succeed once the rename has moved the file out of the staging folder. An
    // extra round trip anywhere makes this comparison fail.
    EXPECT_EQ(types, (std::vector<std::string>{"1", "7", "14", "7", "3", "6", "4", "7", "18", "15"}));
}

TEST_F(Uploads, ReplacingNeedsTheAtomicRenameAndARegularFileOnBothSides)
{
    writeFile(local + "/a.txt", "new");
    writeFile(remote + "/a.txt", "old");
    writeFile(local + "/site/index.html", "new");
    writeFile(remote + "/site/index.html", "old");
    {
        // The -P option makes sftp-server deny the named request, which leaves the client with the
        // plain rename only.
        auto client = connect({"-P", "posix-rename"});
        ASSERT_TRUE(client);
        EXPECT_FALSE(client->supportsAtomicOverwrite());
        // Overwriting was allowed by the caller, but a plain rename cannot replace a file in one
        // step, so the client refuses and does not delete the old file first.
        auto refused = client->uploadItem(local + "/a.txt", remote, true, nullptr, std::nullopt, {});
        ASSERT_FALSE(refused);
        ASSERT_TRUE(transferError(refused.error()));
        EXPECT_EQ(transferError(refused.error())->kind(), SFTPTransferError::Kind::unsafeOverwrite);
        EXPECT_TRUE(temporaryFolders().empty());
    }
    auto client = connect();
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->supportsAtomicOverwrite());
    // The atomic rename is available here, so this refusal comes only from the overwrite argument
    // being false.
    auto kept = client->uploadItem(local + "/a.txt", remote, false, nullptr, std::nullopt, {});
    ASSERT_FALSE(kept);
    EXPECT_EQ(fileError(kept.error())->kind(), SFTPFileOperationError::Kind::destinationExists);

    // Overwriting is allowed and the server can do it, yet a folder is still refused: a rename
    // cannot put one filled folder in place of another.
    auto folder = client->uploadItem(local + "/site", remote, true, nullptr, std::nullopt, {});
    ASSERT_FALSE(folder);
    EXPECT_EQ(transferError(folder.error())->kind(), SFTPTransferError::Kind::unsafeOverwrite);
    EXPECT_EQ(SFTPTest::readFile(remote + "/site/index.html"), "old");
    EXPECT_TRUE(temporaryFolders().empty());

    auto replaced = client->uploadItem(local + "/a.txt", remote, true, nullptr, std::nullopt, {});
    ASSERT_TRUE(replaced) << replaced.error().localizedDescription();
    EXPECT_EQ(SFTPTest::readFile(remote + "/a.txt"), "new");
    EXPECT_TRUE(temporaryFolders().empty());
    // The server's log reaches the collector on its own thread, a moment after the reply.
    EXPECT_TRUE(SFTPTest::eventually(
        [&] { return client->session().errorOutput().message().find("posix-rename") != std::string::npos; }))
        << client->session().errorOutput().message();
}

TEST_F(Uploads, APlainRenameOntoAnItemThatAppearedIsRefusedAndCleanedUp)
{
    writeFile(local + "/a.txt", "ours");
    // Type 18 is the plain rename. The relay creates the destination when that request arrives,
    // which is after the client's own check has found the name free.
    auto client = connectThroughRelay(18, 1, {"touch", remote + "/a.txt"});
    ASSERT_TRUE(client);
    auto done = client->uploadItem(local + "/a.txt", remote, false, nullptr, std::nullopt, {});
    ASSERT_FALSE(done);
    const auto* protocol = done.error().as<SFTPProtocolError>();
    ASSERT_TRUE(protocol) << done.error().localizedDescription();
    EXPECT_EQ(protocol->kind(), SFTPProtocolError::Kind::serverStatus);
    // Status 4 is the general failure code. Version 3 of the protocol has no code for an existing
    // item, so the error carries the server's status and not destinationExists.
    EXPECT_EQ(protocol->code(), 4u);
    EXPECT_EQ(SFTPTest::readFile(remote + "/a.txt"), "appeared");
    // The server answered the rename, so its outcome is known and the staging folder can be
    // removed.
    EXPECT_TRUE(temporaryFolders().empty());
}

TEST_F(Uploads, AServerThatStopsAtTheRenameLeavesAnUnknownOutcomeAndNoCleanUp)
{
    writeFile(local + "/a.txt", "ours");
    auto client = connectThroughRelay(18, 1, {"stop"});
    ASSERT_TRUE(client);
    // The upload blocks until the clock moves, so it runs on another thread while this one drives
    // the clock.
    auto upload = std::async(std::launch::async, [&] {
        return client->uploadItem(local + "/a.txt", remote, false, nullptr, std::nullopt, {});
    });
    // The clock may move only after the rename has reached the relay; moving it sooner could time
    // out an earlier request, which gives a different outcome.
    ASSERT_TRUE(relayed(18));
    // One second past the response limit on the test's clock. The 30 seconds below are real time
    // and only bound a hang.
    clock.advance(SFTPProcessSession::defaultResponseTimeout + 1);
    ASSERT_EQ(upload.wait_for(30s), std::future_status::ready);
    auto done = upload.get();
    ASSERT_FALSE(done);
    ASSERT_TRUE(transferError(done.error())) << done.error().localizedDescription();
    // A rename that was sent but not answered may or may not have been carried out, so neither
    // success nor plain failure can be reported.
    EXPECT_EQ(transferError(done.error())->kind(), SFTPTransferError::Kind::outcomeUnknown);
    EXPECT_EQ(transferError(done.error())->destination(), remote + "/a.txt");
    // The staged copy stays, and its full path is handed to the caller through temporaryPath().
    ASSERT_EQ(temporaryFolders().size(), 1u);
    EXPECT_EQ(transferError(done.error())->temporaryPath(), remote + "/" + temporaryFolders().front());
    // Nothing was sent after the rename.
    const std::string log = SFTPTest::readFile(relayLog);
    // Cuts out the last line: the search starts before the final newline and finds the one that
    // ends the line before. For "14 a\n18 b\n" it starts at index 8, finds index 4, and the text
    // from index 5 begins with "18 ".
    EXPECT_EQ(log.substr(log.rfind('\n', log.size() - 2) + 1).substr(0, 3), "18 ");
}

TEST_F(Uploads, LinksFIFOsAndItemsSwappedAfterTheCheckAreRefusedWithoutWaiting)
{
    writeFile(local + "/tree/file.txt", "x");
    // Following this link would copy a file from outside the chosen tree.
    fs::create_symlink("/etc/passwd", local + "/tree/passwd");
    fs::create_symlink("/etc/passwd", local + "/link");
    // Opening a FIFO for reading normally blocks until a writer comes, and none ever does here.
    ASSERT_EQ(::mkfifo((local + "/fifo").c_str(), 0600), 0);
    auto client = connect();
    ASSERT_TRUE(client);

    auto top = client->uploadItem(local + "/link", remote, false, nullptr, std::nullopt, {});
    ASSERT_FALSE(top);
    EXPECT_EQ(fileError(top.error())->kind(), SFTPFileOperationError::Kind::symbolicLinkTransferUnsupported);
    // One link refuses the whole tree, including the ordinary file beside it; the check at the end
    // confirms that no tree arrived.
    auto inside = client->uploadItem(local + "/tree", remote, false, nullptr, std::nullopt, {});
    ASSERT_FALSE(inside);
    EXPECT_EQ(fileError(inside.error())->kind(), SFTPFileOperationError::Kind::symbolicLinkTransferUnsupported);
    EXPECT_EQ(fileError(inside.error())->name(), "passwd");
    auto fifo = client->uploadItem(local + "/fifo", remote, false, nullptr, std::nullopt, {});
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fileError(fifo.error())->kind(), SFTPFileOperationError::Kind::notARegularFile);

    client.reset();

    // The server stops at the MKDIR of the temporary folder, after the file was examined, and the file is
    // swapped meanwhile.
    for (const bool toLink : {true, false}) {
        // Each round starts without a log, so a line of type 14 from the round before cannot pass
        // for this round's MKDIR.
        fs::remove(relayLog);
        auto relayedClient = connectThroughRelay(14, 1, {"stop"});
        ASSERT_TRUE(relayedClient);
        const std::string path = local + "/swapped.txt";
        writeFile(path, "checked");
        auto upload = std::async(std::launch::async, [&] {
            return relayedClient->uploadItem(path, remote, false, nullptr, std::nullopt, {});
        });
        // From here the first check has passed and the content has not been read, which is the gap
        // this test swaps the file in.
        ASSERT_TRUE(relayed(14));
        // The old file has to go first, because neither a link nor a FIFO can be created over an
        // existing name.
        fs::remove(path);
        if (toLink)
            fs::create_symlink("/etc/passwd", path);
        else
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        resumeServer();
        ASSERT_EQ(upload.wait_for(30s), std::future_status::ready) << "the upload waits on the FIFO";
        auto swapped = upload.get();
        ASSERT_FALSE(swapped);
        EXPECT_EQ(fileError(swapped.error())->kind(), toLink
                                                          ? SFTPFileOperationError::Kind::symbolicLinkTransferUnsupported
                                                          : SFTPFileOperationError::Kind::notARegularFile);
        // Removes the link itself and not its target. Left in place, it would make the next
        // round's writeFile write through the link.
        fs::remove(path);
    }
    EXPECT_TRUE(temporaryFolders().empty());
    EXPECT_FALSE(fs::exists(remote + "/tree"));
    EXPECT_FALSE(fs::exists(remote + "/swapped.txt"));
}

TEST_F(Uploads, ARefusingServerAndACancelLeaveNothingMade)
{
    // Four chunks: three of 65536 bytes and one of 3392, so a cancel after the first chunk leaves
    // data unsent.
    writeFile(local + "/big.bin", pattern(200000));
    {
        // The -R option makes sftp-server read-only, so requests that would create something come
        // back with an error status.
        auto client = connect({"-R"});
        ASSERT_TRUE(client);
        auto refused = client->uploadItem(local + "/big.bin", remote, false, nullptr, std::nullopt, {});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().as<SFTPProtocolError>()->kind(), SFTPProtocolError::Kind::serverStatus);
    }
    auto client = connect();
    ASSERT_TRUE(client);
    SFTPTransferCancellation token;
    auto cancelled = client->uploadItem(local + "/big.bin", remote, false, &token, std::nullopt,
                                        [&](std::uint64_t completed, std::optional<std::uint64_t>) {
                                            // The report at zero is let pass. The first one above
                                            // it comes after a chunk was written, when there is
                                            // already a staged file to clean up.
                                            if (completed > 0) {
                                                EXPECT_TRUE(token.cancel());
                                            }
                                        });
    ASSERT_FALSE(cancelled);
    EXPECT_TRUE(cancelled.error().is(SFTPConnectionError::Kind::cancelled));
    // Covers the refused upload as well as the cancelled one, and hidden staging folders count
    // too.
    EXPECT_TRUE(fs::is_empty(remote));

    SFTPTransferCancellation late;
    ASSERT_TRUE(client->uploadItem(local + "/big.bin", remote, false, &late, std::nullopt, {}));
    // Once the upload has finished, cancel() returns false and the file stays in place.
    EXPECT_FALSE(late.cancel());
    EXPECT_EQ(sha256sum(remote + "/big.bin"), sha256sum(local + "/big.bin"));
}
