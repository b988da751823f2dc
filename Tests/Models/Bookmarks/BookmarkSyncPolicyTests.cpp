// Test labels: sync
// The bookmark merge and the folding of duplicate folders as tables of cases: what the bookmark's own hooks
// change in the shared three-way merge (a copy keeps its title, the bookmark rules, folding before the final
// check), and the conflict copy against a digest worked out apart from the code (Python's hashlib).

#include "Kelvary/Models/Bookmarks/SFTPBookmarkSync.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

using namespace Kelvary;

namespace {

// Runs the bookmark merge over a table of cases, then checks the conflict copy's identifier
// against a fixed value. Small builders make bookmarks and sync entries, cases() combines local
// entries and a cloud listing with the expected entries or error, and the parameterized test
// merges each case and compares. The table gets its copy identifiers from conflictCopy itself, so
// it would not notice a change in how they are derived; the last test is there for that.
UUID uuid(const std::string& text)
{
    return UUID::parse(text).value();
}

UUID numbered(int number)
{
    // The last group already has eleven digits, so the number must be a single digit from 0 to 9;
    // 10 would make the group too long for a UUID.
    return uuid("00000000-0000-4000-8000-00000000000" + std::to_string(number));
}

const UUID host = uuid("0B7F3C1E-5D1A-4C2B-9E8F-1A2B3C4D5E6F");

RemoteDirectoryBookmark bookmark(const UUID& id, const std::string& title, const std::string& path = "/srv/www",
                                 std::int64_t port = 22)
{
    RemoteDirectoryBookmark value;
    value.id = id;
    value.title = title;
    value.path = path;
    value.target = {host, "web.example.com", port, "deploy"};
    return value;
}

// The value is the local state, empty when deleted, and the baseline is the cloud state last seen
// at that revision. A merge compares the two to tell a local edit from an untouched entry.
BookmarkSyncEntry entry(const UUID& id, std::optional<RemoteDirectoryBookmark> value,
                        std::optional<RemoteDirectoryBookmark> baseline, std::uint64_t revision, bool review = false)
{
    return {id, std::move(value), std::move(baseline), revision, review};
}

// Revision 0 stands for a bookmark the cloud has not seen, so it gets no baseline. With another
// revision the baseline equals the value, meaning no local edit.
BookmarkSyncEntry live(const RemoteDirectoryBookmark& value, std::uint64_t revision = 0)
{
    return {value.id, value, revision == 0 ? std::nullopt : std::optional(value), revision, false};
}

RemoteDirectoryBookmark copyOf(const RemoteDirectoryBookmark& source, std::uint64_t baseRevision)
{
    return BookmarkSyncPolicy::conflictCopy(source, baseRevision).value();
}

// A fresh copy has no baseline and revision 0, because the cloud does not hold it yet, and it is
// marked for review.
BookmarkSyncEntry reviewEntry(const RemoteDirectoryBookmark& copy)
{
    return {copy.id, copy, std::nullopt, 0, true};
}

struct Case {
    const char* name;
    std::vector<BookmarkSyncEntry> entries;
    std::vector<BookmarkRemoteValue> remote;
    // Holds either the complete list of entries after the merge or the error that stops it.
    std::variant<std::vector<BookmarkSyncEntry>, BookmarkRuleError> expected;
};

std::vector<Case> cases()
{
    // One bookmark in three states: base is what both sides last shared, and local and cloud each
    // changed the path differently.
    const RemoteDirectoryBookmark base = bookmark(numbered(1), "網站");
    const RemoteDirectoryBookmark local = bookmark(numbered(1), "網站", "/srv/www/current");
    const RemoteDirectoryBookmark cloud = bookmark(numbered(1), "網站", "/srv/www/releases");
    const RemoteDirectoryBookmark one = bookmark(numbered(1), "網站");
    const RemoteDirectoryBookmark two = bookmark(numbered(2), "網站");
    const RemoteDirectoryBookmark twoRenamed = bookmark(numbered(2), "正式站");
    const RemoteDirectoryBookmark three = bookmark(numbered(3), "網站");
    const RemoteDirectoryBookmark otherPort = bookmark(numbered(2), "網站", "/srv/www", 2222);
    // The trailing slash is enough to make this another folder; paths are not normalized before
    // they are compared.
    const RemoteDirectoryBookmark otherPath = bookmark(numbered(2), "網站", "/srv/www/");
    // Takes the identifier that the copy of twoRenamed would get at revision 0. The table uses
    // that identifier for a deleted entry, which folding must leave deleted.
    RemoteDirectoryBookmark squatter = copyOf(twoRenamed, 0);
    squatter.path = "/elsewhere";
    // Holds the identifier that the copy of local at revision 4 needs, but with another path, so
    // the merge must report a conflict instead of overwriting it.
    RemoteDirectoryBookmark occupant = copyOf(local, 4);
    occupant.path = "/elsewhere";

    // When both sides edited, the cloud's revision 5 takes the entry and the local edit survives
    // as a copy, its identifier derived from the old revision 4. Copies are appended after the
    // existing entries. Of several bookmarks for one folder the smallest identifier stays,
    // wherever it stands in the list. The folded ones become deletions that keep their baseline
    // and revision, as with bookmark 2 at revision 3, and one with a different title also leaves a
    // copy.
    return {
        // The shared merge with the bookmark's hooks.
        {"BothEditedKeepsACopyWithTheSameTitle", {entry(numbered(1), local, base, 4)}, {{numbered(1), cloud, 5}},
         std::vector{entry(numbered(1), cloud, cloud, 5), reviewEntry(copyOf(local, 4))}},
        {"DeletedHereEditedThere", {entry(numbered(1), std::nullopt, base, 4)}, {{numbered(1), cloud, 5}},
         std::vector{entry(numbered(1), std::nullopt, cloud, 5), reviewEntry(copyOf(cloud, 4))}},
        {"EditedHereDeletedThere", {entry(numbered(1), local, base, 4)}, {{numbered(1), std::nullopt, 5}},
         std::vector{entry(numbered(1), std::nullopt, std::nullopt, 5), reviewEntry(copyOf(local, 4))}},
        {"CopyIdentifierHeldByOtherContent", {entry(numbered(1), local, base, 4), live(occupant)},
         {{numbered(1), cloud, 5}}, BookmarkRuleError(BookmarkSyncError::conflict)},
        {"TitleWithABlankAtEitherEnd", {}, {{numbered(2), bookmark(numbered(2), " 網站"), 1}},
         BookmarkRuleError(BookmarkSyncError::invalidData)},
        {"RelativePath", {}, {{numbered(2), bookmark(numbered(2), "網站", "srv"), 1}},
         BookmarkRuleError(BookmarkError::invalid)},
        {"TitleOf101Characters", {}, {{numbered(2), bookmark(numbered(2), std::string(101, 't')), 1}},
         BookmarkRuleError(BookmarkError::invalid)},
        {"SeenRecordMissing", {entry(numbered(1), base, base, 3)}, {}, BookmarkRuleError(BookmarkSyncError::invalidData)},
        // Folding duplicates of one folder.
        {"EqualTitlesKeepOnlyTheSmallerIdentifier", {live(two, 3), live(one)}, {{numbered(2), two, 3}},
         std::vector{entry(numbered(2), std::nullopt, two, 3), live(one)}},
        {"AnotherTitleAlsoLeavesACopy", {live(one), live(twoRenamed)}, {},
         std::vector{live(one), entry(numbered(2), std::nullopt, std::nullopt, 0), reviewEntry(copyOf(twoRenamed, 0))}},
        {"ThreeOfOneFolderKeepOne", {live(three), live(two), live(one)}, {},
         std::vector{entry(numbered(3), std::nullopt, std::nullopt, 0), entry(numbered(2), std::nullopt, std::nullopt, 0),
                     live(one)}},
        {"AnotherPortIsAnotherFolder", {live(one), live(otherPort)}, {}, std::vector{live(one), live(otherPort)}},
        {"AnotherPathIsAnotherFolder", {live(one), live(otherPath)}, {}, std::vector{live(one), live(otherPath)}},
        {"CopiesUnderReviewAndDeletionsAreNotFolded",
         {live(one), entry(numbered(2), two, std::nullopt, 0, true), entry(numbered(3), std::nullopt, three, 2)},
         {{numbered(3), three, 2}},
         std::vector{live(one), entry(numbered(2), two, std::nullopt, 0, true), entry(numbered(3), std::nullopt, three, 2)}},
        {"ACopyAlreadyThereIsLeftAsItIs", {live(one), live(twoRenamed), entry(squatter.id, std::nullopt, std::nullopt, 0)},
         {},
         std::vector{live(one), entry(numbered(2), std::nullopt, std::nullopt, 0),
                     entry(squatter.id, std::nullopt, std::nullopt, 0)}},
        {"AFoldedLiveListingFromTheCloud", {live(one)}, {{numbered(2), two, 1}},
         std::vector{live(one), entry(numbered(2), std::nullopt, two, 1)}},
    };
}

class BookmarkMergeTest : public ::testing::TestWithParam<Case> {};

} // namespace

TEST_P(BookmarkMergeTest, FoldsTheListingIntoACopy)
{
    const Case& example = GetParam();
    const BookmarkSyncPartition partition{true, example.entries};
    auto merged = BookmarkSyncPolicy::merge(partition, example.remote);
    // Merging must leave the partition it was given unchanged and return its result separately.
    EXPECT_EQ(partition.entries, example.entries);
    if (const auto* entries = std::get_if<std::vector<BookmarkSyncEntry>>(&example.expected)) {
        ASSERT_TRUE(merged.ok()) << errorDescription(merged.error());
        EXPECT_TRUE(merged.value().enrolled);
        // The vectors are compared in order, so an entry in the wrong place fails as well as a
        // wrong value.
        EXPECT_EQ(merged.value().entries, *entries);
    } else {
        ASSERT_FALSE(merged.ok());
        EXPECT_EQ(merged.error(), std::get<BookmarkRuleError>(example.expected));
    }
}

// GoogleTest puts these names into the test names, so they must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, BookmarkMergeTest, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BookmarkConflictCopyTest, IdentifierIsTheDigestOfLabelRevisionAndCanonicalJSON)
{
    RemoteDirectoryBookmark source = bookmark(uuid("6F9619FF-8B86-D011-B42D-00C04FC964FF"), "網站", "/srv/www", 2222);
    // The exact text matters because it goes into the digest: keys are sorted, slashes are escaped
    // and the Chinese title stays unescaped. A change to any of these would give existing
    // bookmarks different copy identifiers.
    EXPECT_EQ(BookmarkSyncPolicy::canonicalJSON(source).value(),
              R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","path":"\/srv\/www","target":{"hostID":"0B7F3C1E-5D1A-4C2B-9E8F-1A2B3C4D5E6F","hostname":"web.example.com","port":2222,"username":"deploy"},"title":"網站"})");
    const RemoteDirectoryBookmark copy = copyOf(source, 5);
    EXPECT_EQ(copy.id, uuid("D6BF694D-7772-CD83-F135-797B6DC6322A"));
    EXPECT_EQ(copy.title, source.title);
    EXPECT_EQ(copy.path, source.path);
    EXPECT_EQ(copy.target, source.target);
    // The same bookmark copied from another base revision must get another identifier.
    EXPECT_NE(copyOf(source, 4).id, copy.id);
    // The label is part of the digest, so using a different one keeps equal revisions and JSON
    // from producing the same identifier under both labels.
    EXPECT_NE(BookmarkSyncPolicy::conflictCopyLabel, "corvane.snippet.conflict.1:");
}
