// Test labels: view
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <sstream>
#include <thread>

#include "Ondrel/Buffer/Buffer.h"
#include "Ondrel/Cells/BufferLine.h"
#include "OndrelView/Bidi/TerminalBidi.h"

using namespace Ondrel;
using namespace Ondrel::TerminalBidi;

namespace {

// The same value goes into each layout and paragraph call, so differences between results come
// from the text, the row state or the caches and not from this argument.
constexpr uint64_t font = 1;

// With the defaults the first strong letter of the text decides the direction, and the fallback
// counts only when there is none. Tests that need a fixed base pass autodetect as false.
BidiPresentationState implicitState(BidiDirection fallback = BidiDirection::leftToRight, bool autodetect = true,
                                    bool boxMirroring = false) {
    return BidiPresentationState{BidiSupportMode::implicit, autodetect, fallback, boxMirroring};
}

// Autodetection is off here, so the given direction holds whatever letters the row contains.
BidiPresentationState explicitState(BidiDirection fallback) {
    return BidiPresentationState{BidiSupportMode::explicit_, false, fallback, false};
}

// A buffer of real rows; `write` puts one scalar per cell (width 1) unless told otherwise.
struct Screen {
    int64_t cols;
    Buffer buffer;
    // Default-constructed for most tests. Two of them change it before asking for a layout: one
    // sets the paragraph limit, the other supplies the text of clusters.
    TextSource terminal;

    // The rows are created here because line() dereferences an entry of the buffer, so a row must
    // exist before write() touches it.
    Screen(int64_t cols, int64_t rows) : cols(cols), buffer(cols, rows, 8, std::nullopt) { buffer.fillViewportRows(); }

    BufferLine& line(int64_t row) { return *buffer.lines()[row]; }

    // Replaces the whole row: cells, direction state and wrap flag. Cells set by hand, or a wrap
    // flag set directly on the line, must therefore come after this call, or it wipes them.
    void write(int64_t row, const std::u32string& text, BidiPresentationState state = implicitState(),
               bool wrapped = false) {
        BufferLine& l = line(row);
        // Clears the full width first, so a shorter text leaves nothing behind from a longer one
        // written earlier to the same row.
        for (int64_t col = 0; col < cols; col++) l.set(col, CharData::Null);
        // Text past the last column is dropped; it does not run on into the next row.
        for (size_t i = 0; i < text.size() && int64_t(i) < cols; i++) {
            l.set(int64_t(i), CharData(Attribute{}, int32_t(text[i]), 1));
        }
        l.setBidiState(state);
        // Set on each write, also when false, so rewriting a continuation row with the defaults
        // turns it into the start of a paragraph. The paragraph limit test depends on this for row
        // 500.
        l.setIsWrapped(wrapped);
    }
    // A wide character takes two cells: the scalar with width 2, then a cell with code 0 and width
    // 0. The column after col must exist too.
    void setWide(int64_t row, int64_t col, char32_t scalar) {
        line(row).set(col, CharData(Attribute{}, int32_t(scalar), 2));
        line(row).set(col + 1, CharData(Attribute{}, 0, 0));
    }

    // Gives no value when the row can be drawn in logical order, so callers test the result before
    // they use it.
    std::optional<BidiRowLayout> layout(int64_t row) { return rowLayout(row, buffer, cols, terminal, font); }

    // What the row shows, left to right, with each cell's display or its own character.
    std::u32string visual(int64_t row) {
        // The result is dereferenced without a test, so visual() is only for rows that get a
        // layout. Tests that expect none call layout() instead.
        const auto l = layout(row);
        std::u32string out;
        for (const BidiCell& cell : l->visualCells) {
            // Walks the cells in screen order. A display string replaces the cell's character, as
            // with mirrored brackets and shaped Arabic; otherwise logicalCol leads back to the
            // character in the buffer.
            if (cell.display) {
                out += *cell.display;
                continue;
            }
            const int32_t code = line(row)[cell.logicalCol].code;
            // Unwritten cells have code 0 and come out as spaces, which is why the expected
            // strings are padded to the full width of the row.
            out += code == 0 ? U' ' : char32_t(code);
        }
        return out;
    }
};

std::string utf8(const std::u32string& text) {
    std::string out;
    for (char32_t c : text) CharData::appendUtf8(out, c);
    return out;
}

// The visual-to-logical map of one line by GNU FriBidi, an independent implementation of the algorithm.
std::vector<int64_t> fribidiVisualToLogical(const std::u32string& text, BidiDirection base) {
    // mkstemp writes the unique name over the six X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char path[] = "/tmp/bidi-sample-XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    // The newline ends the single line that fribidi is to reorder.
    const std::string bytes = utf8(text) + "\n";
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    close(fd);
    // The options keep a long line in one piece, leave out the reordered text and print only the
    // index map, so the output can be read as plain numbers. The base direction is forced to match
    // the one the test gives its row.
    const std::string command = std::string("fribidi --nobreak --novisual --vtol ")
        + (base == BidiDirection::rightToLeft ? "--rtl " : "--ltr ") + path;
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr) << "fribidi comes with libfribidi-bin";
    std::string output;
    std::array<char, 512> chunk;
    while (pipe && fgets(chunk.data(), chunk.size(), pipe)) output += chunk.data();
    if (pipe) {
        // popen succeeds once the shell starts. A missing fribidi command therefore shows up here,
        // as a nonzero exit status.
        EXPECT_EQ(pclose(pipe), 0);
    }
    // Removed only after pclose has waited for the command, which opens the file by its name.
    unlink(path);
    std::vector<int64_t> map;
    std::stringstream stream(output);
    // Reading stops at the first thing that is not a number. With no output the map stays empty,
    // and the comparison in the calling test fails.
    for (int64_t v; stream >> v;) map.push_back(v);
    return map;
}

} // namespace

// probeScalar reduces the text of a cell to one UTF-16 unit, so that an index in the probe text is
// also a cell index. The replacements keep the directional character: neutral, Arabic letter or
// strong right-to-left.
TEST(TerminalBidiTest, ProbeUnitsStandInOnePerCell) {
    // An empty cell still takes a place, as a space, or the cells after it would shift.
    EXPECT_EQ(probeScalar(U""), u' ');
    EXPECT_EQ(probeScalar(U"a"), u'a');
    EXPECT_EQ(probeScalar(U"\u0301"), u'\u00B7');   // a lone combining mark
    EXPECT_EQ(probeScalar(U"\u20DD"), u'\u00B7');   // enclosing mark
    EXPECT_EQ(probeScalar(U"\u0628\u064E"), u'\u0621'); // a joining letter stands for itself as hamza
    // The zero width joiner counts as joining too, although it is no letter.
    EXPECT_EQ(probeScalar(U"\u200D"), u'\u0621');
    EXPECT_EQ(probeScalar(U"\u05D0"), u'\u05D0');
    EXPECT_EQ(probeScalar(U"\U00010900"), u'\u200F'); // Phoenician: right-to-left, supplementary plane
    // An emoji needs two UTF-16 units, which would break the one-per-cell rule, so a neutral
    // middle dot takes its place.
    EXPECT_EQ(probeScalar(U"\U0001F600"), u'\u00B7');
}

TEST(TerminalBidiTest, LatinTextWithLeftToRightFallbackNeedsNoLayout) {
    Screen screen(10, 3);
    screen.write(0, U"hello");
    const auto result = paragraphResult(0, screen.buffer, 10, screen.terminal, font);
    ASSERT_TRUE(result);
    // There is a result, with a direction, but no rows in it: the paragraph was resolved and none
    // of its rows needs reordering.
    EXPECT_TRUE(result->rows.empty());
    EXPECT_EQ(result->baseDirection, BidiDirection::leftToRight);
    EXPECT_FALSE(screen.layout(0));
    EXPECT_FALSE(mayNeedBidi(screen.line(0), 10, screen.terminal));
    // Row 99 lies outside the three-row buffer and gives no result.
    EXPECT_FALSE(paragraphResult(99, screen.buffer, 10, screen.terminal, font));
}

TEST(TerminalBidiTest, RightToLeftFallbackAlignsLatinTextToTheRightEdge) {
    Screen screen(10, 3);
    screen.write(0, U"abc", implicitState(BidiDirection::rightToLeft, false));
    const auto layout = screen.layout(0);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->baseDirection, BidiDirection::rightToLeft);
    std::vector<int64_t> logical;
    for (const BidiCell& cell : layout->visualCells) logical.push_back(cell.logicalCol);
    // All ten columns take part. The blanks 9 down to 3 fill the left side in reverse, while the
    // Latin letters 0, 1, 2 keep their reading order at the right edge, so logical 0 lands at
    // visual 10 - 3 = 7.
    EXPECT_EQ(logical, (std::vector<int64_t>{9, 8, 7, 6, 5, 4, 3, 0, 1, 2}));
    EXPECT_EQ(layout->logicalToVisualCol[0], 7);
    EXPECT_EQ(layout->visualToLogicalCol[9], 2);

    // With autodetection the Latin letters decide left to right, so the row keeps its logical order.
    screen.write(1, U"abc", implicitState(BidiDirection::rightToLeft, true));
    EXPECT_FALSE(screen.layout(1));
    EXPECT_EQ(paragraphDirection(1, screen.buffer, 10, screen.terminal, font), BidiDirection::leftToRight);
}

TEST(TerminalBidiTest, EmptyRowOfARightToLeftParagraphPutsColumnZeroAtTheRightEdge) {
    Screen screen(8, 2);
    screen.write(0, U"", implicitState(BidiDirection::rightToLeft, false));
    const auto layout = screen.layout(0);
    ASSERT_TRUE(layout);
    // All eight cells are blank, yet the row still gets a layout, with column 0 at visual 8 - 1 =
    // 7. A position in an empty row thus follows the paragraph's direction.
    EXPECT_EQ(layout->logicalToVisualCol[0], 7);
    EXPECT_EQ(layout->visualCells.size(), 8u);
}

TEST(TerminalBidiTest, HebrewRunIsReversedAndBracketsMirrored) {
    Screen screen(12, 2);
    screen.write(0, U"ab \u05D0(\u05D1)\u05D2");
    EXPECT_TRUE(mayNeedBidi(screen.line(0), 12, screen.terminal));
    // The leading Latin letters give a left-to-right base, so only logical 3 to 7 are reversed, in
    // place. Logical 4 goes to visual 3 + (7 - 4) = 6, and the four unwritten columns stay at the
    // right.
    EXPECT_EQ(screen.visual(0), U"ab \u05D2(\u05D1)\u05D0    ");
    const auto layout = screen.layout(0);
    // The opening parenthesis at logical 4 shows as a closing one.
    const auto at = layout->logicalToVisualCol[4];
    EXPECT_EQ(layout->visualCells[at].display, U")");
    EXPECT_EQ(layout->visualToLogicalCol[at], 4);
    // The two maps undo each other for each column because all cells here are one column wide.
    // With a wide cell this does not hold, as its second column leads back to the first.
    for (int64_t col = 0; col < 12; col++) {
        EXPECT_EQ(layout->visualToLogicalCol[layout->logicalToVisualCol[col]], col);
    }
}

TEST(TerminalBidiTest, BoxCornersMirrorOnlyWhenTheLineAsksForIt) {
    Screen screen(6, 2);
    screen.write(0, U"\u05D0\u250C\u05D1");
    EXPECT_EQ(screen.visual(0), U"   \u05D1\u250C\u05D0"); // the Hebrew letter sets a right-to-left base
    // Box-drawing characters are not among the characters Unicode mirrors, so the corner turns
    // only through this flag on the line.
    screen.write(1, U"\u05D0\u250C\u05D1", implicitState(BidiDirection::leftToRight, true, true));
    // The first three visual columns are the unwritten cells, which a right-to-left row puts on
    // the left.
    EXPECT_EQ(screen.visual(1).substr(3), U"\u05D1\u2510\u05D0");
}

TEST(TerminalBidiTest, WideCellKeepsBothColumnsTogether) {
    Screen screen(8, 1);
    // Right-to-left: trailing blanks, then the row reversed; the wide cell at logical 4–5 lands at visual 2.
    screen.write(0, U"", implicitState(BidiDirection::rightToLeft, false));
    screen.line(0).set(0, CharData(Attribute{}, 0x05D0, 1));
    screen.line(0).set(1, CharData(Attribute{}, 0x05D1, 1));
    screen.line(0).set(2, CharData(Attribute{}, 0x05D2, 1));
    screen.line(0).set(3, CharData(Attribute{}, 0x05D3, 1));
    // Fills logical 4 and 5. It has to follow the empty write above, which clears the row and sets
    // its direction.
    screen.setWide(0, 4, 0x4E2D);
    screen.line(0).set(6, CharData(Attribute{}, 0x05D4, 1));
    const auto layout = screen.layout(0);
    ASSERT_TRUE(layout);
    // Visual: blank(7), ה(6), 中(4-5), ד ג ב א
    EXPECT_EQ(layout->logicalToVisualCol[4], 2);
    // The two halves are not swapped by the reversal: logical 4 and 5 go to visual 2 and 3 in that
    // order.
    EXPECT_EQ(layout->logicalToVisualCol[5], 3);
    EXPECT_EQ(layout->visualToLogicalCol[2], 4);
    // Both visual columns lead to logical 4, the cell that holds the character, and not to the
    // empty cell at 5.
    EXPECT_EQ(layout->visualToLogicalCol[3], 4);
    EXPECT_EQ(layout->logicalToVisualCol[0], 7);
    EXPECT_EQ(layout->visualCells[2].width, 2);
}

TEST(TerminalBidiTest, ArabicWordJoinsAcrossASoftWrap) {
    Screen screen(4, 3);
    // beh beh beh beh | beh: the wrap does not break the word.
    screen.write(0, U"\u0628\u0628\u0628\u0628");
    // The wrap flag makes row 1 a continuation of row 0, so shaping sees five letters in a row.
    screen.write(1, U"\u0628", implicitState(), true);
    const auto first = screen.layout(0);
    const auto second = screen.layout(1);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->visualCells[first->logicalToVisualCol[3]].display, U"\uFE92"); // medial, not final
    // The first letter of the word has the initial form; the fifth, alone on the next row, has the
    // final form because it joins back across the wrap.
    EXPECT_EQ(first->visualCells[first->logicalToVisualCol[0]].display, U"\uFE91");
    EXPECT_EQ(second->visualCells[second->logicalToVisualCol[0]].display, U"\uFE90");
    EXPECT_EQ(first->baseDirection, BidiDirection::rightToLeft);
    // The first row reads right to left: its first letter at the right edge.
    EXPECT_EQ(first->logicalToVisualCol[0], 3);
    // Both rows come from one paragraph.
    EXPECT_EQ(first->paragraphRevision, second->paragraphRevision);
}

TEST(TerminalBidiTest, LamAlefInARowShowsTheLigatureAndABlank) {
    Screen screen(6, 1);
    screen.write(0, U"\u0644\u0627");
    // The ligature replaces two letters but the row keeps its six cells: lam at logical 0 shows
    // U+FEFB at visual 5, and alef at logical 1 shows a blank at visual 4.
    EXPECT_EQ(screen.visual(0), U"    \u0020\uFEFB"); // right-aligned: the alef's blank, then the ligature
}

TEST(TerminalBidiTest, ExplicitRowsAreReversedOrLeftAlone) {
    Screen screen(6, 2);
    screen.write(0, U"ab(c", explicitState(BidiDirection::rightToLeft));
    const auto layout = screen.layout(0);
    ASSERT_TRUE(layout);
    // The cells are turned around as they stand, so even Latin letters read backwards, unlike in
    // implicit mode. The bracket is still mirrored.
    EXPECT_EQ(screen.visual(0), U"  c)ba");
    // An explicit row is laid out by itself, so its revision is the generation of that one line.
    // The paragraph functions return nothing for it.
    EXPECT_EQ(layout->paragraphRevision, int64_t(screen.line(0).generation()));
    EXPECT_FALSE(paragraphResult(0, screen.buffer, 6, screen.terminal, font));
    EXPECT_FALSE(layoutRevision(0, screen.buffer, 500));
    // No Arabic shaping in explicit rows.
    screen.write(1, U"\u0628\u0628", explicitState(BidiDirection::rightToLeft));
    EXPECT_EQ(screen.visual(1), U"    \u0628\u0628");
    screen.write(1, U"\u05D0\u05D1", explicitState(BidiDirection::leftToRight));
    // Explicit left-to-right leaves even Hebrew letters in logical order, so no layout is needed.
    EXPECT_FALSE(screen.layout(1));
}

TEST(TerminalBidiTest, ParagraphLongerThanTheLimitHasNoLayout) {
    Screen screen(4, 502);
    // The same limit is passed by hand to paragraphBounds below; the two have to agree for the
    // checks to speak of the same paragraphs.
    screen.terminal.maximumParagraphRows = 500;
    // Row 0 starts the paragraph and rows 1 to 500 continue it, which makes 501 rows, one more
    // than the limit.
    for (int64_t row = 0; row < 501; row++) screen.write(row, U"\u05D0", implicitState(), row > 0);
    EXPECT_FALSE(paragraphBounds(0, screen.buffer, 500));
    EXPECT_FALSE(screen.layout(0));
    // A row in the middle is refused as well: the length of the whole paragraph counts, not the
    // distance to one end.
    EXPECT_FALSE(screen.layout(250));
    screen.write(500, U"\u05D0"); // the 501st row starts a paragraph of its own: 500 rows remain
    ASSERT_TRUE(paragraphBounds(0, screen.buffer, 500));
    // Bounds include both ends, so 0 to 499 is 500 rows, exactly the limit, and still allowed.
    EXPECT_EQ(*paragraphBounds(499, screen.buffer, 500), (std::pair<int64_t, int64_t>{0, 499}));
    EXPECT_TRUE(screen.layout(0));
}

TEST(TerminalBidiTest, DependencyRangeCoversWholeParagraphs) {
    Screen screen(4, 20);
    for (int64_t row = 0; row < 20; row++) screen.write(row, U"x");
    // Row 9 is not marked itself but belongs to the paragraph, since row 10 continues it. The
    // flags are set after the writes, which would reset them.
    for (int64_t row = 10; row <= 12; row++) screen.line(row).setIsWrapped(true); // paragraph 9–12
    EXPECT_EQ(renderingDependencyRange({10, 10}, screen.buffer, 500), (std::pair<int64_t, int64_t>{9, 12}));
    // Each end is widened on its own: row 3 is a paragraph by itself and stays, while row 11 pulls
    // the end out to 12.
    EXPECT_EQ(renderingDependencyRange({3, 11}, screen.buffer, 500), (std::pair<int64_t, int64_t>{3, 12}));
    EXPECT_EQ(renderingDependencyRange({5, 6}, screen.buffer, 500), (std::pair<int64_t, int64_t>{5, 6}));
    // A range that reaches outside the buffer is cut to its rows, 0 to 19.
    EXPECT_EQ(renderingDependencyRange({-4, 90}, screen.buffer, 500), (std::pair<int64_t, int64_t>{0, 19}));
}

TEST(TerminalBidiTest, EditsChangeTheRevisionAndMovedContentHitsTheContentCache) {
    Screen screen(8, 6);
    screen.write(0, U"\u05D0\u05D1 xy");
    const auto before = layoutRevision(0, screen.buffer, 500);
    const auto first = screen.layout(0);
    // Changing one cell is enough to give the paragraph a new revision, so the layout cached
    // before the edit no longer applies.
    screen.line(0).set(5, CharData(Attribute{}, 'z', 1));
    const auto after = layoutRevision(0, screen.buffer, 500);
    EXPECT_NE(before, after);
    EXPECT_NE(screen.layout(0)->paragraphRevision, first->paragraphRevision);

    // The same paragraph at another row: built once, found by content, carrying its new row.
    screen.write(3, U"\u05D3\u05D4 q");
    // The counters take no buffer and run on across layouts, so each check compares with a reading
    // taken just before it.
    const auto misses = contentCacheMisses();
    ASSERT_TRUE(screen.layout(3));
    EXPECT_EQ(contentCacheMisses(), misses + 1);
    const auto hits = contentCacheHits();
    screen.write(4, U"\u05D3\u05D4 q");
    // Row 4 is another line with the same text and state as row 3, so the layout is found by
    // content and not built again.
    const auto moved = paragraphResult(4, screen.buffer, 8, screen.terminal, font);
    EXPECT_EQ(contentCacheHits(), hits + 1);
    ASSERT_TRUE(moved);
    ASSERT_TRUE(moved->rows.contains(4));
    // A layout found by content must carry the revision of the row it is used for, not that of the
    // row it was built from.
    EXPECT_EQ(moved->rows.at(4).paragraphRevision, *layoutRevision(4, screen.buffer, 500));
    EXPECT_EQ(moved->rows.at(4).visualCells, screen.layout(3)->visualCells);
    // Asking again is an identity-cache hit and does not touch the content cache.
    paragraphResult(4, screen.buffer, 8, screen.terminal, font);
    EXPECT_EQ(contentCacheHits(), hits + 1);
}

TEST(TerminalBidiTest, ClustersComeFromTheTerminalAndUnknownOnesAreSpaces) {
    Screen screen(6, 1);
    // Codes above graphemeIndexBase are indexes of clusters and not scalars. The known index is
    // tested first, because the second test would match it too and return empty text.
    screen.terminal.character = [](int32_t code) -> std::u32string {
        if (code == CharData::graphemeIndexBase + 1) return U"\u05D0\u05B8";
        if (code > CharData::graphemeIndexBase) return U"";
        return std::u32string(1, char32_t(code));
    };
    screen.write(0, U"a");
    screen.line(0).set(1, CharData(Attribute{}, CharData::graphemeIndexBase + 1, 1));
    // This index has no text. Its cell counts as a space, and a space between two Hebrew letters
    // takes their direction.
    screen.line(0).set(2, CharData(Attribute{}, CharData::graphemeIndexBase + 7, 1));
    screen.line(0).set(3, CharData(Attribute{}, 0x05D1, 1));
    EXPECT_TRUE(mayNeedBidi(screen.line(0), 6, screen.terminal));
    const auto layout = screen.layout(0);
    ASSERT_TRUE(layout);
    // a, then the Hebrew run (1..3, with the unknown cluster as a space between) reversed.
    std::vector<int64_t> logical;
    for (const BidiCell& cell : layout->visualCells) logical.push_back(cell.logicalCol);
    // The base is left to right because of the a. Logical 1 to 3 come out as 3, 2, 1, and the
    // blanks 4 and 5 stay at the end.
    EXPECT_EQ(logical, (std::vector<int64_t>{0, 3, 2, 1, 4, 5}));
}

TEST(TerminalBidiTest, VisualOrderAgreesWithFribidi) {
    struct Sample {
        std::u32string text;
        BidiDirection base;
    };
    const Sample samples[] = {
        {U"abc \u05D0\u05D1\u05D2 (12) def", BidiDirection::leftToRight},
        {U"\u05E9\u05DC\u05D5\u05DD (abc) \u05E2\u05D5\u05DC\u05DD", BidiDirection::rightToLeft},
        {U"\u05D0\u05D1 123 \u05D2\u05D3", BidiDirection::leftToRight},
        {U"price: 100 \u05E9\"\u05D7 [ok]", BidiDirection::rightToLeft},
        {U"a\u05D0b\u05D1c 1.5-2 \u05D2", BidiDirection::leftToRight},
        {U"\u05D0 <x> \u05D1 {y} \u05D2", BidiDirection::rightToLeft},
        {U"mixed \u05D0\u05D1\u05D2, \u05D3\u05D4 and 42%", BidiDirection::rightToLeft},
        {U"\u202Babc\u202C \u05D0", BidiDirection::leftToRight},
        // Digits after Arabic letters become Arabic numbers, which changes how neutrals around them go.
        {U"\u0627\u0644\u0639\u062F\u062F 123-45 abc", BidiDirection::leftToRight},
        {U"abc \u0645\u0631\u062D\u0628\u0627 (1) \u0644\u0627!", BidiDirection::rightToLeft},
    };
    for (const Sample& sample : samples) {
        // Four spare columns make the test cover blanks after the text as well, which fribidi is
        // not given.
        const auto cols = int64_t(sample.text.size()) + 4;
        Screen screen(cols, 1);
        // Autodetection is off so that both sides use the sample's base, even where the first
        // letter points the other way.
        screen.write(0, sample.text, implicitState(sample.base, false));
        const auto layout = screen.layout(0);
        ASSERT_TRUE(layout) << utf8(sample.text);
        const auto used = int64_t(sample.text.size());
        // In a right-to-left row the four blanks come first on screen, so the part to compare
        // starts at visual 4; in a left-to-right row it starts at 0.
        const auto offset = sample.base == BidiDirection::rightToLeft ? cols - used : 0;
        // The text starts in column 0 with one scalar per cell, so the logical columns are also
        // the character indexes that fribidi prints.
        const std::vector<int64_t> ours(layout->visualToLogicalCol.begin() + offset,
                                        layout->visualToLogicalCol.begin() + offset + used);
        // Which level the embedding controls themselves get is left to each implementation, so they are
        // left out of the comparison; every other character must be in the same place.
        const auto isEmbeddingControl = [&](int64_t index) {
            const char32_t c = sample.text[size_t(index)];
            return c >= 0x202A && c <= 0x202E;
        };
        const auto withoutControls = [&](std::vector<int64_t> map) {
            // The map's values are logical indexes, so the test looks up the character each value
            // refers to and not the one at the value's place in the map.
            std::erase_if(map, isEmbeddingControl);
            return map;
        };
        EXPECT_EQ(withoutControls(ours), withoutControls(fribidiVisualToLogical(sample.text, sample.base)))
            << utf8(sample.text);
    }
}

TEST(TerminalBidiTest, ConcurrentLayoutsShareTheCachesSafely) {
    std::vector<std::thread> threads;
    // Sized before the threads start, so the vector does not move while they write. Each thread
    // assigns only its own element.
    std::vector<std::u32string> results(4);
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([t, &results] {
            // Each thread has its own buffer, which leaves the layout caches as what the threads
            // share.
            Screen screen(16, 8);
            for (int round = 0; round < 200; round++) {
                const int64_t row = round % 8;
                // Rows are reused every 8 rounds and the last letter changes with the round, so
                // layouts keep being built and looked up at once. The last round, 199, gives 199 %
                // 20 = 19, the letter t expected below.
                screen.write(row, U"ab \u05D0\u05D1\u05D2 " + std::u32string(1, U'a' + char32_t(round % 20)));
                results[t] = screen.visual(row);
            }
        });
    }
    // All threads must have ended before the results are read.
    for (auto& thread : threads) thread.join();
    for (const auto& result : results) EXPECT_EQ(result, U"ab \u05D2\u05D1\u05D0 t        ");
}

// Buffers and rows made one after another often land at the address the last one left, with their
// generations starting over: a layout cached for the old buffer must never be handed to the new one.
TEST(TerminalBidiTest, ANewBufferNeverGetsAnEarlierBuffersLayout) {
    const std::u32string first = U"abc \u05D0\u05D1\u05D2 def";
    const std::u32string second = U"\u05D0\u05D1 xy \u05D2\u05D3 ab";
    // Equal lengths give both screens the same width, so only the content tells one buffer from
    // the next.
    ASSERT_EQ(first.size(), second.size());
    const auto expected = [&](const std::u32string& text) {
        // The expected order comes from fribidi and not from an earlier round, so a layout left
        // over from the other text cannot match it.
        return fribidiVisualToLogical(text, BidiDirection::leftToRight);
    };
    for (int round = 0; round < 6; round++) {
        const std::u32string& text = round % 2 == 0 ? first : second;
        // The screen is destroyed at the end of each round, before the next one is allocated,
        // which lets the allocator hand out the same address again.
        auto screen = std::make_unique<Screen>(int64_t(text.size()), 1);
        screen->write(0, text, implicitState(BidiDirection::leftToRight, false));
        const auto layout = screen->layout(0);
        ASSERT_TRUE(layout);
        const std::vector<int64_t> ours(layout->visualToLogicalCol.begin(),
                                        layout->visualToLogicalCol.begin() + int64_t(text.size()));
        EXPECT_EQ(ours, expected(text)) << "round " << round;
    }
}
