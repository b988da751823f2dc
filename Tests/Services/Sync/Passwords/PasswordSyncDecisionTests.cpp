// Test labels: sync
// The saved-password pass on snapshots built by hand, up to the point where it would write: the recent-change
// guard and the confirmation it asks for, and every inconsistency that stops a pass before anything is
// written. The backend points at a closed port; none of these passes reaches it.

#include <gtest/gtest.h>

#include "Kelvary/Services/Sync/Hosts/MetadataSyncCodec.h"
#include "Kelvary/Services/Sync/Passwords/PasswordSyncCodec.h"
#include "Kelvary/Services/Sync/Vault/VaultRecordCrypto.h"
#include "Support/Cloud/CloudTesting.h"
#include "Support/Sync/PasswordSyncComputer.h"

#include <string>

using namespace Kelvary;
using TestSupport::PasswordSyncComputer;

namespace {

// Sets a PasswordSyncComputer, with its hosts, passwords and baseline, against a cloud snapshot
// assembled in memory, runs a pass over both and examines the outcome or error. The fixture
// supplies the key, client and backend; record, tombstone and list produce the snapshot's
// contents, and pass hands it over with the options. Ages are counted back from the fixed
// serverDate, so the results do not depend on the clock. Hosts, passwords and any stored baseline
// have to be in place before the pass runs.
const std::string owner = "uid-decisions";
const Date serverDate = Date::fromTimeIntervalSince1970(1'750'000'000);

// gtest builds a new fixture for each test, so client and key are not shared between tests. The
// computer is left to the tests, since one of them needs a new one for each case.
class PasswordSyncDecisionTest : public ::testing::Test {
protected:
    void SetUp() override { TestSupport::ensureCoreApplication(); }

    // Holds a pointer to the fixture's client, so the backend must not outlive the test. A pass
    // that does try the network ends in a URLLoadingError, which the last test uses to tell how
    // far it got.
    FirestoreMetadataBackend backend() const { return {"closed", &client, QUrl("http://127.0.0.1:1/v1")}; }

    // Derives the identifier from the host that the payload names and seals with the key that pass
    // uses, so the record opens unless a test alters it. Pushed into a snapshot without list, it
    // has no update time.
    EncryptedSyncRecord record(const UUID& hostID, std::string_view password, std::uint64_t revision = 1) const
    {
        SecretBytes payload = PasswordSyncCodec::encodePayload(hostID, byteView(password));
        return VaultRecordCrypto::encrypt(payload.view(), context(PasswordSyncCodec::recordID(hostID), revision, false), key)
            .value();
    }

    // The plaintext parameter lets a test build a deleted record that authenticates yet breaks the
    // rule that tombstones are empty.
    EncryptedSyncRecord tombstone(const UUID& hostID, std::string_view plaintext = {}, std::uint64_t revision = 2) const
    {
        return VaultRecordCrypto::encrypt(byteView(plaintext), context(PasswordSyncCodec::recordID(hostID), revision, true), key)
            .value();
    }

    // Filled by position, so reordering the number fields of VaultRecordContext could swap values
    // without a compile error. The record's own date is serverDate whatever age list gives it, and
    // the device is drawn anew on each call.
    VaultRecordContext context(const UUID& recordID, std::uint64_t revision, bool deleted) const
    {
        return {owner, recordID, SyncRecordType::password, 1, 1, revision, serverDate, UUID::random(), deleted};
    }

    // Listed `age` seconds before the server's date; no age, no update time.
    static void list(FirestoreMetadataSnapshot& snapshot, const EncryptedSyncRecord& record, std::optional<double> age)
    {
        // The age goes into updateTimes, keyed by the record's identifier and not the host's. An
        // age of 299.9 stores the time 1749999700.1; without an age the map gets no entry.
        snapshot.records.push_back(record);
        if (age) snapshot.updateTimes[record.id] = Date::fromTimeIntervalSince1970(serverDate.timeIntervalSince1970 - *age);
    }

    // Takes the snapshot by value, so a test can run a second pass on the same one.
    PasswordSyncResult<PasswordSyncOutcome> pass(PasswordSyncComputer& computer, FirestoreMetadataSnapshot snapshot)
    {
        return computer.pass(backend(), owner, "token", key, {.snapshot = std::move(snapshot)});
    }

    // Empty both for a pass that succeeded and for one that failed with another kind of error, so
    // it proves something only when compared with a named error.
    static std::optional<PasswordSyncError> passwordError(const PasswordSyncResult<PasswordSyncOutcome>& result)
    {
        if (result) return std::nullopt;
        const auto* error = result.error().as<PasswordSyncError>();
        return error ? std::optional(*error) : std::nullopt;
    }

    // Mutable because backend() is const and still hands out a non-const pointer to it.
    mutable HTTPClient client;
    // Seals the records and opens them in the pass; a different key on either side would turn the
    // expected results into authentication failures.
    VaultMasterKey key = VaultMasterKey::make(Bytes(32, 0x77), 1).value();
};

// A change is recent when less than 300 seconds old: 299.9 is, 300.0 is not. An update time 5
// seconds past the server's date counts as recent too. So does a missing update time, and a
// missing server date even where the age would be 400.
TEST_F(PasswordSyncDecisionTest, RecentChangeGuard)
{
    const UUID id = UUID::random();
    struct Case {
        std::optional<double> age;
        bool withServerDate;
        bool recent;
    };
    const std::vector<Case> cases = {
        {299.9, true, true}, {300.0, true, false}, {86'400, true, false}, {-5, true, true},
        {std::nullopt, true, true}, {400, false, true},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.age ? std::to_string(*item.age) : "no update time");
        FirestoreMetadataSnapshot snapshot;
        if (item.withServerDate) snapshot.serverDate = serverDate;
        // No record is listed under this identifier; the guard has to decide from the two times
        // alone.
        if (item.age) snapshot.updateTimes[id] = Date::fromTimeIntervalSince1970(serverDate.timeIntervalSince1970 - *item.age);
        EXPECT_EQ(PasswordSyncService::isRecentChange(snapshot, id), item.recent);
    }
}

TEST_F(PasswordSyncDecisionTest, RecentConflictsAskForOneConfirmationNamingThem)
{
    PasswordSyncComputer computer;
    // Names sorted apart from the identifiers, so the two orders differ for some pair.
    const HostProfile zulu = computer.addHost("  zulu\n");
    const HostProfile alpha = computer.addHost("alpha");
    HostProfile& blank = computer.addHost("   ");
    blank.hostname = "blank.example.net";
    const HostProfile old = computer.addHost("old");
    // Each local password differs from the cloud's "theirs" and no baseline is stored, so all four
    // hosts are in conflict.
    computer.setPassword(zulu.id, "mine-z");
    computer.setPassword(alpha.id, "mine-a");
    computer.setPassword(blank.id, "mine-b");
    computer.setPassword(old.id, "mine-o");

    FirestoreMetadataSnapshot snapshot;
    snapshot.serverDate = serverDate;
    // Ages of 10 and 299.9 and a missing update time fall under the guard. At 300.0 the host "old"
    // is just outside it and is left out of the question, although its password differs as well.
    list(snapshot, record(zulu.id, "theirs", 4), 10);
    list(snapshot, record(alpha.id, "theirs", 7), 299.9);
    list(snapshot, record(blank.id, "theirs", 2), std::nullopt);
    list(snapshot, record(old.id, "theirs", 9), 300.0);

    auto result = pass(computer, snapshot);
    ASSERT_TRUE(result) << result.error().localizedDescription();
    // A request for confirmation is a successful result holding a different alternative, not an
    // error, so the alternative is checked before its fields are read.
    const auto* asked = std::get_if<PasswordSyncConfirmationRequired>(&*result);
    ASSERT_NE(asked, nullptr);

    struct Token {
        UUID recordID;
        std::string text;
    };
    std::vector<Token> tokens;
    // Builds the expected token for each named host; zulu's ends in revision 4 and the digest of
    // "mine-z". With the cloud's revision and the local digest both in it, the confirmation's
    // identifier changes when either side changes.
    for (const auto& [host, revision, password] :
         {std::tuple{zulu.id, 4, "mine-z"}, std::tuple{alpha.id, 7, "mine-a"}, std::tuple{blank.id, 2, "mine-b"}}) {
        const UUID recordID = PasswordSyncCodec::recordID(host);
        tokens.push_back({recordID, "password:" + recordID.uuidString() + ":" + std::to_string(revision) + ":"
                                        + PasswordSyncCodec::contentDigest(byteView(password), host, key).value()});
    }
    // Tokens are ordered by the text of their record identifiers but recordNames by name, so the
    // two lists do not run in parallel.
    std::sort(tokens.begin(), tokens.end(),
              [](const Token& lhs, const Token& rhs) { return lhs.recordID.uuidString() < rhs.recordID.uuidString(); });
    EXPECT_EQ(asked->id, tokens[0].text + "|" + tokens[1].text + "|" + tokens[2].text);
    EXPECT_EQ(asked->recordNames, (std::vector<std::string>{"alpha", "blank.example.net", "zulu"}));

    // Nothing was written: the passwords and the missing baseline stay.
    EXPECT_EQ(computer.password(zulu.id), "mine-z");
    EXPECT_FALSE(computer.baselineStore().load(owner).value().has_value());
    // The same state asks with the same identifier.
    auto again = pass(computer, snapshot);
    ASSERT_TRUE(again);
    EXPECT_EQ(std::get<PasswordSyncConfirmationRequired>(*again).id, asked->id);
}

TEST_F(PasswordSyncDecisionTest, InconsistenciesStopThePassBeforeAnyWrite)
{
    // prepare sets up the computer it is given and returns the snapshot for the pass on that same
    // computer.
    struct Case {
        std::string name;
        std::function<FirestoreMetadataSnapshot(PasswordSyncComputer&)> prepare;
        PasswordSyncError error;
    };
    const std::vector<Case> cases = {
        {"two hosts with one identifier",
         [&](PasswordSyncComputer& computer) {
             const HostProfile host = computer.addHost("twice");
             computer.hosts.push_back(host);
             return FirestoreMetadataSnapshot{};
         },
         PasswordSyncError::invalidPayload},
        {"baseline of another computer",
         [&](PasswordSyncComputer& computer) {
             // The owner is right and the device is not, so the refusal rests on the device
             // identifier.
             EXPECT_TRUE(computer.baselineStore().save(PasswordSyncBaselineStore::empty(owner, UUID::random()), owner));
             return FirestoreMetadataSnapshot{};
         },
         PasswordSyncError::invalidBaseline},
        {"tombstone with plaintext",
         [&](PasswordSyncComputer&) {
             FirestoreMetadataSnapshot snapshot;
             // The random host is unknown to this computer; its tombstone is checked all the same.
             snapshot.records.push_back(tombstone(UUID::random(), "x"));
             return snapshot;
         },
         PasswordSyncError::invalidPayload},
        {"one tombstone twice",
         [&](PasswordSyncComputer&) {
             const UUID host = UUID::random();
             FirestoreMetadataSnapshot snapshot;
             // Each call draws a new device, so these are two separately sealed records under one
             // identifier, and the pass must not pick one of them.
             snapshot.records = {tombstone(host), tombstone(host)};
             return snapshot;
         },
         PasswordSyncError::invalidPayload},
        {"one live record twice for a host here",
         [&](PasswordSyncComputer& computer) {
             const HostProfile host = computer.addHost("doubled");
             FirestoreMetadataSnapshot snapshot;
             snapshot.records = {record(host.id, "a"), record(host.id, "b")};
             return snapshot;
         },
         PasswordSyncError::invalidPayload},
        {"agreed record vanished from the cloud",
         [&](PasswordSyncComputer& computer) {
             const HostProfile host = computer.addHost("vanished");
             computer.setPassword(host.id, "kept");
             // The entry's digest matches the password held here, so nothing changed locally and
             // the missing record is the one inconsistency. A deletion would show up as a
             // tombstone; plain absence must not be taken for one.
             PasswordSyncBaseline baseline = PasswordSyncBaselineStore::empty(owner, computer.deviceID);
             baseline.entries.push_back({PasswordSyncCodec::recordID(host.id), host.id, 3,
                                         PasswordSyncCodec::contentDigest(byteView("kept"), host.id, key).value(),
                                         std::string(64, 'f')});
             EXPECT_TRUE(computer.baselineStore().save(baseline, owner));
             return FirestoreMetadataSnapshot{};
         },
         PasswordSyncError::remoteRecordMissing},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        PasswordSyncComputer computer;
        FirestoreMetadataSnapshot snapshot = item.prepare(computer);
        // Read after prepare, which may itself save a baseline, and before the pass, so the
        // comparison below covers just what the pass did.
        const std::string prepared = TestSupport::readFile(computer.baselineStore().fileURL(owner));
        auto result = pass(computer, std::move(snapshot));
        EXPECT_EQ(passwordError(result), item.error);
        EXPECT_EQ(TestSupport::readFile(computer.baselineStore().fileURL(owner)), prepared);
    }
}

// Replacing the cloud's record would take a revision one above maximumRevision, so the pass has to
// stop. forceRecentOverwrite gets it past the confirmation that the missing update time would
// otherwise call for.
TEST_F(PasswordSyncDecisionTest, NoRecordIsWrittenPastTheLargestSignedRevision)
{
    PasswordSyncComputer computer;
    const HostProfile host = computer.addHost("last");
    computer.setPassword(host.id, "mine");
    FirestoreMetadataSnapshot snapshot;
    list(snapshot, record(host.id, "theirs", PasswordSyncService::maximumRevision), std::nullopt);
    auto result = computer.pass(backend(), owner, "token", key, {.forceRecentOverwrite = true, .snapshot = snapshot});
    EXPECT_EQ(passwordError(result), PasswordSyncError::invalidPayload);
}

TEST_F(PasswordSyncDecisionTest, RecordsOfOtherComputersAreOpenedEvenWhenTheyEndUpOrphaned)
{
    PasswordSyncComputer computer;
    FirestoreMetadataSnapshot snapshot;
    EncryptedSyncRecord foreign = record(UUID::random(), "x");
    // One flipped bit in the tag makes authentication fail. This computer has no hosts and so no
    // use for the password, yet the pass must end with the error and not skip the record.
    foreign.authenticationTag[0] ^= 0x01;
    snapshot.records.push_back(foreign);
    auto result = pass(computer, snapshot);
    ASSERT_FALSE(result);
    ASSERT_NE(result.error().as<VaultCryptoError>(), nullptr);
    EXPECT_EQ(result.error().as<VaultCryptoError>()->kind(), VaultCryptoError::Kind::authenticationFailed);
}

TEST_F(PasswordSyncDecisionTest, PasswordsOfOtherAuthenticationMethodsAreNotRead)
{
    // A password left in the vault of a key host is neither uploaded nor digested, however large it is.
    PasswordSyncComputer computer;
    HostProfile& keyHost = computer.addHost("with key");
    keyHost.authenticationMethod = AuthenticationMethod::privateKey;
    // 4000 letters are past the 3774 that fit, so reading this password would end the pass with
    // passwordTooLarge. The network error expected below shows that it was left alone.
    computer.setPassword(keyHost.id, std::string(4000, 'z'));
    auto result = pass(computer, {});
    // The pass gets as far as the read-back, which needs the closed port.
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().as<URLLoadingError>(), nullptr) << result.error().localizedDescription();
}

} // namespace
