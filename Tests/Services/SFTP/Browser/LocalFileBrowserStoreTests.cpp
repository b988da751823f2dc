// Test labels: sftp
// The local pane's store on real folders: reading with hidden names, history through new, back and forward
// loads (a failed one changes nothing), overlapping loads, the name check, new folders under a tight umask,
// renames that never replace, permissions that refuse links, and the Trash in the test's own data folder.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Kelvary/Platform/Application/UserDefaults.h"
#include "Kelvary/Services/SFTP/Browser/LocalFileBrowserStore.h"
#include "Support/SSH/SFTPBrowserTestSupport.h"
#include "Support/TemporaryDirectory.h"

using namespace Kelvary;
using namespace SFTPBrowserTest;
namespace fs = std::filesystem;

namespace {

// Keeps the order of the list, so one comparison checks filter and sorting together.
std::vector<std::string> visibleNames(const LocalFileBrowserStore& store)
{
    std::vector<std::string> names;
    for (const auto& entry : store.visibleEntries()) names.push_back(entry.url.filename().string());
    return names;
}

// Each test gets its own small tree. The home folder starts with four entries: the folder A,
// file2, file10 and the hidden .profile.
class LocalBrowser : public ::testing::Test {
protected:
    void SetUp() override
    {
        application();
        // The temporary folder may be reached through a link. Tests compare full paths, so `root`
        // is resolved once here.
        root = fs::canonical(scratch.path()).string();
        fs::create_directories(root + "/home/A/B/C");
        fs::create_directories(root + "/home/A/D");
        fs::create_directories(root + "/data");
        writeFile(root + "/home/file2", "two");
        writeFile(root + "/home/file10", "ten");
        writeFile(root + "/home/.profile", "hidden");
        // Copied before the setenv below, which may make the pointer from getenv invalid. If the
        // variable was not set, the optional stays empty and TearDown unsets it again.
        if (const char* previous = std::getenv("XDG_DATA_HOME")) previousDataHome = previous;
        ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        // The settings live in a file of the scratch folder, so a saved sort order reaches neither
        // the user's own settings nor the next test.
        defaults = std::make_unique<UserDefaults>(QString::fromStdString(root + "/defaults.json"));
    }
    void TearDown() override
    {
        // Comes first, so that work still under way can end while the variable and the scratch
        // folder are in place.
        settle();
        if (previousDataHome) ::setenv("XDG_DATA_HOME", previousDataHome->c_str(), 1);
        else ::unsetenv("XDG_DATA_HOME");
    }

    // Creating a store starts its first load, and this waits for the end of it. The store gets a
    // bare pointer to `defaults` and so must not outlive the fixture.
    std::unique_ptr<LocalFileBrowserStore> makeStore(const std::string& home)
    {
        auto store = std::make_unique<LocalFileBrowserStore>(home, defaults.get());
        EXPECT_TRUE(runUntil([&] { return !store->isLoading(); }));
        return store;
    }

    // Looks through `entries()`, so names hidden by the filter or the search are found too. The
    // result refers to the store's own entry, so a test that needs it after the list may change
    // takes a copy.
    const LocalFileEntry& entryNamed(const LocalFileBrowserStore& store, const std::string& name)
    {
        for (const auto& entry : store.entries()) {
            if (entry.url.filename() == name) return entry;
        }
        ADD_FAILURE() << "no entry " << name;
        // The function must return a reference to something after a failure, and a static entry
        // stays valid.
        static LocalFileEntry none;
        return none;
    }

    void waitLoaded(LocalFileBrowserStore& store) { ASSERT_TRUE(runUntil([&] { return !store.isLoading(); })); }

    TestSupport::TemporaryDirectory scratch;
    std::string root;
    std::unique_ptr<UserDefaults> defaults;
    std::optional<std::string> previousDataHome;
};

TEST_F(LocalBrowser, FirstListingHasHiddenNamesAndNoHistory)
{
    // The path is cleaned up first: "./" goes, "A/.." cancels out, and the slashes at the end are
    // dropped, which leaves root/home.
    auto store = makeStore(root + "/home/./A/..//");
    EXPECT_EQ(store->currentURL(), fs::path(root + "/home"));
    EXPECT_TRUE(store->hasLoadedDirectory());
    EXPECT_FALSE(store->canGoBack());
    EXPECT_FALSE(store->canGoForward());
    // `entries()` counts .profile, while the visible list leaves it out until hidden files are
    // shown.
    EXPECT_EQ(store->entries().size(), 4u);
    // Folders come first, and numbers in names compare as numbers, so file2 stands before file10.
    EXPECT_EQ(visibleNames(*store), (std::vector<std::string>{"A", "file2", "file10"}));
    store->setShowHiddenFiles(true);
    EXPECT_EQ(visibleNames(*store), (std::vector<std::string>{"A", ".profile", "file2", "file10"}));

    // The order is kept under the pane's own key and read back by the next store.
    SFTPListSort sort;
    // Choosing the name column on a fresh sort turns the direction round. The files now run
    // file10, file2, .profile, while folder A stays on top.
    sort.select(SFTPListColumn::name);
    store->setSorting(sort);
    EXPECT_EQ(visibleNames(*store), (std::vector<std::string>{"A", "file10", "file2", ".profile"}));
    EXPECT_TRUE(defaults->dataValue("sftp.list.sort.local").has_value());
    auto again = makeStore(root + "/home");
    EXPECT_EQ(again->sorting(), sort);
}

TEST_F(LocalBrowser, HistoryFollowsNewBackAndForwardLoads)
{
    auto store = makeStore(root + "/home");
    const std::string A = root + "/home/A", B = A + "/B", C = B + "/C", D = A + "/D";
    store->goToPath(A);
    waitLoaded(*store);
    store->open(entryNamed(*store, "B"));
    waitLoaded(*store);
    store->open(entryNamed(*store, "C"));
    waitLoaded(*store);
    EXPECT_EQ(store->currentURL(), fs::path(C));
    // The back list holds the folders left behind, oldest first, without the one being shown.
    EXPECT_EQ(store->backHistory(), (std::vector<fs::path>{root + "/home", A, B}));

    // The step moves C to the forward list, and going forward takes it from there again.
    store->goBack();
    waitLoaded(*store);
    EXPECT_EQ(store->currentURL(), fs::path(B));
    EXPECT_EQ(store->forwardHistory(), (std::vector<fs::path>{C}));
    store->goForward();
    waitLoaded(*store);
    EXPECT_EQ(store->currentURL(), fs::path(C));
    store->goBack();
    waitLoaded(*store);

    // Going to the folder shown changes nothing; another new folder drops what lay ahead.
    store->goToPath(B + "/");
    EXPECT_FALSE(store->isLoading());
    store->goToPath(D);
    waitLoaded(*store);
    EXPECT_FALSE(store->canGoForward());
    EXPECT_EQ(store->backHistory().back(), fs::path(B));

    // Back into a folder deleted meanwhile: an error, the pane stays, the step can be tried again.
    fs::remove_all(B);
    // The history changes only when a load succeeds. B therefore remains the last back entry, and
    // D stays on show.
    store->goBack();
    waitLoaded(*store);
    EXPECT_TRUE(store->errorMessage().has_value());
    EXPECT_EQ(store->currentURL(), fs::path(D));
    EXPECT_EQ(store->backHistory().back(), fs::path(B));
}

TEST_F(LocalBrowser, OnlyTheNewestLoadApplies)
{
    auto store = makeStore(root + "/home");
    const std::string A = root + "/home/A";
    // No wait between the two calls, so the second overtakes the first.
    store->goToPath(A);
    store->goToPath(A + "/D");
    EXPECT_TRUE(store->isLoading());
    waitLoaded(*store);
    // Gives a late answer for A the time to arrive. It must change neither the folder nor the
    // history, which is why A is missing from the back list.
    settle();
    EXPECT_EQ(store->currentURL(), fs::path(A + "/D"));
    EXPECT_EQ(store->backHistory(), (std::vector<fs::path>{root + "/home"}));

    // A reload while another folder opens abandons that folder.
    store->goToPath(A);
    // The reload reads the folder on show, A/D, and not the one just asked for. As the newer load
    // it wins.
    store->reload();
    waitLoaded(*store);
    settle();
    EXPECT_EQ(store->currentURL(), fs::path(A + "/D"));
}

TEST_F(LocalBrowser, SelectionSurvivesReloadsAndSearchClearsOnAnotherFolder)
{
    auto store = makeStore(root + "/home");
    // Takes A, file2 and file10 but not the hidden .profile. The reload then drops the deleted
    // file10 from the selection and keeps the other two.
    store->selectAllVisible();
    EXPECT_EQ(store->selectedURLs().size(), 3u);
    fs::remove(root + "/home/file10");
    store->reload();
    waitLoaded(*store);
    EXPECT_EQ(store->selectedURLs().size(), 2u);

    store->setSearchQuery("file");
    EXPECT_EQ(visibleNames(*store), (std::vector<std::string>{"file2"}));
    // The search hides A from the visible list, but entryNamed finds it among all entries.
    store->open(entryNamed(*store, "A"));
    waitLoaded(*store);
    EXPECT_EQ(store->searchQuery(), "");
    EXPECT_TRUE(store->selectedURLs().empty());

    // Links: to a folder opens the target, to a file does nothing.
    fs::create_symlink(root + "/home/A/B", root + "/home/A/toB");
    fs::create_symlink(root + "/home/file2", root + "/home/A/toFile");
    // The links were made behind the store's back, so it has to read the folder again to list
    // them.
    store->reload();
    waitLoaded(*store);
    store->open(entryNamed(*store, "toFile"));
    EXPECT_FALSE(store->isLoading());
    store->open(entryNamed(*store, "toB"));
    waitLoaded(*store);
    // The store shows the target's own path and not A/toB.
    EXPECT_EQ(store->currentURL(), fs::path(root + "/home/A/B"));

    // A payload naming a hidden entry yields nothing for it.
    store->goToPath(root + "/home");
    waitLoaded(*store);
    // Three paths, one match: .profile is hidden, and elsewhere/file2 has the right name in the
    // wrong folder, so whole paths are compared.
    SFTPLocalDragPayload payload{{root + "/home/.profile", root + "/home/file2", root + "/elsewhere/file2"}};
    const auto found = store->entries(std::vector<SFTPLocalDragPayload>{payload});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].url, fs::path(root + "/home/file2"));
    const auto dragged = store->dragPayload(entryNamed(*store, "A"));
    EXPECT_EQ(dragged.paths, (std::vector<std::string>{root + "/home/A"}));
}

TEST_F(LocalBrowser, NamesAreCheckedAndNewFoldersGetTheirMode)
{
    auto store = makeStore(root + "/home");
    // The names of blanks and " .. " show that blanks are cut off before the check. The length 3
    // is needed for the name with a NUL, since the constructor would otherwise stop at "a".
    for (const std::string& bad : std::vector<std::string>{"", "   ", ".", "..", "a/b", std::string("a\0b", 3), " .. "}) {
        auto created = store->createDirectory(bad);
        ASSERT_FALSE(created) << bad;
        ASSERT_TRUE(created.error().refusal.has_value());
        EXPECT_EQ(created.error().refusal->kind(), SFTPFileOperationError::Kind::unsafeName);
        EXPECT_NE(created.error().description.find("遠端伺服器傳回不安全的檔名「"), std::string::npos);
    }
    // Under this mask a plain mkdir gives at most 0700, so the 0755 expected below means the mode
    // is set on its own. The mask belongs to the whole process and is put back right after the
    // call.
    const mode_t oldMask = ::umask(077);
    auto created = store->createDirectory("  New Folder \n");
    ::umask(oldMask);
    ASSERT_TRUE(created) << created.error().description;
    EXPECT_EQ(modeOf(root + "/home/New Folder"), 0755u);
    waitLoaded(*store);
    EXPECT_TRUE(store->selectedURLs().empty());

    // A refused name starts no reload, unlike the successful creation above.
    auto again = store->createDirectory("A");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().refusal->kind(), SFTPFileOperationError::Kind::destinationExists);
    EXPECT_EQ(again.error().description, "目標位置已經有「A」，為避免覆蓋資料，操作已停止。");
    EXPECT_FALSE(store->isLoading());
}

TEST_F(LocalBrowser, RenameNeverReplaces)
{
    auto store = makeStore(root + "/home");
    auto onto = store->rename(entryNamed(*store, "file2"), "file10");
    ASSERT_FALSE(onto);
    EXPECT_EQ(onto.error().refusal->kind(), SFTPFileOperationError::Kind::destinationExists);
    EXPECT_EQ(readFile(root + "/home/file2"), "two");
    EXPECT_EQ(readFile(root + "/home/file10"), "ten");
    // A file's own name counts as taken as well, so renaming to the same name is refused and not
    // passed over.
    auto same = store->rename(entryNamed(*store, "file2"), "file2");
    ASSERT_FALSE(same);
    EXPECT_EQ(same.error().refusal->kind(), SFTPFileOperationError::Kind::destinationExists);

    auto renamed = store->rename(entryNamed(*store, "file2"), "  second  ");
    ASSERT_TRUE(renamed);
    waitLoaded(*store);
    EXPECT_EQ(readFile(root + "/home/second"), "two");
    EXPECT_FALSE(exists(root + "/home/file2"));
    // After the reload the renamed entry is selected under its new name, with the blanks cut off.
    EXPECT_EQ(store->selectedURLs(), (LocalFileBrowserStore::Listing::Selection{root + "/home/second"}));
}

TEST_F(LocalBrowser, PermissionsRefuseLinksAndNeverReachTheirTarget)
{
    writeFile(root + "/home/secret", "s");
    ::chmod((root + "/home/secret").c_str(), 0600);
    fs::create_symlink(root + "/home/secret", root + "/home/toSecret");
    auto store = makeStore(root + "/home");

    // An ordinary chmod follows links, so 0777 on the link would land on `secret`. The mode
    // checked below shows that it did not.
    auto link = store->setPermissions(0777, entryNamed(*store, "toSecret"));
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().refusal->kind(), SFTPFileOperationError::Kind::symbolicLinkTransferUnsupported);
    EXPECT_EQ(modeOf(root + "/home/secret"), 0600u);

    // A link put in place of the listed file since it was read is not followed either.
    const LocalFileEntry listed = entryNamed(*store, "file2");
    fs::remove(root + "/home/file2");
    fs::create_symlink(root + "/home/secret", root + "/home/file2");
    auto swapped = store->setPermissions(0777, listed);
    EXPECT_FALSE(swapped);
    EXPECT_EQ(modeOf(root + "/home/secret"), 0600u);

    auto plain = store->setPermissions(0640, entryNamed(*store, "file10"));
    ASSERT_TRUE(plain) << plain.error().description;
    EXPECT_EQ(modeOf(root + "/home/file10"), 0640u);
    waitLoaded(*store);
}

TEST_F(LocalBrowser, TrashStopsAtTheFirstFailure)
{
    // The fixture points XDG_DATA_HOME at root/data, so trashed files turn up in
    // root/data/Trash/files.
    fs::create_symlink(root + "/home/file10", root + "/home/link");
    auto store = makeStore(root + "/home");
    store->toggleSelection(entryNamed(*store, "link"), true);
    store->toggleSelection(entryNamed(*store, "file2"), true);
    auto moved = store->moveSelectedToTrash();
    ASSERT_TRUE(moved) << moved.error().description;
    waitLoaded(*store);
    EXPECT_FALSE(exists(root + "/home/link"));
    EXPECT_TRUE(exists(root + "/data/Trash/files/file2"));
    // The link itself went to the Trash; its target stayed.
    EXPECT_TRUE(fs::is_symlink(root + "/data/Trash/files/link"));
    EXPECT_EQ(readFile(root + "/home/file10"), "ten");
    EXPECT_TRUE(store->selectedURLs().empty());

    // Three selected, the second vanished: the first is in the Trash, the rest stays as it was.
    writeFile(root + "/home/a1", "1");
    writeFile(root + "/home/a2", "2");
    writeFile(root + "/home/a3", "3");
    store->reload();
    waitLoaded(*store);
    for (const char* name : {"a1", "a2", "a3"}) store->toggleSelection(entryNamed(*store, name), true);
    // The store still lists and selects a2, so the move meets a missing file after a1 has already
    // gone.
    fs::remove(root + "/home/a2");
    auto failed = store->moveSelectedToTrash();
    ASSERT_FALSE(failed);
    EXPECT_FALSE(failed.error().description.empty());
    // What was moved before the failure is not brought back, and a3, which comes after it, is not
    // tried.
    EXPECT_TRUE(exists(root + "/data/Trash/files/a1"));
    EXPECT_TRUE(exists(root + "/home/a3"));
    EXPECT_EQ(store->selectedURLs().size(), 3u);
    // A failure starts no reload, so the list still names a1 and a2 although neither is in the
    // folder any more, and the selection keeps its three paths.
    EXPECT_EQ(visibleNames(*store), (std::vector<std::string>{"A", "a1", "a2", "a3", "file10"}));
    EXPECT_FALSE(store->isLoading());
}

} // namespace
