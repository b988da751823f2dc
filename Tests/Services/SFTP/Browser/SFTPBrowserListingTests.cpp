// Test labels: sftp
// The listing both browser panes share: order by each column and direction, the hidden-file and search
// filters, and a selection that never holds what is not shown, on remote and local entries.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Kelvary/Services/SFTP/Browser/SFTPBrowserListing.h"

using namespace Kelvary;

namespace {

using RemoteListing = SFTPBrowserListing<RemoteBrowserListingTraits>;
using LocalListing = SFTPBrowserListing<LocalBrowserListingTraits>;

constexpr std::uint32_t folderMode = 0040755;
constexpr std::uint32_t fileMode = 0100644;
constexpr std::uint32_t linkMode = 0120777;

SFTPDirectoryEntry remote(const std::string& name, std::optional<std::uint32_t> mode = fileMode,
                          std::optional<std::uint64_t> size = std::nullopt, std::optional<std::int64_t> modified = std::nullopt)
{
    SFTPDirectoryEntry entry;
    entry.name = name;
    entry.attributes.permissions = mode;
    entry.attributes.size = size;
    if (modified) entry.attributes.modificationTime = Date::fromMillisecondsSince1970(*modified * 1000);
    return entry;
}

std::vector<std::string> names(const std::vector<SFTPDirectoryEntry>& entries)
{
    std::vector<std::string> result;
    for (const auto& entry : entries) result.push_back(entry.name);
    return result;
}

std::vector<std::string> selectedNames(const RemoteListing& listing)
{
    return names(listing.selectedEntries());
}

SFTPListSort sortBy(SFTPListColumn column, bool ascending)
{
    SFTPListSort sort;
    sort.column = column;
    sort.ascending = ascending;
    return sort;
}

TEST(SFTPBrowserListing, OrdersByEveryColumnWithFoldersFirst)
{
    const std::vector<SFTPDirectoryEntry> entries = {
        remote("b.txt", fileMode, 10, 300),  remote("a.txt", fileMode, 10, 100), remote("file10", fileMode, 5, 200),
        remote("file2", fileMode, 7),        remote("zeta", folderMode, 4096, 50), remote("Alpha", folderMode, 4096),
        remote("link", linkMode, 3, 400),    remote("odd", std::nullopt),
    };
    struct Case {
        SFTPListSort sort;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        // Digits compare by value; folders lead in both directions.
        {sortBy(SFTPListColumn::name, true), {"Alpha", "zeta", "a.txt", "b.txt", "file2", "file10", "link", "odd"}},
        {sortBy(SFTPListColumn::name, false), {"zeta", "Alpha", "odd", "link", "file10", "file2", "b.txt", "a.txt"}},
        // Folders have no size and go by name; equal sizes go by name ascending; no size comes last.
        {sortBy(SFTPListColumn::size, false), {"Alpha", "zeta", "a.txt", "b.txt", "file2", "file10", "link", "odd"}},
        {sortBy(SFTPListColumn::size, true), {"Alpha", "zeta", "link", "file10", "file2", "a.txt", "b.txt", "odd"}},
        // Entries without a date follow the dated ones both ways.
        {sortBy(SFTPListColumn::modified, false), {"zeta", "Alpha", "link", "b.txt", "file10", "a.txt", "file2", "odd"}},
        {sortBy(SFTPListColumn::modified, true), {"zeta", "Alpha", "a.txt", "file10", "b.txt", "link", "file2", "odd"}},
        // "其他" and "連結" and "檔案" by the localized order of their texts.
        {sortBy(SFTPListColumn::kind, true), {"Alpha", "zeta", "odd", "a.txt", "b.txt", "file2", "file10", "link"}},
    };
    for (const auto& c : cases) {
        RemoteListing listing(c.sort);
        listing.setShowHiddenFiles(true);
        listing.setEntries(entries);
        EXPECT_EQ(names(listing.sortedEntries()), c.expected)
            << rawValue(c.sort.column) << (c.sort.ascending ? " ascending" : " descending");
        EXPECT_EQ(names(listing.entries()), names(entries)) << "the raw listing keeps the server's order";
    }
}

TEST(SFTPBrowserListing, LocalLinkToAFolderSortsAmongFolders)
{
    LocalFileEntry folder;
    folder.url = "/tmp/x/zfolder";
    folder.isDirectory = true;
    LocalFileEntry link;
    link.url = "/tmp/x/link";
    link.isSymbolicLink = true;
    link.symbolicLinkTargetDirectoryURL = "/tmp/target";
    LocalFileEntry file;
    file.url = "/tmp/x/afile";
    file.size = 3;
    for (bool ascending : {true, false}) {
        LocalListing listing(sortBy(SFTPListColumn::name, ascending));
        listing.setEntries({file, folder, link});
        std::vector<std::string> order;
        for (const auto& entry : listing.sortedEntries()) order.push_back(entry.url.filename().string());
        const std::vector<std::string> expected = ascending ? std::vector<std::string>{"link", "zfolder", "afile"}
                                                            : std::vector<std::string>{"zfolder", "link", "afile"};
        EXPECT_EQ(order, expected);
    }
}

TEST(SFTPBrowserListing, HiddenAndSearchFiltersKeepTheOrder)
{
    RemoteListing listing;
    listing.setEntries({remote("xabcx.txt"), remote("é.txt"), remote("e\xCC\x81.txt"), remote(".profile"),
                        remote("Zed e.txt"), remote("plain")});
    EXPECT_EQ(names(listing.visibleEntries()), (std::vector<std::string>{"e\xCC\x81.txt", "é.txt", "plain", "xabcx.txt", "Zed e.txt"}));

    struct Case {
        std::string query;
        bool hidden;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"ABC", false, {"xabcx.txt"}},
        // No diacritic folding: "e" is in neither form of "é", only in a name with a plain "e".
        {"e", false, {"Zed e.txt"}},
        {"é", false, {"e\xCC\x81.txt", "é.txt"}},
        // The query is used as typed, its blank included.
        {"d e", false, {"Zed e.txt"}},
        {"prof", false, {}},
        {"prof", true, {".profile"}},
        {"", true, {".profile", "e\xCC\x81.txt", "é.txt", "plain", "xabcx.txt", "Zed e.txt"}},
    };
    for (const auto& c : cases) {
        listing.setShowHiddenFiles(c.hidden);
        listing.setSearchQuery(c.query);
        EXPECT_EQ(names(listing.visibleEntries()), c.expected) << "query '" << c.query << "' hidden " << c.hidden;
    }
}

TEST(SFTPBrowserListing, SelectionStaysWithinWhatIsShown)
{
    RemoteListing listing;
    listing.setEntries({remote("one"), remote("two"), remote("three"), remote(".hidden")});
    listing.setShowHiddenFiles(true);
    listing.selectAllVisible();
    EXPECT_EQ(selectedNames(listing), (std::vector<std::string>{".hidden", "one", "three", "two"}));

    // A filter that hides a selected entry drops it for good.
    listing.setShowHiddenFiles(false);
    listing.setSearchQuery("o");
    EXPECT_EQ(selectedNames(listing), (std::vector<std::string>{"one", "two"}));
    listing.setSearchQuery("");
    listing.setShowHiddenFiles(true);
    EXPECT_EQ(selectedNames(listing), (std::vector<std::string>{"one", "two"}));

    // Select-all takes only what is shown.
    listing.setSearchQuery("t");
    listing.selectAllVisible();
    listing.setSearchQuery("");
    EXPECT_EQ(selectedNames(listing), (std::vector<std::string>{"three", "two"}));

    // Plain toggle makes one entry the whole selection, selected before or not; extending flips one.
    const auto two = remote("two");
    listing.toggleSelection(two, false);
    EXPECT_EQ(selectedNames(listing), (std::vector<std::string>{"two"}));
    listing.toggleSelection(two, false);
    EXPECT_EQ(selectedNames(listing), (std::vector<std::string>{"two"}));
    listing.toggleSelection(remote("one"), true);
    EXPECT_EQ(selectedNames(listing), (std::vector<std::string>{"one", "two"}));
    listing.toggleSelection(two, true);
    EXPECT_EQ(selectedNames(listing), (std::vector<std::string>{"one"}));

    // A drag of an unselected entry carries that entry alone and leaves the selection.
    listing.toggleSelection(two, true);
    EXPECT_EQ(names(listing.draggedEntries(remote("three"))), (std::vector<std::string>{"three"}));
    EXPECT_EQ(names(listing.draggedEntries(two)), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(selectedNames(listing), (std::vector<std::string>{"one", "two"}));

    // A new listing keeps the keys it still shows.
    listing.setEntries({remote("two"), remote("four")});
    EXPECT_EQ(selectedNames(listing), (std::vector<std::string>{"two"}));
}

} // namespace
