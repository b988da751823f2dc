// Test labels: ondrel
#include <gtest/gtest.h>

#include "Ondrel/Terminal.h"
#include "Support/RecordingTerminalDelegate.h"

using namespace Ondrel;
using P = std::pair<int64_t, int64_t>;
using OndrelTest::optionsWithSize;
using OndrelTest::rowCells;
using OndrelTest::rowText;
using OndrelTest::TerminalFixture;

namespace {

// Prints text into small terminals and reads back cells, cursor and wrap state, to pin down how
// bytes become character cells. It covers UTF-8 decoding and its fallback, the joining of marks
// and emoji into clusters, wrapping at the margin, insert mode, character sets and attributes.
// Malformed input is spelled out with bytes(), and well-formed text mostly goes through utf8().
// Several tests split their input over two feeds on purpose, because undecoded bytes and the last
// printed cell carry over from one to the next.
std::string bytes(std::initializer_list<int> values) {
    std::string text;
    for (int v : values) text.push_back(static_cast<char>(v));
    return text;
}

// Encodes each scalar separately and in order, so marks, joiners and selectors reach the terminal
// as scalars of their own and it has to do the joining.
std::string utf8(std::u32string_view scalars) {
    std::string text;
    for (char32_t s : scalars) CharData::appendUtf8(text, s);
    return text;
}

struct PrintCase {
    const char* name;
    std::string input;
    std::vector<std::u32string> cells;  // "" marks the trailing half of a wide character
    // Counts columns and not scalars: the family emoji has five scalars but leaves the cursor at
    // 2.
    int64_t cursorX;
};

}  // namespace

TEST(TerminalPrint, DecodesAndFallsBack) {
    // A malformed sequence shows its lead byte as the character of the same number and swallows
    // the rest: C3 28 prints U+00C3 and the parenthesis is lost. Later scalars can also change a
    // cell's width. U+231A is wide until the text selector narrows it, so x lands in column 1 and
    // the cursor ends at 2. U+261D is narrow until the skin tone widens it, so x lands in column 2
    // and the cursor ends at 3.
    const std::vector<PrintCase> cases = {
        {"two-byte", bytes({0xC3, 0xA9}), {U"é"}, 1},
        {"three-byte", bytes({0xE2, 0x82, 0xAC}), {U"€"}, 1},
        {"broken sequence consumes its bytes", bytes({0xC3, 0x28}) + "x", {U"Ã", U"x"}, 2},
        {"surrogate", bytes({0xED, 0xA0, 0x80}), {U"í"}, 1},
        {"overlong", bytes({0xE0, 0x80, 0xAF}), {U"à"}, 1},
        {"past U+10FFFF", bytes({0xF4, 0x90, 0x80, 0x80}), {U"ô"}, 1},
        {"stray continuation is a C1 control", bytes({0x80}) + "a", {U"a"}, 1},
        {"stray 0xFF", bytes({0xFF}), {U"ÿ"}, 1},
        {"DEL is not text", "a\x7f" "b", {U"a", U"b"}, 2},
        {"DEL among non-ASCII", "\x7f" + bytes({0xC3, 0xA9}), {U"é"}, 1},
        {"C1 bytes in text are dropped", "a" + bytes({0x9B}) + "b", {U"a", U"b"}, 2},
        {"wide", utf8(U"日本"), {U"日", U"", U"本", U""}, 4},
        {"four-byte emoji", utf8(U"\U0001F600"), {U"\U0001F600", U""}, 2},
        {"combining acute", utf8(U"e\u0301x"), {U"e\u0301", U"x"}, 2},
        {"combining at column 0 is dropped", utf8(U"\u0301a"), {U"a"}, 1},
        {"two combining marks", utf8(U"a\u0308\u0301"), {U"a\u0308\u0301"}, 1},
        {"mark after a wide character", utf8(U"日\u0301"), {U"日\u0301", U""}, 2},
        {"emoji selector widens", utf8(U"\u2764\uFE0F"), {U"\u2764\uFE0F", U""}, 2},
        {"text selector keeps width 1", utf8(U"\u2764\uFE0E"), {U"\u2764\uFE0E"}, 1},
        {"text selector narrows a wide emoji", utf8(U"\u231A\uFE0Ex"), {U"\u231A\uFE0E", U"x"}, 2},
        {"selector after a non-emoji is dropped", utf8(U"A\uFE0F"), {U"A"}, 1},
        {"flag", utf8(U"\U0001F1FA\U0001F1F8"), {U"\U0001F1FA\U0001F1F8", U""}, 2},
        {"two flags", utf8(U"\U0001F1FA\U0001F1F8\U0001F1EF\U0001F1F5"),
         {U"\U0001F1FA\U0001F1F8", U"", U"\U0001F1EF\U0001F1F5", U""}, 4},
        {"zwj family", utf8(U"\U0001F468\u200D\U0001F469\u200D\U0001F467"),
         {U"\U0001F468\u200D\U0001F469\u200D\U0001F467", U""}, 2},
        {"skin tone", utf8(U"\U0001F44B\U0001F3FD"), {U"\U0001F44B\U0001F3FD", U""}, 2},
        {"skin tone widens a text-default base", utf8(U"\u261D\U0001F3FBx"), {U"\u261D\U0001F3FB", U"", U"x"}, 3},
        {"skin tone after a letter", utf8(U"a\U0001F3FB"), {U"a\U0001F3FB"}, 1},
        {"keycap", utf8(U"1\uFE0F\u20E3"), {U"1\uFE0F\u20E3", U""}, 2},
        {"hangul jamo", utf8(U"\u1100\u1161\u11A8"), {U"\u1100\u1161\u11A8", U""}, 2},
        {"crlf-free controls split text", "ab\x07" "c", {U"a", U"b", U"c"}, 3},
    };
    for (const auto& c : cases) {
        // A new terminal for each case keeps cursor, cells and held-back bytes from leaking into
        // the next.
        TerminalFixture f(optionsWithSize(20, 3));
        f.terminal->feed(std::string_view(c.input));
        // Cells behind the printed text are not part of the list, which is why one letter on a
        // 20-column row compares equal to a single entry.
        EXPECT_EQ(rowCells(*f.terminal, 0), c.cells) << c.name;
        EXPECT_EQ(f.terminal->getCursorLocation().first, c.cursorX) << c.name;
    }
}

TEST(TerminalPrint, SplitCharacterIsHeldBackUntilTheNextRun) {
    TerminalFixture f(optionsWithSize(10, 2));
    f.terminal->feed(bytes({0xC3}));
    EXPECT_EQ(rowCells(*f.terminal, 0), std::vector<std::u32string>{});
    // C3 announces a two-byte character, so it is held here rather than shown by the fallback,
    // which would be wrong if its second byte comes with the next feed.
    EXPECT_EQ(f.terminal->readingBuffer.putbackBuffer.size(), 1u);
    f.terminal->feed(bytes({0xA9}));
    EXPECT_EQ(rowCells(*f.terminal, 0), std::vector<std::u32string>{U"é"});
    // The held byte must be gone once it is used, or the next run would decode it a second time.
    EXPECT_TRUE(f.terminal->readingBuffer.putbackBuffer.empty());
}

TEST(TerminalPrint, AnEscapeSequenceDropsTheHeldBackBytes) {
    TerminalFixture f(optionsWithSize(10, 2));
    // These are the first two bytes of a four-byte character, so they are held back and nothing is
    // printed.
    f.terminal->feed(bytes({0xF0, 0x9F}));
    f.terminal->feed(std::string_view("\x1b[m"));
    // With the held bytes dropped, A9 stands alone and is shown as U+00A9. Had they been kept, F0
    // 9F A9 would still be incomplete and the row would stay empty.
    f.terminal->feed(bytes({0xA9}));
    EXPECT_EQ(rowCells(*f.terminal, 0), std::vector<std::u32string>{U"©"});
}

TEST(TerminalPrint, CodesOfClusters) {
    TerminalFixture f(optionsWithSize(10, 2));
    Terminal& t = *f.terminal;
    // A takes column 0, the first emoji columns 1 and 2, the accented e column 3, and the second
    // emoji starts in column 4.
    t.feed(utf8(U"A\U0001F600e\u0301\U0001F600"));
    EXPECT_EQ(t.getCharData(0, 0)->code, 0x41);
    int32_t grin = t.getCharData(1, 0)->code;
    // Codes from 0x400001 up are indexes into stored clusters. They lie above 0x10FFFF, the
    // highest scalar, so they cannot be mistaken for a character's own number. The emoji gets one
    // although it is a single scalar.
    EXPECT_GE(grin, 0x400001);
    int32_t accented = t.getCharData(3, 0)->code;
    EXPECT_GE(accented, 0x400001);
    EXPECT_NE(accented, grin);
    EXPECT_EQ(t.getCharData(4, 0)->code, grin);  // the same cluster keeps its index
    EXPECT_EQ(t.character(accented), U"e\u0301");
    // The CR LF pair shares the code of a plain line feed.
    EXPECT_EQ(t.code(U"\r\n"), 10);
    EXPECT_EQ(t.code(U"\uFFFD"), 0xFFFD);
    // Codes that name no character read as a space: an index that was not handed out, a surrogate,
    // and the first number past the Unicode range. The highest scalar, 0x10FFFF, still maps to
    // itself.
    EXPECT_EQ(t.character(0x7FFFFFFF), U" ");
    EXPECT_EQ(t.character(0xD800), U" ");
    EXPECT_EQ(t.character(0x110000), U" ");
    EXPECT_EQ(t.character(0x10FFFF), U"\U0010FFFF");
}

TEST(TerminalPrint, EmojiSelectorAtTheLastColumnKeepsWidthOne) {
    TerminalFixture f(optionsWithSize(4, 2));
    // The heart lands in column 3, the last one. The selector would widen it, but there is no
    // column 4 for the second half, so it joins the cluster and the width stays 1.
    f.terminal->feed(utf8(U"abc\u2764\uFE0F"));
    auto cell = f.terminal->getCharData(3, 0);
    EXPECT_EQ(cell->width, 1);
    EXPECT_EQ(f.terminal->character(cell->code), U"\u2764\uFE0F");
}

TEST(TerminalPrint, NarrowRegionalIndicators) {
    TerminalOptions options = optionsWithSize(4, 2);
    // Gives a lone regional indicator one column, so that the second one has to widen a cell that
    // is already on the screen.
    options.regionalIndicatorWidth = RegionalIndicatorWidth::narrow;
    TerminalFixture f(options);
    f.terminal->feed(utf8(U"\U0001F1FA"));
    EXPECT_EQ(f.terminal->getCharData(0, 0)->width, 1);
    EXPECT_EQ(f.terminal->getCursorLocation().first, 1);
    // Arrives in a separate feed and must still find its partner: the pair becomes one cluster,
    // the width grows from 1 to 2 and the cursor moves from 1 to 2.
    f.terminal->feed(utf8(U"\U0001F1F8"));
    EXPECT_EQ(rowCells(*f.terminal, 0), (std::vector<std::u32string>{U"\U0001F1FA\U0001F1F8", U""}));
    EXPECT_EQ(f.terminal->getCursorLocation().first, 2);

    // In the last column the flag stays one column wide.
    f.terminal->feed(utf8(U"x\U0001F1FA\U0001F1F8"));
    EXPECT_EQ(f.terminal->getCharData(3, 0)->width, 1);
    EXPECT_EQ(f.terminal->character(f.terminal->getCharData(3, 0)->code), U"\U0001F1FA\U0001F1F8");
}

TEST(TerminalPrint, WideCharacterAtTheRightEdgeWraps) {
    TerminalFixture f(optionsWithSize(5, 3));
    // The letters fill columns 0 to 3. The wide character needs two columns and only column 4 is
    // free, so that column stays blank and the character moves to the next row.
    f.terminal->feed(utf8(U"abcd日"));
    EXPECT_EQ(rowText(*f.terminal, 0), "abcd");
    EXPECT_EQ(rowText(*f.terminal, 1), "日");
    // The flag sits on the continuation row and marks it as part of the line above.
    EXPECT_TRUE(f.terminal->getLine(1)->isWrapped());
}

TEST(TerminalPrint, MarkAfterTheLastColumnJoinsTheLastCell) {
    TerminalFixture f(optionsWithSize(4, 2));
    // The row is full after d, but the wrap must wait for a character that needs a column. The
    // mark needs none, so it joins d and row 1 stays empty.
    f.terminal->feed(utf8(U"abcd\u0301"));
    EXPECT_EQ(f.terminal->character(f.terminal->getCharData(3, 0)->code), U"d\u0301");
    EXPECT_EQ(rowText(*f.terminal, 1), "");
}

TEST(TerminalPrint, AsciiRunsWrapOrStopAtTheMargin) {
    std::string letters;
    // 200 letters on 80 columns make two full rows and one of 40, hence the cursor at column 40 of
    // row 2.
    for (int i = 0; i < 200; i++) letters.push_back(static_cast<char>('a' + i % 26));
    {
        TerminalFixture f(optionsWithSize(80, 5));
        f.terminal->feed(letters);
        EXPECT_EQ(rowText(*f.terminal, 0), letters.substr(0, 80));
        EXPECT_EQ(rowText(*f.terminal, 1), letters.substr(80, 80));
        EXPECT_EQ(rowText(*f.terminal, 2), letters.substr(160));
        EXPECT_EQ(f.terminal->getCursorLocation(), P(40, 2));
    }
    {
        TerminalFixture f(optionsWithSize(80, 5));
        f.terminal->setWraparound(false);
        f.terminal->feed(letters);
        // With wraparound off, letters past the margin overwrite the last column one after
        // another. The first 79 stay, and column 79 ends up with the final letter, an r, since 199
        // modulo 26 is 17.
        EXPECT_EQ(rowText(*f.terminal, 0), letters.substr(0, 79) + letters.back());
        EXPECT_EQ(rowText(*f.terminal, 1), "");
    }
}

TEST(TerminalPrint, InsertModeShiftsTheRestOfTheLine) {
    TerminalFixture f(optionsWithSize(10, 2));
    Terminal& t = *f.terminal;
    t.feed(std::string_view("world"));
    t.getBuffer().setX(0);
    t.setInsertMode(true);
    // Each letter pushes the rest of the row one column to the right. The result is 8 columns long
    // on a row of 10, so nothing is pushed off the end.
    t.feed(std::string_view("hi "));
    EXPECT_EQ(rowText(t, 0), "hi world");
}

TEST(TerminalPrint, CharacterSets) {
    // The inputs choose a set for a slot, then shift between slots. In the line-drawing set q, x,
    // l and k become box characters, while in an unset slot q stays q. 0e shifts to G1 and 0f back
    // to G0. Characters sent as multi-byte UTF-8 are not translated, as the last case shows.
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    } cases[] = {
        {"graphics in G0", "\x1b(0qx\x1b(Bq", "─│q"},
        {"shift out with G1 unset", "\x1b(0\x0eq\x0fq", "q─"},
        {"graphics in G1 through SO", "\x1b)0q\x0eq\x0fq", "q─q"},
        {"G2 through LS2", "\x1b*0q\x1bnq", "q─"},
        {"G3 through LS3", "\x1b+0\x1boq\x1b~q", "─q"},
        {"UK pound", "\x1b(A#", "£"},
        {"default charset", "\x1b(0\x1b%Gq", "q"},
        {"translated bytes mix with UTF-8", "\x1b(0l" + utf8(U"é") + "k", "┌é┐"},
    };
    for (const auto& c : cases) {
        // Chosen sets and shifts outlast a feed, so each case needs its own terminal.
        TerminalFixture f(optionsWithSize(20, 2));
        f.terminal->feed(c.input);
        EXPECT_EQ(rowText(*f.terminal, 0), c.expected) << c.name;
    }
}

TEST(TerminalPrint, CellsTakeTheCurrentAttribute) {
    TerminalFixture f(optionsWithSize(10, 2));
    f.terminal->curAttr.fg = Attribute::Color::ansi256(2);
    f.terminal->feed(std::string_view("a"));
    // The second feed mixes widths outside ASCII: é takes column 1 and the wide character starts
    // in column 2, which gives the columns checked below.
    f.terminal->feed(utf8(U"é日"));
    // The trailing half of the wide character (column 3) belongs to the buffer's own filler.
    for (int col : {0, 1, 2}) {
        EXPECT_EQ(f.terminal->getCharData(col, 0)->attribute.fg, Attribute::Color::ansi256(2)) << col;
    }
}
