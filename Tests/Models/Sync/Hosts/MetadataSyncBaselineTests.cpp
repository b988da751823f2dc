// Test labels: sync
// The host and group baseline: its file in a real temporary folder, the rules a loaded file must follow, and the
// operations that make and edit one.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "Kelvary/Platform/Files/PrivateFile.h"
#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncBaselinePlanner.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncBaselineStore.h"
#include "Support/TemporaryDirectory.h"
#include "Support/Sync/MetadataSyncFixture.h"

using namespace Kelvary;
using namespace MetadataSyncTesting;
using TestSupport::TemporaryDirectory;

namespace {

// SHA-256 of "abc".
const std::string abcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// Two well-formed digests of 64 characters that differ, so a test that swaps an entry's local and
// remote digest would notice the two being mixed up. digestA also serves as the owner digest of
// another account, since it is not abcDigest.
const std::string digestA(64, 'a');
const std::string digestB(64, 'b');

// A path that cannot be read gives 0, which no expected mode equals, so a missing file fails the
// check. The mask drops the file type and keeps the permission bits with setuid, setgid and
// sticky.
mode_t modeOf(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

// One entry in the form the file holds it, valid as it stands. The record ID, type and revision
// can be chosen here; the tests for refused files change other keys afterwards.
nlohmann::json entryJSON(const UUID& id, const char* type = "host", std::uint64_t revision = 1)
{
    return {{"localContentDigest", digestA},
            {"recordID", id.uuidString()},
            {"recordType", type},
            {"remoteRecordDigest", digestB},
            {"remoteRevision", revision}};
}

// A whole valid document for the account "abc". Its creation time is 1,700,000,000 seconds after
// 1970, the same moment baselineOf uses, so documents and values made by the two can be compared
// once the device ID is matched.
nlohmann::json baselineJSON(nlohmann::json entries = nlohmann::json::array(), const std::string& owner = abcDigest)
{
    return {{"createdAt", "2023-11-14T22:13:20Z"},
            {"deviceID", "6F1D2C3B-4A59-4E6F-8A7B-9C0D1E2F3A4B"},
            {"entries", std::move(entries)},
            {"ownerUIDDigest", owner},
            {"schemaVersion", 1}};
}

// The fields are schema version, owner digest, creation date, device ID and entries, in that
// order. Each call draws a new device ID, so a test that compares baselines must derive them from
// one result instead of calling this twice. The entries are taken in the order given.
MetadataSyncBaseline baselineOf(std::vector<MetadataSyncBaselineEntry> entries)
{
    return {1, abcDigest, Date::fromTimeIntervalSince1970(1'700'000'000), UUID::random(), std::move(entries)};
}

} // namespace

class MetadataSyncBaselineTest : public MetadataSyncTest {
protected:
    // Puts text in the account's file without going through the store, so that content a save
    // would refuse can be tested. The folder has to be made first because the store has not saved
    // anything yet.
    void writeFile(const std::string& text)
    {
        std::filesystem::create_directories(store.directoryURL);
        TestSupport::writeFile(store.fileURL("abc"), text);
    }

    // Must stay declared before the store: members are initialised in this order, and the store's
    // folder is a path inside this one.
    TemporaryDirectory dir;
    // Neither Kelvary nor Sync exists at the start of a test, which lets the tests see whether a
    // load or a save creates them.
    MetadataSyncBaselineStore store{dir.file("Kelvary/Sync")};
};

TEST_F(MetadataSyncBaselineTest, OwnerDigestNamesTheFile)
{
    // The file name carries the digest and not the account's ID itself. Changing how the digest is
    // formed would change the name, and baselines already saved would no longer be found.
    EXPECT_EQ(MetadataSyncBaselineStore::ownerDigest("abc"), abcDigest);
    EXPECT_EQ(store.fileURL("abc"), dir.file("Kelvary/Sync/metadata-baseline-" + abcDigest + ".json"));
}

TEST_F(MetadataSyncBaselineTest, SavesPrivatelyAndLoadsTheSameValue)
{
    auto missing = store.load("abc");
    ASSERT_TRUE(missing.ok());
    // No file is a successful load with no value, not an error. Callers have to test both the
    // result and the optional inside it.
    EXPECT_FALSE(missing->has_value());
    EXPECT_FALSE(std::filesystem::exists(dir.file("Kelvary")));

    // With no umask, the modes found below can only come from the store itself. Under a usual
    // umask such as 077 a file created too openly would still look private.
    const mode_t previous = ::umask(0);
    const MetadataSyncBaseline baseline = baselineOf({{identifier('a'), SyncRecordType::group, 3, digestA, digestB},
                                                      {identifier('b'), SyncRecordType::host, 9, digestB, digestA}});
    // The umask belongs to the whole process, so it is put back on the next line, before an
    // assertion can leave the test and pass the open umask on to others.
    auto saved = store.save(baseline, "abc");
    ::umask(previous);
    ASSERT_TRUE(saved.ok()) << saved.error().localizedDescription();
    EXPECT_EQ(saved.value(), store.fileURL("abc"));
    EXPECT_EQ(modeOf(store.directoryURL), 0700u);
    EXPECT_EQ(modeOf(saved.value()), 0600u);
    auto loaded = store.load("abc");
    ASSERT_TRUE(loaded.ok() && loaded->has_value());
    EXPECT_EQ(**loaded, baseline);

    // Compact, sorted keys, the date to the whole second.
    nlohmann::json expected = baselineJSON(
        nlohmann::json::array({entryJSON(identifier('a'), "group", 3), entryJSON(identifier('b'), "host", 9)}));
    // The device ID is random in every baselineOf call, so the expected document takes it from the
    // baseline that was saved.
    expected["deviceID"] = baseline.deviceID.uuidString();
    // The second entry was made with its digests the other way round, while entryJSON puts digestA
    // on the local side, so both are set again here.
    expected["entries"][1]["localContentDigest"] = digestB;
    expected["entries"][1]["remoteRecordDigest"] = digestA;
    // The comparison is by bytes, so whitespace, key order and date format all count. An
    // nlohmann::json object keeps its keys sorted, which gives the expected text its order
    // whatever order the helpers list them in.
    EXPECT_EQ(TestSupport::readFile(saved.value()), *Json::compact(expected));

    // Right after this process wrote it, as after any other write: a load gives what the file's bytes decode to,
    // also for a creation time with a fraction of a second, which the file does not keep.
    MetadataSyncBaseline fractional = baseline;
    // 0.75 seconds past the whole second: this value cannot come back unchanged, since the file
    // holds 2023-11-14T22:13:20Z for it.
    fractional.createdAt = Date::fromTimeIntervalSince1970(1'700'000'000.75);
    for (const MetadataSyncBaseline& written : {baseline, fractional}) {
        ASSERT_TRUE(store.save(written, "abc").ok());
        auto reloaded = store.load("abc");
        ASSERT_TRUE(reloaded.ok() && reloaded->has_value());
        // The view points into a temporary string that lives only to the end of this statement, so
        // the parsing has to be finished within it.
        const auto bytes = Json::parse(std::string_view(TestSupport::readFile(store.fileURL("abc"))));
        ASSERT_TRUE(bytes);
        auto decoded = decodeMetadataSyncBaseline(*bytes);
        ASSERT_TRUE(decoded.ok());
        // The load is compared with the decoded bytes and not with the value written, because the
        // fractional one differs from what its file says. A store that handed back the value it
        // had just saved would fail here.
        EXPECT_EQ(**reloaded, *decoded);
        const double created = (*reloaded)->createdAt.timeIntervalSince1970;
        // Only a whole number equals its own floor, so 1,700,000,000.75 coming back would be
        // caught.
        EXPECT_EQ(created, std::floor(created));
    }

    // A folder that was opened up is private again after the next save.
    ASSERT_EQ(::chmod(store.directoryURL.c_str(), 0755), 0);
    ASSERT_TRUE(store.save(baseline, "abc").ok());
    EXPECT_EQ(modeOf(store.directoryURL), 0700u);
    EXPECT_EQ(modeOf(saved.value()), 0600u);
}

TEST_F(MetadataSyncBaselineTest, AFileThatBreaksARuleIsRefusedAndLeftAlone)
{
    // Each case starts from a document that loads and breaks one thing in it, so a refusal can be
    // put down to that one change.
    const UUID id = identifier('a');
    // Edits the single entry before it is wrapped in a document; the document around it stays
    // valid.
    const auto withEntry = [&id](std::function<void(nlohmann::json&)> change) {
        nlohmann::json entry = entryJSON(id);
        change(entry);
        return *Json::compact(baselineJSON(nlohmann::json::array({entry})));
    };
    // Edits the top level of a document with one valid entry, for the rules on schema, owner, date
    // and device.
    const auto changed = [](std::function<void(nlohmann::json&)> change) {
        nlohmann::json document = baselineJSON(nlohmann::json::array({entryJSON(identifier('a'))}));
        change(document);
        return *Json::compact(document);
    };
    // Each of these characters takes two bytes in UTF-8, so the digest is 64 characters but 128
    // bytes long. That it loads shows the length rule counts characters, not bytes, and does not
    // ask for hexadecimal digits.
    std::string nonASCIIDigest;
    for (int i = 0; i < 64; ++i) nonASCIIDigest += "é";

    // The loads field is the expected outcome. The first case gives the same record ID once as a
    // host and once as a group, with different revisions: the ID alone must be unique, whatever
    // the type. Unknown keys in an entry are accepted, while a missing one is not. The type name
    // must match exactly, so "Host" is refused where "host" is valid.
    const struct {
        const char* name;
        std::string text;
        bool loads;
    } cases[] = {
        {"two entries of one record", *Json::compact(baselineJSON({entryJSON(id), entryJSON(id, "group", 2)})), false},
        {"an entry of type password", withEntry([](auto& entry) { entry["recordType"] = "password"; }), false},
        {"an entry of an unknown type", withEntry([](auto& entry) { entry["recordType"] = "Host"; }), false},
        {"revision 0", withEntry([](auto& entry) { entry["remoteRevision"] = 0; }), false},
        {"a digest of 63 characters", withEntry([](auto& entry) { entry["localContentDigest"] = std::string(63, 'a'); }), false},
        {"a digest of 65 characters", withEntry([](auto& entry) { entry["remoteRecordDigest"] = std::string(65, 'a'); }), false},
        {"a digest of 64 characters of any kind", withEntry([&](auto& entry) { entry["remoteRecordDigest"] = nonASCIIDigest; }),
         true},
        {"a missing entry key", withEntry([](auto& entry) { entry.erase("remoteRevision"); }), false},
        {"an unknown entry key", withEntry([](auto& entry) { entry["note"] = "x"; }), true},
        {"schema 2", changed([](auto& document) { document["schemaVersion"] = 2; }), false},
        {"another account's digest", changed([](auto& document) { document["ownerUIDDigest"] = digestA; }), false},
        {"a creation date with a fraction", changed([](auto& document) { document["createdAt"] = "2023-11-14T22:13:20.5Z"; }),
         false},
        {"a missing device", changed([](auto& document) { document.erase("deviceID"); }), false},
        {"not JSON", "{\"entries\":[", false},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        writeFile(entry.text);
        auto loaded = store.load("abc");
        if (entry.loads) {
            ASSERT_TRUE(loaded.ok()) << loaded.error().localizedDescription();
            // The accepted cases all hold one entry, so a load that dropped the odd entry and
            // still succeeded would fail here.
            EXPECT_EQ((*loaded)->entries.size(), 1u);
        } else {
            ASSERT_FALSE(loaded.ok());
            EXPECT_TRUE(loaded.error().is(MetadataSyncBaselineError::invalidFile)) << loaded.error().localizedDescription();
        }
        // Checked for accepted and refused files alike: a load neither repairs, rewrites nor
        // deletes the file it reads when there is no journal beside it.
        EXPECT_EQ(TestSupport::readFile(store.fileURL("abc")), entry.text);
    }

    // Another account's baseline is not saved over this one's file either.
    writeFile(*Json::compact(baselineJSON()));
    // The owner digest inside the baseline must be that of the account it is saved for. Here the
    // account is "abc" while the baseline carries digestA.
    MetadataSyncBaseline foreign = baselineOf({});
    foreign.ownerUIDDigest = digestA;
    EXPECT_TRUE(store.save(foreign, "abc").error().is(MetadataSyncBaselineError::invalidFile));
    // A save applies the schema rule too, so the store does not write a version its own load would
    // refuse.
    MetadataSyncBaseline newer = baselineOf({});
    newer.schemaVersion = 2;
    EXPECT_TRUE(store.save(newer, "abc").error().is(MetadataSyncBaselineError::invalidFile));
    // Both refused saves must leave the earlier file byte for byte as it was.
    EXPECT_EQ(TestSupport::readFile(store.fileURL("abc")), *Json::compact(baselineJSON()));
}

TEST_F(MetadataSyncBaselineTest, SizeAndCountLimits)
{
    std::string compact = *Json::compact(baselineJSON(nlohmann::json::array({entryJSON(identifier('a'))})));
    // Trailing spaces are legal after a JSON document, so the file grows to an exact size while
    // its content stays valid. The size asked for must not be below the document's own, as the
    // subtraction is unsigned and would wrap round.
    const auto padded = [&compact](std::size_t size) { return compact + std::string(size - compact.size(), ' '); };
    // Random IDs keep the records distinct, so that the rule against repeated records does not
    // refuse the list before the count matters.
    const auto entries = [](std::size_t count) {
        nlohmann::json list = nlohmann::json::array();
        for (std::size_t i = 0; i < count; ++i) list.push_back(entryJSON(UUID::random()));
        return *Json::compact(baselineJSON(list));
    };
    // 4 MiB is 4 × 1,024 × 1,024 = 4,194,304 bytes, and both limits are inclusive. An entry here
    // takes under 300 bytes, so 10,001 of them stay below 3 MB and it is the count, not the size,
    // that refuses them.
    const struct {
        const char* name;
        std::string text;
        bool loads;
    } cases[] = {
        {"exactly 4 MiB", padded(4'194'304), true},
        {"one byte more", padded(4'194'305), false},
        {"10,000 entries", entries(10'000), true},
        {"10,001 entries", entries(10'001), false},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        writeFile(entry.text);
        auto loaded = store.load("abc");
        EXPECT_EQ(loaded.ok(), entry.loads);
        if (!loaded.ok()) {
            EXPECT_TRUE(loaded.error().is(MetadataSyncBaselineError::invalidFile));
        }
    }
}

TEST_F(MetadataSyncBaselineTest, AFreshBaselineNeedsIdenticalSides)
{
    // The group's ID sorts after the host's, while the group's record is handed over first. The
    // expected entries below therefore show that the planner sorts by record ID.
    const HostGroup web = group("Web", std::nullopt, identifier('c'));
    HostProfile db = host("db", "db.example.org", web.id, identifier('1'));
    db.authenticationMethod = AuthenticationMethod::privateKey;
    db.privateKeyPath = "/home/me/.ssh/id";
    // The two sides are made identical by sealing the very values passed in as local. The
    // revisions 4 and 2 differ so that each entry can be seen to take its own record's.
    const EncryptedSyncRecord webRecord = seal(web, 4);
    const EncryptedSyncRecord dbRecord = seal(db, 2);
    // The fraction must be cut off when the baseline is made, not only when it is saved. 0.875
    // would round up to the next second, so the expected date also shows that it is not rounded.
    const Date createdAt = Date::fromTimeIntervalSince1970(1'700'000'000.875);

    auto baseline = MetadataSyncBaselinePlanner::makeBaseline({web}, {db}, {webRecord, dbRecord}, owner, masterKey,
                                                              thisDevice, createdAt);
    ASSERT_TRUE(baseline.ok()) << baseline.error().localizedDescription();
    EXPECT_EQ(baseline->ownerUIDDigest, MetadataSyncBaselineStore::ownerDigest(owner));
    EXPECT_EQ(baseline->deviceID, thisDevice);
    EXPECT_EQ(baseline->createdAt, Date::fromTimeIntervalSince1970(1'700'000'000));
    // The local digest is taken from the plain host or group and the remote digest from the
    // encrypted record, so the two are not interchangeable.
    EXPECT_EQ(baseline->entries,
              (std::vector<MetadataSyncBaselineEntry>{
                  {db.id, SyncRecordType::host, 2, MetadataSyncCodec::contentDigest(db).value(),
                   MetadataSyncCodec::encryptedRecordDigest(dbRecord).value()},
                  {web.id, SyncRecordType::group, 4, MetadataSyncCodec::contentDigest(web).value(),
                   MetadataSyncCodec::encryptedRecordDigest(webRecord).value()},
              }));

    // Saved and loaded again it is the value its maker keeps.
    ASSERT_TRUE(store.save(baseline.value(), owner).ok());
    // Equality holds only because makeBaseline already cut the date to whole seconds; a kept
    // fraction would be lost in the file and make the two differ.
    EXPECT_EQ(store.load(owner).value().value(), baseline.value());

    // The same ID as the sealed group with another name, so both sides have the record but its
    // content differs.
    HostGroup renamed = web;
    renamed.name = "Web 2";
    // A host without any record, which leaves something to upload.
    const HostProfile extra = host("extra");
    // Each list differs from the eligible one above in one respect, except the first, which is
    // empty: with nothing on either side there is nothing to take as a baseline. A deletion marker
    // makes the sides ineligible even though no local record has its ID.
    const struct {
        const char* name;
        std::vector<HostGroup> groups;
        std::vector<HostProfile> hosts;
        std::vector<EncryptedSyncRecord> records;
    } ineligible[] = {
        {"nothing on either side", {}, {}, {}},
        {"one to upload", {web}, {db, extra}, {webRecord, dbRecord}},
        {"one to download", {web}, {}, {webRecord, dbRecord}},
        {"one in conflict", {renamed}, {db}, {webRecord, dbRecord}},
        {"a deletion marker", {web}, {db}, {webRecord, dbRecord, tombstone(UUID::random(), SyncRecordType::host)}},
    };
    for (const auto& entry : ineligible) {
        SCOPED_TRACE(entry.name);
        auto result = MetadataSyncBaselinePlanner::makeBaseline(entry.groups, entry.hosts, entry.records, owner, masterKey,
                                                                thisDevice, createdAt);
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(result.error().is(MetadataSyncBaselineError::previewNotEligible))
            << result.error().localizedDescription();
    }
    // The preview's own errors pass through.
    auto duplicate = MetadataSyncBaselinePlanner::makeBaseline({web, web}, {}, {webRecord}, owner, masterKey, thisDevice,
                                                               createdAt);
    // The group is given twice and its one record matches, so the repeated identity is the only
    // thing wrong. The error keeps its preview type and is not turned into previewNotEligible.
    EXPECT_TRUE(duplicate.error().is(MetadataSyncPreviewError::duplicateLocalIdentity));
}

TEST_F(MetadataSyncBaselineTest, EntriesAreReplacedRemovedAndSummarised)
{
    const MetadataSyncBaselineEntry a{identifier('a'), SyncRecordType::host, 5, digestA, digestB};
    const MetadataSyncBaselineEntry c{identifier('c'), SyncRecordType::group, 2, digestA, digestB};
    const MetadataSyncBaseline baseline = baselineOf({a, c});

    const MetadataSyncBaselineEntry newA{identifier('a'), SyncRecordType::host, 6, digestB, digestA};
    const MetadataSyncBaselineEntry b{identifier('b'), SyncRecordType::host, 9, digestA, digestA};
    const MetadataSyncBaselineEntry first{identifier('1'), SyncRecordType::group, 1, digestB, digestB};
    // An entry with a known record ID takes the place of the old one; the count stays at two and c
    // is untouched.
    EXPECT_EQ(MetadataSyncBaselinePlanner::replacingEntry(newA, baseline).entries, (std::vector{newA, c}));
    // New IDs are inserted where they sort: b goes between a and c, then first goes ahead of a.
    // Neither is simply appended.
    const MetadataSyncBaseline grown =
        MetadataSyncBaselinePlanner::replacingEntry(first, MetadataSyncBaselinePlanner::replacingEntry(b, baseline));
    EXPECT_EQ(grown.entries, (std::vector{first, a, b, c}));
    // Editing entries is not a new baseline, so the creation date and device stay those of the
    // original.
    EXPECT_EQ(grown.createdAt, baseline.createdAt);
    EXPECT_EQ(grown.deviceID, baseline.deviceID);

    EXPECT_EQ(MetadataSyncBaselinePlanner::removingEntry(b.recordID, grown).entries, (std::vector{first, a, c}));
    // Removing a record that is not there is no error and gives back an equal baseline.
    EXPECT_EQ(MetadataSyncBaselinePlanner::removingEntry(UUID::random(), baseline), baseline);

    // The fields are the count, the creation date, and the lowest and highest revision. The four
    // entries in grown have revisions 1, 5, 9 and 2, hence 1 and 9.
    EXPECT_EQ(MetadataSyncBaselinePlanner::summary(grown),
              (MetadataSyncBaselineSummary{4, baseline.createdAt, 1, 9}));
    // Without entries both revisions are 0, a value no entry can have, since a loaded file with
    // revision 0 is refused. The date can be taken from the other baseline because baselineOf
    // always sets the same one.
    EXPECT_EQ(MetadataSyncBaselinePlanner::summary(baselineOf({})), (MetadataSyncBaselineSummary{0, baseline.createdAt, 0, 0}));
}

TEST_F(MetadataSyncBaselineTest, ChangesAppliedTogetherEqualTheSameChangesOneByOne)
{
    const MetadataSyncBaselineEntry a{identifier('a'), SyncRecordType::host, 5, digestA, digestB};
    const MetadataSyncBaselineEntry c{identifier('c'), SyncRecordType::group, 2, digestA, digestB};
    const MetadataSyncBaselineEntry newA{identifier('a'), SyncRecordType::host, 6, digestB, digestA};
    const MetadataSyncBaselineEntry b{identifier('b'), SyncRecordType::host, 9, digestA, digestA};
    const MetadataSyncBaselineEntry newB{identifier('b'), SyncRecordType::host, 10, digestB, digestB};
    const MetadataSyncBaseline baseline = baselineOf({a, c});
    // A record put in and replaced, one replaced, one forgotten and put back, one forgotten that never was there.
    const std::vector<MetadataSyncBaselineChange> changes = {
        {b.recordID, b}, {c.recordID, std::nullopt}, {a.recordID, newA}, {b.recordID, newB},
        {c.recordID, c}, {identifier('f'), std::nullopt}, {a.recordID, std::nullopt}, {a.recordID, newA}};

    MetadataSyncBaseline oneByOne = baseline;
    for (const MetadataSyncBaselineChange& change : changes) {
        // A change with an entry puts that entry in; one without an entry forgets the record.
        oneByOne = change.entry ? MetadataSyncBaselinePlanner::replacingEntry(*change.entry, oneByOne)
                                : MetadataSyncBaselinePlanner::removingEntry(change.recordID, oneByOne);
    }
    const MetadataSyncBaseline together = MetadataSyncBaselinePlanner::applyingChanges(changes, baseline);
    EXPECT_EQ(together, oneByOne);
    // Checked against a written-out list as well, so that both ways being wrong in the same manner
    // does not pass.
    EXPECT_EQ(together.entries, (std::vector{newA, newB, c}));
    EXPECT_EQ(MetadataSyncBaselinePlanner::applyingChanges({}, baseline), baseline);
}

TEST_F(MetadataSyncBaselineTest, RegisteredChangesGoToTheJournalAndAreFoldedAtTheNextLoad)
{
    const MetadataSyncBaselineEntry a{identifier('a'), SyncRecordType::host, 1, digestA, digestB};
    const MetadataSyncBaselineEntry b{identifier('b'), SyncRecordType::group, 1, digestB, digestA};
    const MetadataSyncBaselineEntry newA{identifier('a'), SyncRecordType::host, 2, digestB, digestB};
    // The test keeps the current baseline as a caller would: it applies the changes first, then
    // registers them together with the baseline that results.
    MetadataSyncBaseline baseline = baselineOf({});

    // Without a file the first registration saves the baseline whole: there is nothing to journal against.
    std::vector<MetadataSyncBaselineChange> first = {{a.recordID, a}};
    baseline = MetadataSyncBaselinePlanner::applyingChanges(first, baseline);
    ASSERT_TRUE(store.registerChanges(first, baseline, "abc").ok());
    EXPECT_FALSE(std::filesystem::exists(store.journalURL("abc")));
    // Kept to show later that registering more changes does not rewrite the file.
    const std::string file = TestSupport::readFile(store.fileURL("abc"));

    // With one, the file stays as it is and each change is a line of the journal, private like the file.
    std::vector<MetadataSyncBaselineChange> second = {{b.recordID, b}, {a.recordID, newA}};
    baseline = MetadataSyncBaselinePlanner::applyingChanges(second, baseline);
    ASSERT_TRUE(store.registerChanges(second, baseline, "abc").ok());
    std::vector<MetadataSyncBaselineChange> third = {{b.recordID, std::nullopt}};
    baseline = MetadataSyncBaselinePlanner::applyingChanges(third, baseline);
    ASSERT_TRUE(store.registerChanges(third, baseline, "abc").ok());
    EXPECT_EQ(TestSupport::readFile(store.fileURL("abc")), file);
    EXPECT_EQ(modeOf(store.journalURL("abc")), 0600u);
    const std::string journal = TestSupport::readFile(store.journalURL("abc"));
    // The second registration held two changes and the third one, so three lines: a line stands
    // for a change, not for a call.
    EXPECT_EQ(std::count(journal.begin(), journal.end(), '\n'), 3);

    // A reader sees the journal applied and leaves both files as they are; a load folds the journal in.
    auto read = store.read("abc");
    ASSERT_TRUE(read.ok() && read->has_value());
    EXPECT_EQ(**read, baseline);
    // The difference between the two calls: read applies the journal in memory only, so it must
    // not be expected to tidy up, while load also writes the result to the file.
    EXPECT_EQ(TestSupport::readFile(store.journalURL("abc")), journal);
    EXPECT_EQ(TestSupport::readFile(store.fileURL("abc")), file);
    auto loaded = store.load("abc");
    ASSERT_TRUE(loaded.ok() && loaded->has_value()) << (loaded.ok() ? "" : loaded.error().localizedDescription());
    EXPECT_EQ(**loaded, baseline);
    EXPECT_FALSE(std::filesystem::exists(store.journalURL("abc"))) << "folded into the file";
    // The journal is gone by now, so this value comes from the file alone and shows that the fold
    // was written.
    EXPECT_EQ(**store.load("abc"), baseline);

    // A save supersedes a journal: what it registered is in the baseline saved.
    ASSERT_TRUE(store.registerChanges({{b.recordID, b}}, MetadataSyncBaselinePlanner::applyingChanges({{b.recordID, b}}, baseline), "abc").ok());
    // The baseline saved here does not contain b, although the journal has just registered it.
    ASSERT_TRUE(store.save(baseline, "abc").ok());
    EXPECT_FALSE(std::filesystem::exists(store.journalURL("abc")));
    // Had the old journal survived the save, its line would be applied again and b would come
    // back.
    EXPECT_EQ(**store.load("abc"), baseline);
}

TEST_F(MetadataSyncBaselineTest, AJournalCutShortLosesOnlyItsLastLineAndABrokenOneIsRefused)
{
    const MetadataSyncBaselineEntry a{identifier('a'), SyncRecordType::host, 1, digestA, digestB};
    const MetadataSyncBaselineEntry b{identifier('b'), SyncRecordType::host, 1, digestB, digestA};
    const MetadataSyncBaseline baseline = baselineOf({});
    ASSERT_TRUE(store.save(baseline, "abc").ok());
    // Builds a journal line as the store expects it: the change with the owner's digest added,
    // compact, and ended by a newline. The digest is in every line, so a line can be checked
    // against the account on its own.
    const auto line = [](const MetadataSyncBaselineEntry& entry, const std::string& owner) {
        nlohmann::json value = encodeJSON(MetadataSyncBaselineChange{entry.recordID, entry});
        value["ownerUIDDigest"] = owner;
        return *Json::compact(value) + "\n";
    };
    const std::string whole = line(a, abcDigest);
    // The first 40 characters only, with neither closing brace nor newline, as a write that
    // stopped half way would leave it.
    const std::string torn = line(b, abcDigest).substr(0, 40);

    // An empty list and no list mean different things here: the first is a load that succeeds with
    // no entries, the second a refusal.
    struct Case {
        const char* name;
        std::string journal;
        std::optional<std::vector<MetadataSyncBaselineEntry>> entries; // none: refused
    };
    // Only an unfinished last line is forgiven. The same fragment followed by a newline and a
    // whole line is refused, since it is then no longer the end of the journal. In the last case
    // the entry is for record c while the line names record d, and the two must agree.
    const std::vector<Case> cases = {
        {"a last line cut short", whole + torn, std::vector{a}},
        {"only a cut line", torn, std::vector<MetadataSyncBaselineEntry>{}},
        {"a broken line before the last", torn + "\n" + whole, std::nullopt},
        {"another account's line", whole + line(b, digestA), std::nullopt},
        {"an entry of another record", whole + "{\"entry\":" + entryJSON(identifier('c')).dump()
                                           + ",\"ownerUIDDigest\":\"" + abcDigest + "\",\"recordID\":\""
                                           + identifier('d').uuidString() + "\"}\n",
         std::nullopt},
    };
    for (const Case& item : cases) {
        // Each round needs this save: it resets the file, into which an earlier case may have
        // folded an entry, and removes the journal that a refused case left behind.
        ASSERT_TRUE(store.save(baseline, "abc").ok());
        TestSupport::writeFile(store.journalURL("abc"), item.journal);
        auto loaded = store.load("abc");
        if (!item.entries) {
            ASSERT_FALSE(loaded.ok()) << item.name;
            EXPECT_TRUE(loaded.error().is(MetadataSyncBaselineError::invalidFile)) << item.name;
            EXPECT_EQ(TestSupport::readFile(store.journalURL("abc")), item.journal) << item.name << ": left alone";
            continue;
        }
        ASSERT_TRUE(loaded.ok() && loaded->has_value()) << item.name;
        EXPECT_EQ((*loaded)->entries, *item.entries) << item.name;
        // The cut fragment goes with the journal when it is folded, so later changes cannot be
        // appended behind it.
        EXPECT_FALSE(std::filesystem::exists(store.journalURL("abc"))) << item.name;
    }

    // A journal with no file to apply to is no baseline.
    ASSERT_TRUE(PrivateFile::remove(store.fileURL("abc")).ok());
    TestSupport::writeFile(store.journalURL("abc"), whole);
    auto loaded = store.load("abc");
    ASSERT_TRUE(loaded.ok());
    // The journal holds only changes, not the device or creation date, so no baseline can be built
    // from it alone. That counts as having none and is not an error.
    EXPECT_FALSE(loaded->has_value());
}
