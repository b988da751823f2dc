// Test labels: sftp
// The per-account bookmark state on its own: the account partition key against python3's hashlib, the limits
// and invariants of a partition as tables, and the strict JSON layout of the bookmarks document.

#include "Kelvary/Models/Bookmarks/SFTPBookmarkSync.h"
#include "Kelvary/Platform/Formats/Json.h"
#include "Support/Sync/PythonPartitionKey.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace Kelvary;

namespace {

// Bookmarks built by remote() all point at this one host. The parse result is dereferenced
// unchecked, so the literal must stay a well-formed UUID.
const UUID hostID = *UUID::parse("8D3F2A10-6B7C-4E5D-9F80-112233445566");

// The id is not set here and stays whatever the type gives a new bookmark. The 500-live case needs
// those ids to differ, because a repeated id is refused.
RemoteDirectoryBookmark remote(const std::string& title, const std::string& path)
{
    RemoteDirectoryBookmark bookmark;
    bookmark.title = title;
    bookmark.path = path;
    bookmark.target = {hostID, "build.example.net", 22, "deploy"};
    return bookmark;
}

// Builds an entry that has no baseline yet. Revision 0 and an absent baseline belong together,
// since validation refuses a baseline at revision 0. The entry takes its id from the bookmark
// because the two must match.
BookmarkSyncEntry live(const RemoteDirectoryBookmark& bookmark)
{
    return {bookmark.id, bookmark, std::nullopt, 0, false};
}

// A tombstone is an entry with neither value nor baseline. Its revision is index + 1, so
// tombstones start at revision 1: partitionOf(500, 5500) gives 6000 entries, the last at revision
// 5500.
BookmarkSyncPartition partitionOf(std::size_t liveCount, std::size_t tombstoneCount)
{
    BookmarkSyncPartition partition;
    for (std::size_t index = 0; index < liveCount; ++index)
        partition.entries.push_back(live(remote("B" + std::to_string(index), "/srv/" + std::to_string(index))));
    for (std::size_t index = 0; index < tombstoneCount; ++index)
        partition.entries.push_back({UUID::random(), std::nullopt, std::nullopt, index + 1, false});
    return partition;
}

// Turns the result into an optional error, so a table row can state its outcome as one value, with
// nullopt for a valid partition.
std::optional<BookmarkRuleError> problemOf(const BookmarkSyncPartition& partition)
{
    auto result = BookmarkSyncPolicy::validate(partition);
    if (result.ok()) return std::nullopt;
    return result.error();
}

} // namespace

TEST(BookmarkSyncPolicy, ScopeMatchesPythonHashlibWithSolidusInBothIdentifiers)
{
    // The slashes matter because a key made by plainly joining the two with "/" could not show
    // where the project ends: "a/b" with "c" and "a" with "b/c" would give the same text.
    const std::string project = "corvane/staging";
    const std::string uid = "google/1234/5678";
    const auto expected = TestSupport::pythonPartitionKey(project, uid);
    // Has to stop the test here, since the next line dereferences the optional.
    ASSERT_TRUE(expected.has_value()) << "python3 did not run";
    EXPECT_EQ(BookmarkSyncPolicy::scope(project, uid), *expected);
    EXPECT_EQ(BookmarkSyncPolicy::scope(project, uid).size(), 64u);
}

TEST(BookmarkSyncPolicy, ValidateLimitsAsATable)
{
    struct Case {
        const char* name;
        std::size_t live;
        std::size_t tombstones;
        std::optional<BookmarkRuleError> expected;
    };
    // The rows sit on both sides of two limits. 500 live entries pass and 501 fail; 500 + 5500 =
    // 6000 entries pass, while 6001 fail although none is live. Tombstones therefore count towards
    // the total but not towards the live limit.
    const std::vector<Case> cases = {
        {"500 live", 500, 0, std::nullopt},
        {"501 live", 501, 0, BookmarkSyncError::capacity},
        {"500 live beside 5500 tombstones", 500, 5500, std::nullopt},
        {"6001 entries", 0, 6001, BookmarkSyncError::capacity},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(problemOf(partitionOf(c.live, c.tombstones)), c.expected);
    }
}

TEST(BookmarkSyncPolicy, ValidateInvariantsOfEachEntry)
{
    const auto base = live(remote("Web root", "/var/www"));
    // Each call starts from a fresh copy of base, so a change made for one row cannot leak into
    // the next. The change runs on the entry already inside the partition, because that is the
    // copy being returned.
    const auto with = [&](auto change) {
        BookmarkSyncPartition partition;
        partition.entries.push_back(base);
        change(partition.entries.back());
        return partition;
    };
    struct Case {
        const char* name;
        BookmarkSyncPartition partition;
        std::optional<BookmarkRuleError> expected;
    };
    // Two error types appear. BookmarkSyncError marks an entry that is inconsistent as sync state,
    // BookmarkError a bookmark that breaks its own rules. A leading blank falls in the first
    // group: BookmarkValidation::name would trim it, but a stored title must already be in trimmed
    // form. The invalid baseline is given revision 2 so that the revision-0 rule does not apply
    // and the empty user name is what is wrong.
    const std::vector<Case> cases = {
        {"valid", with([](BookmarkSyncEntry&) {}), std::nullopt},
        {"revision 2^63 - 2", with([](BookmarkSyncEntry& e) { e.baseline = e.value; e.revision = 0x7ffffffffffffffe; }), std::nullopt},
        {"revision 2^63 - 1", with([](BookmarkSyncEntry& e) { e.revision = 0x7fffffffffffffff; }), BookmarkSyncError::invalidData},
        {"baseline at revision 0", with([](BookmarkSyncEntry& e) { e.baseline = e.value; }), BookmarkSyncError::invalidData},
        {"value of another identifier", with([](BookmarkSyncEntry& e) { e.value->id = UUID::random(); }), BookmarkSyncError::invalidData},
        {"title with a leading blank", with([](BookmarkSyncEntry& e) { e.value->title = " Web root"; }), BookmarkSyncError::invalidData},
        {"101-character title", with([](BookmarkSyncEntry& e) { e.value->title = std::string(101, 'w'); }), BookmarkError::invalid},
        {"relative path", with([](BookmarkSyncEntry& e) { e.value->path = "var/www"; }), BookmarkError::invalid},
        {"port 0", with([](BookmarkSyncEntry& e) { e.value->target.port = 0; }), BookmarkError::invalid},
        {"invalid baseline", with([](BookmarkSyncEntry& e) { e.revision = 2; e.baseline = e.value; e.baseline->target.username = ""; }), BookmarkError::invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(problemOf(c.partition), c.expected);
    }
    // Two entries are far below both limits, yet a repeated id is reported as capacity, not as
    // invalidData.
    BookmarkSyncPartition twice;
    twice.entries = {base, base};
    EXPECT_EQ(problemOf(twice), BookmarkRuleError(BookmarkSyncError::capacity));
}

TEST(BookmarkLibraryStateCoding, RoundTripAndStrictTypes)
{
    BookmarkLibraryState state;
    state.local.push_back({UUID::random(), "Downloads", "/home/me/Downloads"});
    // One entry carries value, baseline and a non-zero revision, and the tombstone beside it
    // carries neither optional, so both states of these fields go through the round trip.
    auto synced = live(remote("Logs", "/var/log"));
    synced.baseline = synced.value;
    synced.revision = 7;
    state.partitions["local"].entries = {synced, {UUID::random(), std::nullopt, std::nullopt, 3, false}};
    const auto text = Json::compact(encodeJSON(state));
    ASSERT_TRUE(text.has_value());
    // The writer escapes slashes, so /var/log is stored as \/var\/log. The raw string keeps those
    // backslashes literal.
    EXPECT_NE(text->find(R"("path":"\/var\/log")"), std::string::npos) << *text;
    const auto decoded = decodeBookmarkLibraryState(*Json::parse(*text));
    ASSERT_TRUE(decoded.ok()) << decoded.error().localizedDescription();
    EXPECT_EQ(decoded.value(), state);

    // The same id text is used for an entry and for the bookmark inside it, so in the case without
    // a target a mismatch of ids cannot be the reason for refusal.
    const std::string entry = R"("id":"8d3f2a10-6b7c-4e5d-9f80-112233445566")";
    // Wraps one partition in an otherwise complete document, so the outcome depends on the
    // partition text alone.
    const auto document = [&](const std::string& partition) {
        return R"({"schemaVersion":1,"local":[],"partitions":{"local":)" + partition + "}}";
    };
    struct Case {
        const char* name;
        std::string text;
        bool decodes;
    };
    // Explicit nulls for value and baseline are readable and an unknown key is ignored. Otherwise
    // types are exact: 1 does not stand for true, "2" does not stand for 2, and a missing
    // needsReview gets no default.
    const std::vector<Case> cases = {
        {"an entry with value null", document(R"({"enrolled":true,"entries":[{)" + entry + R"(,"value":null,"baseline":null,"revision":2,"needsReview":false}]})"), true},
        {"a negative revision", document(R"({"enrolled":true,"entries":[{)" + entry + R"(,"revision":-2,"needsReview":false}]})"), false},
        {"revision written as a string", document(R"({"enrolled":true,"entries":[{)" + entry + R"(,"revision":"2","needsReview":false}]})"), false},
        {"needsReview missing", document(R"({"enrolled":true,"entries":[{)" + entry + R"(,"revision":2}]})"), false},
        {"enrolled as a number", document(R"({"enrolled":1,"entries":[]})"), false},
        {"a bookmark without its target", document(R"({"enrolled":false,"entries":[{)" + entry + R"(,"value":{)" + entry + R"(,"title":"T","path":"/"},"revision":0,"needsReview":false}]})"), false},
        {"local missing", R"({"schemaVersion":1,"partitions":{}})", false},
        {"local as an object", R"({"schemaVersion":1,"local":{},"partitions":{}})", false},
        {"an unknown key", R"({"schemaVersion":1,"local":[],"partitions":{},"colour":"red"})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto json = Json::parse(c.text);
        // Proves the text is well-formed JSON first, so a refusal below comes from the decoder and
        // not from a typing slip in the row.
        ASSERT_TRUE(json.has_value());
        EXPECT_EQ(decodeBookmarkLibraryState(*json).ok(), c.decodes);
    }
}
