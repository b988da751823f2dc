// Test labels: app
// The per-account snippet state on its own: the account partition key against python3's hashlib, the limits
// and invariants of a partition as tables, and the strict JSON layout of the schema-2 document.

#include "Kelvary/Models/Snippets/CommandSnippetSync.h"
#include "Kelvary/Models/Bookmarks/SFTPBookmarkSync.h"
#include "Kelvary/Platform/Formats/Json.h"
#include "Support/Sync/PythonPartitionKey.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace Kelvary;

namespace {

// The identifier comes from CommandSnippet itself and must be new for each value. Otherwise the
// partition of 500 live snippets would be refused for repeated identifiers.
CommandSnippet snippet(const std::string& title, const std::string& command = "ls -la")
{
    CommandSnippet value;
    value.title = title;
    value.command = command;
    return value;
}

// The entry takes over the snippet's identifier, since validation refuses a value stored under
// another one. It has no baseline and stands at revision 0, which is how a snippet looks before it
// was ever synchronised.
SnippetSyncEntry live(const std::string& title)
{
    CommandSnippet value = snippet(title);
    return {value.id, value, std::nullopt, 0, false};
}

// A deletion keeps its identifier and revision but has no value.
SnippetSyncEntry tombstone(std::uint64_t revision)
{
    return {UUID::random(), std::nullopt, std::nullopt, revision, false};
}

// Live entries come first, at revision 0; the tombstones follow with revisions counted from 1.
// Neither count is limited here, so partitions beyond the limits can be built too.
SnippetSyncPartition partitionOf(std::size_t liveCount, std::size_t tombstoneCount)
{
    SnippetSyncPartition partition;
    for (std::size_t index = 0; index < liveCount; ++index) partition.entries.push_back(live("Snippet " + std::to_string(index)));
    for (std::size_t index = 0; index < tombstoneCount; ++index) partition.entries.push_back(tombstone(index + 1));
    return partition;
}

// Turns the result round: no value means a valid partition. The tables can then hold success and
// both families of error in one optional.
std::optional<SnippetRuleError> problemOf(const SnippetSyncPartition& partition)
{
    auto result = SnippetSyncPolicy::validate(partition);
    if (result.ok()) return std::nullopt;
    return result.error();
}

} // namespace

// The expected key is computed by Python and not by a second C++ routine, so a changed escape or a
// changed order of the two fields shows up even if the C++ side agrees with itself. Such a change
// would give an account a new key, and its stored partition would no longer be found under it.
TEST(SnippetSyncPolicy, ScopeMatchesPythonHashlibOfTheEscapedArray)
{
    struct Case {
        std::string project;
        std::string uid;
    };
    const std::vector<Case> cases = {
        {"corvane-prod", "uid0123456789"},
        {"projects/corvane", "users/a/b"},                     // "/" in both, written as "\/"
        {"quote\"d", "back\\slash"},
        {"\xE6\x8C\x87\xE4\xBB\xA4", "caf\xC3\xA9/\xF0\x9F\x8C\x8D"}, // non-ASCII stays UTF-8
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.project + " | " + c.uid);
        const auto expected = TestSupport::pythonPartitionKey(c.project, c.uid);
        // The test fails, and is not skipped, on a machine where python3 can't run. The assertion
        // also guards the dereference below.
        ASSERT_TRUE(expected.has_value()) << "python3 did not run";
        const std::string key = SnippetSyncPolicy::scope(c.project, c.uid);
        EXPECT_EQ(key, *expected);
        // The key consists of lower-case hexadecimal digits only, which matters because it is
        // compared as text.
        EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
        // Bookmarks and snippets use the same key for the same account, so the two functions have
        // to change together.
        EXPECT_EQ(BookmarkSyncPolicy::scope(c.project, c.uid), key);
    }
    // Bytes that are not UTF-8 read as a decoder reads them, each ill-formed sequence as U+FFFD.
    EXPECT_EQ(SnippetSyncPolicy::scope("proj\xFF", "uid"), SnippetSyncPolicy::scope("proj\xEF\xBF\xBD", "uid"));
    // The escape is what makes these two accounts differ from a naive join.
    EXPECT_NE(SnippetSyncPolicy::scope("a/b", "c"), SnippetSyncPolicy::scope("a", "b/c"));
}

// Two limits work side by side: 500 live snippets, and 6000 entries of both sorts. 500 + 5500 is
// exactly 6000 and passes; 500 + 5501 is 6001 and fails although the live count is still allowed.
// Tombstones count towards the total but not towards the live limit.
TEST(SnippetSyncPolicy, ValidateLimitsAsATable)
{
    struct Case {
        const char* name;
        std::size_t live;
        std::size_t tombstones;
        std::optional<SnippetRuleError> expected;
    };
    const std::vector<Case> cases = {
        {"500 live", 500, 0, std::nullopt},
        {"501 live", 501, 0, SnippetSyncError::capacity},
        {"500 live beside 5500 tombstones", 500, 5500, std::nullopt},
        {"6000 tombstones", 0, 6000, std::nullopt},
        {"6001 entries", 500, 5501, SnippetSyncError::capacity},
        {"empty", 0, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(problemOf(partitionOf(c.live, c.tombstones)), c.expected);
    }
}

TEST(SnippetSyncPolicy, ValidateInvariantsOfEachEntry)
{
    const auto base = live("List");
    // Each call copies the valid base entry into a new partition and lets the row change it there.
    // A row thus starts from an entry that passes, and its error comes from the row's own change.
    const auto with = [&](auto change) {
        SnippetSyncPartition partition;
        partition.entries.push_back(base);
        change(partition.entries.back());
        return partition;
    };
    struct Case {
        const char* name;
        SnippetSyncPartition partition;
        std::optional<SnippetRuleError> expected;
    };
    // The two error types show which rule was broken. Faults of the entry give invalidData: a
    // revision above 2^63 - 2, a baseline at revision 0, or a foreign identifier. Content that the
    // snippet's own rules refuse gives invalidContent, for the baseline as well as the value.
    // "List " would pass the snippet's rules, which trim it, but a partition must already hold the
    // trimmed text.
    const std::vector<Case> cases = {
        {"synchronised at the highest revision", with([](SnippetSyncEntry& e) { e.baseline = e.value; e.revision = 0x7ffffffffffffffe; }), std::nullopt},
        {"revision 2^63 - 1", with([](SnippetSyncEntry& e) { e.revision = 0x7fffffffffffffff; }), SnippetSyncError::invalidData},
        {"baseline at revision 0", with([](SnippetSyncEntry& e) { e.baseline = e.value; }), SnippetSyncError::invalidData},
        {"value of another identifier", with([](SnippetSyncEntry& e) { e.value->id = UUID::random(); }), SnippetSyncError::invalidData},
        {"baseline of another identifier", with([](SnippetSyncEntry& e) { e.revision = 3; e.baseline = e.value; e.baseline->id = UUID::random(); }), SnippetSyncError::invalidData},
        {"title not trimmed", with([](SnippetSyncEntry& e) { e.value->title = "List "; }), SnippetSyncError::invalidData},
        {"category not trimmed", with([](SnippetSyncEntry& e) { e.value->category = " Files"; }), SnippetSyncError::invalidData},
        {"empty command", with([](SnippetSyncEntry& e) { e.value->command = ""; }), CommandSnippetError::invalidContent},
        {"invalid baseline", with([](SnippetSyncEntry& e) { e.revision = 1; e.baseline = e.value; e.baseline->title = ""; }), CommandSnippetError::invalidContent},
        {"a review flag is not checked", with([](SnippetSyncEntry& e) { e.needsReview = true; }), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(problemOf(c.partition), c.expected);
    }

    // An identifier twice is a capacity problem, not bad data.
    SnippetSyncPartition twice;
    twice.entries = {base, base};
    // The titles differ, so it is the shared identifier that is judged and not equal content.
    twice.entries[1].value->title = "Other";
    EXPECT_EQ(problemOf(twice), SnippetRuleError(SnippetSyncError::capacity));
}

// The revision used here, 2^64 - 1, fits neither a signed 64-bit integer nor, exactly, a double,
// so a detour through either would change it and break the final comparison.
TEST(SnippetLibraryStateCoding, RoundTripWritesUpperCaseIdentifiersAndLeavesOutAbsentValues)
{
    SnippetLibraryState state;
    state.lastScope = std::string(64, 'a');
    SnippetSyncPartition account;
    account.enrolled = true;
    auto synced = live("Deploy");
    synced.baseline = synced.value;
    synced.revision = 18446744073709551615ULL; // beyond what validation allows, still 64 unsigned bits
    account.entries = {synced, tombstone(4)};
    state.partitions[*state.lastScope] = account;

    const nlohmann::json json = encodeJSON(state);
    // json is const, and a const operator[] does not create missing keys: the partition and its
    // entries must already have been written under the scope.
    const auto& written = json["partitions"][*state.lastScope]["entries"];
    EXPECT_EQ(written[0]["id"], synced.id.uuidString());
    // An absent value is written by leaving its key out, not as null. The reader accepts both
    // forms.
    EXPECT_FALSE(written[1].contains("value"));
    EXPECT_FALSE(written[1].contains("baseline"));
    EXPECT_FALSE(encodeJSON(SnippetLibraryState{}).contains("lastScope"));

    // The state goes through text and back, so that the writer and the parser are covered as well
    // and not just the conversion to a JSON value.
    const auto text = Json::compact(json);
    ASSERT_TRUE(text.has_value());
    const auto decoded = decodeSnippetLibraryState(*Json::parse(*text));
    ASSERT_TRUE(decoded.ok()) << decoded.error().localizedDescription();
    EXPECT_EQ(decoded.value(), state);
}

// A wrong type is refused and never converted: "1" is not a revision and 0 is not false. Only
// value and lastScope are shown to be optional, and for them null means the same as a missing key.
TEST(SnippetLibraryStateCoding, DecodingIsStrictAboutTypes)
{
    const std::string id = "0f8e7d6c-5b4a-4938-8271-605f4e3d2c1b"; // lower case is accepted
    // Puts one entry into a document that is otherwise complete, so a refusal can come only from
    // that entry.
    const auto document = [&](const std::string& entry) {
        return R"({"schemaVersion":2,"partitions":{"local":{"enrolled":false,"entries":[)" + entry + "]}}}";
    };
    const std::string value = R"("value":{"id":")" + id + R"(","title":"List","command":"ls","category":"","note":""})";
    struct Case {
        const char* name;
        std::string text;
        bool decodes;
    };
    // The revision rows stand on both sides of the unsigned range: 18446744073709551615 is 2^64 -
    // 1 and is read, the next number is not. It is far above what validation allows, so decoding a
    // state does not make it valid.
    const std::vector<Case> cases = {
        {"complete", document(R"({"id":")" + id + R"(",)" + value + R"(,"revision":0,"needsReview":false})"), true},
        {"value null is a deletion", document(R"({"id":")" + id + R"(","value":null,"revision":0,"needsReview":false})"), true},
        {"unknown keys are ignored", document(R"({"id":")" + id + R"(","colour":"red","revision":0,"needsReview":false})"), true},
        {"largest unsigned revision", document(R"({"id":")" + id + R"(","revision":18446744073709551615,"needsReview":false})"), true},
        {"needsReview missing", document(R"({"id":")" + id + R"(","revision":0})"), false},
        {"needsReview as a number", document(R"({"id":")" + id + R"(","revision":0,"needsReview":0})"), false},
        {"revision as a string", document(R"({"id":")" + id + R"(","revision":"1","needsReview":false})"), false},
        {"negative revision", document(R"({"id":")" + id + R"(","revision":-1,"needsReview":false})"), false},
        {"revision beyond 64 bits", document(R"({"id":")" + id + R"(","revision":18446744073709551616,"needsReview":false})"), false},
        {"fractional revision", document(R"({"id":")" + id + R"(","revision":1.5,"needsReview":false})"), false},
        {"malformed UUID", document(R"({"id":"not-a-uuid","revision":0,"needsReview":false})"), false},
        {"snippet lacking its note", document(R"({"id":")" + id + R"(","value":{"id":")" + id + R"(","title":"List","command":"ls","category":""},"revision":0,"needsReview":false})"), false},
        {"enrolled as a string", R"({"schemaVersion":2,"partitions":{"local":{"enrolled":"false","entries":[]}}})", false},
        {"partitions as an array", R"({"schemaVersion":2,"partitions":[]})", false},
        {"lastScope as a number", R"({"schemaVersion":2,"lastScope":5,"partitions":{}})", false},
        {"lastScope null is none", R"({"schemaVersion":2,"lastScope":null,"partitions":{}})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto json = Json::parse(c.text);
        // Each text must be well-formed JSON; a refusal in the next line then comes from the
        // decoder and not from the parser.
        ASSERT_TRUE(json.has_value());
        EXPECT_EQ(decodeSnippetLibraryState(*json).ok(), c.decodes);
    }
}
