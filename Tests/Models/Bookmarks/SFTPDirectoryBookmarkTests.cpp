// Test labels: sftp
#include "Kelvary/Models/Bookmarks/SFTPDirectoryBookmark.h"
#include "Kelvary/Platform/Formats/Json.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

using namespace Kelvary;

namespace {

// These units separate the ways of measuring length. One han is one character in three bytes, one
// flag is one visible character made of two code points in eight bytes. Titles are limited by
// visible characters, paths and host names by bytes.
const std::string han = "\xE5\xAD\x97"; // 字, three bytes
const std::string flag = "\xF0\x9F\x87\xB9\xF0\x9F\x87\xBC"; // 🇹🇼, eight bytes
// Three emoji held together by two joiners, 3 × 4 + 2 × 3 = 18 bytes. It is seen as one character,
// so length cannot be why a title refuses it; the joiner is a format character.
const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"; // 👨‍👩‍👧

// The count is in units, not bytes: repeated(han, 341) is 1023 bytes long.
std::string repeated(const std::string& unit, std::size_t count)
{
    std::string result;
    for (std::size_t index = 0; index < count; ++index) result += unit;
    return result;
}

// The defaults form a valid target, so a case needs to spell out only the field it tests and those
// before it. The port is a signed 64-bit number, which lets -22 and 65536 reach validation
// unchanged instead of wrapping into range.
SFTPBookmarkTarget target(std::string hostname = "db.example.net", std::int64_t port = 22, std::string username = "deploy")
{
    return {*UUID::parse("6BA7B810-9DAD-11D1-80B4-00C04FD430C8"), std::move(hostname), port, std::move(username)};
}

} // namespace

// name() trims both ends first and judges what is left, so a line feed is harmless at an end but
// refused between words. Success hands back the trimmed title, not the input.
TEST(BookmarkValidation, Names)
{
    struct Case {
        const char* name;
        std::string title;
        std::optional<std::string> normalised; // absent: refused
    };
    // The limit of 100 counts characters as a reader sees them: 100 flags are 200 code points and
    // 800 bytes and still pass, as do 100 letters that each carry a separate accent. U+FEFF is not
    // white space, so it is not trimmed away and is refused even at the start. In the line
    // separator row the literal is split before "b" because b is a hex digit and would otherwise
    // be read as part of the \xA8 escape.
    const std::vector<Case> cases = {
        {"spaces around a word", "  Logs  ", "Logs"},
        {"inner spaces stay", " web  logs ", "web  logs"},
        {"ideographic space, NBSP, NEL and line separator at the ends", "\xE3\x80\x80\xC2\xA0Logs\xC2\x85\xE2\x80\xA8", "Logs"},
        {"line ends at the ends", "\r\nLogs\n", "Logs"},
        {"only white space and line breaks", " \t\r\n\xE3\x80\x80 ", std::nullopt},
        {"empty", "", std::nullopt},
        {"tab between words", "web\tlogs", std::nullopt},
        {"line feed between words", "web\nlogs", std::nullopt},
        {"100 characters", repeated(han, 100), repeated(han, 100)},
        {"101 characters", repeated(han, 101), std::nullopt},
        {"100 flags of eight bytes", repeated(flag, 100), repeated(flag, 100)},
        {"101 flags", repeated(flag, 101), std::nullopt},
        {"100 letters with combining accents", repeated("e\xCC\x81", 100), repeated("e\xCC\x81", 100)},
        {"emoji joined by U+200D", family, std::nullopt},
        {"U+200B inside", "Lo\xE2\x80\x8Bgs", std::nullopt},
        {"U+FEFF at the start", "\xEF\xBB\xBFLogs", std::nullopt},
        {"U+00AD soft hyphen", "Lo\xC2\xADgs", std::nullopt},
        {"DEL", "Logs\x7f", std::nullopt},
        {"an inner line separator is neither control nor format", "a\xE2\x80\xA8" "b", "a\xE2\x80\xA8" "b"},
        {"not UTF-8", "Lo\xFFgs", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = BookmarkValidation::name(c.title);
        // Must be fatal: after a mismatch the branches below would read a value or an error that
        // is not there.
        ASSERT_EQ(result.ok(), c.normalised.has_value());
        if (result.ok())
            EXPECT_EQ(result.value(), *c.normalised);
        else
            EXPECT_EQ(result.error(), BookmarkError::invalid);
    }
}

// Paths are never trimmed, unlike titles. A trailing space is part of the path, and a leading one
// fails because the path no longer starts with a slash. Doubled slashes and ".." are accepted as
// written.
TEST(BookmarkValidation, Paths)
{
    struct Case {
        const char* name;
        std::string path;
        bool valid;
    };
    // The limit is 16384 bytes, not characters: 1 + 16383 letters just fit, and so do 1 + 5461 × 3
    // = 16384 bytes of han, while one more han makes 16387. U+0085, which a title loses at its
    // ends, is refused here even as the last character. The NUL row passes a length of 7, since a
    // plain literal would end at the NUL and become the valid path "/srv/".
    const std::vector<Case> cases = {
        {"root", "/", true},
        {"doubled slashes, trailing slash and ..", "//srv/../var//log/", true},
        {"trailing space", "/srv/x ", true},
        {"16384 bytes", "/" + repeated("a", 16383), true},
        {"16385 bytes", "/" + repeated("a", 16384), false},
        {"slash and 5461 three-byte characters", "/" + repeated(han, 5461), true},
        {"slash and 5462 three-byte characters", "/" + repeated(han, 5462), false},
        {"empty", "", false},
        {"relative", "srv/log", false},
        {"leading space", " /srv", false},
        {"tab", "/srv/a\tb", false},
        {"U+200B", "/srv/\xE2\x80\x8B", false},
        {"U+0085 is a control", "/srv/\xC2\x85", false},
        {"NUL", std::string("/srv/\0x", 7), false},
        {"not UTF-8", "/srv/\xC3", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = BookmarkValidation::path(c.path);
        EXPECT_EQ(result.ok(), c.valid);
        // The error is read only after a refusal, because the check above does not stop the test
        // when it fails.
        if (!result.ok()) {
            EXPECT_EQ(result.error(), BookmarkError::invalid);
        }
    }
}

TEST(BookmarkValidation, Targets)
{
    struct Case {
        const char* name;
        SFTPBookmarkTarget target;
        bool valid;
    };
    // Ports run from 1 to 65535. Host and user names may take up to 1024 bytes: 341 han and "x"
    // are 341 × 3 + 1 = 1024 bytes and pass, although that is only 342 characters, and one more
    // letter fails. Control and format characters are refused wherever they stand, because nothing
    // is trimmed first.
    const std::vector<Case> cases = {
        {"ordinary", target(), true},
        {"port 0", target("h", 0), false},
        {"port 1", target("h", 1), true},
        {"port 65535", target("h", 65535), true},
        {"port 65536", target("h", 65536), false},
        {"negative port", target("h", -22), false},
        {"1024-byte host name", target(repeated(han, 341) + "x"), true},
        {"1025-byte host name", target(repeated(han, 341) + "xy"), false},
        {"1024-byte host name of one character each", target(repeated("h", 1024)), true},
        {"empty host name", target(""), false},
        {"empty user name", target("h", 22, ""), false},
        {"1024-byte user name", target("h", 22, repeated("u", 1024)), true},
        {"1025-byte user name", target("h", 22, repeated("u", 1025)), false},
        {"host name with a line feed", target("h\n"), false},
        {"host name with U+200E", target("h\xE2\x80\x8E"), false},
        {"user name with U+FEFF", target("h", 22, "\xEF\xBB\xBFu"), false},
        {"user name that is not UTF-8", target("h", 22, "u\xFF"), false},
        {"names are not trimmed but spaces are allowed", target(" h ", 22, " u "), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = c.target.validated();
        ASSERT_EQ(result.ok(), c.valid);
        // The accepted host name is compared with the input, which shows that " h " comes back
        // with its blanks.
        if (result.ok())
            EXPECT_EQ(result->hostname, c.target.hostname);
        else
            EXPECT_EQ(result.error(), BookmarkError::invalid);
    }
}

// Text compares by canonical equivalence, not byte by byte. The accented letter is one code point
// in the first spelling and "e" plus a combining accent in the second, so the strings are 5 and 6
// bytes long yet count as equal.
TEST(SFTPDirectoryBookmark, EqualityAndHashing)
{
    const std::string precomposed = "caf\xC3\xA9";
    const std::string decomposed = "cafe\xCC\x81";

    RemoteDirectoryBookmark lhs{UUID::random(), precomposed, "/srv/" + precomposed, target()};
    // Copying keeps the id and target the same, so only the spelling of title and path differs
    // between the two.
    RemoteDirectoryBookmark rhs = lhs;
    rhs.title = decomposed;
    rhs.path = "/srv/" + decomposed;
    EXPECT_EQ(lhs, rhs);

    // The port is changed alone, to show that a difference inside the target makes the whole
    // bookmark unequal.
    RemoteDirectoryBookmark otherPort = lhs;
    otherPort.target.port = 2222;
    EXPECT_NE(lhs, otherPort);
    EXPECT_NE(lhs.target, otherPort.target);

    LocalDirectoryBookmark local{UUID::random(), precomposed, "/home/u"};
    LocalDirectoryBookmark localDecomposed = local;
    localDecomposed.title = decomposed;
    EXPECT_EQ(local, localDecomposed);
    // A new id is enough to make two bookmarks differ, even when title and path are equivalent.
    localDecomposed.id = UUID::random();
    EXPECT_NE(local, localDecomposed);

    // Canonically equivalent targets are one set member.
    const SFTPBookmarkTarget composedTarget = target(precomposed, 22, precomposed);
    const SFTPBookmarkTarget decomposedTarget = target(decomposed, 22, decomposed);
    EXPECT_EQ(composedTarget, decomposedTarget);
    // Equal keys must have equal hashes. If the hash used the raw bytes, the set below could keep
    // both spellings even though they compare equal.
    EXPECT_EQ(std::hash<SFTPBookmarkTarget>{}(composedTarget), std::hash<SFTPBookmarkTarget>{}(decomposedTarget));
    // Three targets go in and two remain: the two spellings fall together, and the third stays
    // apart through its port.
    std::unordered_set<SFTPBookmarkTarget> targets{composedTarget, decomposedTarget, target(precomposed, 2222, precomposed)};
    EXPECT_EQ(targets.size(), 2u);
}

TEST(SFTPDirectoryBookmark, JSONLayout)
{
    const RemoteDirectoryBookmark remote{*UUID::parse("0e3b1c2a-45d6-4f7e-8a9b-0c1d2e3f4a5b"), "Logs", "/var/log", target()};
    // Fixes the written form byte for byte: keys in alphabetical order at both levels, UUIDs in
    // upper case and slashes escaped.
    EXPECT_EQ(Json::compact(encodeJSON(remote)),
              R"({"id":"0E3B1C2A-45D6-4F7E-8A9B-0C1D2E3F4A5B","path":"\/var\/log","target":{"hostID":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8","hostname":"db.example.net","port":22,"username":"deploy"},"title":"Logs"})");
    const auto decoded = decodeRemoteDirectoryBookmark(encodeJSON(remote));
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded.value(), remote);

    // Describes the same target as target() but with a lower-case host id, so the readable rows
    // can all be compared with remote, and the case of a UUID is shown not to matter.
    const std::string targetJSON = R"("target":{"hostID":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","hostname":"db.example.net","port":22,"username":"deploy"})";
    struct Case {
        const char* name;
        std::string json;
        std::optional<std::string> failingPath; // absent: readable
    };
    // A refusal names the field at fault, with a dot for each level, as in target.port. A missing
    // key and one of the wrong type are reported the same way. 22.5 is refused, not rounded, and
    // 9223372036854775808 is 2^63, one more than a signed 64-bit number can hold.
    const std::vector<Case> cases = {
        {"lower-case UUIDs", R"({"id":"0e3b1c2a-45d6-4f7e-8a9b-0c1d2e3f4a5b","title":"Logs","path":"/var/log",)" + targetJSON + "}", std::nullopt},
        {"an extra key", R"({"id":"0E3B1C2A-45D6-4F7E-8A9B-0C1D2E3F4A5B","title":"Logs","path":"/var/log","pinned":1,)" + targetJSON + "}", std::nullopt},
        {"missing target", R"({"id":"0E3B1C2A-45D6-4F7E-8A9B-0C1D2E3F4A5B","title":"Logs","path":"/var/log"})", "target"},
        {"missing title", R"({"id":"0E3B1C2A-45D6-4F7E-8A9B-0C1D2E3F4A5B","path":"/var/log",)" + targetJSON + "}", "title"},
        {"numeric path", R"({"id":"0E3B1C2A-45D6-4F7E-8A9B-0C1D2E3F4A5B","title":"Logs","path":7,)" + targetJSON + "}", "path"},
        {"malformed id", R"({"id":"0E3B1C2A","title":"Logs","path":"/var/log",)" + targetJSON + "}", "id"},
        {"port as a string", R"({"id":"0E3B1C2A-45D6-4F7E-8A9B-0C1D2E3F4A5B","title":"Logs","path":"/var/log","target":{"hostID":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8","hostname":"h","port":"22","username":"u"}})", "target.port"},
        {"fractional port", R"({"id":"0E3B1C2A-45D6-4F7E-8A9B-0C1D2E3F4A5B","title":"Logs","path":"/var/log","target":{"hostID":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8","hostname":"h","port":22.5,"username":"u"}})", "target.port"},
        {"port beyond 64 bits", R"({"id":"0E3B1C2A-45D6-4F7E-8A9B-0C1D2E3F4A5B","title":"Logs","path":"/var/log","target":{"hostID":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8","hostname":"h","port":9223372036854775808,"username":"u"}})", "target.port"},
        {"target without a user name", R"({"id":"0E3B1C2A-45D6-4F7E-8A9B-0C1D2E3F4A5B","title":"Logs","path":"/var/log","target":{"hostID":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8","hostname":"h","port":22}})", "target.username"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = decodeRemoteDirectoryBookmark(*Json::parse(c.json));
        // Must be fatal, because the last branch dereferences failingPath and reads the error.
        ASSERT_EQ(result.ok(), !c.failingPath.has_value());
        if (result.ok())
            EXPECT_EQ(result.value(), remote);
        else
            EXPECT_EQ(result.error().codingPath(), *c.failingPath);
    }

    // Decoding checks types only; the rules are the caller's.
    const auto unchecked = decodeSFTPBookmarkTarget(
        *Json::parse(R"({"hostID":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8","hostname":"","port":0,"username":""})"));
    ASSERT_TRUE(unchecked.ok());
    // The empty names and port 0 have just been decoded without complaint, so anyone who decodes a
    // target has to call validated() before relying on it.
    EXPECT_FALSE(unchecked->validated().ok());

    const LocalDirectoryBookmark local{*UUID::parse("0E3B1C2A-45D6-4F7E-8A9B-0C1D2E3F4A5B"), "Home", "/home/u"};
    // A local bookmark has the same layout without a target.
    EXPECT_EQ(Json::compact(encodeJSON(local)), R"({"id":"0E3B1C2A-45D6-4F7E-8A9B-0C1D2E3F4A5B","path":"\/home\/u","title":"Home"})");
    const auto localDecoded = decodeLocalDirectoryBookmark(
        *Json::parse(R"({"id":"0e3b1c2a-45d6-4f7e-8a9b-0c1d2e3f4a5b","title":"Home","path":"/home/u","extra":[]})"));
    ASSERT_TRUE(localDecoded.ok());
    EXPECT_EQ(localDecoded.value(), local);
    // The path is required: leaving it out fails the decoding and does not give an empty path.
    EXPECT_FALSE(decodeLocalDirectoryBookmark(*Json::parse(R"({"id":"0E3B1C2A-45D6-4F7E-8A9B-0C1D2E3F4A5B","title":"Home"})")).ok());
}
