// Test labels: hosts
// The export document: what python3 reads in a file exported from a real store (whose host has a password
// in the real vault and whose other host logs in with a key), the members left out, and the way back: the
// file decoded and imported into an empty store gives the same library under new identifiers.

#include "Support/Hosts/HostStoreFixture.h"
#include "Support/Hosts/HostTransferFixtures.h"

#include "Kelvary/Platform/Formats/DateCodec.h"
#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Services/Credentials/KeychainStore.h"
#include "Support/Sync/InMemoryVault.h"
#include "Support/TemporaryDirectory.h"

#include <algorithm>

using namespace Kelvary;
using namespace HostsTest;

namespace {

// Checks the export from two sides. The fixture test fills a store, exports it, has a Python
// script print what it finds, then imports the file into a second store and compares the libraries
// by position, since identifiers change on the way. The plain test calls exportData directly with
// hand-made records, including references that lead nowhere, which needs neither store nor vault.
// Both use this moment, whose quarter second shows where fractions survive: in exportedAt, but not
// in dates that went through the store.
const Date morning = *DateCodec::parseRFC3339("2026-03-01T08:15:30.250Z");

// Checks every object's keys are sorted and nothing is null, then prints what the test compares.
constexpr const char* pythonReader = R"(
import json, sys
text = open(sys.argv[1], encoding="utf-8").read()
document = json.loads(text)
def check(value, where):
    assert value is not None, "null at " + where
    if isinstance(value, dict):
        keys = list(value.keys())
        assert keys == sorted(keys), "unsorted at " + where + ": " + str(keys)
        for key, item in value.items():
            check(item, where + "." + key)
    elif isinstance(value, list):
        for index, item in enumerate(value):
            check(item, where + "[%d]" % index)
check(document, "$")
print(document["format"], document["source"], sorted(document["security"].items()))
print(len(document["groups"]), len(document["hosts"]))
for host in document["hosts"]:
    print(host["name"], host["authenticationMethod"], host["createdAt"], "groupSourceID" in host,
          "detectedPlatform" in host, sorted(host["customAlgorithms"]))
for secret in sys.argv[2:]:
    print(secret in text)
)";

// Joins the host store fixture with a password vault, so that a saved password lands in a vault
// the test can look into.
class HostTransferExportTest : public HostStoreTest, protected TestSupport::InMemoryVault {
protected:
    void SetUp() override
    {
        // The order matters: the base sets up first, the application's folders are prepared next,
        // and the vault is opened before its passwords are handed to the adapter the store will
        // use.
        HostStoreTest::SetUp();
        ASSERT_TRUE(AppPaths::prepare().ok());
        openVault(vaultFolder.file("Secret Vault"));
        hostPasswords = std::make_unique<KeychainHostPasswords>(*InMemoryVault::passwords);
    }

    TestSupport::TemporaryDirectory vaultFolder;
    // Declared after the folder, so it is destroyed before it, and before the base class that
    // holds the vault's passwords.
    std::unique_ptr<KeychainHostPasswords> hostPasswords;
};

} // namespace

TEST_F(HostTransferExportTest, AnExportedLibraryHoldsNoSecretAndComesBackWhole)
{
    // Held by pointer so the store can be destroyed halfway through, before the root is replaced.
    auto store = std::make_unique<HostStore>(*hostPasswords);
    auto prod = store->createGroup("Prod", std::nullopt);
    ASSERT_TRUE(prod.ok());
    // A child of Prod, so that the export has a parent reference to carry and the import a path of
    // two levels to rebuild.
    auto web = store->createGroup("Web", prod.value().id);
    ASSERT_TRUE(web.ok());

    HostProfile withPassword = host("web-1", "web1.example.com");
    withPassword.username = "deploy";
    withPassword.port = 2222;
    withPassword.groupID = web.value().id;
    withPassword.notes = "rack 4 / row 2";
    withPassword.createdAt = morning;
    const SecretBytes password = SecretBytes::fromString("hunter2-secret");
    ASSERT_TRUE(store->save(withPassword, &password).ok());
    // Proves the password really was stored. Without this, its absence from the export below would
    // prove nothing.
    ASSERT_TRUE(InMemoryVault::passwords->containsPassword(withPassword.id));
    ASSERT_TRUE(store->recordDetectedPlatform(HostPlatform::debian, withPassword.id).ok());

    HostProfile withKey = host("bastion", "bastion.example.com");
    withKey.authenticationMethod = AuthenticationMethod::privateKey;
    // The file name at the end is distinctive, as it is searched for in the exported text.
    withKey.privateKeyPath = "/home/me/.ssh/id_ed25519_corvane_test";
    withKey.algorithmMode = AlgorithmMode::custom;
    withKey.customAlgorithms.ciphers = "chacha20-poly1305@openssh.com";
    // A quarter second before morning is exactly 08:15:30.000. The other host starts at .250 and
    // loses the fraction in the store, so both print the same time.
    withKey.createdAt = morning.addingSeconds(-0.25);
    ASSERT_TRUE(store->save(withKey).ok());

    auto exported = store->exportTransferData();
    ASSERT_TRUE(exported.ok()) << exported.error().localizedDescription();
    TestSupport::TemporaryDirectory folder;
    const std::string file = folder.file("Corvane-Hosts.json");
    TestSupport::writeFile(file, stringOf(exported.value()));
    // Reading with another language's JSON parser keeps an error shared by the application's own
    // writer and reader from passing unseen. The last two arguments are searched for in the raw
    // text, and each must print False.
    const auto python = TestSupport::runCommand(
        {"python3", "-c", pythonReader, file, "hunter2-secret", "id_ed25519_corvane_test"});
    // A failed assertion in the script, for a null or unsorted keys, also ends with a status other
    // than 0. The exact output then fixes the host order too: bastion comes before web-1, though
    // it was saved later.
    ASSERT_EQ(python.status, 0) << "python3 (Debian package python3) could not read the export: " << python.output;
    // The store holds its dates as hosts.json keeps them, in whole seconds, so the export does too.
    EXPECT_EQ(python.output,
              "corvane-host-export-v1 Corvane [('containsPasswords', False), ('containsPrivateKeyPaths', False), "
              "('containsPrivateKeys', False), ('note', 'Host metadata only. Passwords, passphrases, private keys, "
              "tokens, and local private-key paths are excluded.')]\n"
              "2 2\n"
              "bastion privateKey 2026-03-01T08:15:30.000Z False False ['ciphers', 'hostKeyAlgorithms', "
              "'keyExchangeAlgorithms', 'publicKeyAlgorithms']\n"
              "web-1 password 2026-03-01T08:15:30.000Z True True ['ciphers', 'hostKeyAlgorithms', "
              "'keyExchangeAlgorithms', 'publicKeyAlgorithms']\n"
              "False\nFalse\n");

    // Copies, because the store they come from is destroyed below. Paths are looked up now for the
    // same reason: only the store can turn a group's identifier into one.
    const std::vector<HostGroup> groupsBefore = store->groups();
    const std::vector<HostProfile> hostsBefore = store->hosts();
    std::map<UUID, std::string> pathsBefore;
    for (const auto& group : groupsBefore) pathsBefore[group.id] = store->groupPath(group.id);
    // The old store goes before the root is reset, so it is no longer there when its files are
    // replaced.
    store.reset();

    // Into an empty library on a fresh root.
    resetRoot();
    auto payload = decodeText(TestSupport::readFile(file));
    ASSERT_TRUE(payload.ok()) << localizedDescription(payload.error());
    EXPECT_EQ(payload.value().sourceDescription, "Corvane");
    // The bastion host logged in with a key, which the decoder counts although the file has no
    // path for it.
    EXPECT_EQ(payload.value().referencedPrivateKeyCount, 1);
    auto empty = makeStore();
    // The library is empty, so the policy for duplicates has nothing to act on and each record is
    // added.
    auto applied = empty->applyImport(payload.value(), HostImportDuplicatePolicy::skipExisting);
    ASSERT_TRUE(applied.ok()) << applied.error().localizedDescription();

    ASSERT_EQ(empty->groups().size(), groupsBefore.size());
    for (std::size_t index = 0; index < groupsBefore.size(); ++index) {
        const HostGroup& group = empty->groups()[index];
        // The import gives out new identifiers, so groups are matched by position, which also
        // requires their order to survive, and then compared by path.
        EXPECT_NE(group.id, groupsBefore[index].id);
        EXPECT_EQ(empty->groupPath(group.id), pathsBefore[groupsBefore[index].id]);
        EXPECT_EQ(group.createdAt.millisecondsSince1970(), groupsBefore[index].createdAt.millisecondsSince1970());
    }
    ASSERT_EQ(empty->hosts().size(), hostsBefore.size());
    for (std::size_t index = 0; index < hostsBefore.size(); ++index) {
        const HostProfile& before = hostsBefore[index];
        const HostProfile& after = empty->hosts()[index];
        EXPECT_NE(after.id, before.id);
        EXPECT_EQ(after.name, before.name);
        EXPECT_EQ(after.hostname, before.hostname);
        EXPECT_EQ(after.port, before.port);
        EXPECT_EQ(after.username, before.username);
        EXPECT_EQ(after.notes, before.notes);
        EXPECT_EQ(after.algorithmMode, before.algorithmMode);
        EXPECT_EQ(after.customAlgorithms, before.customAlgorithms);
        EXPECT_EQ(after.detectedPlatform, before.detectedPlatform);
        EXPECT_EQ(after.createdAt.millisecondsSince1970(), before.createdAt.millisecondsSince1970());
        EXPECT_EQ(after.updatedAt.millisecondsSince1970(), before.updatedAt.millisecondsSince1970());
        EXPECT_EQ(after.groupID.has_value(), before.groupID.has_value());
        if (after.groupID) {
            // Group identifiers differ between the stores, so belonging to the same group means
            // having the same path.
            EXPECT_EQ(empty->groupPath(*after.groupID), pathsBefore[*before.groupID]);
        }
        // The path is left out of the export, so the key login cannot come back as it was: it
        // returns as an agent login. The password host keeps its method, but the file brings no
        // password for it.
        EXPECT_EQ(after.privateKeyPath, "");
        EXPECT_EQ(after.authenticationMethod, before.authenticationMethod == AuthenticationMethod::privateKey
                                                  ? AuthenticationMethod::sshAgent
                                                  : before.authenticationMethod);
    }
}

// exportData writes what it is given and does not look references up: a parent or group not in the
// lists is still written by its identifier.
TEST(HostTransferExportDocumentTest, OptionalMembersAreLeftOutAndReferencesWrittenAsStored)
{
    HostGroup top;
    top.name = "Top";
    top.createdAt = *DateCodec::parseISO8601("2026-03-01T08:15:30Z");
    HostGroup orphan;
    orphan.name = " Orphan ";
    orphan.parentID = UUID::random();
    HostProfile loose;
    loose.name = "loose";
    loose.hostname = "loose.example.com";
    // Copied from loose, so apart from its identifier it differs only in naming a group that is
    // not in the list.
    HostProfile dangling = loose;
    dangling.id = UUID::random();
    dangling.groupID = UUID::random();

    const auto first = HostTransferService::exportData({orphan, top}, {loose, dangling}, morning);
    // The same records a minute later, to show that the time of export affects a single member.
    const auto second = HostTransferService::exportData({orphan, top}, {loose, dangling}, morning.addingSeconds(60));
    ASSERT_TRUE(first.ok() && second.ok());
    const auto document = Json::parse(ByteView(first.value()));
    ASSERT_TRUE(document);
    EXPECT_EQ((*document)["exportedAt"], "2026-03-01T08:15:30.250Z");
    // The groups stay in the order they were passed, orphan first, and the name keeps its spaces.
    EXPECT_EQ((*document)["groups"][0]["name"], " Orphan ");
    EXPECT_EQ((*document)["groups"][0]["parentSourceID"], orphan.parentID->uuidString());
    EXPECT_FALSE((*document)["groups"][1].contains("parentSourceID"));
    // Whole seconds are still written with three decimals, so dates have one form throughout.
    EXPECT_EQ((*document)["groups"][1]["createdAt"], "2026-03-01T08:15:30.000Z");
    EXPECT_EQ((*document)["groups"][1]["sourceID"], top.id.uuidString());
    const auto& hosts = (*document)["hosts"];
    EXPECT_FALSE(hosts[0].contains("groupSourceID"));
    EXPECT_FALSE(hosts[0].contains("detectedPlatform"));
    EXPECT_FALSE(hosts[0].contains("privateKeyPath"));
    // The algorithm lists are written in full even for a host that sets none; only members without
    // a value are left out.
    EXPECT_EQ(hosts[0]["customAlgorithms"].size(), 4u);
    EXPECT_EQ(hosts[1]["groupSourceID"], dangling.groupID->uuidString());

    auto withoutDate = [](const Bytes& bytes) {
        auto parsed = Json::parse(ByteView(bytes));
        // Drops the export time from a parsed copy, leaving the bytes as they are for the
        // comparison of the raw exports.
        parsed->erase("exportedAt");
        return *parsed;
    };
    EXPECT_NE(first.value(), second.value());
    EXPECT_EQ(withoutDate(first.value()), withoutDate(second.value()));

    // With nothing to export the lists are still present as empty arrays, and the security section
    // and source are written as usual.
    const auto empty = Json::parse(ByteView(HostTransferService::exportData({}, {}, morning).value()));
    EXPECT_EQ((*empty)["groups"], nlohmann::json::array());
    EXPECT_EQ((*empty)["hosts"], nlohmann::json::array());
    EXPECT_EQ((*empty)["security"]["containsPrivateKeyPaths"], false);
    EXPECT_EQ((*empty)["source"], "Corvane");
}
