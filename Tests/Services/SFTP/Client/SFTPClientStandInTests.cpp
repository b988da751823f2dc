// Test labels: sftp
// Replies the real sftp-server never sends, from a python3 stand-in with a wire writer of its own: foreign
// request identifiers, listings at and past their limits, empty and malformed replies. The stand-in logs
// every request it reads, so a test sees what the client sent, a CLOSE after a failed listing included.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kelvary/Services/SFTP/Client/SFTPClient.h"
#include "Support/SSH/SFTPTestPeers.h"
#include "Support/TemporaryDirectory.h"

using namespace Kelvary;

namespace {

constexpr int typeClose = 4;
constexpr int typeRemove = 13;
constexpr int typeRmdir = 15;

// A client and its operation lock, held for the client's whole life (released first).
struct LockedClient {
    std::unique_ptr<SFTPClient> client;
    // Members are destroyed in reverse order of declaration, so this must stay below the client:
    // the mutex it releases belongs to the client.
    std::unique_lock<std::mutex> lock;

    SFTPClient* operator->() const { return client.get(); }
    SFTPClient& operator*() const { return *client; }
    // False after a failed connection, in which case the lock is empty too.
    explicit operator bool() const { return client != nullptr; }
};

class ClientStandIn : public ::testing::Test {
protected:
    LockedClient connect(const std::vector<std::string>& scenario)
    {
        LockedClient locked{SFTPTest::clientOver(SFTPTest::standIn(logPath(), clock, scenario)), {}};
        // The mutex is reached through the client, so a failed connection must skip this line and
        // return an unlocked, null pair.
        if (locked.client) locked.lock = std::unique_lock(locked.client->operationLock());
        return locked;
    }

    // Reads the file anew on each call, so a result reflects the requests logged up to that
    // moment.
    std::string log() const { return SFTPTest::readFile(logPath()); }
    std::string logPath() const { return scratch.file("requests.log"); }

    static const SFTPProtocolError* protocolError(const SFTPError& error) { return error.as<SFTPProtocolError>(); }

    TestSupport::TemporaryDirectory scratch;
    SFTPTest::ManualClock clock;
};

} // namespace

TEST_F(ClientStandIn, AReplyForAnotherRequestFailsAndClosesTheConnection)
{
    auto client = connect({"foreign-id"});
    ASSERT_TRUE(client);
    // The stand-in announces no extension.
    EXPECT_FALSE(client->supportsAtomicOverwrite());
    auto resolved = client->realPathUnlocked(".");
    ASSERT_FALSE(resolved);
    ASSERT_NE(protocolError(resolved.error()), nullptr);
    // The first number is the identifier the client sent, the second the one that came back:
    // request 1 was answered as 0.
    EXPECT_EQ(*protocolError(resolved.error()), SFTPProtocolError::mismatchedRequest(1, 0));
    EXPECT_EQ(resolved.error().localizedDescription(), "SFTP 回應與目前的要求不相符。");
    // The stream is a reply behind from here on: nothing more goes out, and every later operation fails
    // with the same mismatch.
    EXPECT_TRUE(client->session().isClosed());
    EXPECT_EQ(client->nextRequestID(), 2u);
    // This call uses up identifier 2 and fails as a mismatch of 2 with the same foreign 0,
    // although no request leaves the client.
    auto later = client->realPathUnlocked(".");
    ASSERT_FALSE(later);
    ASSERT_NE(protocolError(later.error()), nullptr) << later.error().localizedDescription();
    EXPECT_EQ(*protocolError(later.error()), SFTPProtocolError::mismatchedRequest(2, 0));
    EXPECT_EQ(client->nextRequestID(), 3u);
    // Each log line holds a request type and its identifier. INIT is type 1 and has none; REALPATH
    // is type 16 with identifier 1. A second REALPATH would have added "16 2".
    EXPECT_EQ(log(), "1 -\n16 1\n");
}

TEST_F(ClientStandIn, RealPathNeedsANameWithAnEntry)
{
    {
        auto client = connect({"realpath-empty"});
        ASSERT_TRUE(client);
        auto resolved = client->realPathUnlocked(".");
        ASSERT_FALSE(resolved);
        EXPECT_TRUE(resolved.error().is(SFTPProtocolError::Kind::malformedPacket));
        // The reply had the right identifier and just lacked an entry, so the stream is still in
        // step and the connection stays open.
        EXPECT_FALSE(client->session().isClosed());
    }
    auto client = connect({"realpath-ok"});
    ASSERT_TRUE(client);
    auto resolved = client->realPathUnlocked(".");
    ASSERT_FALSE(resolved);
    // 101 is the STATUS packet type. Even a STATUS reporting success is no answer to REALPATH,
    // which needs a name.
    EXPECT_EQ(*protocolError(resolved.error()), SFTPProtocolError::unexpectedPacket(101));
    EXPECT_EQ(resolved.error().localizedDescription(), "SFTP 伺服器傳回非預期的封包（類型 101）。");
}

TEST_F(ClientStandIn, ListingLimitsAndTheCloseAfterAFailure)
{
    // The cases come in pairs around each limit: the last value accepted and the first refused.
    // 100,000 entries include "." and "..", which leaves 99,998; 67,108,864 bytes are exactly 64
    // MiB. The listed count is used only where no failure is expected.
    const struct {
        std::vector<std::string> scenario;
        std::optional<SFTPProtocolError::Kind> failure;
        std::size_t listed;
    } cases[] = {
        // "." and ".." count towards 100,000 and are dropped only at the end.
        {{"entries", "100000", "1000"}, std::nullopt, 99998},
        {{"entries", "100001", "1000"}, SFTPProtocolError::Kind::resourceLimit, 0},
        {{"name-replies", "9999"}, std::nullopt, 9999},
        {{"name-replies", "10000"}, SFTPProtocolError::Kind::resourceLimit, 0},
        // Reply lengths from their type bytes, the closing end-of-file STATUS included.
        {{"listing-bytes", "67108864"}, std::nullopt, 4},
        {{"listing-bytes", "67108865"}, SFTPProtocolError::Kind::resourceLimit, 0},
        {{"empty-name"}, SFTPProtocolError::Kind::malformedPacket, 0},
    };
    for (const auto& c : cases) {
        // The scenario without a second word needs the size check before its argument is read.
        SCOPED_TRACE(c.scenario[0] + " " + (c.scenario.size() > 1 ? c.scenario[1] : ""));
        std::remove(logPath().c_str());
            auto client = connect(c.scenario);
        ASSERT_TRUE(client);
        auto listing = client->listDirectoryUnlocked("/some/folder");
        if (c.failure) {
            ASSERT_FALSE(listing);
            ASSERT_NE(protocolError(listing.error()), nullptr) << listing.error().localizedDescription();
            EXPECT_EQ(protocolError(listing.error())->kind(), *c.failure);
        } else {
            ASSERT_TRUE(listing) << listing.error().localizedDescription();
            EXPECT_EQ(listing->size(), c.listed);
            // A fatal assertion stops at the first wrong entry, where a listing may hold 99,998 of
            // them.
            for (const auto& entry : *listing) ASSERT_TRUE(entry.name != "." && entry.name != "..");
        }
        // Success or failure, the handle was closed, exactly once.
        EXPECT_EQ(SFTPTest::requestsOfType(log(), typeClose).size(), 1u);
        // Unlike a foreign identifier, an exceeded limit or a malformed entry fails one operation
        // and leaves the session usable.
        EXPECT_FALSE(client->session().isClosed());
    }
}

// A listed name is checked before it is used as part of a path. Joined to "/top", the name "a/b"
// would reach into another folder, so removal stops there with the name in the error.
TEST_F(ClientStandIn, RemovalRefusesAnUnsafeNameAndLeavesItsFolder)
{
    auto client = connect({"unsafe-tree"});
    ASSERT_TRUE(client);
    auto removed = client->removeRecursivelyUnlocked("/top", SFTPFileKind::directory, 0);
    ASSERT_FALSE(removed);
    const auto* refused = removed.error().as<SFTPFileOperationError>();
    ASSERT_NE(refused, nullptr) << removed.error().localizedDescription();
    EXPECT_EQ(refused->kind(), SFTPFileOperationError::Kind::unsafeName);
    EXPECT_EQ(refused->name(), "a/b");
    // "ok" came first and went; the folder itself was never removed.
    EXPECT_EQ(SFTPTest::requestsOfType(log(), typeRemove).size(), 1u);
    // The error ends the removal before the folder's own turn, which comes after its contents.
    EXPECT_TRUE(SFTPTest::requestsOfType(log(), typeRmdir).empty());
}

TEST_F(ClientStandIn, AttributesShowTheServersOwnRefusal)
{
    {
        auto client = connect({"lstat-refused"});
        ASSERT_TRUE(client);
        auto attributes = client->attributesUnlocked("/x");
        ASSERT_FALSE(attributes);
        // Status 3 is a refusal and not "no such file", so it surfaces as an error and not as an
        // absent path. The server's own words are kept and become the description.
        EXPECT_EQ(*protocolError(attributes.error()), SFTPProtocolError::serverStatus(3, "policy says no"));
        EXPECT_EQ(attributes.error().localizedDescription(), "policy says no");
    }
    // Here the server gives no message, so the description falls back to a general sentence.
    auto client = connect({"lstat-refused-silently"});
    ASSERT_TRUE(client);
    EXPECT_EQ(client->attributesUnlocked("/x").error().localizedDescription(), "SFTP 操作失敗。");
}

TEST_F(ClientStandIn, FileRequestsRefuseRepliesThatDoNotFit)
{
    const Bytes handle = bytesOf("fh");
    struct Case {
        std::string scenario;
        // Each function runs one request and returns its error, which lets requests with different
        // result types share one loop.
        std::function<SFTPError(SFTPClient&)> run;
        SFTPProtocolError expected;
    };
    // A STATUS of success, type 101, does not fit OPEN or READ, and a HANDLE, type 102, does not
    // fit WRITE. DATA must hold between 1 byte and the 16 asked for: an empty one would be
    // confused with end of file, and a longer one would exceed what the caller requested.
    const Case cases[] = {
        {"open-ok",
         [](SFTPClient& c) { return c.openFileUnlocked("/f", SFTPClient::openRead, 0644).error(); },
         SFTPProtocolError::unexpectedPacket(101)},
        {"read-ok", [&](SFTPClient& c) { return c.readFileUnlocked(handle, 0, 16).error(); },
         SFTPProtocolError::unexpectedPacket(101)},
        {"read-empty", [&](SFTPClient& c) { return c.readFileUnlocked(handle, 0, 16).error(); },
         SFTPProtocolError::malformedPacket()},
        {"read-too-long", [&](SFTPClient& c) { return c.readFileUnlocked(handle, 0, 16).error(); },
         SFTPProtocolError::malformedPacket()},
        {"write-handle", [&](SFTPClient& c) { return c.writeFileUnlocked(handle, 0, byteView("x")).error(); },
         SFTPProtocolError::unexpectedPacket(102)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
            auto client = connect({c.scenario});
        ASSERT_TRUE(client);
        // Taken as a value of its own, so the checks below do not depend on the result it came
        // from.
        const SFTPError error = c.run(*client);
        ASSERT_NE(protocolError(error), nullptr) << error.localizedDescription();
        EXPECT_EQ(*protocolError(error), c.expected);
        // The reply matched its request by identifier, so a wrong type or length does not end the
        // session.
        EXPECT_FALSE(client->session().isClosed());
    }

    auto client = connect({"read-eof"});
    ASSERT_TRUE(client);
    // End of file arrives as a STATUS as well, yet it counts as success without data, in contrast
    // to the STATUS in "read-ok".
    auto end = client->readFileUnlocked(handle, 0, 16);
    ASSERT_TRUE(end);
    EXPECT_FALSE(end->has_value());
}
