// Test labels: ondrel
#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

#include "Ondrel/Terminal.h"
#include "Support/ProcessHarness.h"
#include "Support/RecordingTerminalDelegate.h"
#include "Support/TerminalProcessHarness.h"

using namespace Ondrel;
using namespace OndrelTest;

namespace {

// Prints text and OSC 8 hyperlinks into a terminal of a chosen size, then asks which link lies
// under a cell. The fixture's helpers turn a column and a buffer row into a lookup, where rows
// count from the oldest scrollback line. An explicit match covers a run of cells on one row, while
// a link recognised in plain text can span several rows and then reports one range for each.
// Ranges are half-open, so {2, 20} covers columns 2 to 19. The last tests look at bounded work on
// huge lines, real ls output and wide characters.
struct LinkFixture {
    explicit LinkFixture(int64_t cols, int64_t rows = 6, int64_t scrollback = 500) {
        TerminalOptions options = optionsWithSize(cols, rows);
        options.scrollback = scrollback;
        fixture = std::make_unique<TerminalFixture>(options);
    }
    Terminal& terminal() { return *fixture->terminal; }
    void feed(std::string_view text) { terminal().feed(text); }
    std::optional<Terminal::LinkMatch> at(int64_t col, int64_t row,
                                          LinkLookupMode mode = LinkLookupMode::explicitAndImplicit) {
        return terminal().linkMatch(LinkLookupLocation::buffer({col, row}), mode);
    }
    std::optional<std::string> text(int64_t col, int64_t row) {
        return terminal().link(LinkLookupLocation::buffer({col, row}), LinkLookupMode::explicitAndImplicit);
    }
    std::unique_ptr<TerminalFixture> fixture;
};

using RowRanges = std::vector<LinkMatch::RowRange>;

} // namespace

TEST(LinkDetection, LocationsResolveIntoTheBufferAndAnEmptyBufferHasNoLinks) {
    LinkFixture f(20, 4);
    f.feed("one\r\ntwo\r\nthree\r\nfour\r\nfive\r\nsix");
    Terminal& t = f.terminal();
    // Six lines on four rows scroll two of them away, and the screen lookup below depends on that
    // offset.
    ASSERT_EQ(t.getBuffer().yDisp(), 2);
    // Positions outside the buffer are clamped to the nearest cell: column 500 becomes 19 and row
    // 900 becomes 5, the last line.
    EXPECT_EQ(t.resolveLinkLocation(LinkLookupLocation::buffer({500, 900}), t.getBuffer()), Position(19, 5));
    EXPECT_EQ(t.resolveLinkLocation(LinkLookupLocation::buffer({-4, -1}), t.getBuffer()), Position(0, 0));
    // A screen row is counted from the first displayed line, so screen row 1 is buffer row 1 + 2 =
    // 3.
    EXPECT_EQ(t.resolveLinkLocation(LinkLookupLocation::screen({3, 1}), t.getBuffer()), Position(3, 3));
    // The alternate screen holds no rows until it is first shown.
    EXPECT_EQ(t.resolveLinkLocation(LinkLookupLocation::buffer({0, 0}), t.getAltBuffer()), std::nullopt);
}

TEST(LinkDetection, Osc8HyperlinksAreFoundRunByRow) {
    LinkFixture f(20);
    // Opens at column 2 and continues on the next row.
    f.feed("ab\x1b]8;id=1;https://a.example/x\x1b\\0123456789abcdefghijklmno\x1b]8;;\x1b\\ plain");
    // The link text has 25 characters. Columns 2 to 19 take 18 of them and the next row takes the
    // other 7.
    auto first = f.at(5, 0, LinkLookupMode::explicitOnly);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->text, "https://a.example/x");
    EXPECT_TRUE(first->isExplicit);
    EXPECT_EQ(first->range, (LinkMatch::Range{2, 20}));
    EXPECT_EQ(first->rowRanges, (RowRanges{{0, {2, 20}}}));
    auto second = f.at(3, 1, LinkLookupMode::explicitOnly);
    ASSERT_TRUE(second);
    // The match stops at the row's edge even though the hyperlink began on the row above, so each
    // row reports just its own run.
    EXPECT_EQ(second->range, (LinkMatch::Range{0, 7}));
    EXPECT_EQ(second->rowRanges, (RowRanges{{1, {0, 7}}}));
    EXPECT_FALSE(f.at(1, 0, LinkLookupMode::explicitOnly));
    EXPECT_FALSE(f.at(9, 1, LinkLookupMode::explicitOnly));

    // Adjacent hyperlinks, an empty URI and a wide character under a hyperlink.
    f.feed("\r\n\x1b]8;;u1\x07xx\x1b]8;;u2\x07yy\x1b]8;id=9;\x07zz\x1b]8;;w\x07\xe4\xb8\xad\x1b]8;;\x07");
    EXPECT_EQ(f.at(1, 2)->range, (LinkMatch::Range{0, 2}));
    EXPECT_EQ(f.at(1, 2)->text, "u1");
    EXPECT_EQ(f.at(2, 2)->range, (LinkMatch::Range{2, 4}));
    EXPECT_EQ(f.at(2, 2)->text, "u2");
    EXPECT_EQ(f.text(4, 2), "");
    EXPECT_EQ(f.text(6, 2), "w");
    // Column 7 is the right half of the wide character and must resolve to the same link as its
    // left half in column 6.
    EXPECT_EQ(f.text(7, 2), "w");
    EXPECT_EQ(f.at(7, 2)->range, (LinkMatch::Range{6, 8}));
}

TEST(LinkDetection, ExplicitOnlyIgnoresPlainUrlsAndExplicitWinsOverText) {
    LinkFixture f(40);
    f.feed("see https://example.org/a ok\r\n\x1b]8;;https://b.example/\x07https://shown.example/\x1b]8;;\x07");
    EXPECT_FALSE(f.at(8, 0, LinkLookupMode::explicitOnly));
    auto implicit = f.at(8, 0);
    ASSERT_TRUE(implicit);
    EXPECT_FALSE(implicit->isExplicit);
    EXPECT_EQ(implicit->text, "https://example.org/a");
    // The URL starts after the four columns of "see " and is 21 characters long, hence 4 + 21 = 25
    // as the end.
    EXPECT_EQ(implicit->range, (LinkMatch::Range{4, 25}));
    // The cell shows a URL of its own, but the hyperlink target is returned instead of the visible
    // text.
    EXPECT_EQ(f.text(3, 1), "https://b.example/");
}

TEST(LinkDetection, RecognisedTextCases) {
    struct Case {
        const char* name;
        const char* output;
        Position asked;
        std::optional<std::string> expected;
    };
    // Each asked column lies inside the expected link, or on the text or blank that must give
    // none. In the path with a space, column 12 is in "dir", so the lookup has to reach back over
    // the space.
    const Case cases[] = {
        {"final full stop dropped", "go to https://example.com/a.", {8, 0}, "https://example.com/a"},
        {"final comma dropped", "(https://example.com/a, b)", {3, 0}, "https://example.com/a"},
        {"absolute path", "edit /etc/host.conf now", {7, 0}, "/etc/host.conf"},
        {"path with single spaces", "in /tmp/my dir", {12, 0}, "/tmp/my dir"},
        {"relative path", "open ./src/main.cpp", {9, 0}, "./src/main.cpp"},
        {"home path", "at ~/notes.txt", {5, 0}, "~/notes.txt"},
        {"variable path", "in $HOME/x.txt", {6, 0}, "$HOME/x.txt"},
        {"IPv6 host", "http://[::1]:8080/p", {10, 0}, "http://[::1]:8080/p"},
        {"after a dollar", "x $https://example.com", {6, 0}, std::nullopt},
        {"plain words", "nothing to see here", {3, 0}, std::nullopt},
        {"blank right of the text", "at /etc/hosts", {30, 0}, std::nullopt},
    };
    for (const Case& c : cases) {
        LinkFixture f(40);
        f.feed(c.output);
        EXPECT_EQ(f.text(c.asked.col, c.asked.row), c.expected) << c.name;
    }
}

TEST(LinkDetection, UrlWrappedByTheTerminalIsFoundWholeFromEveryRow) {
    LinkFixture f(20);
    const std::string url = "https://example.com/" + std::string(25, 'q') + "/end";
    f.feed("get " + url + " now");
    // The rest of the test depends on a break made by the terminal's own wrapping, not by a
    // newline.
    ASSERT_TRUE(f.terminal().getBuffer().lines()[1]->isWrapped());
    // The URL has 20 + 25 + 4 = 49 characters and starts at column 4, so the rows hold 16, 20 and
    // 13 of them.
    const RowRanges expected{{0, {4, 20}}, {1, {0, 20}}, {2, {0, 13}}};
    for (int64_t row = 0; row < 3; row++) {
        auto found = f.at(row == 0 ? 6 : 2, row);
        ASSERT_TRUE(found) << row;
        EXPECT_EQ(found->text, url);
        // The text and the row ranges are the same from every row, but row and range describe the
        // row that was asked.
        EXPECT_EQ(found->row, row);
        EXPECT_EQ(found->rowRanges, expected);
        EXPECT_EQ(found->range, expected[size_t(row)].range);
    }
}

TEST(LinkDetection, RowsBrokenByAProgramJoinOnlyWhenTheUpperRowReachesTheEdge) {
    struct Case {
        int64_t cols;
        int64_t upperLastColumn;
        const char* lower;
        bool joined;
    };
    // 80 columns: the upper row must reach column 64 (80 - 80 / 5); 8 columns: column 6.
    const Case cases[] = {
        {80, 79, "ge/README.md", true},
        {80, 64, "ge/README.md", true},
        {80, 63, "ge/README.md", false},
        {80, 79, "    ge/README.md", true},
        {8, 7, "ge/x.md", true},
        {8, 6, "ge/x.md", true},
        {8, 5, "ge/x.md", false},
    };
    for (const Case& c : cases) {
        const std::string path = c.cols == 80 ? "/usr/share/doc/packa" : "/a/pa";
        LinkFixture f(c.cols);
        // Pads the row so that the path's last character lands on upperLastColumn. For column 64
        // that is 65 - 20 = 45 spaces, and the path fills columns 45 to 64.
        const std::string upper = std::string(size_t(c.upperLastColumn + 1) - path.size(), ' ') + path;
        f.feed(upper + "\r\n" + c.lower);
        // The indentation of the lower row is not part of the joined link, so the expected text is
        // built without it.
        const std::string lowerText = std::string(c.lower).substr(std::string(c.lower).find_first_not_of(' '));
        const int64_t indent = int64_t(std::string(c.lower).size() - lowerText.size());
        const std::string scope = std::to_string(c.cols) + " cols, upper ends at " +
                                  std::to_string(c.upperLastColumn) + ", lower '" + c.lower + "'";
        auto found = f.at(indent + 1, 1);
        ASSERT_TRUE(found) << scope;
        // When the rows stay apart, the lower text is still recognised as a relative path of its
        // own, so a lookup there gives a shorter link rather than none.
        if (!c.joined) {
            EXPECT_EQ(found->text, lowerText) << scope;
            continue;
        }
        EXPECT_EQ(found->text, path + lowerText) << scope;
        const int64_t upperStart = c.upperLastColumn + 1 - int64_t(path.size());
        EXPECT_EQ(found->rowRanges, (RowRanges{{0, {upperStart, c.upperLastColumn + 1}},
                                               {1, {indent, indent + int64_t(lowerText.size())}}}))
            << scope;
        // Asking from the upper row must give the same joined link as asking from the lower one.
        EXPECT_EQ(f.text(upperStart + 1, 0), path + lowerText) << scope;
        if (indent > 0) {
            EXPECT_EQ(f.text(1, 1), std::nullopt) << "indentation, " << scope;
        }
    }
}

TEST(LinkDetection, WordTextAtTheEdgeDoesNotJoinRows) {
    LinkFixture f(20);
    // Both sides hold continuation characters, but no link crosses the break.
    f.feed("words words words ab\r\ncd and more");
    EXPECT_FALSE(f.at(1, 1));
    // The URL ends one column short of the edge, but "<" cannot continue it, so the row below adds
    // nothing.
    f.feed("\r\nsee https://ex.com/\r\n<b> words");
    EXPECT_EQ(f.text(6, 2), "https://ex.com/");
}

TEST(LinkDetection, LookupOnAHugeWrappedLineExaminesABoundedText) {
    // A line of 200000 characters wrapped over 2500 rows: the lookup joins only the rows around the asked
    // one, so the pattern never sees more than the limit (plus one row).
    LinkFixture f(80, 24, 3000);
    // The text takes 2501 rows. A scrollback of 3000 keeps them all, so row 0 still holds the
    // start of the URL.
    const std::string url = "https://example.com/" + std::string(200000, 'a');
    f.feed(url);
    const int64_t cap = Terminal::implicitLinkCharacterLimit + 80;
    auto fromStart = f.at(30, 0);
    ASSERT_TRUE(fromStart);
    // Searching backwards from position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(fromStart->text.rfind("https://example.com/aaa", 0), 0u);
    EXPECT_LE(int64_t(fromStart->text.size()), cap);
    EXPECT_LT(fromStart->rowRanges.back().row, cap / 80 + 1);
    // Far inside the line no scheme is in reach, so nothing is recognised.
    EXPECT_FALSE(f.at(10, 1500));

    // Rows that a program broke itself are bounded the same way.
    LinkFixture broken(20, 24, 3000);
    for (int i = 0; i < 2000; i++) broken.feed("/aaaaaaaaaaaaaaaaaa/\r\n");
    // The row has about a thousand joinable rows on both sides, so the limit has to hold in both
    // directions.
    auto middle = broken.at(3, 1000);
    ASSERT_TRUE(middle);
    EXPECT_LE(int64_t(middle->text.size()), Terminal::implicitLinkCharacterLimit + 20);
}

TEST(LinkDetection, LsHyperlinksAreFoundOnEveryFileRow) {
    TemporaryFolder folder;
    const std::vector<std::string> names = {"alpha.txt", "b c.md", "delta"};
    for (const auto& name : names) std::ofstream(folder.path + "/" + name) << "x";

    TerminalProcessHarness harness(80, 10);
    // One name per row, unquoted because of --literal, and sorted by a fixed locale, so the rows
    // can be compared with the list of names.
    ASSERT_TRUE(harness.start("/bin/ls", {"--hyperlink=always", "-1", "--literal", folder.path}, {"LC_ALL=C.UTF-8"}));
    ASSERT_TRUE(harness.waitForExit());
    // The process can exit before its output has been read and parsed, so this waits for the last
    // name to appear on the screen.
    ASSERT_TRUE(harness.process.loop->runUntil([&] { return rowText(harness.terminal(), 2) == "delta"; }));

    char host[256] = {};
    // The zeroed buffer and the reduced size keep a terminating zero even if the host name fills
    // the space.
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    const std::string prefix = "file://" + std::string(host) + folder.path + "/";
    // The target percent-encodes the space, while the name on the screen keeps it.
    const std::vector<std::string> expected = {prefix + "alpha.txt", prefix + "b%20c.md", prefix + "delta"};
    Terminal& t = harness.terminal();
    for (int64_t row = 0; row < 3; row++) {
        ASSERT_EQ(rowText(t, row), names[size_t(row)]);
        auto found = t.linkMatch(LinkLookupLocation::screen({1, row}), LinkLookupMode::explicitOnly);
        ASSERT_TRUE(found) << row;
        EXPECT_TRUE(found->isExplicit);
        EXPECT_EQ(found->text, expected[size_t(row)]);
        EXPECT_EQ(found->range, (LinkMatch::Range{0, int64_t(names[size_t(row)].size())}));
        // The cell right of the name is not under the hyperlink.
        EXPECT_FALSE(t.linkMatch(LinkLookupLocation::screen({int64_t(names[size_t(row)].size()) + 1, row}),
                                 LinkLookupMode::explicitOnly));
    }
}

TEST(LinkDetection, WideAndAstralCharactersBeforeALinkKeepItsColumns) {
    LinkFixture f(40);
    // Two wide characters (four columns) and an emoji outside the BMP (two UTF-16 units, two columns).
    f.feed("\xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80 https://x.org/p end");
    auto found = f.at(10, 0);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->text, "https://x.org/p");
    // The wide characters take columns 0 to 3, the emoji 5 and 6, with blanks at 4 and 7, so the
    // link starts at 8. Counting UTF-16 units would give 6.
    EXPECT_EQ(found->range, (LinkMatch::Range{8, 23}));
    EXPECT_EQ(f.text(0, 0), std::nullopt);
    EXPECT_EQ(f.text(1, 0), std::nullopt);
}
