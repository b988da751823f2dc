// Test labels: hosts
// The known-hosts store on real files: what an import writes (the trusted lines and the snapshot, byte for
// byte, mode 0600), what a restart brings back, and that every refused or failed import leaves both files
// and the published state exactly as they were: a missing source, a FIFO, a device, a folder, invalid
// UTF-8, a file past 10 MB, a snapshot that cannot be put in place.

#include "Support/Hosts/HostsTestRoot.h"
#include "Support/Hosts/HostStoreFixture.h"

#include "Kelvary/Models/KnownHosts/KnownHostsParser.h"
#include "Kelvary/Platform/Crypto/Crypto.h"
#include "Kelvary/Services/KnownHosts/KnownHostsStore.h"
#include "Support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

using namespace Kelvary;

namespace {

// The .75 is there to be lost. The store keeps it in memory, the snapshot writes whole seconds
// only, and so a restarted store shows 1769847300, not 1769847300.75.
constexpr double importTime = 1769847300.75; // 2026-01-31T08:15:00.75Z

// Holds no "/", so SnapshotBytes can expect this key in the JSON exactly as it stands here.
const std::string edKey = "AAAAC3NzaC1lZDI1NTE5AAAAIKmGM1DYdar7lfKCzf6suusOWROWGbXEIzk87c0PQmt8";
// Holds a "/", which the snapshot writes as "\/".
const std::string slashKey = "AAAAB3NzaC1yc2EAAAADAQABAAAAgQC/+w==";

// One valid line, then a comment that pads the text to exactly `size` bytes.
std::string sourceOfSize(std::size_t size)
{
    // With the 68 characters of edKey this line is 91 bytes long. "#" and the last newline take
    // two more, so 10,485,760 bytes need 10,485,667 letters of padding. `size` must be at least
    // 93, because the subtraction below is unsigned and would wrap round to a huge count.
    const std::string line = "x.example ssh-ed25519 " + edKey + "\n";
    return line + "#" + std::string(size - line.size() - 2, 'p') + "\n";
}

// Counts signals, not values. A test sets it back with `published = {}` just before the step it
// measures.
struct Published {
    int records = 0;
    int lastSyncedAt = 0;
    int lastError = 0;
};

// The source file lies in `folder`, while the store's own files lie under
// AppPaths::rootDirectory(). The two places are separate, which lets a test delete or swap the
// source without touching what was imported.
class KnownHostsStoreTest : public ::testing::Test {
protected:
    // The root's path comes from AppPaths and is the same in each test, so files of an earlier
    // test would otherwise be loaded by the next store.
    void SetUp() override { HostsTest::resetRoot(); }

    // Builds a store whose clock stands still at `time`. A second store made in the same test acts
    // as a restart, since it loads what the first one wrote.
    std::unique_ptr<KnownHostsStore> makeStore(double time = importTime)
    {
        auto store = std::make_unique<KnownHostsStore>(source, [time] { return Date::fromTimeIntervalSince1970(time); });
        // The signals are connected after construction, so whatever the store loads or reports
        // while it is being created is not counted. Stores of one test add to the same counters,
        // and they must be gone before the fixture, because the lambdas hold `this`.
        QObject::connect(store.get(), &KnownHostsStore::recordsChanged, [this] { ++published.records; });
        QObject::connect(store.get(), &KnownHostsStore::lastSyncedAtChanged, [this] { ++published.lastSyncedAt; });
        QObject::connect(store.get(), &KnownHostsStore::lastErrorChanged, [this] { ++published.lastError; });
        return store;
    }

    static std::string importedFile() { return HostsTest::readFile(KnownHostsStore::importedKnownHostsPath()); }
    static std::string snapshotFile() { return HostsTest::readFile(KnownHostsStore::snapshotPath()); }

    // Directory iteration has no fixed order, hence the set. Dot files are listed too, so a hidden
    // temporary file left by a write would show up.
    static std::set<std::string> rootEntries()
    {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(AppPaths::rootDirectory())) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    // Must stay above `source`, whose initializer calls it. Members are built in the order they
    // are declared.
    TestSupport::TemporaryDirectory folder;
    std::string source = folder.file("known_hosts");
    Published published;
};

} // namespace

TEST_F(KnownHostsStoreTest, ImportWritesTheAcceptedLinesAndPublishes)
{
    // Seven lines give three records. The comment, "not a-line" and the key with "!" are dropped.
    // Blanks and the CR at the ends are cut off, which makes the two zeta lines equal, and they
    // count once. The beta line is accepted without a final newline.
    HostsTest::writeFile(source, "# mine\n"
                                 "zeta.example ssh-ed25519 " + edKey + "  \r\n"
                                 "not a-line\n"
                                 "  alpha.example ssh-rsa " + slashKey + " ops box\n"
                                 "zeta.example ssh-ed25519 " + edKey + "\n"
                                 "mid.example ssh-ed25519 " + edKey + "!\n"
                                 "beta.example ssh-ed25519 " + edKey);
    auto store = makeStore();
    EXPECT_TRUE(store->records().empty());
    EXPECT_FALSE(store->lastSyncedAt().has_value());
    EXPECT_FALSE(store->lastError().has_value());
    EXPECT_EQ(importedFile(), "") << "prepared empty";

    ASSERT_TRUE(store->syncFromSystem().ok());
    // The lines come out in the order alpha, beta, zeta, not in the order of the source, and each
    // ends in a plain newline.
    EXPECT_EQ(importedFile(), "alpha.example ssh-rsa " + slashKey + " ops box\n"
                              "beta.example ssh-ed25519 " + edKey + "\n"
                              "zeta.example ssh-ed25519 " + edKey + "\n");
    ASSERT_EQ(store->records().size(), 3u);
    EXPECT_EQ(store->records()[0].displayHost(), "alpha.example");
    // In memory the time keeps its fraction. Only a trip through the snapshot cuts it off.
    EXPECT_EQ(store->lastSyncedAt(), Date::fromTimeIntervalSince1970(importTime));
    EXPECT_EQ(published.records, 1);
    EXPECT_EQ(published.lastSyncedAt, 1);
    EXPECT_EQ(published.lastError, 0);
    EXPECT_EQ(HostsTest::modeOf(KnownHostsStore::importedKnownHostsPath()), 0600);
    EXPECT_EQ(HostsTest::modeOf(KnownHostsStore::snapshotPath()), 0600);
    // The "known_hosts" in this list is a file of the root, not the source, which lies in
    // `folder`.
    EXPECT_EQ(rootEntries(), (std::set<std::string>{"known_hosts", "known_hosts-imported", "known-hosts-import.json"}))
        << "no temporary or previous file is left behind";
    EXPECT_EQ(HostsTest::readFile(source).substr(0, 7), "# mine\n") << "the source is only read";

    // The same import again changes nothing that is published but the time.
    auto again = makeStore(importTime + 60);
    published = {};
    ASSERT_TRUE(again->syncFromSystem().ok());
    EXPECT_EQ(published.records, 0);
    EXPECT_EQ(published.lastSyncedAt, 1);
}

// Pins the layout on disk: keys in alphabetical order, two spaces per level, " : " between key and
// value, and no newline at the end. A change to any of these makes the test fail even if the JSON
// still means the same.
TEST_F(KnownHostsStoreTest, SnapshotBytes)
{
    const std::string line = "@revoked a.example ssh-rsa " + slashKey + " ops/box";
    HostsTest::writeFile(source, line + "\nb.example ssh-ed25519 " + edKey + "\n");
    ASSERT_TRUE(makeStore()->syncFromSystem().ok());
    // The doubled backslashes are C++ spelling, so the file holds one before each "/". The "+" of
    // the key is left alone.
    const std::string escapedLine = "@revoked a.example ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAAAgQC\\/+w== ops\\/box";
    const std::string plain = "b.example ssh-ed25519 " + edKey;
    // An id is the SHA-256 of the line before escaping, in hex. The first record has a marker. The
    // second has none and leaves the key out, while its missing comment is written as an empty
    // string. `sourcePath` is the "~" form even though this source lies in a temporary folder.
    EXPECT_EQ(snapshotFile(), "{\n"
                              "  \"lastSyncedAt\" : \"2026-01-31T08:15:00Z\",\n"
                              "  \"records\" : [\n"
                              "    {\n"
                              "      \"comment\" : \"ops\\/box\",\n"
                              "      \"hostField\" : \"a.example\",\n"
                              "      \"id\" : \"" + Crypto::sha256Hex(byteView(line)) + "\",\n"
                              "      \"keyData\" : \"AAAAB3NzaC1yc2EAAAADAQABAAAAgQC\\/+w==\",\n"
                              "      \"keyType\" : \"ssh-rsa\",\n"
                              "      \"marker\" : \"@revoked\",\n"
                              "      \"rawLine\" : \"" + escapedLine + "\"\n"
                              "    },\n"
                              "    {\n"
                              "      \"comment\" : \"\",\n"
                              "      \"hostField\" : \"b.example\",\n"
                              "      \"id\" : \"" + Crypto::sha256Hex(byteView(plain)) + "\",\n"
                              "      \"keyData\" : \"" + edKey + "\",\n"
                              "      \"keyType\" : \"ssh-ed25519\",\n"
                              "      \"rawLine\" : \"" + plain + "\"\n"
                              "    }\n"
                              "  ],\n"
                              "  \"schemaVersion\" : 1,\n"
                              "  \"sourcePath\" : \"~\\/.ssh\\/known_hosts\"\n"
                              "}");
}

// The source is deleted before the second store is made, so the records it shows can only come
// from the snapshot. Comparing whole records covers the marker and the field order as well.
TEST_F(KnownHostsStoreTest, RestartRestoresRecordsAndWholeSecondTime)
{
    HostsTest::writeFile(source, "b.example ssh-ed25519 " + edKey + "\n@cert-authority *.a.example ssh-rsa " + slashKey);
    auto first = makeStore();
    ASSERT_TRUE(first->syncFromSystem().ok());
    const auto records = first->records();
    // The first store is gone before the next one is made, as in a real restart.
    first.reset();
    std::filesystem::remove(source);

    auto restarted = makeStore();
    EXPECT_EQ(restarted->records(), records);
    EXPECT_EQ(restarted->lastSyncedAt(), Date::fromTimeIntervalSince1970(1769847300));
    EXPECT_FALSE(restarted->lastError().has_value());
    EXPECT_FALSE(restarted->sourceExists());
}

// A source without one usable line is a successful import of nothing, not an error: the time is
// set and the file of imported lines is empty.
TEST_F(KnownHostsStoreTest, SourcesWithoutValidLinesStillImport)
{
    // The last text fails in two ways: "a b" has too few fields, and "e!" is no valid base64. The
    // root is not reset between rounds, so the later imports replace an earlier snapshot.
    for (const std::string text : {"", "# only\n# comments\r\n", "a b\nc d e!\n"}) {
        HostsTest::writeFile(source, text);
        auto store = makeStore();
        ASSERT_TRUE(store->syncFromSystem().ok()) << text;
        EXPECT_TRUE(store->records().empty());
        EXPECT_TRUE(store->lastSyncedAt().has_value());
        EXPECT_EQ(importedFile(), "");
        // An empty list is written as "[]" with no line break inside, unlike the filled list in
        // SnapshotBytes.
        EXPECT_NE(snapshotFile().find("\"records\" : [],"), std::string::npos) << snapshotFile();
    }
}

TEST_F(KnownHostsStoreTest, MissingSource)
{
    auto store = makeStore();
    EXPECT_FALSE(store->sourceExists());
    // `result` is assigned again below, so both failures go through the same store and show that
    // the first left nothing behind that changes the second.
    auto result = store->syncFromSystem();
    ASSERT_FALSE(result.ok());
    ASSERT_NE(result.error().as<KnownHostsImportError>(), nullptr);
    EXPECT_EQ(*result.error().as<KnownHostsImportError>(), KnownHostsImportError::sourceMissing);
    // The message names the usual place of the file, not the path this store was given.
    EXPECT_EQ(result.error().localizedDescription(), "找不到 ~/.ssh/known_hosts。");

    // A link that leads nowhere is no file either.
    std::filesystem::create_symlink(folder.file("gone"), source);
    EXPECT_FALSE(store->sourceExists());
    result = store->syncFromSystem();
    ASSERT_NE(result.error().as<KnownHostsImportError>(), nullptr);
    EXPECT_EQ(*result.error().as<KnownHostsImportError>(), KnownHostsImportError::sourceMissing);
    EXPECT_FALSE(store->lastError().has_value()) << "the caller reports the failure";
}

// The counterpart to the dangling link above: a link is followed, and what counts is that its
// target is a regular file.
TEST_F(KnownHostsStoreTest, LinkToAFileImports)
{
    const std::string real = folder.file("elsewhere");
    HostsTest::writeFile(real, "linked.example ssh-ed25519 " + edKey + "\n");
    std::filesystem::create_symlink(real, source);
    auto store = makeStore();
    EXPECT_TRUE(store->sourceExists());
    ASSERT_TRUE(store->syncFromSystem().ok());
    ASSERT_EQ(store->records().size(), 1u);
    EXPECT_EQ(store->records()[0].hostField, "linked.example");
}

// Each refusal comes after an earlier import, whose files and published state must survive it unchanged.
TEST_F(KnownHostsStoreTest, RefusedSourcesChangeNothing)
{
    // `makeSource` puts the bad source at the path it gets and needs that path to be free. An
    // empty `expected` means that the failure is a FileError of kind notRegularFile instead of an
    // import error.
    struct Case {
        const char* name;
        std::function<void(const std::string&)> makeSource;
        std::optional<KnownHostsImportError> expected; // none: a file error
    };
    // A FIFO without a writer can block its reader, and /dev/zero has no end, so the kind of file
    // has to decide and not its content. In the UTF-8 case \xc3 lacks its second byte, and
    // \xed\xa0\x80 encodes a surrogate, which UTF-8 does not allow. The last source has 10,485,761
    // bytes.
    const std::vector<Case> cases = {
        {"fifo", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, std::nullopt},
        {"link to /dev/zero", [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); },
         std::nullopt},
        {"folder", [](const std::string& path) { std::filesystem::create_directory(path); }, std::nullopt},
        {"invalid UTF-8",
         [](const std::string& path) { HostsTest::writeFile(path, "caf\xc3 ssh-ed25519 " + edKey + "\n\xed\xa0\x80\n"); },
         KnownHostsImportError::invalidEncoding},
        {"one byte past 10 MB",
         [](const std::string& path) { HostsTest::writeFile(path, sourceOfSize(KnownHostsStore::maximumSourceBytes + 1)); },
         KnownHostsImportError::sourceTooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from nothing. `remove_all` is needed because an earlier case may have
        // left a folder at the path. For a link it removes the link and not the target.
        HostsTest::resetRoot();
        std::filesystem::remove_all(source);
        HostsTest::writeFile(source, "kept.example ssh-ed25519 " + edKey + "\n");
        auto store = makeStore();
        ASSERT_TRUE(store->syncFromSystem().ok());
        const std::string imported = importedFile();
        const std::string snapshot = snapshotFile();
        const auto records = store->records();

        // The kept file has to go first, since neither mkfifo nor create_symlink replaces an
        // existing file.
        std::filesystem::remove(source);
        c.makeSource(source);
        // A new store an hour later. Had the refused import stored its time, 1769850900 would show
        // up below instead of 1769847300.
        auto later = makeStore(importTime + 3600);
        published = {};
        const auto result = later->syncFromSystem();
        ASSERT_FALSE(result.ok());
        if (c.expected) {
            ASSERT_NE(result.error().as<KnownHostsImportError>(), nullptr) << result.error().localizedDescription();
            EXPECT_EQ(*result.error().as<KnownHostsImportError>(), *c.expected);
        } else {
            ASSERT_NE(result.error().as<FileError>(), nullptr) << result.error().localizedDescription();
            EXPECT_EQ(result.error().as<FileError>()->kind, FileError::Kind::notRegularFile);
        }
        EXPECT_EQ(importedFile(), imported);
        EXPECT_EQ(snapshotFile(), snapshot);
        EXPECT_EQ(later->records(), records);
        // `later` took its time from the snapshot, so the whole second is expected here.
        EXPECT_EQ(later->lastSyncedAt(), Date::fromTimeIntervalSince1970(1769847300));
        // The counters only go up, so a sum of zero means that none of the three signals was sent.
        EXPECT_EQ(published.records + published.lastSyncedAt + published.lastError, 0);
    }
    EXPECT_EQ(localizedDescription(KnownHostsImportError::sourceTooLarge),
              "known_hosts 超過 10 MB，為避免讀取異常檔案已停止匯入。");
    EXPECT_EQ(localizedDescription(KnownHostsImportError::invalidEncoding), "known_hosts 不是有效的 UTF-8 文字檔。");
}

// The limit is inclusive: 10 * 1024 * 1024 bytes are accepted, and the case above shows that one
// byte more is refused.
TEST_F(KnownHostsStoreTest, TenMegabytesExactlyImport)
{
    HostsTest::writeFile(source, sourceOfSize(KnownHostsStore::maximumSourceBytes));
    ASSERT_EQ(std::filesystem::file_size(source), 10'485'760u);
    auto store = makeStore();
    ASSERT_TRUE(store->syncFromSystem().ok());
    // The padding is a comment and is dropped, so 91 bytes remain of the 10 MB.
    EXPECT_EQ(importedFile(), "x.example ssh-ed25519 " + edKey + "\n");
}

// An import writes two files that must agree. If the snapshot cannot be put in place, the imported
// lines must be those of the import before, or a restart would show records that differ from the
// lines in use.
TEST_F(KnownHostsStoreTest, SnapshotThatCannotBeReplacedTakesTheTrustedLinesBack)
{
    HostsTest::writeFile(source, "old.example ssh-ed25519 " + edKey + "\n");
    auto store = makeStore();
    ASSERT_TRUE(store->syncFromSystem().ok());
    const std::string imported = importedFile();
    const auto records = store->records();

    // Puts a folder where the snapshot belongs. It has to happen before `blocked` is made, so that
    // this store finds no readable snapshot and starts empty.
    HostsTest::blockFile(KnownHostsStore::snapshotPath());
    HostsTest::writeFile(source, "new.example ssh-ed25519 " + edKey + "\n");
    auto blocked = makeStore(importTime + 60);
    EXPECT_TRUE(blocked->lastError().has_value()) << "a folder is no snapshot";
    // Cleared after creation, so the counts cover the failed import alone.
    published = {};
    const auto result = blocked->syncFromSystem();
    ASSERT_FALSE(result.ok());
    ASSERT_NE(result.error().as<FileError>(), nullptr);
    EXPECT_EQ(result.error().as<FileError>()->path, KnownHostsStore::snapshotPath());
    EXPECT_EQ(importedFile(), imported);
    EXPECT_EQ(HostsTest::modeOf(KnownHostsStore::importedKnownHostsPath()), 0600);
    EXPECT_EQ(published.records + published.lastSyncedAt, 0);
    // Neither the old record, which could not be loaded, nor the new one, whose import failed, may
    // appear.
    EXPECT_TRUE(blocked->records().empty());
    // The snapshot's name now belongs to the folder. No temporary file or kept copy of the old
    // lines may lie beside it.
    EXPECT_EQ(rootEntries(), (std::set<std::string>{"known_hosts", "known_hosts-imported", "known-hosts-import.json"}));

    // The store that kept the earlier import keeps showing it, and imports once the way is clear.
    EXPECT_EQ(store->records(), records);
    HostsTest::unblockFile(KnownHostsStore::snapshotPath());
    ASSERT_TRUE(store->syncFromSystem().ok());
    EXPECT_EQ(importedFile(), "new.example ssh-ed25519 " + edKey + "\n");
}

// Writes snapshots by hand and looks at what a new store makes of them. Loading is all or nothing:
// one bad part gives an error and an empty store.
TEST_F(KnownHostsStoreTest, ReadingSnapshots)
{
    // No store has been made yet in this test, so the root folder has to be created before a file
    // can be written into it.
    ASSERT_TRUE(AppPaths::prepare().ok());
    const std::string recordB = R"({"comment":"","hostField":"b","id":"bb","keyData":"azM=","keyType":"ssh-rsa","rawLine":"b ssh-rsa azM="})";
    // The raw line "x" is no known-hosts line and the key type is "t". Parsing it again on load
    // would drop this record.
    const std::string recordA =
        R"({"comment":"c","hostField":"a","id":"aa","keyData":"azM=","keyType":"t","marker":"@revoked","rawLine":"x"})";
    // Version 2 is the default here, while the store itself writes 1.
    auto document = [](const std::string& records, const std::string& version = "2") {
        return R"({"lastSyncedAt":"2025-12-01T10:00:00Z","records":[)" + records + R"(],"schemaVersion":)" + version
             + R"(,"sourcePath":"elsewhere"})";
    };

    // A newer schema is read the same way, and records are kept as stored: not parsed or sorted again.
    HostsTest::writeFile(KnownHostsStore::snapshotPath(), document(recordB + "," + recordA));
    auto store = makeStore();
    EXPECT_FALSE(store->lastError().has_value()) << store->lastError().value_or("");
    ASSERT_EQ(store->records().size(), 2u);
    EXPECT_EQ(store->records()[0].id, "bb");
    EXPECT_FALSE(store->records()[0].marker.has_value());
    EXPECT_EQ(store->records()[1].marker, "@revoked");
    EXPECT_EQ(store->records()[1].rawLine, "x");
    EXPECT_EQ(store->lastSyncedAt(), Date::fromTimeIntervalSince1970(1764583200));

    struct Broken {
        const char* name;
        std::string text;
    };
    // Each text is meant to fail for one reason. The first shows that a record needs its comment,
    // even an empty one, whereas recordB above loads without a marker. The date with ".5" is
    // refused because only whole seconds are read.
    for (const Broken& broken : std::vector<Broken>{
             {"record without comment", document(R"({"hostField":"b","id":"bb","keyData":"azM=","keyType":"t","rawLine":"r"})")},
             {"no schema version", R"({"lastSyncedAt":"2025-12-01T10:00:00Z","records":[],"sourcePath":"s"})"},
             {"fractional date", R"({"lastSyncedAt":"2025-12-01T10:00:00.5Z","records":[],"schemaVersion":1,"sourcePath":"s"})"},
             {"records no array", R"({"lastSyncedAt":"2025-12-01T10:00:00Z","records":{},"schemaVersion":1,"sourcePath":"s"})"},
             {"no JSON", "{\"lastSyncedAt\":"},
         }) {
        SCOPED_TRACE(broken.name);
        HostsTest::writeFile(KnownHostsStore::snapshotPath(), broken.text);
        auto failed = makeStore();
        ASSERT_TRUE(failed->lastError().has_value());
        // The message has to contain the path, so that a user can find the file it is about.
        EXPECT_NE(failed->lastError()->find(KnownHostsStore::snapshotPath()), std::string::npos) << *failed->lastError();
        EXPECT_TRUE(failed->records().empty());
        EXPECT_FALSE(failed->lastSyncedAt().has_value());
        EXPECT_EQ(snapshotFile(), broken.text) << "an unreadable snapshot is left in place";
    }
}

// Traces the counter: "first" makes 1, the repeated "first" adds nothing, "second" makes 2, the
// import leaves it there, and clearing makes 3.
TEST_F(KnownHostsStoreTest, LastErrorBelongsToTheCaller)
{
    auto store = makeStore();
    store->setLastError("first");
    store->setLastError("first");
    EXPECT_EQ(published.lastError, 1) << "only a real change is published";
    store->setLastError("second");
    EXPECT_EQ(store->lastError(), "second");

    HostsTest::writeFile(source, "a.example ssh-ed25519 " + edKey + "\n");
    ASSERT_TRUE(store->syncFromSystem().ok());
    EXPECT_EQ(store->lastError(), "second") << "a successful import does not clear it";
    store->setLastError(std::nullopt);
    EXPECT_EQ(published.lastError, 3);
}

TEST_F(KnownHostsStoreTest, UnpreparableRootIsReportedAtCreation)
{
    // The parent folder must exist before a plain file can be put at the root's own path. That
    // file then keeps the root folder from being created.
    std::filesystem::create_directories(std::filesystem::path(AppPaths::rootDirectory()).parent_path());
    HostsTest::writeFile(AppPaths::rootDirectory(), "a file where the folder belongs");
    HostsTest::writeFile(source, "a.example ssh-ed25519 " + edKey + "\n");
    auto store = makeStore();
    // The error is set during construction, before the counters are connected, so the test reads
    // the value and not `published`.
    ASSERT_TRUE(store->lastError().has_value());
    EXPECT_TRUE(store->records().empty());
    // The source is valid, so this failure comes from the root alone.
    EXPECT_FALSE(store->syncFromSystem().ok());
    EXPECT_TRUE(store->records().empty());
    // Takes the file away again, because the tests that follow need a folder at this path.
    std::filesystem::remove(AppPaths::rootDirectory());
}

TEST(KnownHostsStorePaths, TheSourceIsInThePasswdHome)
{
    HostsTest::resetRoot();
    // The home comes from the passwd entry and not from $HOME. The entry lies in static storage
    // that a later call may overwrite, hence the copy into `home` below.
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    const std::string home = entry->pw_dir;
    // For a home of "/" the prefix is left empty, which gives "/.ssh/known_hosts" and not
    // "//.ssh/known_hosts".
    EXPECT_EQ(KnownHostsStore::defaultSourcePath(), (home == "/" ? "" : home) + "/.ssh/known_hosts");
    EXPECT_EQ(KnownHostsStore::importedKnownHostsPath(), AppPaths::rootDirectory() + "/known_hosts-imported");
    EXPECT_EQ(KnownHostsStore::snapshotPath(), AppPaths::rootDirectory() + "/known-hosts-import.json");
}
