// Test labels: hosts
// The known-hosts parser on hand-written texts: line ends (LF only, CR trimmed), trimming, comments,
// markers, Base64, duplicates, display hosts, fingerprints and the display order, plus the record's JSON
// form. The comparison with OpenSSH's own reading of generated files is in KnownHostsOracleTests.

#include "Kelvary/Models/KnownHosts/KnownHostRecord.h"
#include "Kelvary/Models/KnownHosts/KnownHostsParser.h"
#include "Kelvary/Models/KnownHosts/KnownHostsSearch.h"
#include "Kelvary/Platform/Crypto/Crypto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Kelvary;

namespace {

// A real ed25519 public key, whose fingerprint ssh-keygen -lf prints as below.
const std::string edKey = "AAAAC3NzaC1lZDI1NTE5AAAAIKmGM1DYdar7lfKCzf6suusOWROWGbXEIzk87c0PQmt8";
const std::string edFingerprint = "SHA256:kcDwOjvmzXRAqYVTVOj04FN4MtWCBfHZVk34UH7nyL0";
// Valid Base64 of other bytes, with one and two padding characters.
const std::string keyTwo = "a2V5LXR3bw==";
const std::string keyThree = "azM=";

std::vector<std::string> displayHosts(const std::vector<KnownHostRecord>& records)
{
    std::vector<std::string> hosts;
    for (const auto& record : records) hosts.push_back(record.displayHost());
    return hosts;
}

} // namespace

TEST(KnownHostsParser, FieldsOfAPlainLine)
{
    const auto records = KnownHostsParser::parse("  example.com,10.0.0.1 ssh-ed25519 " + edKey + "  user@laptop \t # note\n");
    ASSERT_EQ(records.size(), 1u);
    const KnownHostRecord& record = records[0];
    EXPECT_FALSE(record.marker.has_value());
    EXPECT_EQ(record.hostField, "example.com,10.0.0.1");
    EXPECT_EQ(record.keyType, "ssh-ed25519");
    EXPECT_EQ(record.keyData, edKey);
    EXPECT_EQ(record.comment, "user@laptop # note");
    EXPECT_EQ(record.rawLine, "example.com,10.0.0.1 ssh-ed25519 " + edKey + "  user@laptop \t # note");
    EXPECT_EQ(record.id, Crypto::sha256Hex(byteView(record.rawLine)));
    EXPECT_EQ(record.id.size(), 64u);
    EXPECT_EQ(record.displayHost(), "example.com");
    EXPECT_EQ(record.fingerprint(), edFingerprint);
}

TEST(KnownHostsParser, LineEndsAndTrimmingGiveTheSameRecords)
{
    const std::string lf = "a.example ssh-ed25519 " + edKey + "\nb.example ssh-rsa " + keyTwo + " c\n";
    const auto expected = KnownHostsParser::parse(lf);
    ASSERT_EQ(expected.size(), 2u);
    for (const std::string& variant : std::vector<std::string>{
             "a.example ssh-ed25519 " + edKey + "\r\nb.example ssh-rsa " + keyTwo + " c\r\n",
             "a.example ssh-ed25519 " + edKey + "\nb.example ssh-rsa " + keyTwo + " c",
             "\n\n a.example ssh-ed25519 " + edKey + " \t\r\n\r\n\tb.example ssh-rsa " + keyTwo + " c  \n\n",
         }) {
        EXPECT_EQ(KnownHostsParser::parse(variant), expected) << variant;
    }
    // Trailing spaces make no new line: the trimmed lines are the same, so the second is a repeat.
    EXPECT_EQ(KnownHostsParser::parse(lf + "a.example ssh-ed25519 " + edKey + " \t \n"), expected);
}

TEST(KnownHostsParser, DroppedLines)
{
    for (const std::string& line : std::vector<std::string>{
             std::string(),
             std::string("   \t  "),
             "# a.example ssh-ed25519 " + edKey,
             "   # a.example ssh-ed25519 " + edKey,
             "a.example ssh-ed25519",                    // no key
             "@revoked a.example ssh-ed25519",           // a marker does not count as a field
             "a.example ssh-ed25519 " + edKey + "!",     // outside the alphabet
             "a.example ssh-ed25519 " + keyTwo.substr(0, 10), // padding missing
             "a.example ssh-ed25519 a2V5=LXR3bw=",       // padding inside
             "a.example ssh-ed25519 a2V5LXR3bx==",       // bits after the last byte
         }) {
        EXPECT_TRUE(KnownHostsParser::parse(line + "\n").empty()) << line;
    }
}

// ssh ends a line only at LF: whatever stands behind another separator in a comment stays in the comment.
TEST(KnownHostsParser, SeparatorsInsideACommentStayInIt)
{
    const std::string victim = "victim.example ssh-ed25519 " + edKey;
    for (const std::string separator : {"\v", "\f", "\r", "\u0085", "\u2028", "\u2029"}) {
        const std::string banner = "# 127.0.0.1:22 SSH-2.0-OpenSSH_9.2" + separator + victim + "\n";
        EXPECT_TRUE(KnownHostsParser::parse(banner).empty()) << "separator " << int(separator[0]);

        const auto records = KnownHostsParser::parse("host.example ssh-rsa " + keyTwo + " note" + separator + victim);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].displayHost(), "host.example");
        EXPECT_EQ(records[0].keyData, keyTwo);
        EXPECT_EQ(records[0].comment, "note victim.example ssh-ed25519 " + edKey);
    }
}

// Trimming must not change what ssh reads: ssh skips only spaces and tabs before the host, and ends the key
// blob at a space or tab, skipping the other ASCII white space inside it.
TEST(KnownHostsParser, LinesThatTrimmingWouldChangeForSsh)
{
    const std::string line = "victim.example ssh-ed25519 " + edKey;
    for (const std::string prefix : {"\v", "\f", "\r", "\u00A0", "\u3000", "\u2028", " \u0085"}) {
        EXPECT_TRUE(KnownHostsParser::parse(prefix + line + "\n").empty()) << "prefix " << int(prefix[0]);
    }
    for (const std::string suffix : {"\u00A0", "\u2028", "\r\u2029"}) {
        EXPECT_TRUE(KnownHostsParser::parse(line + suffix + "\n").empty()) << "suffix " << int(suffix[0]);
    }
    for (const std::string& kept : std::vector<std::string>{" \t" + line, line + "\v\f\r", line + " \u00A0", line + " c\u2028",
                                     line + "\r \u00A0", line + "\v\u00A0 x"}) {
        const auto records = KnownHostsParser::parse(kept + "\n");
        ASSERT_EQ(records.size(), 1u) << kept;
        EXPECT_EQ(records[0].rawLine.substr(0, line.size()), line);
    }
}

TEST(KnownHostsParser, Markers)
{
    const auto records = KnownHostsParser::parse("@revoked bad.example ssh-ed25519 " + edKey + " stolen   laptop\n"
                                                 "@cert-authority *.example ssh-rsa " + keyTwo + "\n"
                                                 "@anything other.example ssh-rsa " + keyThree + "\n");
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].hostField, "*.example");
    EXPECT_EQ(records[0].marker, "@cert-authority");
    EXPECT_EQ(records[1].marker, "@revoked");
    EXPECT_EQ(records[1].hostField, "bad.example");
    EXPECT_EQ(records[1].keyData, edKey);
    EXPECT_EQ(records[1].comment, "stolen laptop");
    EXPECT_EQ(records[2].marker, "@anything");
}

TEST(KnownHostsParser, RepeatsAndNearRepeats)
{
    const std::string line = "a.example ssh-ed25519 " + edKey;
    const auto records = KnownHostsParser::parse(line + "\n" + line + "\n" + "a.example  ssh-ed25519 " + edKey + "\n");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].rawLine, line) << "the first occurrence comes first";
    EXPECT_EQ(records[0].hostField, records[1].hostField);
    EXPECT_EQ(records[0].keyType, records[1].keyType);
    EXPECT_EQ(records[0].keyData, records[1].keyData);
    EXPECT_NE(records[0].id, records[1].id);
}

TEST(KnownHostsParser, DisplayHosts)
{
    struct Case {
        std::string hostField;
        std::string expected;
    };
    for (const Case& c : std::vector<Case>{
             {"[git.example]:2222,203.0.113.5", "[git.example]:2222"},
             {",,b.example,c.example", "b.example"},
             {",,", ",,"},
             {"*.internal,!bad.internal", "*.internal"},
         }) {
        const auto records = KnownHostsParser::parse(c.hostField + " ssh-ed25519 " + edKey);
        ASSERT_EQ(records.size(), 1u) << c.hostField;
        EXPECT_EQ(records[0].displayHost(), c.expected);
    }
    const auto hashed =
        KnownHostsParser::parse("|1|6DbPo33r8qB1DjVbMnziKz298LM=|2Z+eNnC6BVqQI7w5hgfLFtcUQ9A= ssh-ed25519 " + edKey);
    ASSERT_EQ(hashed.size(), 1u);
    EXPECT_TRUE(hashed[0].isHashedHost());
    EXPECT_EQ(hashed[0].displayHost(), "雜湊主機 · " + hashed[0].id.substr(0, 6));
}

TEST(KnownHostsParser, DisplayOrder)
{
    const auto records = KnownHostsParser::parse("host10 ssh-rsa " + keyTwo + "\n"
                                                 "gamma ssh-rsa " + keyTwo + "\n"
                                                 "host9 ssh-ed25519 " + edKey + "\n"
                                                 "Beta ssh-rsa " + keyTwo + "\n"
                                                 "host9 ssh-rsa " + keyTwo + "\n"
                                                 "alpha ssh-rsa " + keyTwo + "\n"
                                                 "host9 ecdsa-sha2-nistp256 " + keyThree + "\n");
    EXPECT_EQ(displayHosts(records),
              (std::vector<std::string>{"alpha", "Beta", "gamma", "host9", "host9", "host9", "host10"}));
    // Equal display hosts keep the order of the file.
    EXPECT_EQ(records[3].keyType, "ssh-ed25519");
    EXPECT_EQ(records[4].keyType, "ssh-rsa");
    EXPECT_EQ(records[5].keyType, "ecdsa-sha2-nistp256");
}

TEST(KnownHostsParser, TextsWithoutRecords)
{
    EXPECT_TRUE(KnownHostsParser::parse("").empty());
    EXPECT_TRUE(KnownHostsParser::parse("# one\n\n   # two\r\n").empty());
    EXPECT_TRUE(KnownHostsParser::parse("a b\nc d e!\n@revoked x y\n").empty());
    // Bytes that are no UTF-8 at all still give an answer.
    EXPECT_TRUE(KnownHostsParser::parse(std::string("\xff\xfe\x80 \xc0", 5)).empty());
}

TEST(KnownHostRecord, Fingerprints)
{
    KnownHostRecord record;
    record.keyData = keyTwo;
    EXPECT_EQ(record.fingerprint(), "SHA256:yN9RRpwwilm/vUij4L3SKMqSLWAyA19e9uStRfRzqfM");
    record.keyData = keyThree;
    EXPECT_EQ(record.fingerprint(), "SHA256:L1BSyf0VsZoYxYTQE2NWgZhhPww06EQJ73k4cJoVnsI");
    EXPECT_EQ(record.fingerprint().size(), 7u + 43u);
    record.keyData = "not base64";
    EXPECT_EQ(record.fingerprint(), "無法計算指紋");
}

TEST(KnownHostRecord, JSONForm)
{
    auto record = KnownHostsParser::parse("@revoked a/b ssh-rsa " + keyTwo + " c")[0];
    const nlohmann::json json = encodeJSON(record);
    EXPECT_EQ(json.size(), 7u);
    EXPECT_EQ(json["marker"], "@revoked");
    EXPECT_EQ(decodeKnownHostRecord(json).value(), record);

    record.marker.reset();
    const nlohmann::json unmarked = encodeJSON(record);
    EXPECT_FALSE(unmarked.contains("marker"));
    EXPECT_EQ(decodeKnownHostRecord(unmarked).value(), record);

    for (const char* key : {"id", "hostField", "keyType", "keyData", "comment", "rawLine"}) {
        nlohmann::json missing = unmarked;
        missing.erase(key);
        const auto decoded = decodeKnownHostRecord(missing);
        ASSERT_FALSE(decoded.ok()) << key;
        EXPECT_EQ(decoded.error().codingPath(), key);
    }
    nlohmann::json wrongType = unmarked;
    wrongType["marker"] = 3;
    EXPECT_FALSE(decodeKnownHostRecord(wrongType).ok());
}

TEST(KnownHostsSearch, WhatASearchLooksAt)
{
    const auto records = KnownHostsParser::parse(
        "web.example,alias.example ssh-ed25519 " + edKey + " Deploy Key\n"
        "@revoked old.example ssh-rsa " + keyTwo + "\n"
        "|1|6DbPo33r8qB1DjVbMnziKz298LM=|2Z+eNnC6BVqQI7w5hgfLFtcUQ9A= ecdsa-sha2-nistp256 " + keyThree + "\n");
    ASSERT_EQ(records.size(), 3u);
    const std::string hashedDigits = records[2].id.substr(0, 6);
    ASSERT_EQ(records[2].displayHost(), "雜湊主機 · " + hashedDigits);

    struct Case {
        std::string text;
        std::vector<std::size_t> expected;
    };
    // In display order: old.example, web.example, the hashed host.
    for (const Case& c : std::vector<Case>{
             {"", {0, 1, 2}},
             {" ", {1, 2}},                // not trimmed: the comment and the hashed display host hold one
             {"sha256:", {0, 1, 2}},       // the fingerprint prefix, any case
             {"WEB.EX", {1}},
             {"alias", {}},                // beyond the display host
             {"deploy k", {1}},            // the comment, though it is not shown
             {"SSH-RSA", {0}},
             {"@revoked", {}},             // the marker is not searched
             {keyTwo.substr(0, 6), {}},    // nor the key
             {hashedDigits, {2}},
             {"kcDwOjvmzXRA", {1}},
             {"雜湊主機", {2}},
         }) {
        EXPECT_EQ(KnownHostsSearch::matchingIndices(records, c.text), c.expected) << "'" << c.text << "'";
    }
}
