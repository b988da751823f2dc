// Test labels: sftp
// The host trust digest over known-hosts files that OpenSSH's own ssh-keygen wrote and hashed, with
// `ssh-keygen -F` deciding which lines match and `sha256sum` computing the expected value, and the rule for
// remote paths of edits.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "Kelvary/Services/SFTP/Editing/SFTPEditHostTrust.h"
#include "Kelvary/Services/SFTP/Editing/SFTPExternalEditStore.h"
#include "Support/TemporaryDirectory.h"

using namespace Kelvary;

namespace {

using TestSupport::readFile;
using TestSupport::writeFile;

// Splits at any run of white space, so a blank line gives an empty list and a trailing carriage
// return disappears.
std::vector<std::string> words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> result;
    for (std::string word; in >> word;) result.push_back(word);
    return result;
}

// The host ID is new on every call, yet the tests compare digests across calls, so the digest may
// depend on hostname and port but not on this ID.
SFTPConnectionTarget target(const std::string& hostname, std::int64_t port)
{
    SFTPConnectionTarget value;
    value.hostID = UUID::random();
    value.hostname = hostname;
    value.port = port;
    value.username = "u";
    return value;
}

// Keys are generated anew for each test, so no digest can be written down in advance; expected
// values are computed from the files at run time.
class HostTrust : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(TestSupport::executableExists("ssh-keygen"));
        for (const char* name : {"a", "b", "c", "d"}) {
            const std::string file = scratch.file(name);
            auto made = TestSupport::runCommand({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", name, "-f", file});
            ASSERT_EQ(made.status, 0);
            // A public key file holds type, key and comment. Only the first two are kept, because
            // the lines below add comments of their own.
            const auto fields = words(readFile(file + ".pub"));
            keys[name] = fields.at(0) + " " + fields.at(1);
        }
        // For example.com on port 22 the matches are the first entry, the revoked one and the
        // last. The first and last carry the same key, which leaves two distinct entries. The
        // wildcard needs a label before the dot, the bracketed name belongs to port 2222, and a
        // line with only a negation matches nothing.
        plain = "# comment line\n"
                "EXAMPLE.com,10.0.0.1 " + keys["a"] + " first\n"
                "[example.com]:2222 " + keys["b"] + " on another port\n"
                "@revoked example.com " + keys["c"] + " revoked\n"
                "*.example.com,!bad.example.com " + keys["d"] + " wildcard\n"
                "!example.com " + keys["b"] + " only negated\n"
                "example.com,other.net " + keys["a"] + " same key, other comment\n";
        writeFile(scratch.file("plain"), plain);
        writeFile(scratch.file("hashed"), plain);
        ASSERT_EQ(TestSupport::runCommand({"ssh-keygen", "-H", "-f", scratch.file("hashed")}).status, 0);
        // Proves that names were really hashed; otherwise both files would exercise the same
        // clear-text path.
        ASSERT_NE(readFile(scratch.file("hashed")).find("|1|"), std::string::npos);
        writeFile(scratch.file("empty"), "");
    }

    // What ssh-keygen finds for the host text, condensed the documented way, hashed by sha256sum.
    std::string oracleDigest(const std::string& host, const std::string& file)
    {
        auto found = TestSupport::runCommand({"ssh-keygen", "-F", host, "-f", file});
        std::vector<std::string> entries;
        std::istringstream lines(found.output);
        for (std::string line; std::getline(lines, line);) {
            const auto fields = words(line);
            // ssh-keygen puts a comment line before each match it prints. The check for an empty
            // list must come first, as there is no first field to look at otherwise.
            if (fields.empty() || fields[0][0] == '#') continue;
            const bool marked = fields[0][0] == '@';
            // A marker moves the other fields one place to the right. For "@revoked example.com
            // TYPE KEY note" the type is field 2 and the key field 3, giving "@revoked TYPE KEY";
            // host names and comment are dropped.
            const std::size_t at = marked ? 1 : 0;
            std::string entry = marked ? fields[0] + " " : "";
            entry += fields.at(at + 1) + " " + fields.at(at + 2);
            // The same key under two lines counts once, whatever their comments say.
            if (std::find(entries.begin(), entries.end(), entry) == entries.end()) entries.push_back(entry);
        }
        // An empty result means that nothing matched, which the caller has to rule out before
        // comparing.
        if (entries.empty()) return {};
        std::sort(entries.begin(), entries.end());
        std::string joined;
        // The newline stands between entries only. One after the last entry would change the
        // hashed bytes.
        for (const auto& entry : entries) joined += (joined.empty() ? "" : "\n") + entry;
        auto sum = TestSupport::runCommand({"sha256sum"}, joined);
        return sum.output.substr(0, 64);
    }

    TestSupport::TemporaryDirectory scratch;
    std::map<std::string, std::string> keys;
    std::string plain;
};

} // namespace

TEST_F(HostTrust, DigestMatchesWhatSshKeygenFindsForClearAndHashedNames)
{
    struct Case {
        std::string hostname;
        std::int64_t port;
        std::string hostText;
    };
    // Names are lowered, port 22 is left out and another port gives the bracketed form. Brackets
    // already present are not doubled. The name a.example.com matches through the wildcard line
    // alone.
    const std::vector<Case> cases = {
        {"Example.COM", 22, "example.com"},
        {"example.com", 2222, "[example.com]:2222"},
        {"[example.com]", 2222, "[example.com]:2222"},
        {"a.example.com", 22, "a.example.com"},
        {"10.0.0.1", 22, "10.0.0.1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SFTPEditHostTrust::hostText(target(c.hostname, c.port)), c.hostText);
        // Computed once from the hashed file and used for both, so the clear file must give the
        // very same digest.
        const std::string expected = oracleDigest(c.hostText, scratch.file("hashed"));
        ASSERT_FALSE(expected.empty()) << c.hostText;
        for (const char* file : {"plain", "hashed"}) {
            auto digest = SFTPExternalEditStore::trustDigest(target(c.hostname, c.port), {scratch.file(file)});
            ASSERT_TRUE(digest) << c.hostText << " " << file << " " << description(digest.error());
            EXPECT_EQ(*digest, expected) << c.hostText << " " << file;
        }
    }
}

TEST_F(HostTrust, MarkersCountNegationsExcludeAndUnknownHostsHaveNoTrust)
{
    // The revoked key is part of example.com's entries with its marker, so dropping it changes the digest.
    std::string withoutRevoked = plain;
    // The length runs from the marker to the line's newline, plus one to take the newline along,
    // so no blank line stays behind.
    withoutRevoked.erase(withoutRevoked.find("@revoked"), withoutRevoked.find('\n', withoutRevoked.find("@revoked")) -
                                                               withoutRevoked.find("@revoked") + 1);
    writeFile(scratch.file("unrevoked"), withoutRevoked);
    auto full = SFTPExternalEditStore::trustDigest(target("example.com", 22), {scratch.file("plain")});
    auto partial = SFTPExternalEditStore::trustDigest(target("example.com", 22), {scratch.file("unrevoked")});
    ASSERT_TRUE(full && partial);
    EXPECT_NE(*full, *partial);

    // The first host fits the wildcard but is excluded by the negation on the same line; the
    // second fits no line. Both give the same error.
    for (const char* host : {"bad.example.com", "nowhere.org"}) {
        auto digest = SFTPExternalEditStore::trustDigest(target(host, 22), {scratch.file("hashed")});
        ASSERT_FALSE(digest) << host;
        EXPECT_TRUE(isEditError(digest.error(), SFTPEditError::differentConnection)) << host;
    }
    auto none = SFTPExternalEditStore::trustDigest(target("example.com", 22), {scratch.file("empty"), scratch.file("empty")});
    ASSERT_FALSE(none);
    EXPECT_TRUE(isEditError(none.error(), SFTPEditError::differentConnection));
    // An empty list of files fails as well; which error it gives is left open here.
    auto noFiles = SFTPExternalEditStore::trustDigest(target("example.com", 22), {});
    EXPECT_FALSE(noFiles);
}

// The digest depends on the set of matching entries, so anything that only rearranges or repeats
// lines must leave it unchanged.
TEST_F(HostTrust, OrderDuplicatesAndFileSplitDoNotChangeTheDigest)
{
    std::vector<std::string> lines;
    std::istringstream in(plain);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::string reversed;
    // The carriage returns add a second check: every entry here ends in a comment, so they must
    // not find their way into the key. Writing the reversed text twice repeats each entry.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) reversed += *it + "\r\n";
    writeFile(scratch.file("reversed"), reversed + reversed);
    writeFile(scratch.file("first-half"), lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n");
    // This half holds the revoked entry and the repeat of the key from the first half. The
    // reference is reached only if the entries of both files are merged and the shared key counts
    // once.
    writeFile(scratch.file("second-half"), lines[3] + "\n" + lines[4] + "\n" + lines[5] + "\n" + lines[6] + "\n");

    // A failure gives an empty string, which cannot equal a real digest, so the comparison fails
    // too.
    const auto of = [&](std::vector<std::string> files) {
        auto digest = SFTPExternalEditStore::trustDigest(target("example.com", 22), files);
        EXPECT_TRUE(digest);
        return digest ? *digest : std::string();
    };
    const std::string reference = of({scratch.file("plain")});
    EXPECT_EQ(of({scratch.file("reversed")}), reference);
    EXPECT_EQ(of({scratch.file("first-half"), scratch.file("second-half")}), reference);
    EXPECT_EQ(of({scratch.file("second-half"), scratch.file("first-half")}), reference);
    EXPECT_EQ(of({scratch.file("plain"), scratch.file("hashed")}), reference);
}

TEST_F(HostTrust, AlteredOrMalformedHashedEntriesAreSkipped)
{
    const std::string hashed = readFile(scratch.file("hashed"));
    std::istringstream in(hashed);
    std::string firstHashed;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("|1|", 0) == 0) {
            firstHashed = line;
            break;
        }
    }
    ASSERT_FALSE(firstHashed.empty());
    const std::string hostField = words(firstHashed)[0];
    const std::string rest = firstHashed.substr(hostField.size());
    std::string altered = hostField;
    // The swap guarantees a different character. The position is before the last character that
    // carries padding bits, so the decoded hash really changes and the text remains valid base64.
    altered[altered.size() - 3] = altered[altered.size() - 3] == 'A' ? 'B' : 'A';
    // The three fields are a well-formed hash of something else, one part too many, and text that
    // does not decode. Each stands alone in its file, so skipping it leaves no match at all.
    for (const std::string& field : {altered, hostField + "|extra", std::string("|1|not base64!|x") }) {
        writeFile(scratch.file("bad"), field + rest + "\n");
        auto digest = SFTPExternalEditStore::trustDigest(target("example.com", 22), {scratch.file("bad")});
        EXPECT_FALSE(digest) << field;
    }
    // The counter-check: the same line unaltered is accepted, so the failures above come from the
    // host field and not from the rest of the line.
    writeFile(scratch.file("good"), firstHashed + "\n");
    EXPECT_TRUE(SFTPExternalEditStore::trustDigest(target("example.com", 22), {scratch.file("good")}));
}

TEST_F(HostTrust, ReadFailuresOversizeAndNonTextAreRefused)
{
    // A missing first file fails with its own read error although the second one matches.
    auto missing = SFTPExternalEditStore::trustDigest(target("example.com", 22),
                                                      {scratch.file("absent"), scratch.file("plain")});
    ASSERT_FALSE(missing);
    // A read failure keeps its own error type, unlike a file that was read but gives no trust.
    ASSERT_TRUE(std::holds_alternative<FileError>(missing.error()));
    EXPECT_EQ(std::get<FileError>(missing.error()).kind, FileError::Kind::notFound);

    // Exactly 10 MiB is read; one byte more is refused before it is decoded.
    std::string line = "example.com " + keys["a"] + "\n";
    // The filler is one long comment line, sized so that it and the matching entry together come
    // to exactly the limit. Its last character becomes the newline.
    std::string big(SFTPEditHostTrust::maximumFileSize - line.size(), '#');
    big[big.size() - 1] = '\n';
    writeFile(scratch.file("limit"), line + big);
    ASSERT_EQ(readFile(scratch.file("limit")).size(), SFTPEditHostTrust::maximumFileSize);
    EXPECT_TRUE(SFTPExternalEditStore::trustDigest(target("example.com", 22), {scratch.file("limit")}));
    writeFile(scratch.file("over"), line + big + "#");
    auto over = SFTPExternalEditStore::trustDigest(target("example.com", 22), {scratch.file("over")});
    ASSERT_FALSE(over);
    EXPECT_TRUE(isEditError(over.error(), SFTPEditError::differentConnection));

    // The lone byte E9 is not valid UTF-8. It sits in a comment, yet the whole file is refused,
    // although the matching entry before it is intact.
    writeFile(scratch.file("latin1"), line + "# caf\xe9\n");
    auto latin1 = SFTPExternalEditStore::trustDigest(target("example.com", 22), {scratch.file("latin1")});
    ASSERT_FALSE(latin1);
    EXPECT_TRUE(isEditError(latin1.error(), SFTPEditError::differentConnection));

    // A FIFO or a folder in a file's place is a read error at once, never a blocked read.
    ASSERT_EQ(::mkfifo(scratch.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(scratch.file("folder").c_str(), 0700), 0);
    for (const char* name : {"fifo", "folder"}) {
        auto refused = SFTPExternalEditStore::trustDigest(target("example.com", 22), {scratch.file(name)});
        ASSERT_FALSE(refused) << name;
        EXPECT_TRUE(std::holds_alternative<FileError>(refused.error())) << name;
    }
}

TEST(EditRemotePath, OnlyAbsoluteFilePathsWithoutDotComponents)
{
    // Names that merely begin with dots are allowed, as is a doubled slash, while a trailing slash
    // is not. The last string is built with its length because a plain literal would end at the
    // zero byte and leave "/a", which is valid.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"/etc/hosts", true},  {"/a//b", true},      {"/home/u/..x", true}, {"/.profile", true},
        {"/", false},          {"/a/b/", false},     {"a/b", false},        {"/a/./b", false},
        {"/a/../b", false},    {"/..", false},       {"", false},           {std::string("/a\0b", 4), false},
    };
    for (const auto& [path, valid] : cases) EXPECT_EQ(SFTPExternalEditStore::validPath(path), valid) << path;
}
