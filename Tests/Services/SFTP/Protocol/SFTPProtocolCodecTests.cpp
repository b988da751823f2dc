// Test labels: sftp
// The SFTP codec on packets built by hand, byte by byte: the handshake, reply headers, status and name
// replies, attributes, and every limit the codec enforces.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Kelvary/Services/SFTP/Protocol/SFTPPacketWriter.h"
#include "Kelvary/Services/SFTP/Protocol/SFTPProtocolCodec.h"
#include "Support/HexBytes.h"

using namespace Kelvary;
using TestSupport::fromHex;
using TestSupport::toHex;

namespace {

// A reply packet (without its length prefix), assembled on the test side.
struct Packet {
    // Begins with the type byte; the appending methods below add to the end, so a chain of calls
    // reads in the order of the bytes on the wire.
    Bytes bytes;

    Packet& byte(std::uint8_t value)
    {
        bytes.push_back(value);
        return *this;
    }
    // Appends the most significant byte first, as SFTP requires: 0x01020304 becomes 01 02 03 04.
    // The shift must be signed, because the loop ends when it drops from 0 to -8.
    Packet& word(std::uint32_t value)
    {
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
        return *this;
    }
    // The high half goes first, so the value 3 becomes 00000000 followed by 00000003.
    Packet& longWord(std::uint64_t value)
    {
        word(static_cast<std::uint32_t>(value >> 32));
        return word(static_cast<std::uint32_t>(value));
    }
    // Adds bytes without a count, which lets a test announce one length and supply another.
    Packet& raw(std::string_view text)
    {
        bytes.insert(bytes.end(), text.begin(), text.end());
        return *this;
    }
    // An SFTP string is a byte count followed by the bytes: "h1" becomes 00000002 68 31. The count
    // is of bytes, not characters.
    Packet& text(std::string_view value)
    {
        word(static_cast<std::uint32_t>(value.size()));
        return raw(value);
    }
};

// The common start of a reply: one byte of type and four of request id, five in all.
Packet reply(std::uint8_t type, std::uint32_t id)
{
    return Packet().byte(type).word(id);
}

// The version packet carries no request id; the version number follows the type byte directly, so
// this does not go through reply().
Packet versionPacket(std::uint32_t version = 3)
{
    return Packet().byte(2).word(version);
}

// Skips the five header bytes without checking them, so the ids used in these packets are
// arbitrary. Many callers pass a temporary packet and read later, which needs a reader that keeps
// its own bytes.
SFTPPacketReader readerAfterHeader(const Packet& packet)
{
    return SFTPPacketReader(packet.bytes, 5);
}

} // namespace

TEST(SFTPProtocolCodec, InitializationAndWriterBytes)
{
    // A length of 5, the type byte 01 and version 3.
    EXPECT_EQ(toHex(SFTPProtocolCodec::initializationPacket()), "000000050100000003");

    SFTPPacketWriter writer;
    writer.appendByte(SFTPPacketType::mkdir);
    writer.appendUInt32(0x01020304);
    writer.appendUInt64(0x1122334455667788ULL);
    // The path takes 5 bytes of ASCII and 2 characters of 3 bytes each, 11 in total, hence the
    // count 0000000b.
    writer.appendData(std::string_view("/tmp/資料"));
    // Empty data is still written, as a count of zero with nothing after it.
    writer.appendData(ByteView());
    // Permissions are written as an attribute block: the flag word 4, then the mode, 0755 being
    // 0x1ed.
    writer.appendPermissions(0755);
    EXPECT_EQ(toHex(writer.bytes()), "0e"
                                     "01020304"
                                     "1122334455667788"
                                     "0000000b2f746d702fe8b387e69699"
                                     "00000000"
                                     "00000004000001ed");
    const Bytes framed = writer.framed();
    // The length counts the body and not itself: 1 + 4 + 8 + 15 + 4 + 8 = 40, which is 0x28.
    EXPECT_EQ(toHex(ByteView(framed).first(4)), "00000028");
    EXPECT_EQ(Bytes(framed.begin() + 4, framed.end()), writer.bytes());
}

TEST(SFTPProtocolCodec, ReplyLengthLimits)
{
    // Accepted lengths run from 1 to 16777216, both included. Zero is malformed, because even the
    // smallest packet has a type byte.
    EXPECT_EQ(SFTPProtocolCodec::parseReplyLength(fromHex("00000000")).error(), SFTPProtocolError::malformedPacket());
    EXPECT_EQ(*SFTPProtocolCodec::parseReplyLength(fromHex("00000001")), 1u);
    EXPECT_EQ(*SFTPProtocolCodec::parseReplyLength(fromHex("01000000")), 16777216u);
    // One byte over the limit is refused, and the error carries the announced size for its
    // message.
    auto tooLarge = SFTPProtocolCodec::parseReplyLength(fromHex("01000001"));
    ASSERT_FALSE(tooLarge.ok());
    EXPECT_EQ(tooLarge.error(), SFTPProtocolError::packetTooLarge(16777217));
    EXPECT_EQ(tooLarge.error().errorDescription(), "SFTP 封包超過安全上限（16777217 bytes）。");
    // The length is unsigned, so all bits set means 4294967295 and not a negative number that
    // could pass below the limit.
    EXPECT_EQ(SFTPProtocolCodec::parseReplyLength(fromHex("ffffffff")).error(),
              SFTPProtocolError::packetTooLarge(4294967295u));
    EXPECT_EQ(SFTPProtocolCodec::parseReplyLength(fromHex("000001")).error(), SFTPProtocolError::malformedPacket());
}

TEST(SFTPProtocolCodec, VersionAndPosixRename)
{
    EXPECT_TRUE(SFTPProtocolCodec::parseVersion(fromHex("0200000003")).ok());
    // Lacking the extension is a normal answer of false, not an error.
    EXPECT_FALSE(*SFTPProtocolCodec::supportsPOSIXRename(fromHex("0200000003")));
    // The name alone is not enough: the extension's data must be "1", and "2" counts as
    // unsupported.
    EXPECT_FALSE(*SFTPProtocolCodec::supportsPOSIXRename(versionPacket().text("posix-rename@openssh.com").text("2").bytes));
    // The match stands second, which shows that the search goes on past other extensions.
    EXPECT_TRUE(*SFTPProtocolCodec::supportsPOSIXRename(
        versionPacket().text("statvfs@openssh.com").text("2").text("posix-rename@openssh.com").text("1").bytes));
    // The trailing space makes it a different name; names are compared exactly, without trimming.
    EXPECT_FALSE(*SFTPProtocolCodec::supportsPOSIXRename(versionPacket().text("posix-rename@openssh.com ").text("1").bytes));

    auto six = SFTPProtocolCodec::parseVersion(fromHex("0200000006"));
    ASSERT_FALSE(six.ok());
    EXPECT_EQ(six.error(), SFTPProtocolError::unsupportedVersion(6));
    EXPECT_EQ(six.error().errorDescription(), "伺服器使用不支援的 SFTP 版本 6。");
    // The extension query checks the version itself, so it does not depend on parseVersion having
    // been called first.
    EXPECT_EQ(SFTPProtocolCodec::supportsPOSIXRename(fromHex("0200000006")).error(), SFTPProtocolError::unsupportedVersion(6));

    // The first byte, 0x65, is 101, a status packet where the version packet belongs. The error
    // reports the type that was received.
    auto status = SFTPProtocolCodec::parseVersion(fromHex("650000000300000002"));
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), SFTPProtocolError::unexpectedPacket(101));
    EXPECT_EQ(status.error().errorDescription(), "SFTP 伺服器傳回非預期的封包（類型 101）。");

    EXPECT_EQ(SFTPProtocolCodec::parseVersion(ByteView()).error(), SFTPProtocolError::malformedPacket());
    EXPECT_EQ(SFTPProtocolCodec::parseVersion(fromHex("020000")).error(), SFTPProtocolError::malformedPacket());
}

TEST(SFTPProtocolCodec, VersionExtensionsAreAllReadWithinTheirLimit)
{
    // A broken pair after the match still fails: every pair is read.
    EXPECT_EQ(SFTPProtocolCodec::supportsPOSIXRename(
                  versionPacket().text("posix-rename@openssh.com").text("1").word(20).raw("short").bytes)
                  .error(),
              SFTPProtocolError::malformedPacket());
    // The pair after the match has a name that is not UTF-8, which must be reported although the
    // answer was already known.
    EXPECT_EQ(SFTPProtocolCodec::supportsPOSIXRename(versionPacket().text("posix-rename@openssh.com").text("1").text("\xff").text("x").bytes)
                  .error(),
              SFTPProtocolError::invalidString());
    EXPECT_EQ(SFTPProtocolCodec::supportsPOSIXRename(versionPacket().text("name-without-data").bytes).error(),
              SFTPProtocolError::malformedPacket());

    // 1023 other pairs and the matching one make 1024, exactly the limit. The match is placed
    // last, so it is found only if the whole list is read.
    Packet many = versionPacket();
    for (int pair = 0; pair < 1023; ++pair) many.text("x@example.com").text("1");
    many.text("posix-rename@openssh.com").text("1");
    auto atLimit = SFTPProtocolCodec::supportsPOSIXRename(many.bytes);
    ASSERT_TRUE(atLimit.ok());
    EXPECT_TRUE(*atLimit);

    // One stray byte after pair 1024 could never form another pair, yet the result is the resource
    // limit and not a malformed packet. The limit is therefore checked before the next pair is
    // read.
    many.byte(0);
    EXPECT_EQ(SFTPProtocolCodec::supportsPOSIXRename(many.bytes).error(), SFTPProtocolError::resourceLimit());
}

TEST(SFTPProtocolCodec, ResponseHeader)
{
    auto matched = SFTPProtocolCodec::responseReader(reply(SFTPPacketType::handle, 8).text("h1").bytes, 8);
    ASSERT_TRUE(matched.ok());
    EXPECT_EQ(matched->type, SFTPPacketType::handle);
    // The reader is handed over just past type and id, so the caller continues with the body.
    EXPECT_EQ(matched->reader.position(), 5u);
    EXPECT_EQ(*matched->reader.readString(), "h1");

    auto mismatched = SFTPProtocolCodec::responseReader(reply(SFTPPacketType::status, 7).word(0).bytes, 8);
    ASSERT_FALSE(mismatched.ok());
    // The arguments are the expected id and then the received one. The next check makes sure that
    // swapping them gives a different error.
    EXPECT_EQ(mismatched.error(), SFTPProtocolError::mismatchedRequest(8, 7));
    EXPECT_NE(mismatched.error(), SFTPProtocolError::mismatchedRequest(7, 8));
    EXPECT_EQ(mismatched.error().errorDescription(), "SFTP 回應與目前的要求不相符。");

    EXPECT_EQ(SFTPProtocolCodec::responseReader({}, 1).error(), SFTPProtocolError::malformedPacket());
    // Four bytes hold the type and only three bytes of the id. With the fifth byte, in the next
    // check, the header is complete and an empty body is no error at this stage.
    EXPECT_EQ(SFTPProtocolCodec::responseReader(fromHex("65000000"), 0).error(), SFTPProtocolError::malformedPacket());
    EXPECT_TRUE(SFTPProtocolCodec::responseReader(fromHex("6500000000"), 0).ok());
}

TEST(SFTPProtocolCodec, StatusReplies)
{
    struct Case {
        std::uint32_t code;
        std::optional<std::string> message; // absent: no bytes after the code
        bool allowEndOfFile;
        std::optional<bool> result;         // absent: the status is thrown with `text`
        std::string text;
    };
    // Code 0 gives true. Code 1 gives false where the end of a listing is allowed and is an error
    // where it is not. The other codes are errors in either case. An empty server message is
    // treated like a missing one, so nothing is appended to the code's text, and an unknown code
    // such as 42 gets a general text with its number.
    const std::vector<Case> cases = {
        {0, std::nullopt, false, true, ""},
        {0, "Success", true, true, ""},
        {1, std::nullopt, true, false, ""},
        {1, std::nullopt, false, std::nullopt, "已到達目錄結尾。"},
        {2, std::nullopt, true, std::nullopt, "找不到遠端檔案或目錄。"},
        {2, "No such file", true, std::nullopt, "找不到遠端檔案或目錄。 伺服器訊息：No such file"},
        {2, "", true, std::nullopt, "找不到遠端檔案或目錄。"},
        {3, std::nullopt, true, std::nullopt, "沒有權限執行這項 SFTP 操作。"},
        {4, std::nullopt, true, std::nullopt, "遠端伺服器無法完成這項 SFTP 操作。"},
        {5, std::nullopt, true, std::nullopt, "SFTP 回應包含無效訊息。"},
        {6, std::nullopt, true, std::nullopt, "SFTP 連線已中斷。"},
        {7, std::nullopt, true, std::nullopt, "SFTP 連線已關閉。"},
        {8, "Operation unsupported", true, std::nullopt, "遠端伺服器不支援這項 SFTP 操作。 伺服器訊息：Operation unsupported"},
        {42, std::nullopt, true, std::nullopt, "SFTP 操作失敗（狀態碼 42）。"},
        // A message that cannot be read or decoded is no error: the code's text stands alone.
        {4, "\xc3\x28", true, std::nullopt, "遠端伺服器無法完成這項 SFTP 操作。"},
    };
    for (const Case& c : cases) {
        Packet packet = reply(SFTPPacketType::status, 3).word(c.code);
        // In a status reply a language tag follows the message, so both are added or neither is.
        if (c.message) packet.text(*c.message).text("en");
        SFTPPacketReader reader = readerAfterHeader(packet);
        auto status = SFTPProtocolCodec::parseStatus(reader, c.allowEndOfFile);
        if (c.result) {
            ASSERT_TRUE(status.ok()) << c.code;
            EXPECT_EQ(*status, *c.result) << c.code;
            continue;
        }
        ASSERT_FALSE(status.ok()) << c.code;
        EXPECT_EQ(status.error(), SFTPProtocolError::serverStatus(c.code, c.text)) << c.code;
        EXPECT_EQ(status.error().errorDescription(), c.text) << c.code;
    }

    // The message announces 40 bytes and only 7 follow. The message is dropped, and the text for
    // code 2 is still reported.
    SFTPPacketReader cutMessage = readerAfterHeader(reply(SFTPPacketType::status, 3).word(2).word(40).raw("No such"));
    EXPECT_EQ(SFTPProtocolCodec::parseStatus(cutMessage, true).error().errorDescription(), "找不到遠端檔案或目錄。");
    // Only two of the code's four bytes are there. Unlike the message, the code cannot be done
    // without, so this is malformed.
    SFTPPacketReader cutCode = readerAfterHeader(reply(SFTPPacketType::status, 3).byte(0).byte(0));
    EXPECT_EQ(SFTPProtocolCodec::parseStatus(cutCode, true).error(), SFTPProtocolError::malformedPacket());
}

TEST(SFTPProtocolCodec, NameEntriesInTheOrderReceived)
{
    Packet packet = reply(SFTPPacketType::name, 4).word(3);
    // The flags 0x0F announce all four basic groups, in this order: size as 8 bytes, user and
    // group id, permissions, then access and modification time.
    packet.text("b.txt").text("-rw-r--r-- 1 u g 3 b.txt").word(0x0000000F).longWord(3).word(501).word(20).word(0100644)
        .word(1700000000).word(1700000100);
    // Only the permissions flag is set, so a single word follows. The leading 04 in 040755 is the
    // file type for a directory.
    packet.text("資料夾").text("drwxr-xr-x").word(0x00000004).word(040755);
    // Flags of zero mean that no attribute fields follow, and an empty long name is accepted.
    packet.text("nothing").text("").word(0);
    SFTPPacketReader reader = readerAfterHeader(packet);
    auto entries = SFTPProtocolCodec::parseNameEntries(reader);
    ASSERT_TRUE(entries.ok()) << entries.error().errorDescription();
    ASSERT_EQ(entries->size(), 3u);

    SFTPDirectoryEntry first{"b.txt", "-rw-r--r-- 1 u g 3 b.txt",
                             SFTPFileAttributes{3u, 501u, 20u, 0100644u, Date::fromTimeIntervalSince1970(1700000000),
                                                Date::fromTimeIntervalSince1970(1700000100)}};
    EXPECT_EQ((*entries)[0], first);
    EXPECT_EQ((*entries)[1].name, "資料夾");
    EXPECT_TRUE((*entries)[1].isDirectory());
    EXPECT_EQ((*entries)[1].attributes, (SFTPFileAttributes{.permissions = 040755u}));
    EXPECT_EQ((*entries)[2].attributes, SFTPFileAttributes());
    // All bytes must be used up. A field read with the wrong width would shift the entries after
    // it or leave bytes over.
    EXPECT_TRUE(reader.isAtEnd());

    SFTPPacketReader badName = readerAfterHeader(reply(SFTPPacketType::name, 4).word(1).text("\xfe").text("").word(0));
    EXPECT_EQ(SFTPProtocolCodec::parseNameEntries(badName).error(), SFTPProtocolError::invalidString());
    // The long name is held to the same encoding rule as the name. These three bytes would encode
    // the surrogate U+D800, which UTF-8 does not allow.
    SFTPPacketReader badLongName = readerAfterHeader(reply(SFTPPacketType::name, 4).word(1).text("a").text("\xed\xa0\x80").word(0));
    EXPECT_EQ(SFTPProtocolCodec::parseNameEntries(badLongName).error(), SFTPProtocolError::invalidString());
    // Two entries are announced and one is present. The entry already read is not returned as a
    // partial list.
    SFTPPacketReader shortList = readerAfterHeader(reply(SFTPPacketType::name, 4).word(2).text("a").text("").word(0));
    EXPECT_EQ(SFTPProtocolCodec::parseNameEntries(shortList).error(), SFTPProtocolError::malformedPacket());
}

TEST(SFTPProtocolCodec, NameEntryCountLimit)
{
    // Refused before any entry is read: the first entry's bad name would otherwise be reported.
    SFTPPacketReader tooMany = readerAfterHeader(reply(SFTPPacketType::name, 4).word(100001).text("\xff").text("").word(0));
    EXPECT_EQ(SFTPProtocolCodec::parseNameEntries(tooMany).error(), SFTPProtocolError::malformedPacket());

    // Each entry is three zero words, for name, long name and flags, so 12 bytes. The 100000 of
    // them take about 1.2 MB, well under the packet size limit.
    Packet atLimit = reply(SFTPPacketType::name, 4).word(100000);
    for (int entry = 0; entry < 100000; ++entry) atLimit.text("").text("").word(0);
    SFTPPacketReader reader = readerAfterHeader(atLimit);
    auto entries = SFTPProtocolCodec::parseNameEntries(reader);
    ASSERT_TRUE(entries.ok());
    EXPECT_EQ(entries->size(), 100000u);
}

TEST(SFTPProtocolCodec, AttributesFollowTheirFlags)
{
    // Bits the codec does not know are ignored and carry no fields.
    SFTPPacketReader unknownBits = readerAfterHeader(reply(SFTPPacketType::attributes, 1).word(0x7FFFFFF0));
    // The flag word 0x7FFFFFF0 leaves out the four basic groups and the top bit for extended
    // pairs. With no field announced, the reader must stop right after the flags.
    auto none = unknownBits.readAttributes();
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(*none, SFTPFileAttributes());
    EXPECT_TRUE(unknownBits.isAtEnd());

    SFTPPacketReader times = readerAfterHeader(reply(SFTPPacketType::attributes, 1).word(0x00000008).word(0).word(0xFFFFFFFF));
    auto timed = times.readAttributes();
    ASSERT_TRUE(timed.ok());
    EXPECT_EQ(timed->accessTime, Date::fromTimeIntervalSince1970(0));
    // Times are unsigned 32-bit seconds, so all bits set is the latest time that fits, not one
    // second before 1970.
    EXPECT_EQ(timed->modificationTime, Date::fromTimeIntervalSince1970(4294967295.0));
    EXPECT_FALSE(timed->size.has_value());

    // Each packet stops in the middle of something: a size with 4 of its 8 bytes, a user id
    // without a group id, an access time without a modification time, and one byte of the flags.
    for (const Packet& cut : {reply(SFTPPacketType::attributes, 1).word(0x00000001).word(7),
                              reply(SFTPPacketType::attributes, 1).word(0x00000002).word(7),
                              reply(SFTPPacketType::attributes, 1).word(0x00000008).word(7),
                              reply(SFTPPacketType::attributes, 1).byte(0)}) {
        SFTPPacketReader reader = readerAfterHeader(cut);
        EXPECT_EQ(reader.readAttributes().error(), SFTPProtocolError::malformedPacket()) << toHex(cut.bytes);
    }
}

TEST(SFTPProtocolCodec, ExtendedAttributePairsWithinTheirLimit)
{
    auto withPairs = [](std::uint32_t count) {
        // The flags 0x80000004 announce permissions and extended pairs. The permissions come
        // first, then the number of pairs.
        Packet packet = reply(SFTPPacketType::attributes, 1).word(0x80000004).word(0100600).word(count);
        // Raw bytes: not text, and not decoded.
        for (std::uint32_t pair = 0; pair < count; ++pair) packet.text("\xff\xfe").text("");
        return packet;
    };
    SFTPPacketReader atLimit = readerAfterHeader(withPairs(4096));
    auto attributes = atLimit.readAttributes();
    ASSERT_TRUE(attributes.ok());
    // The pairs are read over and not kept: the result equals a value with permissions alone,
    // while the position shows that their bytes were consumed.
    EXPECT_EQ(*attributes, (SFTPFileAttributes{.permissions = 0100600u}));
    EXPECT_TRUE(atLimit.isAtEnd());

    // All 4097 pairs are really present, so the refusal is due to the limit and not to missing
    // bytes.
    SFTPPacketReader overLimit = readerAfterHeader(withPairs(4097));
    EXPECT_EQ(overLimit.readAttributes().error(), SFTPProtocolError::malformedPacket());
    SFTPPacketReader announcedOnly = readerAfterHeader(reply(SFTPPacketType::attributes, 1).word(0x80000000).word(4097));
    EXPECT_EQ(announcedOnly.readAttributes().error(), SFTPProtocolError::malformedPacket());
    // The pair has its type string but not its data string; both halves are required.
    SFTPPacketReader missingData = readerAfterHeader(reply(SFTPPacketType::attributes, 1).word(0x80000000).word(1).text("t"));
    EXPECT_EQ(missingData.readAttributes().error(), SFTPProtocolError::malformedPacket());
}

TEST(SFTPProtocolCodec, ReaderBoundsAndTextEncoding)
{
    // A count that runs past the end is malformed even when the bytes that are there are not UTF-8.
    SFTPPacketReader pastEnd(Packet().word(10).raw("\xff\xff\xff").bytes);
    EXPECT_EQ(pastEnd.readString().error(), SFTPProtocolError::malformedPacket());

    SFTPPacketReader bytes(fromHex("0102030405060708090a"));
    // A negative count is refused outright, as is one byte more than the ten there are.
    EXPECT_EQ(bytes.readBytes(-1).error(), SFTPProtocolError::malformedPacket());
    EXPECT_EQ(bytes.readBytes(11).error(), SFTPProtocolError::malformedPacket());
    EXPECT_EQ(toHex(*bytes.readBytes(0)), "");
    // Getting the first three bytes proves that the two refused reads did not move the position.
    EXPECT_EQ(toHex(*bytes.readBytes(3)), "010203");
    // Seven bytes are left and eight are needed. The failed read consumes nothing, which is why
    // the next one still starts at 04.
    EXPECT_EQ(bytes.readUInt64().error(), SFTPProtocolError::malformedPacket());
    EXPECT_EQ(*bytes.readUInt32(), 0x04050607u);
    EXPECT_EQ(bytes.readUInt32().error(), SFTPProtocolError::malformedPacket());
    // 10 - 3 - 4 = 3: only the successful reads have advanced.
    EXPECT_EQ(bytes.remainingCount(), 3u);

    // The flag tells whether the bytes are well-formed UTF-8. The string with a NUL inside is
    // built with its length of 10, because a plain literal would end at the NUL.
    const std::vector<std::pair<std::string, bool>> texts = {
        {"plain", true},
        {std::string("nul\0inside", 10), true},
        {"中文與 emoji 😀", true},
        {"\xef\xbf\xbe", true},     // a noncharacter is still well-formed
        {"\xc0\xaf", false},        // overlong "/"
        {"\xe0\x80\xaf", false},    // overlong, three bytes
        {"\xed\xa0\x80", false},    // a surrogate
        {"\xf4\x90\x80\x80", false},// above U+10FFFF
        {"\xe4\xb8", false},        // cut short
        {"\x80", false},            // a continuation byte alone
        {"\xf8\x88\x80\x80\x80", false},
    };
    for (const auto& [text, valid] : texts) {
        SFTPPacketReader reader(Packet().text(text).bytes);
        auto decoded = reader.readString();
        if (valid) {
            ASSERT_TRUE(decoded.ok()) << toHex(bytesOf(text));
            // Valid text must come back byte for byte, the embedded NUL and the noncharacter
            // included.
            EXPECT_EQ(*decoded, text);
        } else {
            ASSERT_FALSE(decoded.ok()) << toHex(bytesOf(text));
            EXPECT_EQ(decoded.error(), SFTPProtocolError::invalidString()) << toHex(bytesOf(text));
        }
    }
}

TEST(SFTPProtocolCodec, ProtocolErrorTexts)
{
    EXPECT_EQ(SFTPProtocolError::packetTooLarge(20000000).errorDescription(), "SFTP 封包超過安全上限（20000000 bytes）。");
    EXPECT_EQ(SFTPProtocolError::unsupportedVersion(4).errorDescription(), "伺服器使用不支援的 SFTP 版本 4。");
    EXPECT_EQ(SFTPProtocolError::unexpectedPacket(255).errorDescription(), "SFTP 伺服器傳回非預期的封包（類型 255）。");
    // With no text of its own, a server status falls back to a general sentence; with one, that
    // text is the whole description.
    EXPECT_EQ(SFTPProtocolError::serverStatus(4, "").errorDescription(), "SFTP 操作失敗。");
    EXPECT_EQ(SFTPProtocolError::serverStatus(4, "磁碟已滿").errorDescription(), "磁碟已滿");
    EXPECT_EQ(SFTPProtocolError::resourceLimit().errorDescription(), "SFTP 目錄資料或遞迴深度超過安全上限，操作已停止。");
    EXPECT_EQ(SFTPProtocolError::malformedPacket().errorDescription(), "SFTP 伺服器傳回了格式不正確的資料。");
    EXPECT_EQ(SFTPProtocolError::invalidString().errorDescription(), "SFTP 回應包含無法辨識的文字編碼。");

    // Equality takes in the code and the text of a status, so errors with the same code but
    // different messages are unequal. Kinds without any data differ by kind alone.
    EXPECT_EQ(SFTPProtocolError::serverStatus(2, "a"), SFTPProtocolError::serverStatus(2, "a"));
    EXPECT_NE(SFTPProtocolError::serverStatus(2, "a"), SFTPProtocolError::serverStatus(2, "b"));
    EXPECT_NE(SFTPProtocolError::serverStatus(2, "a"), SFTPProtocolError::serverStatus(3, "a"));
    EXPECT_NE(SFTPProtocolError::malformedPacket(), SFTPProtocolError::invalidString());
    EXPECT_NE(SFTPProtocolError::packetTooLarge(1), SFTPProtocolError::packetTooLarge(2));
}
