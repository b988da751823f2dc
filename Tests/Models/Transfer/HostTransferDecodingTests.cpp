// Test labels: hosts
// Decoding of host transfer files: the refusals of whole files, the conversion of both formats' records, the
// date reader, and the limits on size, record counts and group paths, the last from files python3 writes.

#include "Support/Hosts/HostTransferFixtures.h"

#include "Kelvary/Platform/Formats/DateCodec.h"
#include "Support/TemporaryDirectory.h"

#include <gtest/gtest.h>

using namespace Kelvary;
using namespace HostsTest;
using TestSupport::readFile;

namespace {

// Feeds whole texts to the decoder and checks either the single error it gives or the payload it
// builds. Most refusals start from a small accepted document of one of the two formats, with one
// member replaced or removed by the helpers here, which take the document by value and so leave
// the shared original as it was. Bulky inputs come from python3 through files in a temporary
// folder, the rest are built in memory. The two formats differ in strictness: the own format lets
// repeated and cyclic groups through, the other refuses them.
std::string withMember(nlohmann::json document, const nlohmann::json::json_pointer& pointer, nlohmann::json value)
{
    document[pointer] = std::move(value);
    return document.dump();
}

// Takes the parent and the key apart, because erase works on the object that holds the member. An
// empty pointer means the document itself, which is how top-level members are removed.
std::string withoutMember(nlohmann::json document, const nlohmann::json::json_pointer& parent, const std::string& key)
{
    // Indexing a non-const document by pointer creates what is not there, so a mistyped parent
    // adds a member instead of stopping the test.
    document[parent].erase(key);
    return document.dump();
}

const nlohmann::json& oneHostDocument()
{
    // Built on the first call and shared by later ones. It is const, so a test that wants to
    // change it has to copy it first.
    static const nlohmann::json document = corvaneDocument({}, {corvaneHostRecord("web")});
    return document;
}

const nlohmann::json& oneTermiusHostDocument()
{
    // The group text of the host equals the path of group 1. In this format group identifiers are
    // numbers and a host names its group by path, not by identifier.
    static const nlohmann::json document =
        termiusDocument({{{"sourceID", 1}, {"name", "Prod"}}}, {termiusHostRecord("web", "Prod")});
    return document;
}

} // namespace

TEST(HostTransferDecodingTest, RefusedFilesGiveTheirError)
{
    using json = nlohmann::json;
    using pointer = json::json_pointer;
    const auto& own = oneHostDocument();
    const auto& termius = oneTermiusHostDocument();
    const struct {
        const char* label;
        // Text instead of a JSON value, because the first cases cannot be held as one: a cut-off
        // object, trailing text and a byte that is not UTF-8.
        std::string text;
        // A format that is absent or not a string makes the file malformed; a string with another
        // spelling, even in case or by one trailing space, makes it unsupported. The format is
        // judged before the records: the "csv" document lists a host with a bad name first and
        // still gets unsupportedFormat. The port 9223372036854775808 is 2^63, one more than a
        // signed 64-bit integer holds.
        HostTransferError error;
    } cases[] = {
        {"not JSON", "{\"format\":", HostTransferError::malformedFile},
        {"trailing text", own.dump() + " x", HostTransferError::malformedFile},
        {"not UTF-8", "{\"format\":\"corvane-host-export-v1\",\"source\":\"\xff\"}", HostTransferError::malformedFile},
        {"array at the top", "[" + own.dump() + "]", HostTransferError::malformedFile},
        {"no format", withoutMember(own, pointer(""), "format"), HostTransferError::malformedFile},
        {"format a number", withMember(own, pointer("/format"), 1), HostTransferError::malformedFile},
        {"format an object", withMember(own, pointer("/format"), json::object()), HostTransferError::malformedFile},
        {"format in capitals", withMember(own, pointer("/format"), "Corvane-Host-Export-V1"),
         HostTransferError::unsupportedFormat},
        {"format with a space", withMember(own, pointer("/format"), "corvane-host-export-v1 "),
         HostTransferError::unsupportedFormat},
        {"unknown format before a bad host", R"({"hosts":[{"name":5}],"format":"csv"})",
         HostTransferError::unsupportedFormat},
        {"no security", withoutMember(own, pointer(""), "security"), HostTransferError::malformedFile},
        {"security note missing", withoutMember(own, pointer("/security"), "note"), HostTransferError::malformedFile},
        {"key path flag not Boolean", withMember(own, pointer("/security/containsPrivateKeyPaths"), "no"),
         HostTransferError::malformedFile},
        {"no exportedAt", withoutMember(own, pointer(""), "exportedAt"), HostTransferError::malformedFile},
        {"groups an object", withMember(own, pointer("/groups"), json::object()), HostTransferError::malformedFile},
        {"group element a number", withMember(own, pointer("/groups"), json::array({5})),
         HostTransferError::malformedFile},
        {"string port", withMember(own, pointer("/hosts/0/port"), "22"), HostTransferError::malformedFile},
        {"fractional port", withMember(own, pointer("/hosts/0/port"), 22.5), HostTransferError::malformedFile},
        {"port past 64 bits", withMember(own, pointer("/hosts/0/port"), 9223372036854775808ULL),
         HostTransferError::malformedFile},
        {"numeric name", withMember(own, pointer("/hosts/0/name"), 7), HostTransferError::malformedFile},
        {"name an array", withMember(own, pointer("/hosts/0/name"), json::array({"web"})),
         HostTransferError::malformedFile},
        {"null required notes", withMember(own, pointer("/hosts/0/notes"), nullptr), HostTransferError::malformedFile},
        {"host sourceID missing", withoutMember(own, pointer("/hosts/0"), "sourceID"), HostTransferError::malformedFile},
        {"algorithms without ciphers", withoutMember(own, pointer("/hosts/0/customAlgorithms"), "ciphers"),
         HostTransferError::malformedFile},
        {"optional date a number", withMember(own, pointer("/hosts/0/createdAt"), 1700000000),
         HostTransferError::malformedFile},
        {"Termius group id a string", withMember(termius, pointer("/groups/0/sourceID"), "1"),
         HostTransferError::malformedFile},
        {"Termius key flag not Boolean", withMember(termius, pointer("/hosts/0/hasTermiusPrivateKey"), 1),
         HostTransferError::malformedFile},
        {"Termius host without group text", withoutMember(termius, pointer("/hosts/0"), "group"),
         HostTransferError::malformedFile},
        {"Termius repeated group id",
         termiusDocument({{{"sourceID", 7}, {"name", "A"}}, {{"sourceID", 7}, {"name", "B"}}}).dump(),
         HostTransferError::duplicateGroupIdentifier},
        {"Termius missing parent", termiusDocument({{{"sourceID", 1}, {"name", "A"}, {"parentSourceID", 99}}}).dump(),
         HostTransferError::invalidGroupHierarchy},
        {"Termius reserved name", termiusDocument({{{"sourceID", 1}, {"name", " 未分類 "}}}).dump(),
         HostTransferError::invalidGroupHierarchy},
        {"Termius blank name", termiusDocument({{{"sourceID", 1}, {"name", " \n"}}}).dump(),
         HostTransferError::invalidGroupHierarchy},
        {"Termius cycle",
         termiusDocument({{{"sourceID", 1}, {"name", "A"}, {"parentSourceID", 2}},
                          {{"sourceID", 2}, {"name", "B"}, {"parentSourceID", 1}}})
             .dump(),
         HostTransferError::invalidGroupHierarchy},
    };
    for (const auto& testCase : cases) {
        const auto decoded = decodeText(testCase.text);
        // Stops the test here, since an error can be compared only when decoding has failed.
        ASSERT_FALSE(decoded.ok()) << testCase.label;
        EXPECT_EQ(decoded.error(), testCase.error) << testCase.label;
    }
    // The user reads this sentence, so its exact wording is checked along with the error code.
    EXPECT_EQ(localizedDescription(HostTransferError::unsupportedFormat),
              "不支援這個檔案格式。請選擇 Corvane JSON 或 Corvane 產生的 Termius 主機資料 JSON。");
}

// For an optional member null means the same as absent, while the table of refusals shows that
// null in a required one, such as notes, makes the file malformed.
TEST(HostTransferDecodingTest, NullOptionalMembersAndUnknownMembersAreIgnored)
{
    nlohmann::json document = oneHostDocument();
    document["hosts"][0]["groupSourceID"] = nullptr;
    document["hosts"][0]["detectedPlatform"] = nullptr;
    // Has a null and mixed types nested inside, so the decoder must skip the whole value without
    // checking what it holds.
    document["hosts"][0]["favourite"] = {{"deep", {1, 2, {{"x", nullptr}}}}};
    // The same flag with the text "no" is refused above: null passes, a wrong type does not.
    document["security"]["containsPrivateKeyPaths"] = nullptr;
    document["comment"] = nlohmann::json::array({nlohmann::json::object(), "text"});
    const auto decoded = decodeJSON(document);
    ASSERT_TRUE(decoded.ok()) << localizedDescription(decoded.error());
    ASSERT_EQ(decoded.value().hosts.size(), 1u);
    EXPECT_FALSE(decoded.value().hosts[0].groupSourceID);
    EXPECT_FALSE(decoded.value().hosts[0].detectedPlatform);
}

// Each row sets one host's authentication, algorithm mode and platform together, and all the hosts
// are decoded in one document, so the rows also show that records do not affect each other.
TEST(HostTransferDecodingTest, OwnFormatRecordsConvertWithTheirFallbacks)
{
    const struct {
        std::string authentication;
        // A key login becomes an agent login with the key flag set, as the file carries no key to
        // log in with. A word the decoder doesn't know, like "kerberos", becomes password.
        AuthenticationMethod method;
        bool referencedKey;
        std::string algorithmMode;
        // An unknown mode such as "fancy" falls back to systemDefault instead of refusing the
        // file.
        AlgorithmMode mode;
        std::string platform;
        // Platform names match by exact case: "ubuntu" and "openWrt" are found, while "Ubuntu"
        // yields no platform, just as "beos" does.
        std::optional<HostPlatform> detected;
    } cases[] = {
        {"privateKey", AuthenticationMethod::sshAgent, true, "custom", AlgorithmMode::custom, "ubuntu", HostPlatform::ubuntu},
        {"sshAgent", AuthenticationMethod::sshAgent, false, "rsaCompatibility", AlgorithmMode::rsaCompatibility, "Ubuntu",
         std::nullopt},
        {"password", AuthenticationMethod::password, false, "systemDefault", AlgorithmMode::systemDefault, "openWrt",
         HostPlatform::openWrt},
        {"kerberos", AuthenticationMethod::password, false, "fancy", AlgorithmMode::systemDefault, "beos", std::nullopt},
    };
    nlohmann::json hosts = nlohmann::json::array();
    for (const auto& testCase : cases) {
        // The spaces around the name and hostname and the capitals in the hostname are there to
        // show up in the result if the decoder tidied them.
        nlohmann::json record = corvaneHostRecord(" web " + testCase.authentication, " Web.Example.com ");
        record["authenticationMethod"] = testCase.authentication;
        record["algorithmMode"] = testCase.algorithmMode;
        record["detectedPlatform"] = testCase.platform;
        record["customAlgorithms"]["ciphers"] = "aes256-gcm@openssh.com";
        record["groupSourceID"] = "G1";
        record["notes"] = "rack 4";
        // A number written with a fraction part is accepted when it is whole: 2222.0 gives port
        // 2222, where 22.5 is refused above.
        record["port"] = 2222.0;
        record["createdAt"] = "2026-03-01T08:15:30.250Z";
        hosts.push_back(record);
    }
    const auto decoded = decodeJSON(corvaneDocument({corvaneGroupRecord("G1", " Prod ")}, hosts));
    ASSERT_TRUE(decoded.ok()) << localizedDescription(decoded.error());
    const HostImportPayload& payload = decoded.value();
    EXPECT_EQ(payload.format, HostTransferFormat::corvane);
    EXPECT_EQ(payload.sourceDescription, "Corvane");
    EXPECT_TRUE(payload.preserveStandaloneGroups);
    // Counts hosts that refer to a key, here only the first of the four.
    EXPECT_EQ(payload.referencedPrivateKeyCount, 1);
    ASSERT_EQ(payload.groups.size(), 1u);
    EXPECT_EQ(payload.groups[0].name, " Prod ");
    // The loop below indexes both lists in step, so a missing host has to end the test first.
    ASSERT_EQ(payload.hosts.size(), std::size(cases));
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        const auto& host = payload.hosts[index];
        const auto& expected = cases[index];
        EXPECT_EQ(host.authenticationMethod, expected.method) << expected.authentication;
        EXPECT_EQ(host.referencedPrivateKey, expected.referencedKey) << expected.authentication;
        EXPECT_EQ(host.algorithmMode, expected.mode) << expected.algorithmMode;
        EXPECT_EQ(host.detectedPlatform, expected.detected) << expected.platform;
        // Texts come through untouched: the merge trims and checks them.
        EXPECT_EQ(host.name, " web " + expected.authentication);
        EXPECT_EQ(host.hostname, " Web.Example.com ");
        EXPECT_EQ(host.port, 2222);
        EXPECT_EQ(host.groupSourceID, "G1");
        EXPECT_EQ(host.notes, "rack 4");
        EXPECT_EQ(host.customAlgorithms.ciphers, "aes256-gcm@openssh.com");
        EXPECT_EQ(host.createdAt, DateCodec::parseRFC3339("2026-03-01T08:15:30.250Z"));
        // The own format leaves a missing date missing; createdAt is not copied into it, unlike in
        // the other format, where one date fills in for both.
        EXPECT_FALSE(host.updatedAt);
    }
}

// Text that is no full date and time yields no value instead of an error, so a bad date doesn't by
// itself refuse the file. A date member of another type, such as a number, does.
TEST(HostTransferDecodingTest, DatesAreReadInEveryAcceptedFormOrNotAtAll)
{
    // The moment the accepted forms are measured from. 16:15:30+08:00 is 08:15:30 in UTC, and a
    // text without a zone is read as UTC too. A date alone, a leading space or a space in place of
    // the T is not accepted.
    const Date base = *DateCodec::parseISO8601("2026-03-01T08:15:30Z");
    const struct {
        const char* text;
        std::optional<Date> date;
    } cases[] = {
        {"2026-03-01T08:15:30.250Z", base.addingSeconds(0.25)},
        {"2026-03-01T08:15:30Z", base},
        {"2026-03-01T16:15:30+08:00", base},
        {"2026-03-01T08:15:30", base},
        {"2026-03-01", std::nullopt},
        {"", std::nullopt},
        {" 2026-03-01T08:15:30Z", std::nullopt},
        {"2026-03-01 08:15:30", std::nullopt},
        {"yesterday", std::nullopt},
    };
    for (const auto& testCase : cases) {
        const auto parsed = HostTransferService::parseDate(std::string(testCase.text));
        // Both sides must agree on having a value, because the comparison below reads the expected
        // date without asking again.
        ASSERT_EQ(parsed.has_value(), testCase.date.has_value()) << testCase.text;
        if (parsed) {
            // Compared in whole milliseconds, so rounding in a floating-point fraction like .250
            // cannot fail the test.
            EXPECT_EQ(parsed->millisecondsSince1970(), testCase.date->millisecondsSince1970()) << testCase.text;
        }
    }
    // An absent text is passed on as an absent date.
    EXPECT_FALSE(HostTransferService::parseDate(std::nullopt));
}

// Here a host gives its group as a path of names, and decoding turns that into the identifier of
// the group with the same path. Case, accents and the spaces around each name are ignored in the
// match: "  prod / WEB \n" finds "Prod" with the child " Wéb ", which is group 2.
TEST(HostTransferDecodingTest, TermiusHostsFindTheirGroupsByFoldedPath)
{
    // Identifiers are numbers in the file and become text in the payload, the sign included: -3
    // turns into "-3".
    nlohmann::json groups = {
        {{"sourceID", 1}, {"name", "Prod"}},
        {{"sourceID", 2}, {"name", " Wéb "}, {"parentSourceID", 1}, {"updatedAt", "2026-03-01T08:15:30Z"}},
        {{"sourceID", -3}, {"name", "Lab"}},
    };
    nlohmann::json hosts = nlohmann::json::array({
        termiusHostRecord("a", "  prod / WEB \n"),
        termiusHostRecord("b", "Prod/Web"),
        termiusHostRecord("c", "   "),
        termiusHostRecord("d", ""),
        termiusHostRecord("e", "lab"),
    });
    hosts[0]["hasTermiusPrivateKey"] = true;
    // Only updatedAt is given, and the result has it as createdAt as well.
    hosts[0]["updatedAt"] = "2026-03-01T08:15:30Z";
    hosts[0]["detectedPlatform"] = "debian";
    // Notes are not taken over from this format: the host ends up with empty ones.
    hosts[1]["notes"] = "ignored";
    const auto decoded = decodeJSON(termiusDocument(groups, hosts));
    ASSERT_TRUE(decoded.ok()) << localizedDescription(decoded.error());
    const HostImportPayload& payload = decoded.value();
    EXPECT_EQ(payload.format, HostTransferFormat::termius);
    EXPECT_EQ(payload.sourceDescription, "Termius");
    EXPECT_EQ(payload.referencedPrivateKeyCount, 1);
    ASSERT_EQ(payload.groups.size(), 3u);
    EXPECT_EQ(payload.groups[1].sourceID, "2");
    EXPECT_EQ(payload.groups[1].parentSourceID, "1");
    // Folding serves only the lookup; the stored name keeps its accent and spaces.
    EXPECT_EQ(payload.groups[1].name, " Wéb ");
    // Groups too take their creation date from updatedAt.
    EXPECT_EQ(payload.groups[1].createdAt, DateCodec::parseISO8601("2026-03-01T08:15:30Z"));
    EXPECT_EQ(payload.groups[2].sourceID, "-3");

    ASSERT_EQ(payload.hosts.size(), 5u);
    EXPECT_EQ(payload.hosts[0].groupSourceID, "2");
    // "Prod/Web" has no spaces around the slash, so it is read as one name and not as a path of
    // two. The text is kept behind a marker instead of being dropped, so an unknown group stays
    // distinct from no group, which is what a blank text gives.
    EXPECT_EQ(payload.hosts[1].groupSourceID, "__missing_group_path__:Prod/Web");
    EXPECT_FALSE(payload.hosts[2].groupSourceID);
    EXPECT_FALSE(payload.hosts[3].groupSourceID);
    EXPECT_EQ(payload.hosts[4].groupSourceID, "-3");

    const HostImportHost& keyHost = payload.hosts[0];
    // The key flag alone selects the agent login; host 1 lacks it and gets password.
    EXPECT_EQ(keyHost.authenticationMethod, AuthenticationMethod::sshAgent);
    EXPECT_TRUE(keyHost.referencedPrivateKey);
    EXPECT_EQ(keyHost.detectedPlatform, HostPlatform::debian);
    EXPECT_EQ(keyHost.createdAt, DateCodec::parseISO8601("2026-03-01T08:15:30Z"));
    EXPECT_EQ(keyHost.updatedAt, keyHost.createdAt);
    EXPECT_EQ(payload.hosts[1].authenticationMethod, AuthenticationMethod::password);
    EXPECT_EQ(payload.hosts[1].notes, "");
    EXPECT_EQ(payload.hosts[1].algorithmMode, AlgorithmMode::systemDefault);

    nlohmann::json named = termiusDocument();
    // A source given in the file is kept with its spaces; the default description above is for
    // documents that don't set one this way.
    named["source"] = " Termius 9 ";
    EXPECT_EQ(decodeJSON(named).value().sourceDescription, " Termius 9 ");
}

// Tries each limit at its last accepted value and one past it, for the bytes of the file and for
// groups and hosts separately.
TEST(HostTransferDecodingTest, SizeAndRecordLimitsHoldAtTheirBoundaries)
{
    TestSupport::TemporaryDirectory folder;
    // The paths come back in the order listed, and the checks below pick them by index. The limit
    // of 10485760 bytes is 10 × 1024 × 1024; the two numbers after "records" are groups, then
    // hosts.
    const auto files = pythonTransferFiles(folder, {
                                                       {"exact.json", {"sized", "10485760"}},
                                                       {"over.json", {"sized", "10485761"}},
                                                       {"full.json", {"records", "10000", "10000"}},
                                                       {"hosts.json", {"records", "0", "10001"}},
                                                       {"groups.json", {"records", "10001", "1"}},
                                                       {"empties.json", {"empties", "10485760"}},
                                                   });
    const std::string exact = readFile(files[0]);
    // Checks the generated file itself: if it were a byte short or long, the decoder's answer
    // would say nothing about the boundary.
    ASSERT_EQ(exact.size(), 10485760u);
    const auto accepted = decodeText(exact);
    ASSERT_TRUE(accepted.ok()) << localizedDescription(accepted.error());
    EXPECT_EQ(accepted.value().hosts.size(), 1u);

    const std::string over = readFile(files[1]);
    ASSERT_EQ(over.size(), 10485761u);
    EXPECT_EQ(decodeText(over).error(), HostTransferError::fileTooLarge);

    const auto full = decodeText(readFile(files[2]));
    ASSERT_TRUE(full.ok()) << localizedDescription(full.error());
    // The limit holds for each list by itself: 10000 groups and 10000 hosts pass together, though
    // they make 20000 records.
    EXPECT_EQ(full.value().groups.size(), 10000u);
    EXPECT_EQ(full.value().hosts.size(), 10000u);

    EXPECT_EQ(decodeText(readFile(files[3])).error(), HostTransferError::tooManyRecords);
    EXPECT_EQ(decodeText(readFile(files[4])).error(), HostTransferError::tooManyRecords);
    // Three and a half million empty hosts: refused by the count, though every record is malformed too.
    EXPECT_EQ(decodeText(readFile(files[5])).error(), HostTransferError::tooManyRecords);
}

// When a key occurs twice, the parsed document keeps the last value, here an empty list. A count
// taken from the result would find no hosts, so the 10001 in the first list have to be counted
// during reading.
TEST(HostTransferDecodingTest, ARepeatedArrayIsCountedAtItsLargest)
{
    std::string hosts;
    for (int index = 0; index < 10001; ++index) hosts += index == 0 ? "{}" : ",{}";
    const std::string text = R"({"format":"corvane-host-export-v1","hosts":[)" + hosts + R"(],"hosts":[]})";
    EXPECT_EQ(decodeText(text).error(), HostTransferError::tooManyRecords);
}

// In a chain each path repeats the names of all groups above it, so the text of all paths grows
// with the square of the depth: 1000 groups hold 500,500 names in their paths, 10000 hold
// 50,005,000. The deep files stay within the limit on group count, so it is the paths that get
// them refused.
TEST(HostTransferDecodingTest, DeepGroupChainsAreBoundedByTheirPaths)
{
    TestSupport::TemporaryDirectory folder;
    const auto files = pythonTransferFiles(folder, {
                                                       {"corvane-deep.json", {"chain", "corvane", "10000", "8"}},
                                                       {"corvane-shallow.json", {"chain", "corvane", "1000", "8"}},
                                                       {"termius-deep.json", {"chain", "termius", "10000", "8"}},
                                                       {"termius-shallow.json", {"chain", "termius", "1000", "8"}},
                                                   });
    // Files come in pairs, the deep chain and then the shallow one, so index 0 is the first format
    // and index 2 the second.
    for (std::size_t index = 0; index < files.size(); index += 2) {
        const std::string& format = index == 0 ? "corvane" : "termius";
        const auto deep = decodeText(readFile(files[index]));
        ASSERT_FALSE(deep.ok()) << format;
        EXPECT_EQ(deep.error(), HostTransferError::tooManyRecords) << format;

        const auto shallow = decodeText(readFile(files[index + 1]));
        ASSERT_TRUE(shallow.ok()) << format << ": " << localizedDescription(shallow.error());
        EXPECT_EQ(shallow.value().groups.size(), 1000u);
        ASSERT_EQ(shallow.value().hosts.size(), 1u);
        EXPECT_TRUE(shallow.value().hosts[0].groupSourceID) << format;
    }
}

// The own format also lets the identifier x occur twice, while the other format refuses both a
// cycle and a repeated identifier while decoding.
TEST(HostTransferDecodingTest, ACycleOfOwnGroupsDecodesAndIsLeftToTheMerge)
{
    const auto decoded = decodeJSON(corvaneDocument(
        {corvaneGroupRecord("x", "X", "y"), corvaneGroupRecord("y", "Y", "x"), corvaneGroupRecord("x", "X2")}, {}));
    ASSERT_TRUE(decoded.ok()) << localizedDescription(decoded.error());
    // The repeated group is neither merged nor dropped, so whoever uses the payload must cope with
    // both.
    EXPECT_EQ(decoded.value().groups.size(), 3u);
}
