// Test labels: sync
// The saved-password baseline file: what is saved loads again, every rule a file can break is refused and
// leaves the file as it was, the modes are private, and the pass's two list operations keep the order.

#include <gtest/gtest.h>

#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncBaselineStore.h"
#include "Kelvary/Services/Sync/Passwords/PasswordSyncBaselineStore.h"
#include "Kelvary/Services/Sync/Passwords/PasswordSyncCodec.h"
#include "Kelvary/Services/Sync/Passwords/PasswordSyncService.h"
#include "Support/TemporaryDirectory.h"

#include <sys/stat.h>

#include <functional>
#include <string>

using namespace Kelvary;
using TestSupport::TemporaryDirectory;

namespace {

// The account's plain ID. The store turns it into a digest for both the file name and the owner
// field in the file.
const std::string owner = "uid-baseline";
const UUID deviceID = *UUID::parse("6B29FC40-CA47-4067-B31D-00DD010662DA");

// Gives 0 for a path that does not exist, which the tests below use to show that a folder was
// never created.
mode_t modeOf(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

// The record ID has to be derived from the host ID, because a load refuses an entry where the two
// do not belong together. The two digests differ, so exchanged fields would show.
PasswordSyncBaselineEntry entryFor(const UUID& host, std::uint64_t revision = 1)
{
    return {PasswordSyncCodec::recordID(host), host, revision, std::string(64, 'a'), std::string(64, 'b')};
}

// Revisions start at 1 because a load refuses 0. The host IDs are random, so the entries are
// distinct but in no particular order.
PasswordSyncBaseline baselineWith(std::size_t count)
{
    PasswordSyncBaseline baseline = PasswordSyncBaselineStore::empty(owner, deviceID);
    for (std::size_t index = 0; index < count; ++index) baseline.entries.push_back(entryFor(UUID::random(), index + 1));
    return baseline;
}

class PasswordSyncBaselineTest : public ::testing::Test {
protected:
    // Made anew for each call, so a save and the load after it share nothing but the folder on
    // disk.
    PasswordSyncBaselineStore store() const { return {folder.path() + "/Sync"}; }

    // Writes text as it is, past the checks of a save. The result of mkdir is not looked at, since
    // the folder already exists from the second call on.
    void writeRaw(const std::string& text) const
    {
        ::mkdir(store().directoryURL.c_str(), 0700);
        TestSupport::writeFile(store().fileURL(owner), text);
    }

    // Unwraps a failed load to the PasswordSyncError in it, so a test can compare it with a single
    // value. A load that succeeds gives nothing.
    std::optional<PasswordSyncError> loadError() const
    {
        auto loaded = store().load(owner);
        if (loaded) return std::nullopt;
        const auto* error = loaded.error().as<PasswordSyncError>();
        return error ? std::optional(*error) : std::nullopt;
    }

    TemporaryDirectory folder;
};

TEST_F(PasswordSyncBaselineTest, MissingFileIsNoBaselineAndCreatesNothing)
{
    auto loaded = store().load(owner);
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->has_value());
    // The mode is 0 because the folder is not there: looking for a baseline must not create it.
    EXPECT_EQ(modeOf(store().directoryURL), 0u);
}

TEST_F(PasswordSyncBaselineTest, SavedBaselineLoadsAgainWithPrivateModes)
{
    ::mkdir(store().directoryURL.c_str(), 0755);
    ::chmod(store().directoryURL.c_str(), 0755);
    // The empty baseline is a valid one, and the second round also replaces an existing file.
    // Comparing whole values shows that the entries keep the order they were saved in.
    for (std::size_t count : {std::size_t{0}, std::size_t{3}}) {
        const PasswordSyncBaseline baseline = baselineWith(count);
        ASSERT_TRUE(store().save(baseline, owner));
        auto loaded = store().load(owner);
        ASSERT_TRUE(loaded);
        ASSERT_TRUE(loaded->has_value());
        EXPECT_EQ(**loaded, baseline);
    }
    // The folder was set to 0755 before the first save, so the save has to tighten a folder it
    // finds and not only one it makes. The chmod above is needed because the umask can cut the
    // mode given to mkdir.
    EXPECT_EQ(modeOf(store().directoryURL), 0700u);
    EXPECT_EQ(modeOf(store().fileURL(owner)), 0600u);
    EXPECT_EQ(store().fileURL(owner),
              store().directoryURL + "/password-baseline-" + MetadataSyncBaselineStore::ownerDigest(owner) + ".json");
}

TEST_F(PasswordSyncBaselineTest, FileFormatIsSortedCompactJSON)
{
    PasswordSyncBaseline baseline = PasswordSyncBaselineStore::empty(owner, deviceID);
    // A fixed host ID instead of a random one; the expected text still derives the record ID from
    // it, so the test does not depend on how that is done.
    const UUID host = *UUID::parse("11111111-2222-4333-8444-555555555555");
    baseline.entries.push_back(entryFor(host, 9));
    ASSERT_TRUE(store().save(baseline, owner));
    // Written out by hand so that it does not rest on the encoder under test. Keys are in
    // alphabetical order at both levels, without spaces, and this format has no creation date.
    const std::string expected = "{\"deviceID\":\"6B29FC40-CA47-4067-B31D-00DD010662DA\",\"entries\":[{\"hostID\":\""
        + host.uuidString() + "\",\"localSecretDigest\":\"" + std::string(64, 'a') + "\",\"recordID\":\""
        + PasswordSyncCodec::recordID(host).uuidString() + "\",\"remoteRecordDigest\":\"" + std::string(64, 'b')
        + "\",\"remoteRevision\":9}],\"ownerUIDDigest\":\"" + MetadataSyncBaselineStore::ownerDigest(owner)
        + "\",\"schemaVersion\":1}";
    EXPECT_EQ(TestSupport::readFile(store().fileURL(owner)), expected);
}

TEST_F(PasswordSyncBaselineTest, BrokenFilesAreRefusedAndLeftUnchanged)
{
    struct Case {
        std::string name;
        std::function<void(nlohmann::json&)> edit;
        bool loads;
    };
    // Each edit is made to a valid document of two entries. Keys added at the top level and UUIDs
    // in lower case still load. A new hostID breaks the tie between host and record, and the
    // repeated record is an exact copy of the first entry, so even identical duplicates are
    // refused.
    const std::vector<Case> cases = {
        {"extra top-level key", [](nlohmann::json& json) { json["later"] = 1; }, true},
        {"lower-case UUIDs", [](nlohmann::json& json) {
             auto& entry = json["entries"][0];
             entry["hostID"] = UUID::parse(entry["hostID"].get<std::string>())->lowercaseString();
         }, true},
        {"schema 2", [](nlohmann::json& json) { json["schemaVersion"] = 2; }, false},
        {"another account", [](nlohmann::json& json) { json["ownerUIDDigest"] = MetadataSyncBaselineStore::ownerDigest("other"); }, false},
        {"repeated record", [](nlohmann::json& json) { json["entries"].push_back(json["entries"][0]); }, false},
        {"record not derived from host", [](nlohmann::json& json) { json["entries"][0]["hostID"] = UUID::random().uuidString(); }, false},
        {"revision 0", [](nlohmann::json& json) { json["entries"][0]["remoteRevision"] = 0; }, false},
        {"negative revision", [](nlohmann::json& json) { json["entries"][0]["remoteRevision"] = -1; }, false},
        {"63-character digest", [](nlohmann::json& json) { json["entries"][0]["localSecretDigest"] = std::string(63, 'a'); }, false},
        {"65-character digest", [](nlohmann::json& json) { json["entries"][0]["remoteRecordDigest"] = std::string(65, 'b'); }, false},
        {"missing key", [](nlohmann::json& json) { json["entries"][0].erase("hostID"); }, false},
        {"revision as text", [](nlohmann::json& json) { json["entries"][0]["remoteRevision"] = "1"; }, false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // Encoded afresh for each case, so that one edit cannot carry over into the next.
        nlohmann::json json = encodeJSON(baselineWith(2));
        item.edit(json);
        const std::string text = json.dump();
        writeRaw(text);
        EXPECT_EQ(loadError(), item.loads ? std::nullopt : std::optional(PasswordSyncError::invalidBaseline));
        // Holds for the cases that load as well: lower-case UUIDs, for instance, are not rewritten
        // in upper case.
        EXPECT_EQ(TestSupport::readFile(store().fileURL(owner)), text);
    }
}

TEST_F(PasswordSyncBaselineTest, SizeAndCountLimits)
{
    // 10,000 entries is the last count that loads. The count is enforced when a file is read, so
    // the save of 10,001 succeeds and the load after it refuses.
    ASSERT_TRUE(store().save(baselineWith(10'000), owner));
    EXPECT_EQ(loadError(), std::nullopt);
    ASSERT_TRUE(store().save(baselineWith(10'001), owner));
    EXPECT_EQ(loadError(), PasswordSyncError::invalidBaseline);

    const std::string small = Json::compact(encodeJSON(baselineWith(1))).value();
    // Padding with spaces after the document keeps it valid JSON, so only the size can decide:
    // exactly the maximum loads, one byte more does not.
    writeRaw(small + std::string(PasswordSyncBaselineStore::maximumFileSize - small.size(), ' '));
    EXPECT_EQ(loadError(), std::nullopt);
    writeRaw(small + std::string(PasswordSyncBaselineStore::maximumFileSize + 1 - small.size(), ' '));
    EXPECT_EQ(loadError(), PasswordSyncError::invalidBaseline);
}

TEST_F(PasswordSyncBaselineTest, SavingAnotherAccountsBaselineWritesNothing)
{
    // A valid baseline in itself, but its owner digest is that of "someone-else" and not of the
    // account it is saved for.
    PasswordSyncBaseline foreign = PasswordSyncBaselineStore::empty("someone-else", deviceID);
    auto saved = store().save(foreign, owner);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().is(PasswordSyncError::invalidBaseline));
    PasswordSyncBaseline newer = PasswordSyncBaselineStore::empty(owner, deviceID);
    newer.schemaVersion = 2;
    EXPECT_FALSE(store().save(newer, owner));
    // Both saves were refused before the folder was made. This check has to come before the
    // successful save below, which creates it.
    EXPECT_EQ(modeOf(store().directoryURL), 0u);

    // One account's file under another account's name is refused.
    ASSERT_TRUE(store().save(baselineWith(1), owner));
    ::rename(store().fileURL(owner).c_str(), store().fileURL("other").c_str());
    // The file name now fits the account "other", but the digest inside is still the first
    // account's, so the name alone is not enough for a load.
    auto moved = store().load("other");
    ASSERT_FALSE(moved);
    EXPECT_TRUE(moved.error().is(PasswordSyncError::invalidBaseline));
}

TEST(PasswordSyncBaselineListTest, ReplacingSortsAndRemovingKeepsOrder)
{
    PasswordSyncBaseline baseline = PasswordSyncBaselineStore::empty(owner, deviceID);
    std::vector<PasswordSyncBaselineEntry> entries;
    for (int index = 0; index < 6; ++index) entries.push_back(entryFor(UUID::random(), 1));
    // The entries come in random order and each call has to put its entry in the right place; the
    // baseline is moved in and the result taken back.
    for (const auto& entry : entries) baseline = PasswordSyncService::replacing(entry, std::move(baseline));
    ASSERT_EQ(baseline.entries.size(), 6u);
    for (std::size_t index = 1; index < baseline.entries.size(); ++index) {
        // Strictly less, so this also rules out two entries with the same record ID. The order is
        // that of the IDs' text form.
        EXPECT_LT(baseline.entries[index - 1].recordID.uuidString(), baseline.entries[index].recordID.uuidString());
    }

    // Taken from the list in insertion order, so its place in the sorted baseline is not known.
    // Only the revision differs, and the record ID decides what is replaced.
    PasswordSyncBaselineEntry changed = entries[2];
    changed.remoteRevision = 8;
    baseline = PasswordSyncService::replacing(changed, std::move(baseline));
    EXPECT_EQ(baseline.entries.size(), 6u);
    // Together with the unchanged size of six, one match means that the old entry was replaced and
    // not kept beside the new one.
    EXPECT_EQ(std::count(baseline.entries.begin(), baseline.entries.end(), changed), 1);

    // Copied first, because the baseline is moved into the next call.
    const std::vector<PasswordSyncBaselineEntry> before = baseline.entries;
    baseline = PasswordSyncService::removing({before[1].recordID, before[4].recordID}, std::move(baseline));
    // Positions 1 and 4 are gone and the other four keep their order, so the list stays sorted
    // without being sorted again.
    EXPECT_EQ(baseline.entries, (std::vector{before[0], before[2], before[3], before[5]}));
    EXPECT_EQ(baseline.deviceID, deviceID);
    EXPECT_EQ(baseline.ownerUIDDigest, MetadataSyncBaselineStore::ownerDigest(owner));
}

} // namespace
