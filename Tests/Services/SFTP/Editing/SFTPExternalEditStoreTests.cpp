// Test labels: sftp
// The edit work record and its store: the exact form of work.json, the reload of an inventory folder with
// good, refused and foreign entries, writing before a change counts, and the reservations of preparations.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <fstream>
#include <sstream>

#include <QCoreApplication>

#include "Kelvary/Services/SFTP/Editing/SFTPExternalEditStore.h"
#include "Support/TemporaryDirectory.h"

using namespace Kelvary;
namespace fs = std::filesystem;

namespace {

using TestSupport::readFile;
using TestSupport::writeFile;

// Exercises how an edit work is encoded as work.json, decoded, reloaded from an inventory folder
// and changed through the store. The helpers build one valid sample work, and most checks change a
// single detail of it so that a failure points to that detail. Reload tests plant folders first
// and construct the store afterwards, because the constructor reads the inventory. Tests of
// creation, updates, reservations and runtimes then drive a live store and compare its works with
// the files on disk.
mode_t modeOf(const std::string& path)
{
    struct stat status {};
    // lstat reports on the entry itself, so a link in the place of a record is not judged by the
    // mode of its target.
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    // The mask drops the file type and keeps the setuid, setgid and sticky bits, so a comparison
    // with 0700 also proves those three are clear.
    return status.st_mode & 07777;
}

// Two calls give equal targets, and the reservation test relies on it: it plants a work with one
// and looks it up with another. The values are repeated literally in the expected JSON of the
// first test, so a change here must be made there too.
SFTPConnectionTarget sampleTarget()
{
    SFTPConnectionTarget target;
    target.hostID = *UUID::parse("11111111-2222-3333-4444-555555555555");
    target.hostname = "files.example.com";
    target.port = 2222;
    target.username = "deploy";
    target.savedUsername = "";
    target.authentication = AuthenticationMethod::privateKey;
    target.privateKeyPath = "/home/me/.ssh/id_ed25519";
    target.algorithmMode = AlgorithmMode::custom;
    // The four lists are, in this order, host key, public key, key exchange and cipher algorithms,
    // as the expected JSON shows.
    target.algorithms = {"ssh-ed25519", "rsa-sha2-512", "curve25519-sha256", "aes256-gcm@openssh.com"};
    return target;
}

// The digit fills the 64-character digest, so sampleRevision('b') differs from the default in its
// digest and nothing else.
SFTPEditRevision sampleRevision(char digit = 'a')
{
    return SFTPEditRevision{std::string(64, digit), 42, 1000, 1001, 0644};
}

// The random default id lets one test plant several works side by side, since the id also names
// the folder. The state is left at its default, which the first test sees encoded as "paused".
SFTPEditWork sampleWork(const std::string& path = "/srv/www/index.html", UUID id = UUID::random())
{
    SFTPEditWork work;
    work.id = id;
    work.target = sampleTarget();
    work.hostName = "Web";
    work.remotePath = path;
    work.trustDigest = std::string(64, 'f');
    work.baseline = sampleRevision();
    // With the latest digest equal to the baseline's, the sample starts with no unsaved changes.
    work.latestDigest = work.baseline.digest;
    return work;
}

class EditStoreTest : public ::testing::Test {
protected:
    // This only names the folder. It does not exist until a test plants something or the store
    // writes a work, which the missing-root test depends on.
    std::string root() const { return scratch.file("SFTP Edits"); }

    // Writes a work folder by hand, the way an earlier run of the application left it.
    std::string plantRecord(const SFTPEditWork& work, const std::string& folderName = {})
    {
        // Without a name the folder gets the work's upper-case UUID, the spelling the reload
        // accepts. The lower-case case passes its own name to get past this default.
        const std::string folder = root() + "/" + (folderName.empty() ? work.id.uuidString() : folderName);
        fs::create_directories(folder);
        const Bytes bytes = encodeWorkFile(work);
        writeFile(folder + "/work.json", std::string(bytes.begin(), bytes.end()));
        return folder;
    }

    // GoogleTest builds a new fixture for each test, so no test sees the folders of another.
    TestSupport::TemporaryDirectory scratch;
};

} // namespace

// Comparing the whole text makes a changed order, a stray space or an added member fail. Optional
// members that are not set must be left out entirely.
TEST(EditWorkRecord, WorkFileIsCompactWithKeysInDeclarationOrder)
{
    // The id is given in lower case and expected in upper case, so the encoder's spelling does not
    // depend on the input's.
    SFTPEditWork work = sampleWork("/srv/www/index.html", *UUID::parse("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee"));
    const std::string digest(64, 'a');
    const std::string trust(64, 'f');
    // Permissions are written in decimal: 0644 is 6*64 + 4*8 + 4 = 420.
    const std::string expected =
        R"({"schemaVersion":1,"id":"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE","target":{"hostID":"11111111-2222-3333-4444-555555555555",)"
        R"("hostname":"files.example.com","port":2222,"username":"deploy","savedUsername":"","authentication":"privateKey",)"
        R"("privateKeyPath":"/home/me/.ssh/id_ed25519","algorithmMode":"custom","algorithms":{"hostKeyAlgorithms":"ssh-ed25519",)"
        R"("publicKeyAlgorithms":"rsa-sha2-512","keyExchangeAlgorithms":"curve25519-sha256","ciphers":"aes256-gcm@openssh.com"}},)"
        R"("hostName":"Web","remotePath":"/srv/www/index.html","trustDigest":")" + trust +
        R"(","baseline":{"digest":")" + digest + R"(","size":42,"userID":1000,"groupID":1001,"permissions":420},)"
        R"("latestDigest":")" + digest + R"(","state":"paused"})";
    const Bytes bytes = encodeWorkFile(work);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
    EXPECT_FALSE(work.hasUnsavedChanges());

    // From here on the optional members are filled in too. A cleanupStarted of false is a value
    // that was set, which is not the same as an absent one.
    work.possiblePublished = sampleRevision('b');
    work.state = SFTPEditWork::State::unknown;
    work.message = "訊息";
    work.cleanupStarted = false;
    EXPECT_TRUE(work.hasUnsavedChanges());
    const Bytes full = encodeWorkFile(work);
    const std::string text(full.begin(), full.end());
    // The quotes and the colon make the search find a key, and not the same word inside a value.
    const auto at = [&](const char* key) { return text.find(std::string("\"") + key + "\":"); };
    EXPECT_LT(at("latestDigest"), at("possiblePublished"));
    EXPECT_LT(at("possiblePublished"), at("state"));
    EXPECT_LT(at("state"), at("message"));
    EXPECT_LT(at("message"), at("cleanupStarted"));

    // Decoding the full text must give back an equal work, the non-ASCII message and all optional
    // members included.
    auto decoded = decodeSFTPEditWork(nlohmann::json::parse(text));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, work);
}

TEST(EditWorkRecord, DecodingRequiresEveryMemberAndAKnownState)
{
    // The encoder yields ordered JSON while the decoder is given the plain kind, so the record
    // goes through text as it would through a file. The assertion that follows proves the
    // unchanged record decodes, so each later refusal comes from the one change made to a copy.
    const nlohmann::json good = nlohmann::json::parse(encodeJSON(sampleWork()).dump());
    ASSERT_TRUE(decodeSFTPEditWork(good));
    // The list holds the members a record cannot do without. possiblePublished, message and
    // cleanupStarted are not in it: the sample leaves them unset and still decodes.
    for (const char* key : {"schemaVersion", "id", "target", "hostName", "remotePath", "trustDigest", "baseline",
                            "latestDigest", "state"}) {
        nlohmann::json missing = good;
        missing.erase(key);
        EXPECT_FALSE(decodeSFTPEditWork(missing)) << key;
    }
    for (const char* key : {"hostID", "port", "authentication", "algorithms"}) {
        nlohmann::json missing = good;
        missing["target"].erase(key);
        EXPECT_FALSE(decodeSFTPEditWork(missing)) << key;
    }
    // An optional member may be missing, but once present it must have the right type: "yes" is no
    // boolean and 3 is no revision. The state and the id have the right type and are refused for
    // their content.
    const std::vector<std::pair<const char*, nlohmann::json>> wrong = {
        {"state", "editing"}, {"cleanupStarted", "yes"}, {"possiblePublished", 3}, {"id", "not-a-uuid"}};
    for (const auto& [key, value] : wrong) {
        nlohmann::json bad = good;
        bad[key] = value;
        EXPECT_FALSE(decodeSFTPEditWork(bad)) << key;
    }
    nlohmann::json badMode = good;
    badMode["target"]["algorithmMode"] = "fast";
    EXPECT_FALSE(decodeSFTPEditWork(badMode));
    // Unknown members are tolerated. The size cases of the reload test depend on this, as they pad
    // a record with a member of their own.
    nlohmann::json extra = good;
    extra["unknownKey"] = 1;
    EXPECT_TRUE(decodeSFTPEditWork(extra));
}

TEST(EditConnectionTarget, BuiltFromTheProfileAndComparedOnAllNineFields)
{
    HostProfile host;
    host.hostname = "h.example";
    host.port = 2200;
    host.username = "saved";
    host.name = "Shown name";
    // The login name is passed apart from the profile, and the target keeps both: "login" as the
    // name in use and "saved" as the profile's own.
    const auto target = SFTPConnectionTarget::make(host, "login");
    EXPECT_EQ(target.hostID, host.id);
    EXPECT_EQ(target.username, "login");
    EXPECT_EQ(target.savedUsername, "saved");

    // The display name and the notes are not part of a target, so editing them in the profile
    // leaves the target equal to the one made before.
    HostProfile renamed = host;
    renamed.name = "Other name";
    renamed.notes = "notes";
    EXPECT_EQ(SFTPConnectionTarget::make(renamed, "login"), target);
    EXPECT_NE(SFTPConnectionTarget::make(host, "other"), target);
    HostProfile moved = host;
    moved.port = 22;
    EXPECT_NE(SFTPConnectionTarget::make(moved, "login"), target);
    // Both spell "café": the first with the single code point U+00E9, the second with a plain e
    // followed by the combining accent U+0301. The targets must be equal although the bytes of the
    // two profiles differ.
    HostProfile composed = host;
    composed.hostname = "caf\xc3\xa9";
    HostProfile decomposed = host;
    decomposed.hostname = "cafe\xcc\x81";
    EXPECT_EQ(SFTPConnectionTarget::make(composed, "login"), SFTPConnectionTarget::make(decomposed, "login"));

    auto back = decodeSFTPConnectionTarget(nlohmann::json::parse(encodeJSON(target).dump()));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, target);
}

TEST_F(EditStoreTest, ReloadLoadsGoodRecordsAndSkipsOrRefusesTheRest)
{
    struct Case {
        std::string name;
        std::function<void()> plant;
        int loaded;        // works that come out of the reload
        bool unreadable;   // the unreadable-state message is set
    };
    // Returns a planter that runs later, in the loop, so the edit is captured by value. The folder
    // is named after the work's real id before any edit to the JSON, which leaves the edited
    // member as the only thing wrong with the entry.
    const auto withRecord = [&](std::function<void(nlohmann::ordered_json&)> edit) {
        return [this, edit] {
            SFTPEditWork work = sampleWork();
            nlohmann::ordered_json json = encodeJSON(work);
            edit(json);
            const std::string folder = root() + "/" + work.id.uuidString();
            fs::create_directories(folder);
            writeFile(folder + "/work.json", json.dump());
        };
    };
    // Pads a valid record with an unknown member to exactly the wanted number of bytes. The
    // closing brace is cut off, the member opened, and the filler takes what is left: for a head
    // of 900 bytes and a total of 1048576, that is 1048576 - 900 - 2 = 1047674. The total must
    // exceed head and tail together, or the unsigned subtraction wraps.
    const auto sized = [this](std::size_t total) {
        return [this, total] {
            SFTPEditWork work = sampleWork();
            const std::string text = encodeJSON(work).dump();
            const std::string head = text.substr(0, text.size() - 1) + ",\"padding\":\"";
            const std::string tail = "\"}";
            const std::string padded = head + std::string(total - head.size() - tail.size(), 'x') + tail;
            const std::string folder = root() + "/" + work.id.uuidString();
            fs::create_directories(folder);
            writeFile(folder + "/work.json", padded);
        };
    };
    // Three outcomes are told apart. A good record loads. An entry that is not a real folder with
    // an upper-case UUID name, or that holds no work.json, is passed over silently. A work.json
    // that exists but cannot be accepted sets the unreadable-state message.
    const std::vector<Case> cases = {
        {"good record", [this] { plantRecord(sampleWork()); }, 1, false},
        {"exactly 1 MiB", sized(SFTPExternalEditStore::maximumRecordSize), 1, false},
        {"1 MiB and a byte", sized(SFTPExternalEditStore::maximumRecordSize + 1), 0, true},
        {"hidden file and other folder", [this] {
             // Creating the folder also creates the root, so it comes before the file is written
             // there.
             fs::create_directories(root() + "/notes");
             writeFile(root() + "/.DS_Store", "x");
         }, 0, false},
        {"lower-case UUID name", [this] {
             // UUID::parse accepts lower case elsewhere in these tests, so parsing alone does not
             // rule this name out; the exact spelling has to count.
             SFTPEditWork work = sampleWork();
             std::string name = work.id.lowercaseString();
             plantRecord(work, name);
         }, 0, false},
        {"folder without record", [this] { fs::create_directories(root() + "/" + UUID::random().uuidString()); }, 0, false},
        {"UUID-named link to a work folder", [this] {
             // The link leads to a valid record with the matching id, which leaves the link itself
             // as the only reason to skip the entry.
             SFTPEditWork work = sampleWork();
             const std::string real = scratch.file("elsewhere");
             fs::create_directories(real);
             const Bytes bytes = encodeWorkFile(work);
             writeFile(real + "/work.json", std::string(bytes.begin(), bytes.end()));
             fs::create_directories(root());
             fs::create_directory_symlink(real, root() + "/" + work.id.uuidString());
         }, 0, false},
        {"schema version 2", withRecord([](auto& json) { json["schemaVersion"] = 2; }), 0, true},
        {"id of another folder", withRecord([](auto& json) { json["id"] = UUID::random().uuidString(); }), 0, true},
        {"path of a slash", withRecord([](auto& json) { json["remotePath"] = "/"; }), 0, true},
        {"relative path", withRecord([](auto& json) { json["remotePath"] = "srv/a"; }), 0, true},
        {"unknown state", withRecord([](auto& json) { json["state"] = "editing"; }), 0, true},
        {"no host name", withRecord([](auto& json) { json.erase("hostName"); }), 0, true},
        {"not JSON", [this] {
             const std::string folder = root() + "/" + UUID::random().uuidString();
             fs::create_directories(folder);
             writeFile(folder + "/work.json", "{");
         }, 0, true},
        {"record is a link", [this] {
             // The record behind the link is valid and has the right id, so the refusal can only
             // come from work.json being a link.
             SFTPEditWork work = sampleWork();
             const Bytes bytes = encodeWorkFile(work);
             writeFile(scratch.file("record.json"), std::string(bytes.begin(), bytes.end()));
             const std::string folder = root() + "/" + work.id.uuidString();
             fs::create_directories(folder);
             fs::create_symlink(scratch.file("record.json"), folder + "/work.json");
         }, 0, true},
        {"record is a FIFO", [this] {
             // Opening a FIFO for reading normally waits for a writer. None ever comes here, so a
             // reload that opened the record in the blocking way would hang the test.
             const std::string folder = root() + "/" + UUID::random().uuidString();
             fs::create_directories(folder);
             ASSERT_EQ(::mkfifo((folder + "/work.json").c_str(), 0600), 0);
         }, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root());
        // The link case puts its real folder outside the root. Removing the root deletes the link
        // but not what it points to, so this folder is cleared separately.
        fs::remove_all(scratch.file("elsewhere"));
        c.plant();
        // Collects the contents of the regular files below the root. Links are ruled out first
        // because is_regular_file follows them, and the FIFO is left out because reading it would
        // block.
        const auto files = [this] {
            std::map<std::string, std::string> contents;
            for (const auto& item : fs::recursive_directory_iterator(root())) {
                if (!item.is_symlink() && item.is_regular_file()) contents[item.path()] = readFile(item.path());
            }
            return contents;
        };
        // This must be taken before the store is constructed, since construction is the reload
        // under test.
        const auto before = files();
        SFTPExternalEditStore store(root());
        EXPECT_EQ(static_cast<int>(store.works().size()), c.loaded);
        if (c.unreadable) {
            ASSERT_TRUE(store.errorMessage());
            EXPECT_EQ(*store.errorMessage(), SFTPExternalEditStore::unreadableStateMessage);
        } else {
            EXPECT_FALSE(store.errorMessage());
        }
        EXPECT_EQ(files(), before) << "the reload changed files on disk";
    }
}

TEST_F(EditStoreTest, MissingRootIsEmptyAndAFileInItsPlaceIsAListingFailure)
{
    {
        // The inner block ends this store's life before a file is put where its folder would be.
        SFTPExternalEditStore store(root());
        EXPECT_TRUE(store.works().empty());
        EXPECT_FALSE(store.errorMessage());
        EXPECT_FALSE(fs::exists(root())) << "the folder is created only when a work is written";
    }
    writeFile(root(), "not a folder");
    SFTPExternalEditStore store(root());
    EXPECT_TRUE(store.works().empty());
    ASSERT_TRUE(store.errorMessage());
    // rfind with start position 0 can only match at the beginning, so this is a prefix test. The
    // size check after it requires some detail to follow the fixed message.
    EXPECT_EQ(store.errorMessage()->rfind(SFTPExternalEditStore::listingFailedMessage, 0), 0u);
    EXPECT_GT(store.errorMessage()->size(), SFTPExternalEditStore::listingFailedMessage.size());
}

TEST_F(EditStoreTest, ReloadedStatesBecomePausedUnlessStoppedOrBeingCleaned)
{
    using State = SFTPEditWork::State;
    struct Case {
        State stored;
        std::optional<bool> cleanupStarted;
        State loaded;
        std::optional<std::string> message;
    };
    const std::string reconnect(SFTPExternalEditStore::reconnectMessage);
    const std::string cleanup(SFTPExternalEditStore::cleanupUnfinishedMessage);
    // A cleanupStarted of true wins over whatever state was stored and gives cleanup. Otherwise
    // stopped stays as it is with its own message, and each other state becomes paused with the
    // reconnect message. A stored cleanup state without the flag is paused as well, and a flag of
    // false counts like a missing one.
    const std::vector<Case> cases = {
        {State::uploading, std::nullopt, State::paused, reconnect},
        {State::waiting, false, State::paused, reconnect},
        {State::conflict, std::nullopt, State::paused, reconnect},
        {State::failed, std::nullopt, State::paused, reconnect},
        {State::unknown, std::nullopt, State::paused, reconnect},
        {State::watching, std::nullopt, State::paused, reconnect},
        {State::paused, std::nullopt, State::paused, reconnect},
        {State::cleanup, std::nullopt, State::paused, reconnect},
        {State::stopped, std::nullopt, State::stopped, std::string("已停止")},
        {State::stopped, true, State::cleanup, cleanup},
        {State::watching, true, State::cleanup, cleanup},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rawValue(c.stored));
        fs::remove_all(root());
        SFTPEditWork work = sampleWork();
        work.state = c.stored;
        work.cleanupStarted = c.cleanupStarted;
        // Only the stopped work carries a message of its own, which lets the test see that it is
        // kept and not replaced by the reconnect text.
        if (c.stored == State::stopped) work.message = "已停止";
        const std::string folder = plantRecord(work);
        const std::string stored = readFile(folder + "/work.json");
        SFTPExternalEditStore store(root());
        ASSERT_EQ(store.works().size(), 1u);
        EXPECT_EQ(store.works()[0].state, c.loaded);
        EXPECT_EQ(store.works()[0].message, c.message);
        // A reload brings back the record only; no runtime exists for the work yet.
        EXPECT_FALSE(store.hasRuntime(work.id));
        EXPECT_EQ(readFile(folder + "/work.json"), stored) << "the adjusted record is not written back";
    }
}

TEST_F(EditStoreTest, ReloadedWorksAreSortedByRemotePathKeepingListingOrderOfEqualPaths)
{
    SFTPEditWork b = sampleWork("/b/a.txt");
    SFTPEditWork a = sampleWork("/a/z.txt");
    // This host name sorts before the sample's, and the work is planted first, yet its path sorts
    // second. Sorting by host would put it at the front and fail.
    b.target.hostname = "aaa.example";
    plantRecord(b);
    plantRecord(a);
    SFTPEditWork same1 = sampleWork("/same");
    SFTPEditWork same2 = sampleWork("/same");
    // The ports differ, so using the port to break a tie between equal paths could show up as a
    // changed order.
    same2.target.port = 22;
    plantRecord(same1);
    plantRecord(same2);
    std::vector<UUID> listed;
    // The file system promises no particular order, so the test lists the folder itself to learn
    // which of the two equal paths comes first. Nothing may be added or removed between this
    // listing and the store's own.
    for (const auto& item : fs::directory_iterator(root())) {
        const auto id = UUID::parse(item.path().filename().string());
        // Dereferencing the parsed id relies on the root holding nothing but the four planted
        // folders, all named by UUID.
        if (*id == same1.id || *id == same2.id) listed.push_back(*id);
    }
    SFTPExternalEditStore store(root());
    ASSERT_EQ(store.works().size(), 4u);
    EXPECT_EQ(store.works()[0].remotePath, "/a/z.txt");
    EXPECT_EQ(store.works()[1].remotePath, "/b/a.txt");
    EXPECT_EQ(store.works()[2].id, listed[0]);
    EXPECT_EQ(store.works()[3].id, listed[1]);
}

TEST_F(EditStoreTest, CreateWorkWritesAPrivateRecordAndUpdateWritesEveryChange)
{
    SFTPExternalEditStore store(root());
    const UUID id = UUID::random();
    int notifications = 0;
    // The counter shows that creating a work announces the change exactly once.
    QObject::connect(&store, &SFTPExternalEditStore::worksChanged, [&] { ++notifications; });
    auto created = store.createWork(id, sampleTarget(), "Web", "/srv/www/index.html", std::string(64, 'f'),
                                    sampleRevision(), nullptr);
    ASSERT_TRUE(created) << description(created.error());
    EXPECT_EQ(created->state, SFTPEditWork::State::paused);
    EXPECT_EQ(created->latestDigest, sampleRevision().digest);
    EXPECT_EQ(notifications, 1);
    ASSERT_TRUE(store.hasRuntime(id));
    const std::string record = store.workFolder(id) + "/work.json";
    EXPECT_EQ(modeOf(root()), 0700u);
    EXPECT_EQ(modeOf(store.workFolder(id)), 0700u);
    EXPECT_EQ(modeOf(record), 0600u);
    // The local copy lies in a content folder beside work.json and keeps the last component of the
    // remote path, here index.html.
    EXPECT_EQ(store.localURL(*created), store.workFolder(id) + "/content/index.html");

    EXPECT_TRUE(store.update(id, [](SFTPEditWork& work) {
        work.state = SFTPEditWork::State::watching;
        work.latestDigest = std::string(64, 'c');
    }));
    // The file is read directly, not through the store, to prove that the update reached the disk
    // by the time it returned true.
    auto stored = decodeSFTPEditWork(nlohmann::json::parse(readFile(record)));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->state, SFTPEditWork::State::watching);
    EXPECT_EQ(stored->latestDigest, std::string(64, 'c'));
    EXPECT_FALSE(store.update(UUID::random(), [](SFTPEditWork& work) { work.hostName = "never"; }));

    // A folder in the record's place makes the save fail: the work shows it, the last stored content stays.
    fs::remove(record);
    // The folder is given an entry so that neither renaming a file over it nor a plain rmdir can
    // clear the way for the new record.
    fs::create_directories(record + "/inside");
    EXPECT_FALSE(store.update(id, [](SFTPEditWork& work) { work.state = SFTPEditWork::State::uploading; }));
    ASSERT_TRUE(store.work(id));
    // The work ends as failed and not as uploading: the state asked for does not stand when it
    // could not be saved.
    EXPECT_EQ(store.work(id)->state, SFTPEditWork::State::failed);
    EXPECT_EQ(store.work(id)->message, std::string(SFTPExternalEditStore::saveFailedMessage));
    EXPECT_TRUE(fs::is_directory(record));
    EXPECT_TRUE(store.hasRuntime(id));
}

TEST_F(EditStoreTest, AFailedCreationAddsNothing)
{
    // No folder can be created below a regular file, whatever rights the user running the tests
    // has, so the failure does not depend on permissions.
    writeFile(scratch.file("blocked"), "a file where the root's parent should be");
    SFTPExternalEditStore store(scratch.file("blocked") + "/SFTP Edits");
    auto created = store.createWork(UUID::random(), sampleTarget(), "Web", "/a", std::string(64, 'f'),
                                    sampleRevision(), nullptr);
    EXPECT_FALSE(created);
    EXPECT_TRUE(store.works().empty());
}

TEST_F(EditStoreTest, ReservationsExistingAndLookUps)
{
    SFTPEditWork first = sampleWork("/srv/a");
    plantRecord(first);
    SFTPExternalEditStore store(root());
    const SFTPConnectionTarget target = sampleTarget();
    ASSERT_TRUE(store.existing(target, "/srv/a"));
    EXPECT_EQ(store.existing(target, "/srv/a")->id, first.id);
    SFTPConnectionTarget other = target;
    other.username = "someone";
    EXPECT_FALSE(store.existing(other, "/srv/a"));
    EXPECT_FALSE(store.existing(target, "/srv/b"));
    EXPECT_TRUE(store.work(first.id));
    EXPECT_FALSE(store.work(UUID::random()));

    const UUID preparation = UUID::random();
    // A reservation is held for the pair of target and path. The second request for the same pair
    // is refused, while another login name or port makes a different target and so a free pair.
    EXPECT_TRUE(store.reserve(preparation, target, "/srv/b"));
    EXPECT_FALSE(store.reserve(UUID::random(), target, "/srv/b"));
    EXPECT_TRUE(store.reserve(UUID::random(), other, "/srv/b"));
    SFTPConnectionTarget otherPort = target;
    otherPort.port = 22;
    EXPECT_TRUE(store.reserve(UUID::random(), otherPort, "/srv/b"));
    store.releaseReservations(preparation);
    // Three reservations were granted and one was released by its preparation's id, which leaves
    // two. The released path can then be reserved again.
    EXPECT_EQ(store.preparing().size(), 2u);
    EXPECT_TRUE(store.reserve(UUID::random(), target, "/srv/b"));
}

TEST_F(EditStoreTest, RootIsResolvedThroughALinkedParentEvenWhileMissing)
{
    fs::create_directories(scratch.file("real data"));
    fs::create_directory_symlink(scratch.file("real data"), scratch.file("linked"));
    // The path goes through a link and has a dot component and a trailing slash, and its last
    // folder does not exist yet. All of that must be gone from the resolved root.
    SFTPExternalEditStore store(scratch.file("linked") + "/./SFTP Edits/");
    char resolved[PATH_MAX];
    // The expected path comes from realpath too, because the scratch folder itself may lie behind
    // a link on some systems.
    ASSERT_NE(::realpath(scratch.file("real data").c_str(), resolved), nullptr);
    EXPECT_EQ(store.root(), std::string(resolved) + "/SFTP Edits");
    auto created = store.createWork(UUID::random(), sampleTarget(), "Web", "/a", std::string(64, 'f'),
                                    sampleRevision(), nullptr);
    EXPECT_TRUE(created) << "the private-folder check passes on the resolved root";
}

TEST_F(EditStoreTest, ARuntimeGoingAwayStopsItsMonitorAndRemovesItsSnapshots)
{
    SFTPExternalEditStore store(root());
    const UUID id = UUID::random();
    fs::create_directories(scratch.file("content"));
    writeFile(scratch.file("content/file"), "text");
    std::atomic<int> reports = 0;
    SFTPExternalEditStore::Runtime& runtime = store.resetRuntime(id);
    EXPECT_FALSE(runtime.connection.lock());
    EXPECT_FALSE(runtime.checking);
    auto latest = SFTPEditFileMonitor::capture(scratch.file("content/file"), scratch.file("snapshots"));
    auto active = SFTPEditFileMonitor::capture(scratch.file("content/file"), scratch.file("snapshots"));
    ASSERT_TRUE(latest && active);
    // The runtime receives copies, and the test keeps its own so that it can still look up both
    // paths after the runtime is gone.
    runtime.latest = *latest;
    runtime.active = *active;
    // Holds the monitor's delays until the test lets them go.
    struct HeldTimer : SFTPEditMonitorTimer {
        std::mutex mutex;
        std::vector<std::function<void()>> held;
        // The length of the delay is ignored: a held call runs only when the test calls it.
        void schedule(std::chrono::milliseconds, std::function<void()> fire) override
        {
            std::lock_guard lock(mutex);
            held.push_back(std::move(fire));
        }
    };
    auto timer = std::make_shared<HeldTimer>();
    auto monitor = SFTPEditFileMonitor::start(scratch.file("content/file"), scratch.file("snapshots"), "",
                                              [&](auto) { ++reports; }, timer);
    ASSERT_TRUE(monitor);
    runtime.monitor = std::move(monitor.value());
    // The id is copied out because the reference to this runtime must not be used once the next
    // reset has destroyed it.
    const UUID firstRun = runtime.monitorID;

    // Replacing the runtime destroys the old one at once, monitor included.
    SFTPExternalEditStore::Runtime& fresh = store.resetRuntime(id);
    EXPECT_NE(fresh.monitorID, firstRun);
    EXPECT_FALSE(fs::exists(latest->url));
    EXPECT_FALSE(fs::exists(active->url));
    // An empty folder covers more than the two captures checked above: no snapshot made for the
    // monitor may remain either.
    EXPECT_TRUE(fs::is_empty(scratch.file("snapshots")));
    store.removeRuntime(id);
    EXPECT_FALSE(store.hasRuntime(id));
    // The delays of the gone monitor come due now and find nothing to run.
    ASSERT_EQ(timer->held.size(), 1u);
    // The test's own timer keeps the held call alive past its monitor. Running it now must neither
    // touch the destroyed monitor nor raise the report count.
    for (auto& fire : timer->held) fire();
    EXPECT_EQ(reports.load(), 0);
}
