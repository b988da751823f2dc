// Test labels: sync
// The two checks an inventory from the cloud passes before it may become this computer's: the restore check
// for an empty computer and the merged-inventory check, side by side over one table of documents.

#include <gtest/gtest.h>

#include "Kelvary/Services/Sync/Hosts/CloudInventoryRestoreValidator.h"
#include "Kelvary/Services/Sync/Hosts/MetadataMergedInventoryValidator.h"
#include "Support/Sync/MetadataSyncFixture.h"

using namespace Kelvary;
using namespace MetadataSyncTesting;

namespace {

// The table needs three outcomes rather than pass or fail because the two checks answer an
// oversized document differently: one calls it invalid, the other too large.
enum class Outcome { passes, invalid, tooMany };

// The error is read only once ok() is false. An error that is neither tooManyRecords nor
// invalidInventory records a non-fatal failure with its description and still comes back as
// invalid, so the table loop carries on to the next row.
Outcome outcomeOf(const Result<void, MetadataSyncFailure>& result)
{
    if (result.ok()) return Outcome::passes;
    if (result.error().is(MetadataSyncPreviewError::tooManyRecords)) return Outcome::tooMany;
    EXPECT_TRUE(result.error().is(CloudInventoryRestoreError::invalidInventory)) << result.error().localizedDescription();
    return Outcome::invalid;
}

// The count is of pieces, not bytes: 512 times "名" makes 512 characters but 1,536 bytes of UTF-8,
// which lets the length rows tell a character limit from a byte limit.
std::string repeated(std::string_view piece, int count)
{
    std::string text;
    for (int index = 0; index < count; ++index) text += piece;
    return text;
}

// The hosts share one name and address, so they can differ only in the identifier the host helper
// gives them. The 10,000-record row expects both checks to pass, so that identifier has to be
// fresh on each call.
InventoryDocument manyHosts(std::size_t count)
{
    InventoryDocument document;
    document.hosts.reserve(count);
    for (std::size_t index = 0; index < count; ++index) document.hosts.push_back(host("h", "example.org"));
    return document;
}

} // namespace

TEST(InventoryValidatorTest, BothChecksOverOneTableOfDocuments)
{
    // Fixed identifiers let a group name a parent that stands later in the list, or a parent that
    // is absent altogether.
    const UUID a = identifier('a');
    const UUID b = identifier('b');
    HostProfile keyHost = host("key", "key.example.org");
    keyHost.authenticationMethod = AuthenticationMethod::privateKey;
    // Copied before the path is set, so the two key hosts differ in nothing but the path, and the
    // differing restore outcomes can come only from it.
    HostProfile keyHostWithPath = keyHost;
    keyHostWithPath.privateKeyPath = "/home/me/.ssh/id_ed25519";
    HostProfile badHost = host("bad", "not a host name");

    // The checks part ways in five rows. Restore accepts the padded ungrouped label, a
    // 513-character name and a malformed host address, which the merged check refuses, but it
    // rejects a key path, which the merged check allows. With 10,001 records and a repeated
    // identifier, merged reports the count while restore reports an invalid inventory. The
    // 512-character name is padded to 514, so the limit applies after trimming.
    const struct {
        const char* what;
        InventoryDocument document;
        Outcome restore;
        Outcome merged;
    } cases[] = {
        {"empty", {}, Outcome::passes, Outcome::passes},
        {"a group and its host", {3, {group("G", std::nullopt, a)}, {host("h", "h.example.org", a)}}, Outcome::passes,
         Outcome::passes},
        {"a host and a group sharing an identifier", {3, {group("G", std::nullopt, a)}, {host("h", "h", std::nullopt, a)}},
         Outcome::invalid, Outcome::invalid},
        {"a blank group name", {3, {group(" \n\t")}, {}}, Outcome::invalid, Outcome::invalid},
        {"the ungrouped label with spaces", {3, {group("  未分類 ")}, {}}, Outcome::passes, Outcome::invalid},
        {"512 characters", {3, {group(" " + repeated("名", 512) + " ")}, {}}, Outcome::passes, Outcome::passes},
        {"513 characters", {3, {group(repeated("é", 513))}, {}}, Outcome::passes, Outcome::invalid},
        {"siblings differing in case only", {3, {group("Office"), group("OFFICE")}, {}}, Outcome::invalid, Outcome::invalid},
        {"the same names under different parents",
         {3, {group("P", std::nullopt, a), group("Q", std::nullopt, b), group("Office", a), group("OFFICE", b)}, {}},
         Outcome::passes, Outcome::passes},
        {"siblings differing in accent", {3, {group("Cafe"), group("Café")}, {}}, Outcome::passes, Outcome::passes},
        {"a missing parent", {3, {group("G", b)}, {}}, Outcome::invalid, Outcome::invalid},
        {"its own parent", {3, {group("G", a, a)}, {}}, Outcome::invalid, Outcome::invalid},
        {"two groups each other's parent", {3, {group("A", b, a), group("B", a, b)}, {}}, Outcome::invalid,
         Outcome::invalid},
        {"a deep chain", {3, {group("C", b, identifier('c')), group("B", a, b), group("A", std::nullopt, a)}, {}},
         Outcome::passes, Outcome::passes},
        {"a host in a missing group", {3, {}, {host("h", "h.example.org", a)}}, Outcome::invalid, Outcome::invalid},
        {"a key host without a path", {3, {}, {keyHost}}, Outcome::passes, Outcome::passes},
        {"a key path in a cloud document", {3, {}, {keyHostWithPath}}, Outcome::invalid, Outcome::passes},
        {"a host failing the host checks", {3, {}, {badHost}}, Outcome::passes, Outcome::invalid},
        {"10,000 records", manyHosts(10'000), Outcome::passes, Outcome::passes},
        {"10,001 records with a duplicate",
         [] {
             InventoryDocument document = manyHosts(10'001);
             document.hosts.back().id = document.hosts.front().id;
             return document;
         }(),
         Outcome::invalid, Outcome::tooMany},
    };
    // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it; the label says
    // which check and which document failed.
    for (const auto& testCase : cases) {
        EXPECT_EQ(outcomeOf(CloudInventoryRestoreValidator::validate(testCase.document)), testCase.restore)
            << "restore: " << testCase.what;
        EXPECT_EQ(outcomeOf(MetadataMergedInventoryValidator::validate(testCase.document)), testCase.merged)
            << "merged: " << testCase.what;
    }
}

TEST(InventoryValidatorTest, ACaseOnlyDuplicateAmongTenThousandGroupsIsFound)
{
    InventoryDocument document;
    for (int index = 0; index < 10'000; ++index) document.groups.push_back(group("group " + std::to_string(index)));
    // Passing here first shows that the count and the names are acceptable, so the failure below
    // can come only from the rename.
    EXPECT_TRUE(MetadataMergedInventoryValidator::validate(document).ok());
    // Replaces "group 9999", leaving the count at 10,000. The new name meets "group 17" at index
    // 17 once case is ignored, far enough away that comparing neighbours in list order would miss
    // it.
    document.groups.back().name = "GROUP 17";
    EXPECT_FALSE(MetadataMergedInventoryValidator::validate(document).ok());
}
