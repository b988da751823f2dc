// Test labels: hosts
#include "Support/Hosts/HostStoreFixture.h"

#include "Kelvary/Platform/Formats/Json.h"

#include <sys/stat.h>

using namespace Kelvary;
using namespace HostsTest;

namespace {

SecretBytes secret(const char* text)
{
    return SecretBytes::fromString(text);
}

// As with any text that does not parse, a damaged file yields a JSON null here.
nlohmann::json fileJSON(const std::string& path)
{
    auto parsed = Json::parse(readFile(path));
    return parsed ? *parsed : nlohmann::json();
}

} // namespace

TEST_F(HostStoreTest, SavingValidatesSortsWritesAndSelects)
{
    auto store = makeStore();
    int hostsChanges = 0;
    int selectionChanges = 0;
    QObject::connect(store.get(), &HostStore::hostsChanged, [&] { ++hostsChanges; });
    QObject::connect(store.get(), &HostStore::selectedHostIDChanged, [&] { ++selectionChanges; });

    // The space and the line break around the address are there to be trimmed; the stored and the
    // written host both have the bare address.
    HostProfile second = host("web2", " web2.example.com\n");
    second.legacyGroupName = "Old";
    // web10 is saved first, so web2 at the front of the list must be the result of sorting, with 2
    // and 10 compared as numbers.
    ASSERT_TRUE(store->save(host("web10", "web10.example.com")).ok());
    ASSERT_TRUE(store->save(second).ok());
    EXPECT_GT(hostsChanges, 0);
    // Each of the two saves adds a host and selects it, which makes two selection changes.
    EXPECT_EQ(selectionChanges, 2);
    ASSERT_EQ(store->hosts().size(), 2u);
    EXPECT_EQ(store->hosts()[0].name, "web2");
    EXPECT_EQ(store->hosts()[0].hostname, "web2.example.com");
    EXPECT_FALSE(store->hosts()[0].legacyGroupName);
    EXPECT_EQ(store->selectedHostID(), second.id);

    const auto written = fileJSON(rootFile("hosts.json"));
    EXPECT_EQ(written["schemaVersion"], 3);
    ASSERT_EQ(written["hosts"].size(), 2u);
    EXPECT_EQ(written["hosts"][0]["hostname"], "web2.example.com");
    EXPECT_EQ(modeOf(rootFile("hosts.json")), 0600);
    const std::string text = readFile(rootFile("hosts.json"));
    // The raw text is searched because nlohmann::json sorts object keys and so cannot show the
    // order in the file.
    EXPECT_LT(text.find("\"groups\""), text.find("\"hosts\""));

    // Saving an existing identifier replaces the host and re-sorts.
    HostProfile renamed = store->hosts()[0];
    // The new name sorts after web10, so the same host moves from index 0 to index 1 and the count
    // stays at two.
    renamed.name = "zz-web2";
    ASSERT_TRUE(store->save(renamed).ok());
    ASSERT_EQ(store->hosts().size(), 2u);
    EXPECT_EQ(store->hosts()[1].id, renamed.id);
    EXPECT_EQ(store->hosts()[1].name, "zz-web2");

    auto reloaded = makeStore();
    EXPECT_EQ(reloaded->hosts().size(), 2u);
}

// A save that would write the very bytes hosts.json holds leaves the file as it is; one whose file was changed
// behind the store's back writes it again.
TEST_F(HostStoreTest, ASaveOfTheSameBytesLeavesTheFileAndAChangedFileIsWrittenAgain)
{
    auto store = makeStore();
    const HostProfile web = host("web", "web.example.com");
    ASSERT_TRUE(store->save(web).ok());
    const std::string written = readFile(rootFile("hosts.json"));
    struct stat before {};
    ASSERT_EQ(::stat(rootFile("hosts.json").c_str(), &before), 0);

    ASSERT_TRUE(store->save(*store->profile(web.id)).ok());
    struct stat after {};
    ASSERT_EQ(::stat(rootFile("hosts.json").c_str(), &after), 0);
    // A file replaced by a new one would have a different inode number, even with equal contents.
    EXPECT_EQ(after.st_ino, before.st_ino) << "the same bytes are not written again";
    EXPECT_EQ(readFile(rootFile("hosts.json")), written);

    // The spaces have the same length as the document, so the file's size does not reveal the
    // change.
    writeFile(rootFile("hosts.json"), std::string(written.size(), ' '));
    ASSERT_TRUE(store->save(*store->profile(web.id)).ok());
    EXPECT_EQ(readFile(rootFile("hosts.json")), written);
}

TEST_F(HostStoreTest, RefusedProfilesChangeNothing)
{
    auto store = makeStore();
    // ssh would take an address that begins with a dash for an option, so such a host must not get
    // into the inventory.
    auto invalid = store->save(host("bad", "-oProxyCommand=sh"));
    ASSERT_FALSE(invalid.ok());
    EXPECT_EQ(invalid.error().localizedDescription(), "主機位址格式不正確。");
    EXPECT_TRUE(store->hosts().empty());
    // The refusal comes before any writing: hosts.json has not even been created.
    EXPECT_EQ(modeOf(rootFile("hosts.json")), -1);
}

TEST_F(HostStoreTest, PasswordsAreSavedOnlyWhenGivenAndOnlyWithALoginName)
{
    auto store = makeStore();
    HostProfile anonymous = host("a", "a.example.com");
    const SecretBytes password = secret("hunter2");
    // A password without a user name makes the whole save fail. The host is not kept without its
    // password.
    auto refused = store->save(anonymous, &password);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().localizedDescription(), "使用者名稱格式不正確。");
    EXPECT_TRUE(store->hosts().empty());
    EXPECT_TRUE(passwords.saved.empty());

    // The copy keeps the identifier, which is also the key the password is filed under.
    HostProfile named = anonymous;
    named.username = "root";
    ASSERT_TRUE(store->save(named, &password).ok());
    EXPECT_EQ(passwords.saved.at(named.id), "hunter2");

    // An empty password means the same as none: the stored one stays. Saving other edits therefore
    // does not wipe it.
    const SecretBytes empty;
    ASSERT_TRUE(store->save(named, &empty).ok());
    ASSERT_TRUE(store->save(named).ok());
    EXPECT_EQ(passwords.saved.at(named.id), "hunter2");

    passwords.saveFailure = "系統金鑰圈無法使用。";
    HostProfile other = host("b", "b.example.com");
    other.username = "root";
    auto failed = store->save(other, &password);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().localizedDescription(), "系統金鑰圈無法使用。");
    // A password that cannot be stored fails the save as a whole, so the list still holds just the
    // first host.
    EXPECT_EQ(store->hosts().size(), 1u);
}

TEST_F(HostStoreTest, AHostOfADeletedGroupIsSavedUngrouped)
{
    auto store = makeStore();
    HostProfile profile = host("a", "a.example.com");
    // A random identifier that matches no group stands for one deleted in the meantime. The save
    // succeeds and drops the reference.
    profile.groupID = UUID::random();
    ASSERT_TRUE(store->save(profile).ok());
    EXPECT_FALSE(store->hosts()[0].groupID);
}

TEST_F(HostStoreTest, AFailedWriteTakesTheSaveBack)
{
    auto store = makeStore();
    ASSERT_TRUE(store->save(host("kept", "kept.example.com")).ok());
    // These are copies, so they still show the earlier state after the store has tried to change
    // its own.
    const auto before = store->hosts();
    const auto selected = store->selectedHostID();
    const std::string file = readFile(rootFile("hosts.json"));
    {
        // Sixteen bytes are too few for the document, so both the edit of a known host and the
        // addition of a new one fail when written.
        FileSizeLimit limit(16);
        HostProfile changed = before[0];
        changed.name = "changed";
        EXPECT_FALSE(store->save(changed).ok());
        EXPECT_FALSE(store->save(host("new", "new.example.com")).ok());
    }
    EXPECT_EQ(store->hosts(), before);
    // A successful save would have selected the new host, so the selection has to be restored
    // along with the list.
    EXPECT_EQ(store->selectedHostID(), selected);
    EXPECT_EQ(readFile(rootFile("hosts.json")), file);
}

TEST_F(HostStoreTest, DeletingRemovesTheHostItsRecencyAndItsPassword)
{
    auto store = makeStore();
    HostProfile first = host("first", "first.example.com");
    first.username = "root";
    const SecretBytes password = secret("pw");
    ASSERT_TRUE(store->save(first, &password).ok());
    ASSERT_TRUE(store->save(host("second", "second.example.com")).ok());
    ASSERT_TRUE(store->recordSuccessfulConnection(first.id, Date::fromTimeIntervalSince1970(1700000000)).ok());
    // Saving the second host moved the selection there. Saving the first again brings it back, so
    // that the deletion below removes the selected host.
    ASSERT_TRUE(store->save(first).ok());
    ASSERT_EQ(store->selectedHostID(), first.id);

    ASSERT_TRUE(store->deleteHost(first).ok());
    EXPECT_EQ(store->hosts().size(), 1u);
    // The selection becomes empty; it does not pass to the host that remains.
    EXPECT_FALSE(store->selectedHostID());
    EXPECT_FALSE(store->connectionRecency().lastConnectedAtByHostID.contains(first.id.uuidString()));
    EXPECT_FALSE(passwords.saved.contains(first.id));
    EXPECT_FALSE(store->lastNotice());
    EXPECT_EQ(fileJSON(rootFile("hosts.json"))["hosts"].size(), 1u);

    // No password to remove is nothing to report.
    HostProfile second = store->hosts()[0];
    // This host was saved without a password.
    ASSERT_TRUE(store->deleteHost(second).ok());
    EXPECT_FALSE(store->lastNotice());
}

TEST_F(HostStoreTest, APasswordThatCannotBeRemovedLeavesANotice)
{
    auto store = makeStore();
    HostProfile profile = host("a", "a.example.com");
    ASSERT_TRUE(store->save(profile).ok());
    // The host is deleted all the same, and the call succeeds. The password left behind is
    // reported through lastNotice, not as a failed deletion.
    passwords.deleteFailure = "拒絕存取";
    ASSERT_TRUE(store->deleteHost(profile).ok());
    EXPECT_TRUE(store->hosts().empty());
    ASSERT_TRUE(store->lastNotice());
    // The notice gives what is needed to find the entry by hand: the service name and, as the
    // account, the host's identifier. The reason from the password store ends it.
    EXPECT_EQ(*store->lastNotice(),
              "主機已刪除，但其舊密碼無法自動從系統金鑰圈移除。請在「系統金鑰圈存取」搜尋服務名稱 "
              "tw.local.Kelvary.host-password，並移除帳號 "
                  + profile.id.uuidString() + "。原因：拒絕存取");
}

TEST_F(HostStoreTest, AFailedWriteKeepsTheDeletedHost)
{
    auto store = makeStore();
    HostProfile profile = host("a", "a.example.com");
    ASSERT_TRUE(store->save(profile).ok());
    blockFile(rootFile("hosts.json"));
    EXPECT_FALSE(store->deleteHost(profile).ok());
    unblockFile(rootFile("hosts.json"));
    ASSERT_EQ(store->hosts().size(), 1u);
    EXPECT_EQ(store->selectedHostID(), profile.id);
    // The password is left alone until the inventory has been written. Otherwise a host that stays
    // after a failed write would have lost its password.
    EXPECT_TRUE(passwords.deletions.empty());
}
