// Test labels: sftp peer
// Replies of the real OpenSSH sftp-server, asked over pipes by requests built on the test side, decoded by
// the application's codec.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <utility>
#include <vector>

#include "Kelvary/Models/SFTP/SFTPPermissionMode.h"
#include "Kelvary/Services/SFTP/Protocol/SFTPProtocolCodec.h"
#include "Support/TemporaryDirectory.h"
#include "peers/SftpRequests.h"
#include "peers/SftpServerProcess.h"

using namespace Kelvary;
using TestPeers::SftpServerProcess;
namespace Requests = TestPeers::SftpRequests;

namespace {

// The packet of one frame, after the codec has checked its length prefix against what arrived.
Bytes packetOf(const std::optional<std::string>& frame)
{
    // A missing frame and one too short for its four-byte prefix end alike. The helper returns a
    // value, so it can't use a fatal assertion: it records the failure and hands back an empty
    // packet, which the caller still goes on to decode.
    if (!frame || frame->size() < 4) {
        ADD_FAILURE() << "no reply from sftp-server";
        return {};
    }
    auto length = SFTPProtocolCodec::parseReplyLength(byteView(std::string_view(*frame).substr(0, 4)));
    if (!length) {
        ADD_FAILURE() << length.error().errorDescription();
        return {};
    }
    // The announced length leaves out its own four bytes, so a 13-byte frame must announce 9. A
    // mismatch fails the test but still returns the packet, so the later checks run too.
    EXPECT_EQ(*length, frame->size() - 4);
    return bytesOf(std::string_view(*frame).substr(4));
}

// Reads the name and data strings that follow the version number, in the order the server sent
// them. Pairs read before a decoding failure are kept.
std::vector<std::pair<std::string, std::string>> extensionPairs(const Bytes& version)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    // Five bytes come before the first pair: the packet type and the 32-bit protocol version.
    // packetOf has already taken off the frame length.
    SFTPPacketReader reader(version, 5);
    while (!reader.isAtEnd()) {
        auto name = reader.readString();
        auto data = reader.readString();
        // A name without its data is a failure as well. Leaving the loop matters, since a failed
        // read need not bring the reader to its end.
        if (!name || !data) {
            ADD_FAILURE() << "extension pair does not decode";
            break;
        }
        pairs.emplace_back(*name, *data);
    }
    return pairs;
}

class SftpServer : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so a machine without the server
    // reports a failure instead of a skipped test.
    void SetUp() override
    {
        if (!SftpServerProcess::isInstalled()) FAIL() << SftpServerProcess::executable << " is not installed (package openssh-sftp-server)";
    }

    // Each test starts its own server on the temporary folder, with extra command-line arguments
    // if it needs them. A failed start is recorded, but the object is returned all the same.
    std::unique_ptr<SftpServerProcess> start(const std::vector<std::string>& arguments = {})
    {
        auto server = std::make_unique<SftpServerProcess>(root.path(), arguments);
        EXPECT_TRUE(server->started()) << server->startError();
        return server;
    }

    // INIT has to come before any other request, and its reply carries no request id, so it
    // doesn't go through responseReader. Tests that ignore the result still need the call.
    Bytes handshake(SftpServerProcess& server) { return packetOf(server.exchange(Requests::init())); }

    // As a fixture member it outlives the servers, which are locals of the test bodies.
    TestSupport::TemporaryDirectory root;
};

} // namespace

TEST_F(SftpServer, VersionAnnouncesPosixRenameAmongElevenExtensions)
{
    auto server = start();
    const Bytes version = handshake(*server);
    ASSERT_TRUE(SFTPProtocolCodec::parseVersion(version).ok());
    auto supported = SFTPProtocolCodec::supportsPOSIXRename(version);
    ASSERT_TRUE(supported.ok()) << supported.error().errorDescription();
    EXPECT_TRUE(*supported);

    const auto pairs = extensionPairs(version);
    // The count depends on the installed server: one that announces more or fewer extensions fails
    // here even if every pair decodes.
    EXPECT_EQ(pairs.size(), 11u);
    EXPECT_NE(std::find(pairs.begin(), pairs.end(), std::pair<std::string, std::string>("posix-rename@openssh.com", "1")),
              pairs.end());
    EXPECT_EQ(server->finish(), 0) << server->errorOutput();
}

TEST_F(SftpServer, RefusedPosixRenameIsNotAnnounced)
{
    // The server's -P option takes a list of requests to refuse, and a refused extension drops out
    // of the VERSION reply: eleven less one leaves the ten expected below.
    auto server = start({"-P", "posix-rename"});
    const Bytes version = handshake(*server);
    auto supported = SFTPProtocolCodec::supportsPOSIXRename(version);
    ASSERT_TRUE(supported.ok()) << supported.error().errorDescription();
    EXPECT_FALSE(*supported);
    const auto pairs = extensionPairs(version);
    EXPECT_EQ(pairs.size(), 10u);
    for (const auto& [name, data] : pairs) EXPECT_NE(name, "posix-rename@openssh.com");
}

TEST_F(SftpServer, DirectoryListingDecodesEveryEntry)
{
    {
        // The temporary stream closes at the end of the statement, so the five bytes are on disk
        // before the server lists the folder. The later chmod makes the mode exact whatever the
        // umask.
        std::ofstream(root.file("alpha.txt")) << "hello";
        std::ofstream(root.file("資料.txt")) << "中文內容";
    }
    ::chmod(root.file("alpha.txt").c_str(), 0640);
    std::filesystem::create_directory(root.file("beta"));
    ::chmod(root.file("beta").c_str(), 0750);
    std::filesystem::create_symlink("alpha.txt", root.file("gamma"));

    auto server = start();
    handshake(*server);
    // The id given to responseReader must be the one sent. OPENDIR uses 1, and the READDIR
    // requests count up from 2.
    auto opened = SFTPProtocolCodec::responseReader(packetOf(server->exchange(Requests::withPath(Requests::typeOpendir, 1, "."))), 1);
    ASSERT_TRUE(opened.ok()) << opened.error().errorDescription();
    ASSERT_EQ(opened->type, SFTPPacketType::handle);
    // The handle is opaque: its length is read first, then that many bytes, which go back
    // unchanged in each READDIR.
    auto handleLength = opened->reader.readUInt32();
    ASSERT_TRUE(handleLength.ok());
    auto handle = opened->reader.readBytes(*handleLength);
    ASSERT_TRUE(handle.ok());

    std::map<std::string, SFTPDirectoryEntry> entries;
    // One READDIR may return only part of the folder, so requests repeat until a status reply
    // arrives. The bound turns an endless listing into a failure.
    for (std::uint32_t id = 2;; ++id) {
        ASSERT_LT(id, 100u) << "the listing never ended";
        auto reply = SFTPProtocolCodec::responseReader(
            packetOf(server->exchange(Requests::withHandle(Requests::typeReaddir, id, stringOf(*handle)))), id);
        ASSERT_TRUE(reply.ok()) << reply.error().errorDescription();
        if (reply->type == SFTPPacketType::status) {
            // With true, the end of the listing decodes as a successful false instead of an error.
            auto status = SFTPProtocolCodec::parseStatus(reply->reader, true);
            ASSERT_TRUE(status.ok()) << status.error().errorDescription();
            EXPECT_FALSE(*status);
            break;
        }
        ASSERT_EQ(reply->type, SFTPPacketType::name);
        auto names = SFTPProtocolCodec::parseNameEntries(reply->reader);
        ASSERT_TRUE(names.ok()) << names.error().errorDescription();
        // The map gathers entries across replies and sorts them by name; a repeated name keeps its
        // first entry.
        for (auto& entry : *names) entries.emplace(entry.name, entry);
    }

    std::vector<std::string> names;
    for (const auto& [name, entry] : entries) names.push_back(name);
    // Names compare byte by byte as unsigned values, so the dots come before the letters and the
    // UTF-8 name comes last.
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "alpha.txt", "beta", "gamma", "資料.txt"}));

    struct stat alpha {};
    ASSERT_EQ(::lstat(root.file("alpha.txt").c_str(), &alpha), 0);
    const SFTPFileAttributes& file = entries["alpha.txt"].attributes;
    EXPECT_EQ(file.size, 5u);
    // The mode includes the file type: 0100000 for a regular file plus 0640.
    EXPECT_EQ(file.permissions, 0100640u);
    EXPECT_EQ(file.userID, alpha.st_uid);
    EXPECT_EQ(file.groupID, alpha.st_gid);
    // The protocol carries whole seconds here, so the nanoseconds of the local time are left out.
    EXPECT_EQ(file.modificationTime, Date::fromTimeIntervalSince1970(static_cast<double>(alpha.st_mtim.tv_sec)));
    EXPECT_EQ(entries["alpha.txt"].kind(), SFTPFileKind::regularFile);
    // Sizes count bytes, not characters: four characters of three UTF-8 bytes each make 12.
    EXPECT_EQ(entries["資料.txt"].attributes.size, std::string("中文內容").size());

    const SFTPDirectoryEntry& link = entries["gamma"];
    // The listing describes the link itself, not alpha.txt: 0120000 for a link plus 0777.
    EXPECT_EQ(link.attributes.permissions, 0120777u);
    EXPECT_EQ(link.kind(), SFTPFileKind::symbolicLink);
    EXPECT_FALSE(link.isDirectory());
    EXPECT_TRUE(entries["beta"].isDirectory());
    EXPECT_TRUE(entries["."].isDirectory());
    EXPECT_TRUE(entries[".."].isDirectory());

    // The server's own long listing starts with the same ten characters the panes build from the mode.
    for (const auto& [name, entry] : entries) {
        ASSERT_TRUE(entry.attributes.permissions.has_value()) << name;
        // One type letter and nine permission letters: 0100640 gives -rw-r-----.
        const std::string symbolic = SFTPPermissionMode(*entry.attributes.permissions).symbolicString(entry.kind());
        EXPECT_EQ(entry.longName.substr(0, 10), symbolic) << name << ": " << entry.longName;
    }
}

TEST_F(SftpServer, RealPathOfTheStartFolderIsOneName)
{
    auto server = start();
    handshake(*server);
    auto reply = SFTPProtocolCodec::responseReader(
        packetOf(server->exchange(Requests::withPath(Requests::typeRealpath, 5, "."))), 5);
    ASSERT_TRUE(reply.ok());
    ASSERT_EQ(reply->type, SFTPPacketType::name);
    auto names = SFTPProtocolCodec::parseNameEntries(reply->reader);
    ASSERT_TRUE(names.ok());
    ASSERT_EQ(names->size(), 1u);
    // The expected path is made canonical because the server resolves links, and the temporary
    // folder's own path may contain one.
    EXPECT_EQ(names->front().name, std::filesystem::canonical(root.path()).string());
}

TEST_F(SftpServer, MissingPathIsStatusTwoWithTheServersMessage)
{
    auto server = start();
    handshake(*server);
    auto reply = SFTPProtocolCodec::responseReader(
        packetOf(server->exchange(Requests::withPath(Requests::typeLstat, 9, "missing"))), 9);
    ASSERT_TRUE(reply.ok());
    ASSERT_EQ(reply->type, SFTPPacketType::status);
    // Passing true excuses only the end of a listing; status 2 still comes back as an error.
    auto status = SFTPProtocolCodec::parseStatus(reply->reader, true);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(),
              SFTPProtocolError::serverStatus(2, "找不到遠端檔案或目錄。 伺服器訊息：No such file"));
    EXPECT_EQ(status.error().errorDescription(), "找不到遠端檔案或目錄。 伺服器訊息：No such file");
}

TEST_F(SftpServer, RefusedRequestIsStatusThreePermissionDenied)
{
    // The folder itself is writable, so the refusal comes from the option and not from file modes.
    auto server = start({"-P", "mkdir"});
    handshake(*server);
    auto reply = SFTPProtocolCodec::responseReader(packetOf(server->exchange(Requests::mkdir(4, "created", 0755))), 4);
    ASSERT_TRUE(reply.ok());
    ASSERT_EQ(reply->type, SFTPPacketType::status);
    auto status = SFTPProtocolCodec::parseStatus(reply->reader, false);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().kind(), SFTPProtocolError::Kind::serverStatus);
    EXPECT_EQ(status.error().code(), 3u);
    EXPECT_EQ(status.error().errorDescription(), "沒有權限執行這項 SFTP 操作。 伺服器訊息：Permission denied");
    EXPECT_FALSE(std::filesystem::exists(root.file("created")));
}

TEST_F(SftpServer, ReplyToAnotherRequestIsMismatched)
{
    auto server = start();
    handshake(*server);
    auto reply = SFTPProtocolCodec::responseReader(
        packetOf(server->exchange(Requests::withPath(Requests::typeLstat, 8, "."))), 7);
    ASSERT_FALSE(reply.ok());
    // The expected id comes first, then the one received: 7 was awaited, 8 arrived.
    EXPECT_EQ(reply.error(), SFTPProtocolError::mismatchedRequest(7, 8));

    // The refused reply leaves the stream in step: the next request is answered as usual.
    auto next = SFTPProtocolCodec::responseReader(
        packetOf(server->exchange(Requests::withPath(Requests::typeStat, 9, "."))), 9);
    ASSERT_TRUE(next.ok());
    EXPECT_EQ(next->type, SFTPPacketType::attributes);
    auto attributes = next->reader.readAttributes();
    ASSERT_TRUE(attributes.ok());
    // The kind comes from the type bits of the mode, as STAT sends no separate type field.
    EXPECT_EQ(remoteFileKind(attributes->permissions), SFTPFileKind::directory);
}
