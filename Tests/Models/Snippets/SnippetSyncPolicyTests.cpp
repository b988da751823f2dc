// Test labels: sync
// The snippet merge as one table of cases (what each rule does to an entry, the conflict shapes, the refused
// listings and the partition left as it was), and the conflict copy against digests worked out apart from the
// code (Python's hashlib over the canonical JSON written by hand).

#include "Kelvary/Models/Snippets/CommandSnippetSync.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

using namespace Kelvary;

namespace {

// Drives SnippetSyncPolicy as a pure function: a partition and a cloud listing go in, and a new
// partition or an error comes out. The small builders make entries, listed records and expected
// copies, and each MergeCase pairs one input with its expected result. One parameterised test runs
// the table and merges each success a second time, so an expected result must also be stable under
// its own listing. The table takes its conflict copies from the policy itself and so checks where
// a copy appears and from which revision; the digest tests then pin ids and titles to fixed
// values.
UUID uuid(const char* text)
{
    return UUID::parse(text).value();
}

// Constants at namespace scope in one file are initialised in the order they are written, so these
// ids must stay above the snippets that are built from them.
const UUID first = uuid("00000000-0000-4000-8000-000000000001");
const UUID second = uuid("00000000-0000-4000-8000-000000000002");

// Category and note keep their defaults and the command is "uptime" unless given, so two snippets
// built with the same id usually differ in title alone. That is enough for the merge to see
// different content.
CommandSnippet snippet(const UUID& id, const std::string& title, const std::string& command = "uptime")
{
    CommandSnippet value;
    value.id = id;
    value.title = title;
    value.command = command;
    return value;
}

// A missing value is a deletion, and the baseline is the content last agreed with the cloud at
// that revision. So (first, nullopt, baseA, 2) is a record deleted here after revision 2, and
// (first, localA, nullopt, 0) is one that was never synchronised.
SnippetSyncEntry entry(const UUID& id, std::optional<CommandSnippet> value, std::optional<CommandSnippet> baseline,
                       std::uint64_t revision, bool needsReview = false)
{
    return {id, std::move(value), std::move(baseline), revision, needsReview};
}

// A missing value is a tombstone. The table accepts revisions from 1 up to 0x7ffffffffffffffe and
// expects invalidData for 0 and for one above that maximum.
SnippetRemoteValue remote(const UUID& id, std::optional<CommandSnippet> value, std::uint64_t revision)
{
    return {id, std::move(value), revision};
}

// The revision is the one the entry held before the merge, not the listed one: an entry at 2 that
// meets a cloud record at 3 yields copyOf(localA, 2). The result is unwrapped unchecked, so the
// source must be one that can be copied.
CommandSnippet copyOf(const CommandSnippet& source, std::uint64_t baseRevision)
{
    return SnippetSyncPolicy::conflictCopy(source, baseRevision).value();
}

// A fresh copy looks like an entry the cloud has never listed, with no baseline and revision 0,
// plus the review flag. The copy's own derived id is the entry's id, not that of the record it
// came from.
SnippetSyncEntry reviewEntry(const CommandSnippet& copy)
{
    return {copy.id, copy, std::nullopt, 0, true};
}

// Three versions of one record: same id and command, different titles. Comparing value, baseline
// and listing among these three is what selects the merge rule in the cases below.
const CommandSnippet localA = snippet(first, "本機版");
const CommandSnippet baseA = snippet(first, "原本");
const CommandSnippet cloudA = snippet(first, "雲端版");

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores, as GoogleTest demands.
struct MergeCase {
    const char* name;
    std::vector<SnippetSyncEntry> entries;
    std::vector<SnippetRemoteValue> remote;
    // Either the merged entries or the error.
    std::variant<std::vector<SnippetSyncEntry>, SnippetRuleError> expected;
};

std::vector<MergeCase> mergeCases()
{
    const CommandSnippet other = snippet(second, "另一個");
    // The trailing blank passes the content rules but is not the normalised form, so it is refused
    // as invalidData, whereas an empty title breaks a rule and gives invalidContent.
    const CommandSnippet trailingBlank = snippet(second, "尾端空白 ");
    std::vector<SnippetRemoteValue> tooMany;
    // One record over the limit of 6000. Tombstones keep the separate limit on live snippets out
    // of play, and random ids keep the duplicate check from being what refuses the listing.
    for (int index = 0; index < 6001; ++index) tooMany.push_back(remote(UUID::random(), std::nullopt, 1));
    // An entry already holds the id the both-edited copy derives, with other content.
    CommandSnippet squatter = copyOf(localA, 2);
    // The id was derived before this change, so it still equals that of copyOf(localA, 2) while
    // the content no longer does. The merge must report a conflict rather than overwrite this
    // entry.
    squatter.command = "whoami";

    // How a both-edited case resolves: the entry holds localA over baseA at 2 and the cloud lists
    // cloudA at 3. Both differ from the baseline, so the entry becomes cloudA with baseline cloudA
    // at 3, and localA lives on as a copy derived from revision 2. When the record was deleted
    // here, the deletion stays pending against the new baseline cloudA, and it is the cloud's
    // content that is copied. Cases with a copy in the listing put it once after and once before
    // the original, since the order must not produce a second copy.
    return {
        {"NothingListedAndNothingSynchronised", {entry(first, localA, std::nullopt, 0)}, {},
         std::vector{entry(first, localA, std::nullopt, 0)}},
        {"UnknownRecordIsAppended", {entry(first, baseA, baseA, 2)},
         {remote(first, baseA, 2), remote(second, other, 4)},
         std::vector{entry(first, baseA, baseA, 2), entry(second, other, other, 4)}},
        {"UnknownDeletionIsASettledDeletion", {}, {remote(second, std::nullopt, 3)},
         std::vector{entry(second, std::nullopt, std::nullopt, 3)}},
        {"SameContentIsAdoptedAndLeavesReview", {entry(first, cloudA, std::nullopt, 0, true)}, {remote(first, cloudA, 5)},
         std::vector{entry(first, cloudA, cloudA, 5)}},
        {"BothDeletedIsAdopted", {entry(first, std::nullopt, baseA, 2)}, {remote(first, std::nullopt, 3)},
         std::vector{entry(first, std::nullopt, std::nullopt, 3)}},
        {"UntouchedCloudKeepsTheLocalChangePending", {entry(first, localA, baseA, 2)}, {remote(first, baseA, 4)},
         std::vector{entry(first, localA, baseA, 4)}},
        {"UnchangedEntryTakesTheCloudsContent", {entry(first, baseA, baseA, 2)}, {remote(first, cloudA, 3)},
         std::vector{entry(first, cloudA, cloudA, 3)}},
        {"BothEditedKeepsTheCloudsAndACopyOfTheLocal", {entry(first, localA, baseA, 2)}, {remote(first, cloudA, 3)},
         std::vector{entry(first, cloudA, cloudA, 3), reviewEntry(copyOf(localA, 2))}},
        {"DeletedHereEditedThereKeepsTheDeletionPendingAndACopy", {entry(first, std::nullopt, baseA, 2)},
         {remote(first, cloudA, 3)}, std::vector{entry(first, std::nullopt, cloudA, 3), reviewEntry(copyOf(cloudA, 2))}},
        {"EditedHereDeletedThereSettlesTheDeletionAndKeepsACopy", {entry(first, localA, baseA, 2)},
         {remote(first, std::nullopt, 3)},
         std::vector{entry(first, std::nullopt, std::nullopt, 3), reviewEntry(copyOf(localA, 2))}},
        {"NeverSynchronisedButListedWithOtherContentIsAConflict", {entry(first, localA, std::nullopt, 0)},
         {remote(first, cloudA, 1)}, std::vector{entry(first, cloudA, cloudA, 1), reviewEntry(copyOf(localA, 0))}},
        {"CopyListedLaterIsAdoptedIntoTheAppendedCopy", {entry(first, localA, baseA, 2)},
         {remote(first, cloudA, 3), remote(copyOf(localA, 2).id, copyOf(localA, 2), 1)},
         std::vector{entry(first, cloudA, cloudA, 3), entry(copyOf(localA, 2).id, copyOf(localA, 2), copyOf(localA, 2), 1)}},
        {"CopyListedEarlierIsNotAddedTwice", {entry(first, localA, baseA, 2)},
         {remote(copyOf(localA, 2).id, copyOf(localA, 2), 1), remote(first, cloudA, 3)},
         std::vector{entry(first, cloudA, cloudA, 3), entry(copyOf(localA, 2).id, copyOf(localA, 2), copyOf(localA, 2), 1)}},
        {"CopyIdentifierHeldByOtherContentIsAConflict", {entry(first, localA, baseA, 2), entry(squatter.id, squatter, std::nullopt, 0)},
         {remote(first, cloudA, 3)}, SnippetRuleError(SnippetSyncError::conflict)},
        {"CopyIdentifierHeldByADeletionIsAConflict",
         {entry(first, localA, baseA, 2), entry(copyOf(localA, 2).id, std::nullopt, std::nullopt, 0)},
         {remote(first, cloudA, 3)}, SnippetRuleError(SnippetSyncError::conflict)},
        {"SeenRecordMissingFromTheListing", {entry(first, baseA, baseA, 3)}, {}, SnippetRuleError(SnippetSyncError::invalidData)},
        {"RecordWentBackARevision", {entry(first, baseA, baseA, 5)}, {remote(first, baseA, 4)},
         SnippetRuleError(SnippetSyncError::invalidData)},
        {"RecordChangedWithoutANewRevision", {entry(first, baseA, baseA, 5)}, {remote(first, cloudA, 5)},
         SnippetRuleError(SnippetSyncError::invalidData)},
        {"IdentifierListedTwice", {}, {remote(second, other, 1), remote(second, other, 2)},
         SnippetRuleError(SnippetSyncError::invalidData)},
        {"MoreThan6000Records", {}, tooMany, SnippetRuleError(SnippetSyncError::invalidData)},
        {"RevisionZero", {}, {remote(second, other, 0)}, SnippetRuleError(SnippetSyncError::invalidData)},
        {"RevisionAboveTheMaximum", {}, {remote(second, other, 0x7fffffffffffffffULL)},
         SnippetRuleError(SnippetSyncError::invalidData)},
        {"HighestRevision", {}, {remote(second, other, 0x7ffffffffffffffeULL)},
         std::vector{entry(second, other, other, 0x7ffffffffffffffeULL)}},
        {"SnippetOfAnotherRecord", {}, {remote(first, other, 1)}, SnippetRuleError(SnippetSyncError::invalidData)},
        {"SnippetBreakingARule", {}, {remote(second, snippet(second, ""), 1)},
         SnippetRuleError(CommandSnippetError::invalidContent)},
        {"SnippetNotInNormalisedForm", {}, {remote(second, trailingBlank, 1)},
         SnippetRuleError(SnippetSyncError::invalidData)},
    };
}

class SnippetMergeTest : public ::testing::TestWithParam<MergeCase> {};

} // namespace

TEST_P(SnippetMergeTest, FoldsTheListingIntoACopy)
{
    const MergeCase& example = GetParam();
    const SnippetSyncPartition partition{true, example.entries};
    // Compared before the branch below, so the input must be unchanged after a refused merge as
    // well as after a successful one.
    const SnippetSyncPartition before = partition;
    auto merged = SnippetSyncPolicy::merge(partition, example.remote);
    EXPECT_EQ(partition, before);
    // A null pointer here means that the case expects the error alternative of the variant.
    if (const auto* entries = std::get_if<std::vector<SnippetSyncEntry>>(&example.expected)) {
        // GoogleTest evaluates the streamed text only when the assertion fails, so error() is not
        // called on a successful result. The assertion also returns before value() could be read
        // from a failed one.
        ASSERT_TRUE(merged.ok()) << errorDescription(merged.error());
        EXPECT_TRUE(merged.value().enrolled);
        EXPECT_EQ(merged.value().entries, *entries);
        // The same listing again changes nothing more.
        auto again = SnippetSyncPolicy::merge(merged.value(), example.remote);
        ASSERT_TRUE(again.ok());
        // After a both-edited merge the entry equals its baseline at the listed revision and the
        // copy already exists with the same content, so no second copy appears. The copy is absent
        // from the listing, which is accepted because its revision is 0; a record already seen at
        // a revision would be refused as missing.
        EXPECT_EQ(again.value(), merged.value());
    } else {
        ASSERT_FALSE(merged.ok());
        EXPECT_EQ(merged.error(), std::get<SnippetRuleError>(example.expected));
    }
}

// Uses the case's name instead of its index, so a failure is reported as, for example,
// FoldsTheListingIntoACopy/BothDeletedIsAdopted.
INSTANTIATE_TEST_SUITE_P(Cases, SnippetMergeTest, ::testing::ValuesIn(mergeCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SnippetMergeLimitsTest, AMergeBeyondFiveHundredLiveSnippetsIsRefused)
{
    SnippetSyncPartition partition{true, {}};
    std::vector<SnippetRemoteValue> listing;
    // Fills the live limit exactly. These entries have revision 0 and no baseline, so their
    // absence from the listing is no error, and the one listed snippet would be the 501st.
    for (int index = 0; index < 500; ++index) {
        const CommandSnippet live = snippet(UUID::random(), "第 " + std::to_string(index) + " 個");
        partition.entries.push_back(entry(live.id, live, std::nullopt, 0));
    }
    const CommandSnippet extra = snippet(UUID::random(), "多一個");
    listing.push_back(remote(extra.id, extra, 1));
    auto merged = SnippetSyncPolicy::merge(partition, listing);
    ASSERT_FALSE(merged.ok());
    EXPECT_EQ(merged.error(), SnippetRuleError(SnippetSyncError::capacity));

    // Id and revision stay the same and only the content goes, so the partition still gains a
    // 501st entry but no 501st live one. Success here shows that the refusal above came from the
    // live count.
    listing[0].value.reset();
    EXPECT_TRUE(SnippetSyncPolicy::merge(partition, listing).ok()) << "a tombstone counts only towards 6000";
}

TEST(SnippetConflictCopyTest, IdentifierIsTheDigestOfLabelRevisionAndCanonicalJSON)
{
    CommandSnippet source;
    source.id = uuid("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    source.title = "抓取/首頁";
    // The literal is split because a hex escape takes every hex digit that follows: "\x01b" would
    // be the single character 0x1b instead of 0x01 followed by "b".
    source.command = "curl -s https://example.com/a\x01" "b";
    source.category = "網路";
    source.note = "line1\nline2\t\"q\"\\";

    EXPECT_EQ(SnippetSyncPolicy::canonicalJSON(source).value(),
              R"({"category":"網路","command":"curl -s https:\/\/example.com\/a\u0001b","id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","note":"line1\nline2\t\"q\"\\","title":"抓取\/首頁"})");

    // Same source, different base revision, different id. Copies of the same content made from
    // different revisions therefore do not collide.
    const CommandSnippet atZero = copyOf(source, 0);
    const CommandSnippet atThree = copyOf(source, 3);
    EXPECT_EQ(atZero.id, uuid("D4DEF844-4B4A-7701-EE25-01C15464255F"));
    EXPECT_EQ(atThree.id, uuid("9CF769E7-2930-6BCA-0399-468293EBF017"));
    EXPECT_EQ(atZero.title, "抓取/首頁（衝突副本）");
    EXPECT_EQ(atZero.command, source.command);
    EXPECT_EQ(atZero.category, source.category);
    EXPECT_EQ(atZero.note, source.note);
}

TEST(SnippetConflictCopyTest, TitleKeepsItsFirst72CharactersAsTheUserSeesThem)
{
    // "e" with a combining acute accent is one character of two scalars.
    std::string title;
    // Each round adds three bytes and two scalars. Cutting at 72 bytes would keep 24 characters
    // and cutting at 72 scalars would keep 36, so the expected 72 can only come from counting
    // whole characters.
    for (int index = 0; index < 100; ++index) title += "e\xCC\x81";
    const CommandSnippet copy = copyOf(snippet(first, title), 1);
    std::string expected;
    for (int index = 0; index < 72; ++index) expected += "e\xCC\x81";
    EXPECT_EQ(copy.title, expected + "（衝突副本）");

    // The suffix has six characters, so 72 + 6 = 78 fits the limit of 80. Without the cut, an
    // 80-character title would grow to 86 and the copy would break the title rule.
    const CommandSnippet longest = copyOf(snippet(first, std::string(80, 'x')), 1);
    EXPECT_EQ(longest.title, std::string(72, 'x') + "（衝突副本）");
    EXPECT_TRUE(longest.validated().ok()) << "a copy of an 80-character title stays within the limit";
}
