// Test labels: ui
// The texts of the file rows and the one filename search, as tables: permission texts in their three forms,
// what a local and a remote row show for each kind of entry, and the highlighted runs (case, repeats, a
// leading space, precomposed and decomposed accents, grapheme boundaries) with the filter that shares them.

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QTimeZone>

#include "Kelvary/Models/SFTP/Browser/FilenameSearch.h"
#include "Kelvary/Models/SFTP/Browser/LocalFileEntry.h"
#include "Kelvary/Models/SFTP/SFTPDirectoryEntry.h"
#include "Kelvary/Views/SFTP/SFTPFileRowText.h"

using namespace Kelvary;
using Match = FilenameSearch::Match;

namespace {

// The expected texts are UTF-8 literals, decoded explicitly so that no locale or codec setting
// plays a part.
QString q(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// A fixed zone, so the expected date text does not depend on the machine's own.
const QTimeZone taipei("Asia/Taipei");

// Leaves the modification time unset, which is why the rows made from it show a dash for the date.
// An omitted size stays unknown, which is not the same as 0.
SFTPDirectoryEntry remoteEntry(const char* name, std::optional<std::uint32_t> permissions,
                               std::optional<std::uint64_t> size = std::nullopt)
{
    SFTPDirectoryEntry entry;
    entry.name = name;
    entry.attributes.permissions = permissions;
    entry.attributes.size = size;
    return entry;
}

} // namespace

TEST(SFTPFileRowText, PermissionTextsInTheirThreeForms)
{
    // The first character comes from the kind and not from the mode: 04644 has no type bits and
    // still starts with a dash. The octal form drops the type bits and is not padded, so 041777
    // gives 1777 and 07 gives 7. A capital S is set-uid without the owner's execute bit; with that
    // bit (04755) it is a small s. A mode of 0 is a known mode with no rights, while nullopt gives
    // the text for unknown in all three forms.
    const struct {
        std::optional<std::uint32_t> permissions;
        SFTPFileKind kind;
        const char* line;
        const char* help;
        const char* spoken;
    } cases[] = {
        {0100644, SFTPFileKind::regularFile, "-rw-r--r--", "權限：-rw-r--r--（644）", "權限 -rw-r--r--，八進位 644"},
        {04644, SFTPFileKind::regularFile, "-rwSr--r--", "權限：-rwSr--r--（4644）", "權限 -rwSr--r--，八進位 4644"},
        {04755, SFTPFileKind::regularFile, "-rwsr-xr-x", "權限：-rwsr-xr-x（4755）", "權限 -rwsr-xr-x，八進位 4755"},
        {041777, SFTPFileKind::directory, "drwxrwxrwt", "權限：drwxrwxrwt（1777）", "權限 drwxrwxrwt，八進位 1777"},
        {07, SFTPFileKind::other, "?------rwx", "權限：?------rwx（7）", "權限 ?------rwx，八進位 7"},
        {0, SFTPFileKind::symbolicLink, "l---------", "權限：l---------（0）", "權限 l---------，八進位 0"},
        {std::nullopt, SFTPFileKind::regularFile, "權限未知", "權限未知", "權限未知"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(SFTPFileRowText::permissionDisplayText(c.permissions, c.kind), q(c.line));
        EXPECT_EQ(SFTPFileRowText::permissionHelpText(c.permissions, c.kind), q(c.help));
        EXPECT_EQ(SFTPFileRowText::permissionAccessibilityText(c.permissions, c.kind), q(c.spoken));
    }
}

TEST(SFTPFileRowText, RemoteRowsByFileType)
{
    // The remote kind is read from the type bits of the mode: 0100000 is a file, 040000 a folder,
    // 0120000 a link. A fifo (010000) and a missing mode both count as other.
    const struct {
        SFTPDirectoryEntry entry;
        const char* symbol;
        bool accent;
        // Units are decimal, so 1500 bytes are 1.5 kB. A folder shows a dash even though the
        // server sent 4096. The largest unsigned value reads 9.2 EB, the signed 64-bit maximum,
        // where the unclamped number would be about 18.4 EB.
        const char* size;
        const char* kind;
        const char* line;
    } cases[] = {
        {remoteEntry("notes.txt", 0100644, 1500), "doc", false, "1.5 kB", "檔案", "-rw-r--r--"},
        {remoteEntry("src", 040755, 4096), "folder.fill", true, "—", "資料夾", "drwxr-xr-x"},
        {remoteEntry("latest", 0120777, 12), "arrowshape.turn.up.right.fill", false, "12 位元組", "連結", "lrwxrwxrwx"},
        {remoteEntry("fifo", 010644, 0), "doc", false, "0 位元組", "其他", "?rw-r--r--"},
        {remoteEntry("unknown", std::nullopt, std::nullopt), "doc", false, "—", "其他", "權限未知"},
        {remoteEntry("huge.img", 0100600, std::numeric_limits<std::uint64_t>::max()), "doc", false, "9.2 EB", "檔案",
         "-rw-------"},
    };
    // Changes the default for the whole process, so it is put back to the C locale at the end of
    // the test; the expectations in between do not leave the function early.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry.name);
        const SFTPFileRowContent row = SFTPFileRowText::remoteFileRow(c.entry, taipei);
        EXPECT_EQ(row.name, QString::fromStdString(c.entry.name));
        EXPECT_STREQ(row.symbol, c.symbol);
        EXPECT_EQ(row.accentTint, c.accent);
        EXPECT_EQ(row.sizeText, q(c.size));
        EXPECT_EQ(row.kindText, q(c.kind));
        EXPECT_EQ(row.permissionLine, q(c.line));
        EXPECT_EQ(row.dateText, q("—"));
    }
    auto dated = remoteEntry("a", 0100644, 1);
    // 47250 seconds into 5 December 2025 UTC, that is 13:07:30; eight hours later in Taipei it is
    // 21:07, shown as 9:07 in the afternoon without the seconds.
    dated.attributes.modificationTime = Date::fromTimeIntervalSince1970(1764940050);
    EXPECT_EQ(SFTPFileRowText::remoteFileRow(dated, taipei).dateText, q("2025/12/5 下午 9:07"));
    EXPECT_EQ(SFTPFileRowText::remoteFileRow(dated, taipei).accessibilityLabel, q("a，檔案，權限 -rw-r--r--，八進位 644"));
    QLocale::setDefault(QLocale::c());
}

TEST(SFTPFileRowText, LocalRowsByWhatTheItemIs)
{
    LocalFileEntry folder;
    folder.url = "/home/alice/src";
    folder.isDirectory = true;
    folder.size = 4096;
    // No type bits here, unlike a remote mode: the d in the permission text has to come from
    // isDirectory.
    folder.permissions = 0755;
    const SFTPFileRowContent folderRow = SFTPFileRowText::localFileRow(folder, taipei);
    EXPECT_EQ(folderRow.name, q("src"));
    EXPECT_STREQ(folderRow.symbol, "folder.fill");
    EXPECT_TRUE(folderRow.accentTint);
    EXPECT_EQ(folderRow.sizeText, q("—"));
    EXPECT_EQ(folderRow.accessibilityLabel, q("src，資料夾，權限 drwxr-xr-x，八進位 755"));

    LocalFileEntry link;
    link.url = "/home/alice/projects";
    link.isSymbolicLink = true;
    // A link whose target is a folder gets the accent that a folder has, while its symbol, kind
    // and permission text remain those of a link. Its size of 12 is not shown, whereas the remote
    // link above shows one.
    link.symbolicLinkTargetDirectoryURL = "/srv/projects";
    link.size = 12;
    link.permissions = 0777;
    const SFTPFileRowContent linkRow = SFTPFileRowText::localFileRow(link, taipei);
    EXPECT_STREQ(linkRow.symbol, "arrowshape.turn.up.right.fill");
    EXPECT_TRUE(linkRow.accentTint);
    EXPECT_EQ(linkRow.kindText, q("連結"));
    EXPECT_EQ(linkRow.permissionLine, q("lrwxrwxrwx"));
    EXPECT_EQ(linkRow.sizeText, q("—"));

    LocalFileEntry file;
    // The name is the last part of the path, kept whole even when it begins with a dot.
    // Permissions are left unset, so the help text says that they are unknown.
    file.url = "/home/alice/.profile";
    file.size = 800;
    const SFTPFileRowContent fileRow = SFTPFileRowText::localFileRow(file, taipei);
    EXPECT_EQ(fileRow.name, q(".profile"));
    EXPECT_STREQ(fileRow.symbol, "doc");
    EXPECT_FALSE(fileRow.accentTint);
    EXPECT_EQ(fileRow.kindText, q("檔案"));
    EXPECT_EQ(fileRow.helpText, q("權限未知"));
    EXPECT_EQ(fileRow.sizeText, q("800 位元組"));
}

TEST(FilenameSearch, HighlightRuns)
{
    // The same letter in two spellings, two UTF-16 units here and one below, so that runs can be
    // seen to count units and not letters.
    const QString decomposedE = QString::fromUtf16(u"e\u0301");
    const QString precomposedE = QString::fromUtf16(u"\u00e9");
    const struct {
        const char* label;
        QString name;
        QString query;
        // Each run is a start and a length in UTF-16 units of the name, not of the query. The
        // decomposed accent plus the dot in row nine is {3, 3}, and Straße matches the seven
        // letters of STRASSE with a run of 6. A run has to begin and end on grapheme boundaries,
        // so a bare e, a lone accent, half of a CR LF pair or the first part of a joined emoji
        // finds nothing.
        std::vector<Match> runs;
    } cases[] = {
        {"upper-case TXT", q("README.TXT"), q("txt"), {{7, 3}}},
        {"repeats do not overlap", q("aaaa"), q("aa"), {{0, 2}, {2, 2}}},
        {"odd repeat", q("aaa"), q("aa"), {{0, 2}}},
        {"leading space", q("my file.txt"), q(" file"), {{2, 5}}},
        {"leading space needs a space", q("myfile.txt"), q(" file"), {}},
        {"e is not in a precomposed é", q("caf") + precomposedE, q("e"), {}},
        {"e is not in a decomposed é", q("caf") + decomposedE, q("e"), {}},
        {"decomposed query, precomposed name", q("caf") + precomposedE + q(".txt"), q("F") + decomposedE, {{2, 2}}},
        {"precomposed query, decomposed name", q("caf") + decomposedE + q(".txt"), precomposedE + q("."), {{3, 3}}},
        {"upper-case accent", q("CAF") + QString::fromUtf16(u"\u00c9"), precomposedE, {{3, 1}}},
        {"full case folding", QString::fromUtf16(u"Stra\u00dfe"), q("STRASSE"), {{0, 6}}},
        {"no lone accent", q("caf") + decomposedE, QString::fromUtf16(u"\u0301"), {}},
        {"empty query", q("notes"), q(""), {}},
        {"empty name", q(""), q("a"), {}},
        {"line break is one character", q("a\r\nb"), q("\n"), {}},
        {"line break whole", q("a\r\nb"), q("\r\n"), {{1, 2}}},
        {"accent after ASCII joins it", q("cafe") + QString::fromUtf16(u"\u0301") + q("\r\n"), q("\n"), {}},
        {"Chinese", q("報告-最終版.pdf"), q("最終"), {{3, 2}}},
        {"emoji sequence stays whole", QString::fromUtf16(u"a\U0001F469\u200D\U0001F4BBb"), QString::fromUtf16(u"\U0001F469"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(SFTPFileRowText::highlightRuns(c.name, c.query), c.runs);
    }
}

TEST(FilenameSearch, TheFilterAgreesWithTheHighlight)
{
    // The filter takes UTF-8 strings where the highlight takes QString, so the same rules are
    // checked again on raw bytes.
    EXPECT_TRUE(FilenameSearch::contains("xabcx.txt", "ABC"));
    EXPECT_FALSE(FilenameSearch::contains("\xC3\xA9.txt", "e"));
    // Here the two differ: an empty query lets every name through the filter but highlights
    // nothing.
    EXPECT_TRUE(FilenameSearch::contains("anything", ""));
    EXPECT_TRUE(FilenameSearch::contains("cafe\xCC\x81", "CAF\xC3\x89"));
    EXPECT_FALSE(FilenameSearch::contains("", "a"));
    // Ill-formed bytes read as U+FFFD and match nothing else.
    EXPECT_TRUE(FilenameSearch::contains("bad\xFFname", "name"));
    // The bad byte keeps its place between d and n; were it dropped, the two letters would meet
    // and match.
    EXPECT_FALSE(FilenameSearch::contains("bad\xFFname", "dn"));
    // Plain ASCII names take a shorter road to the same answers, line breaks included.
    EXPECT_TRUE(FilenameSearch::contains("README.TXT", "txt"));
    // An ASCII name can match a query that is not ASCII, so the shorter road may not turn such a
    // query down unseen.
    EXPECT_TRUE(FilenameSearch::contains("kelvin", "\xE2\x84\xAA")) << "the Kelvin sign folds to k";
    EXPECT_FALSE(FilenameSearch::contains("a\r\nb", "\n"));
    // The query would end between CR and LF, which form one grapheme, although its bytes are a
    // prefix of the name.
    EXPECT_FALSE(FilenameSearch::contains("a\r\nb", "a\r"));
    EXPECT_TRUE(FilenameSearch::contains("a\r\nb", "a\r\n"));
    EXPECT_FALSE(FilenameSearch::contains("abc", "\xC3\xA9"));
    // A query is built once and then asked about many names, with the same answers as contains().
    const FilenameSearch::Query query("Report");
    EXPECT_FALSE(query.isEmpty());
    EXPECT_TRUE(query.foundIn("q3-REPORT.pdf"));
    EXPECT_TRUE(query.foundIn("\xE5\xA0\xB1\xE5\x91\x8A-report"));
    EXPECT_FALSE(query.foundIn("rep-ort"));
    EXPECT_TRUE(FilenameSearch::Query("").foundIn("x"));
}
