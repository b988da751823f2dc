// Test labels: sftp
// Row order of the SFTP panes through the real ICU comparison, header clicks, and the stored choice read
// back through a real settings file.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Kelvary/Models/SFTP/Browser/LocalFileEntry.h"
#include "Kelvary/Models/Common/LocalizedComparison.h"
#include "Kelvary/Models/SFTP/SFTPDirectoryEntry.h"
#include "Kelvary/Models/SFTP/Browser/SFTPListSort.h"
#include "Kelvary/Platform/Formats/Base64.h"
#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Platform/Application/UserDefaults.h"
#include "Support/TemporaryDirectory.h"

using namespace Kelvary;

namespace {

// Builds rows by hand, orders them with SFTPListSort::precedes and compares the resulting names.
// file() and folder() derive the identity from the name, so tests about ties change it where they
// need to, and namesInOrder() does the sorting. Later tests make rows from real local items and
// from remote entries, then take the sort choice through its JSON form and through UserDefaults,
// where each pane has its own key. Stored values that cannot be decoded are expected to load as
// the default sort.
SFTPListItem file(const std::string& name, std::optional<std::uint64_t> size = std::nullopt,
                  std::optional<double> modified = std::nullopt)
{
    SFTPListItem item;
    item.name = name;
    item.identity = "/srv/" + name;
    item.size = size;
    if (modified) item.modified = Date::fromTimeIntervalSince1970(*modified);
    item.kind = "檔案";
    return item;
}

// Leaves size and date empty. A folder and a file of the same name get the same identity here.
SFTPListItem folder(const std::string& name)
{
    SFTPListItem item = file(name);
    item.directory = true;
    item.kind = "資料夾";
    return item;
}

// Works on its own copy, so one list can be sorted several ways. The sort is stable: rows that
// precedes does not separate stay in input order, and an unexpected tie shows in the result.
std::vector<std::string> namesInOrder(std::vector<SFTPListItem> items, SFTPListSort sort)
{
    std::stable_sort(items.begin(), items.end(),
                     [&](const SFTPListItem& lhs, const SFTPListItem& rhs) { return sort.precedes(lhs, rhs); });
    std::vector<std::string> names;
    for (const auto& item : items) names.push_back(item.name);
    return names;
}

std::string readFile(const std::string& path)
{
    std::ifstream stream(path);
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

// The length is passed on so that the bytes are taken as they are, without looking for a
// terminator.
QByteArray bytes(std::string_view text)
{
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

TEST(SFTPListSort, HeaderClicks)
{
    SFTPListSort sort;
    EXPECT_EQ(sort, SFTPListSort::defaultSort());
    EXPECT_EQ(sort, (SFTPListSort{SFTPListColumn::name, true}));

    // All clicks act on the same sort, so each expectation depends on the row before. A click on
    // the current column reverses it; another column begins with its own direction, descending for
    // size and modified, ascending for kind and name. The last click starts name ascending again,
    // although it was left descending in the first row.
    const std::vector<std::pair<SFTPListColumn, SFTPListSort>> clicks = {
        {SFTPListColumn::name, {SFTPListColumn::name, false}},
        {SFTPListColumn::size, {SFTPListColumn::size, false}},
        {SFTPListColumn::size, {SFTPListColumn::size, true}},
        {SFTPListColumn::kind, {SFTPListColumn::kind, true}},
        {SFTPListColumn::modified, {SFTPListColumn::modified, false}},
        {SFTPListColumn::modified, {SFTPListColumn::modified, true}},
        {SFTPListColumn::name, {SFTPListColumn::name, true}},
    };
    for (const auto& [column, expected] : clicks) {
        sort.select(column);
        EXPECT_EQ(sort, expected) << rawValue(column);
    }

    std::vector<std::string> titles;
    // Fixes the order of the columns as well as their titles.
    for (SFTPListColumn column : allSFTPListColumns) titles.push_back(title(column));
    EXPECT_EQ(titles, (std::vector<std::string>{"名稱", "修改日期", "大小", "類型"}));
    EXPECT_EQ(sftpListColumnFromRawValue("modified"), SFTPListColumn::modified);
    // The stored column names are case-sensitive.
    EXPECT_FALSE(sftpListColumnFromRawValue("Name").has_value());
}

TEST(SFTPListSort, FoldersFirstAndMissingValuesLast)
{
    // Folders come first in either direction. They have no size, so under the size column their
    // names decide, ascending both times, and the file without a size stays last both times
    // instead of counting as zero or moving to the top.
    const std::vector<SFTPListItem> sized = {file("ten", 10), folder("zz"), file("none"), file("two", 2), folder("aa")};
    EXPECT_EQ(namesInOrder(sized, {SFTPListColumn::size, true}),
              (std::vector<std::string>{"aa", "zz", "two", "ten", "none"}));
    EXPECT_EQ(namesInOrder(sized, {SFTPListColumn::size, false}),
              (std::vector<std::string>{"aa", "zz", "ten", "two", "none"}));
    // The direction reverses the names within the folders and within the files, but not the two
    // groups.
    EXPECT_EQ(namesInOrder(sized, {SFTPListColumn::name, false}),
              (std::vector<std::string>{"zz", "aa", "two", "ten", "none"}));

    // The same rules for dates: early is 100 and late is 300, the folder stays first and undated
    // last.
    const std::vector<SFTPListItem> dated = {file("late", {}, 300), file("undated"), folder("dir"), file("early", {}, 100)};
    EXPECT_EQ(namesInOrder(dated, {SFTPListColumn::modified, true}),
              (std::vector<std::string>{"dir", "early", "late", "undated"}));
    EXPECT_EQ(namesInOrder(dated, {SFTPListColumn::modified, false}),
              (std::vector<std::string>{"dir", "late", "early", "undated"}));

    // Equal values fall back to the names, alphabetically in either direction.
    EXPECT_EQ(namesInOrder({file("B", 7), file("A", 7), file("C", 9)}, {SFTPListColumn::size, false}),
              (std::vector<std::string>{"C", "A", "B"}));
    // The input has b first, so the result shows that the names were compared and not just left in
    // place.
    EXPECT_EQ(namesInOrder({file("b", {}, 5), file("a", {}, 5)}, {SFTPListColumn::modified, false}),
              (std::vector<std::string>{"a", "b"}));
}

TEST(SFTPListSort, NamesInTheOrderOfAFileManager)
{
    // Digits compare as numbers, which puts host9 before host10, and letter case is ignored, which
    // puts alpha before Beta and Host2 before host9. The same holds after Chinese characters.
    const std::vector<SFTPListItem> items = {file("host10"), file("Host2"), file("host9"), file("alpha"),
                                             file("Beta"),   file("主機10"), file("主機2"), file("zeta")};
    const auto ascending = namesInOrder(items, {SFTPListColumn::name, true});
    EXPECT_EQ(ascending, (std::vector<std::string>{"alpha", "Beta", "Host2", "host9", "host10", "zeta", "主機2", "主機10"}));
    const auto descending = namesInOrder(items, {SFTPListColumn::name, false});
    // No two of these names compare as equal, so descending has to be the exact reverse.
    EXPECT_EQ(descending, std::vector<std::string>(ascending.rbegin(), ascending.rend()));
}

TEST(SFTPListSort, TiesEndInTheIdentity)
{
    const SFTPListSort sort;
    SFTPListItem upper = file("README");
    SFTPListItem lower = file("readme");
    // Letter case does not count for the names, so only the identities tell these two apart.
    ASSERT_EQ(localizedStandardCompare(upper.name, lower.name), 0);
    // Unequal answers mean that exactly one of the rows comes first, whichever it is.
    EXPECT_NE(sort.precedes(upper, lower), sort.precedes(lower, upper));
    // A row never precedes itself; the standard sort algorithms require that of a comparison.
    EXPECT_FALSE(sort.precedes(upper, upper));

    // Two names a Linux folder can hold side by side: one precomposed, one decomposed.
    SFTPListItem precomposed = file("caf\xc3\xa9");
    // Here é is an e followed by the combining accent U+0301. Normalised to NFC both names are the
    // same text, so a rule that ended there would leave them tied.
    SFTPListItem decomposed = file("cafe\xcc\x81");
    EXPECT_NE(sort.precedes(precomposed, decomposed), sort.precedes(decomposed, precomposed));
    // And two that are not UTF-8 at all.
    SFTPListItem first = file("raw\xfe");
    // Neither 0xfe nor 0xff can occur in UTF-8. If both were decoded to a replacement character
    // the names would look the same, yet fe has to come before ff.
    SFTPListItem second = file("raw\xff");
    EXPECT_TRUE(sort.precedes(first, second));
    EXPECT_FALSE(sort.precedes(second, first));

    // The same row under another identity text orders by NFC code points first.
    SFTPListItem left = file("x");
    SFTPListItem right = file("x");
    left.identity = "/srv/b";
    right.identity = "/srv/a";
    // The names are equal, so /srv/a comes before /srv/b.
    EXPECT_TRUE(sort.precedes(right, left));
}

TEST(SFTPListSort, StrictTotalOrderUnderEveryColumn)
{
    // Twelve rows that collide on purpose: equal names in another letter case or normal form,
    // equal sizes and dates, missing values, folders named like files, and names that are not
    // UTF-8.
    std::vector<SFTPListItem> items = {file("a", 1, 10), file("A", 1, 10), file("a", 2), file("b"),
                                       folder("a"),      folder("A"),      file("caf\xc3\xa9", 1), file("cafe\xcc\x81", 1),
                                       file("é\xff"),    file("é\xfe"),    file("10", 3, 5), file("9", 3, 5)};
    // The row at index 4, for example, ends up as /srv/a#1/4 after both loops.
    for (std::size_t index = 0; index < items.size(); ++index) items[index].identity += "#" + std::to_string(index % 3);
    // Every identity distinct.
    for (std::size_t index = 0; index < items.size(); ++index) items[index].identity += "/" + std::to_string(index);

    // Tries every pair and triple of rows under each column in both directions. A comparison that
    // breaks these rules for even one combination makes the result of std::stable_sort undefined.
    for (SFTPListColumn column : allSFTPListColumns) {
        for (bool ascending : {true, false}) {
            const SFTPListSort sort{column, ascending};
            for (const auto& a : items) {
                EXPECT_FALSE(sort.precedes(a, a));
                for (const auto& b : items) {
                    // Compared by address, since only a row and itself may fail to be ordered.
                    if (&a == &b) continue;
                    EXPECT_NE(sort.precedes(a, b), sort.precedes(b, a)) << a.identity << " / " << b.identity;
                    for (const auto& c : items) {
                        // Transitivity: mixing rows with and without a value is where it is most
                        // easily lost, for instance if a missing size were skipped for one pair
                        // and counted for another.
                        if (sort.precedes(a, b) && sort.precedes(b, c)) {
                            EXPECT_TRUE(sort.precedes(a, c));
                        }
                    }
                }
            }
        }
    }
}

TEST(SFTPListSort, KeysOfLocalAndRemoteRows)
{
    TestSupport::TemporaryDirectory scratch;
    const std::filesystem::path base = std::filesystem::canonical(scratch.path());
    std::filesystem::create_directory(base / "Folder");
    std::filesystem::create_directory_symlink("Folder", base / "link-to-folder");
    std::ofstream(base / "file.txt") << "12345";
    std::filesystem::create_symlink("file.txt", base / "link-to-file");

    // The results are dereferenced without a check, so the items created above have to exist.
    const SFTPListItem linkedFolder = SFTPListItem::local(*LocalFileEntry::inspect(base / "link-to-folder"));
    EXPECT_EQ(linkedFolder.name, "link-to-folder");
    EXPECT_EQ(linkedFolder.identity, (base / "link-to-folder").string());
    // A link to a folder sorts among the folders, while its label further down still says that it
    // is a link.
    EXPECT_TRUE(linkedFolder.directory);
    EXPECT_FALSE(linkedFolder.size.has_value());
    EXPECT_EQ(linkedFolder.kind, "連結");
    EXPECT_TRUE(SFTPListItem::local(*LocalFileEntry::inspect(base / "Folder")).directory);
    // The file system does report a size for a folder, but the row leaves it out, so folders never
    // sort by it.
    EXPECT_FALSE(SFTPListItem::local(*LocalFileEntry::inspect(base / "Folder")).size.has_value());
    const SFTPListItem plain = SFTPListItem::local(*LocalFileEntry::inspect(base / "file.txt"));
    EXPECT_EQ(plain.size, 5u);
    EXPECT_EQ(plain.kind, "檔案");
    const SFTPListItem linkedFile = SFTPListItem::local(*LocalFileEntry::inspect(base / "link-to-file"));
    // A link to a file stays among the files.
    EXPECT_FALSE(linkedFile.directory);
    EXPECT_EQ(linkedFile.kind, "連結");

    // Under the kind column, the labels order by the same comparison as names.
    const SFTPListSort byKind{SFTPListColumn::kind, true};
    // How these two labels are ordered depends on the ICU collation, so the expectation is
    // computed with the same comparison instead of being written down. Neither row is a folder, so
    // nothing else decides first.
    EXPECT_EQ(byKind.precedes(linkedFile, plain), localizedStandardCompare("連結", "檔案") < 0);
    EXPECT_EQ(SFTPListSort({SFTPListColumn::kind, false}).precedes(linkedFile, plain),
              localizedStandardCompare("連結", "檔案") > 0);

    // The permissions carry the file type in their upper bits, and the row's kind follows from
    // them: 0100000 is a regular file, 040000 a directory and 0120000 a link.
    std::vector<SFTPDirectoryEntry> remote = {
        {"b.log", "", SFTPFileAttributes{.size = 20u, .permissions = 0100644u, .modificationTime = Date::fromTimeIntervalSince1970(50)}},
        {"docs", "", SFTPFileAttributes{.size = 4096u, .permissions = 040755u}},
        {"a.log", "", SFTPFileAttributes{.size = 20u, .permissions = 0100644u}},
        {"current", "", SFTPFileAttributes{.size = 7u, .permissions = 0120777u}},
    };
    const SFTPListItem docs = SFTPListItem::remote(remote[1]);
    EXPECT_TRUE(docs.directory);
    // The 4096 that the entry carries is dropped, as for local folders.
    EXPECT_FALSE(docs.size.has_value());
    EXPECT_EQ(docs.kind, "資料夾");
    EXPECT_EQ(SFTPListItem::remote(remote[3]).kind, "連結");
    EXPECT_EQ(SFTPListItem::remote(remote[0]).modified, Date::fromTimeIntervalSince1970(50));

    // Descending by size: docs leads as a folder, the two logs tie at 20 and fall back to their
    // names, and current with 7 comes last. It is a link and stays among the files.
    SFTPListSort({SFTPListColumn::size, false}).sort(remote, SFTPListItem::remote);
    std::vector<std::string> order;
    for (const auto& entry : remote) order.push_back(entry.name);
    EXPECT_EQ(order, (std::vector<std::string>{"docs", "a.log", "b.log", "current"}));
}

TEST(SFTPListSort, JsonForm)
{
    // The exact text matters because it is what gets stored; its keys are in alphabetical order.
    EXPECT_EQ(SFTPListSort().encoded(), R"({"ascending":true,"column":"name"})");
    EXPECT_EQ(SFTPListSort({SFTPListColumn::modified, false}).encoded(), R"({"ascending":false,"column":"modified"})");
    for (SFTPListColumn column : allSFTPListColumns) {
        for (bool ascending : {true, false}) {
            const SFTPListSort sort{column, ascending};
            EXPECT_EQ(SFTPListSort::decoded(byteView(sort.encoded())), sort);
        }
    }
    // Key order does not matter when reading, and an unknown key is ignored.
    EXPECT_EQ(SFTPListSort::decoded(byteView(R"({"column":"size","ascending":false,"width":120})")),
              (SFTPListSort{SFTPListColumn::size, false}));
    // Covers an unknown column, a missing key, values of the wrong type, an array around the
    // object, and texts that are no complete JSON. Neither 1 nor the string true passes for a
    // boolean.
    for (const char* broken : {R"({"column":"owner","ascending":true})", R"({"column":"size"})", R"({"ascending":true})",
                               R"({"column":"size","ascending":1})", R"({"column":"size","ascending":"true"})",
                               R"({"column":3,"ascending":true})", R"({"column":null,"ascending":true})",
                               R"([{"column":"size","ascending":true}])", "not json", "", R"({"column":"size",)"}) {
        EXPECT_FALSE(SFTPListSort::decoded(byteView(broken)).has_value()) << broken;
    }
}

TEST(SFTPListSort, StoredThroughTheUserDefaultsFile)
{
    TestSupport::TemporaryDirectory scratch;
    const std::string path = scratch.file("config/Kelvary/user-defaults.json");
    {
        // The block ends this instance before the second one reads the file, so what is loaded
        // below comes from disk and not from memory.
        UserDefaults defaults(QString::fromStdString(path));
        // Nothing is stored yet, which gives the default.
        EXPECT_EQ(SFTPListSort::load(&defaults, remoteSFTPPane), SFTPListSort::defaultSort());
        SFTPListSort({SFTPListColumn::size, false}).save(&defaults, remoteSFTPPane);
        SFTPListSort({SFTPListColumn::kind, true}).save(&defaults, localSFTPPane);
        SFTPListSort({SFTPListColumn::modified, true}).save(&defaults, localSFTPPane); // replaces the earlier one
    }

    // A fresh instance reads what the file holds.
    UserDefaults reread(QString::fromStdString(path));
    // The panes are given as literal texts here: they are part of the stored keys, so changing the
    // constants would lose choices already saved.
    EXPECT_EQ(SFTPListSort::load(&reread, "remote"), (SFTPListSort{SFTPListColumn::size, false}));
    EXPECT_EQ(SFTPListSort::load(&reread, "local"), (SFTPListSort{SFTPListColumn::modified, true}));

    auto document = Json::parse(readFile(path));
    ASSERT_TRUE(document.has_value()) << readFile(path);
    ASSERT_TRUE(document->contains("sftp.list.sort.remote")) << readFile(path);
    // The JSON is not nested in the settings file but stored as bytes, in Base64 under data.
    const auto stored = Base64::decode((*document)["sftp.list.sort.remote"]["data"].get<std::string>());
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stringOf(*stored), R"({"ascending":false,"column":"size"})");
}

TEST(SFTPListSort, UnreadableStoredValuesLoadAsTheDefault)
{
    TestSupport::TemporaryDirectory scratch;
    UserDefaults defaults(QString::fromStdString(scratch.file("user-defaults.json")));
    const QString key = "sftp.list.sort.local";
    // Two of the values are valid JSON with ascending false and one part wrong. Since the default
    // is ascending, taking over just the usable part would show.
    for (const char* broken : {R"({"column":"owner","ascending":false})", R"({"column":"size"})", "\x89PNG not json",
                               R"({"column":"size","ascending":"no"})", ""}) {
        // Has to succeed, or the load below would read the value of the round before.
        ASSERT_TRUE(defaults.set(key, bytes(broken)));
        EXPECT_EQ(SFTPListSort::load(&defaults, localSFTPPane), SFTPListSort::defaultSort()) << broken;
    }
    // Stored as text rather than as data.
    ASSERT_TRUE(defaults.set(key, QString(R"({"column":"size","ascending":false})")));
    // The text itself would decode; only its stored type, a string instead of bytes, makes it fall
    // back.
    EXPECT_EQ(SFTPListSort::load(&defaults, localSFTPPane), SFTPListSort::defaultSort());

    // A good value takes effect again after the bad ones, and its additional key is ignored.
    ASSERT_TRUE(defaults.set(key, bytes(R"({"ascending":false,"column":"size","extra":[1,2]})")));
    EXPECT_EQ(SFTPListSort::load(&defaults, localSFTPPane), (SFTPListSort{SFTPListColumn::size, false}));

    // Without a settings object, loading gives the default.
    EXPECT_EQ(SFTPListSort::load(nullptr, localSFTPPane), SFTPListSort::defaultSort());
    SFTPListSort({SFTPListColumn::kind, false}).save(nullptr, localSFTPPane);
    // Saving to a null pointer does nothing, so the value stored before is still there.
    EXPECT_EQ(SFTPListSort::load(&defaults, localSFTPPane), (SFTPListSort{SFTPListColumn::size, false}));
}
