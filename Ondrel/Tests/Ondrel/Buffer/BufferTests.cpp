// Test labels: ondrel
#include <gtest/gtest.h>

#include "Ondrel/Buffer/Buffer.h"
#include "Ondrel/Cells/Line.h"
#include "Ondrel/Cells/Position.h"
#include "Support/BufferTestSupport.h"

using namespace Ondrel;

namespace {

// The smallest image a row can hold: size and column are constants and setCol drops its argument,
// so the counting tests depend only on whether an image is present.
struct TestImage : TerminalImage {
    int64_t pixelWidth() const override { return 1; }
    int64_t pixelHeight() const override { return 1; }
    int64_t col() const override { return 0; }
    void setCol(int64_t) override {}
};

// Turns the flag table into an ascending list of columns, so one comparison covers the whole
// table, including columns that must hold no stop.
std::vector<int64_t> stops(const Buffer& b) {
    std::vector<int64_t> out;
    for (size_t i = 0; i < b.tabStops.size(); i++) {
        if (b.tabStops[i]) out.push_back(static_cast<int64_t>(i));
    }
    return out;
}

} // namespace

// Capacity is the screen rows plus the scrollback, here 24 + 100 = 124. Bottom and right margin
// are zero-based and inclusive, hence 23 and 79.
TEST(Buffer, Construction) {
    Buffer b(80, 24, 8, 100);
    EXPECT_EQ(b.lines().maxLength(), 124);
    EXPECT_EQ(b.lines().count(), 0);
    EXPECT_EQ(b.scrollBottom(), 23);
    EXPECT_EQ(b.marginRight(), 79);
    EXPECT_TRUE(b.isReflowEnabled());
    EXPECT_EQ(b.curAttr, Attribute::empty);
    EXPECT_EQ(b.savedAttr, Attribute{});
    // The constructor reserves capacity but leaves the ring at count 0. Rows exist only after this
    // call, so a test that indexes the screen has to make it first.
    b.fillViewportRows();
    EXPECT_EQ(b.lines().count(), 24);
    b.fillViewportRows();
    EXPECT_EQ(b.lines().count(), 24) << "only an empty ring is filled";
    const BufferLine& line = *b.lines()[0];
    EXPECT_EQ(line.count(), 80);
    EXPECT_EQ(line.owningBuffer(), &b);
    EXPECT_EQ(line[0].attribute, Attribute{});

    // A missing scrollback differs from a scrollback of 0. Both give a capacity equal to the
    // screen rows, but only the missing one turns reflow off, as HistorySize shows for 0.
    Buffer alt(80, 24, 8, std::nullopt);
    EXPECT_EQ(alt.lines().maxLength(), 24);
    EXPECT_FALSE(alt.isReflowEnabled());
}

// setCount raises the count without storing rows. The subscript then builds a row on first access,
// and that row must carry the buffer's width, owner and default bidi state just like one made by
// fillViewportRows.
TEST(Buffer, LazySlotsBecomeOwnedBlankLines) {
    Buffer b(10, 3, 8, 0);
    b.lines().setCount(3);
    const BufferLineRef& line = b.lines()[2];
    EXPECT_EQ(line->count(), 10);
    EXPECT_EQ(line->owningBuffer(), &b);
    EXPECT_EQ(line->bidiState(), b.defaultBidiState);
    BufferLineRef kept = line;
    {
        // The second buffer lives on the heap inside this block, so it is destroyed at the closing
        // brace while a handle to one of its rows survives.
        auto scratch = std::make_unique<Buffer>(4, 2, 8, 0);
        scratch->fillViewportRows();
        // From here the row has an owner besides the scratch ring. Once the buffer is gone the row
        // must still be readable, and its back reference must read as null instead of dangling.
        kept = scratch->lines()[0];
        EXPECT_EQ(kept->owningBuffer(), scratch.get());
    }
    EXPECT_EQ(kept->owningBuffer(), nullptr) << "rows hold their buffer weakly";
}

// Negative values leave the previous value in place; they are not clamped to 0. That is why x is
// set to 3 first: after setX(-1) it still reads 3.
TEST(Buffer, AccessorsIgnoreNegativeCursorValues) {
    Buffer b(10, 5, 8, 0);
    b.setX(3);
    b.setX(-1);
    EXPECT_EQ(b.x(), 3);
    b.setY(-4);
    b.setYDisp(-1);
    b.setScrollTop(-1);
    b.setScrollBottom(-1);
    EXPECT_EQ(b.y(), 0);
    EXPECT_EQ(b.scrollBottom(), 4);
    // The left margin takes no part in that rule: -1 is stored and read back unchanged.
    b.setMarginLeft(-1);
    EXPECT_EQ(b.marginLeft(), -1);
}

// Covers lookup, editing and resizing of the stop table. With width 80 and step 8 the stops run
// from 0 to 72, and a search to the right that finds no further stop ends at the last column, 79.
TEST(Buffer, TabStops) {
    Buffer b(80, 24, 8, 0);
    EXPECT_EQ(stops(b), (std::vector<int64_t>{0, 8, 16, 24, 32, 40, 48, 56, 64, 72}));
    EXPECT_EQ(b.nextTabStop(false, 75), 79);
    EXPECT_EQ(b.nextTabStop(false, 8), 16);
    EXPECT_EQ(b.nextTabStop(false, 90), 79);
    // The search to the left is strict: from 9 it finds 8, but from 8 itself it moves on to 0.
    EXPECT_EQ(b.previousTabStop(5), 0);
    EXPECT_EQ(b.previousTabStop(9), 8);
    EXPECT_EQ(b.previousTabStop(8), 0);
    // Clearing columns 4 to 10 removes the stop at 8, so the next one after column 3 is 16. With
    // the flag set, the result is capped at the right margin, 10.
    b.setMarginRight(10);
    for (int c = 4; c <= 10; c++) b.tabClear(c);
    EXPECT_EQ(b.nextTabStop(true, 3), 10);
    // Without a position argument both searches start from the cursor column. From 20 the
    // neighbours are 16 and 24, which the clearing above did not touch.
    b.setX(20);
    EXPECT_EQ(b.previousTabStop(), 16);
    EXPECT_EQ(b.nextTabStop(false), 24);
    // The table has 80 entries, so -1, 80 and 200 lie outside it. Setting or clearing there must
    // do nothing, while the valid column 3 still takes effect.
    b.tabSet(-1);
    b.tabSet(80);
    b.tabClear(200);
    b.tabSet(3);
    EXPECT_TRUE(b.tabStops[3]);

    b.resize(100, 24);
    EXPECT_EQ(b.tabStops.size(), 100u);
    // Starting at column 80 with step 8, the stops fill the part gained by widening to 100: 80, 88
    // and 96.
    b.setupTabStops(80, 8);
    EXPECT_TRUE(b.tabStops[80] && b.tabStops[88] && b.tabStops[96]);
    b.resize(50, 24);
    EXPECT_EQ(b.tabStops.size(), 50u);
    // With 48 and 40 cleared, the last stop left in the 50 columns is 32. The start column 100
    // lies past the table, so the run continues from 32 and sets 40 and 48 again.
    b.tabClear(48);
    b.tabClear(40);
    b.setupTabStops(100, 8);
    EXPECT_TRUE(b.tabStops[40] && b.tabStops[48]) << "the run restarts from the last stop left of the edge";
}

// Dropping the history shrinks 64 lines (24 + 40) to 24, so rows counted from the top of the ring
// move by 40.
TEST(Buffer, HistorySize) {
    Buffer b(10, 24, 8, 100);
    b.fillViewportRows();
    for (int i = 0; i < 40; i++) b.lines().push(b.getBlankLine(Attribute{}));
    // Pushing to the ring directly scrolls nothing, so base and display are set by hand to 64 - 24
    // = 40, the first row of the last full screen.
    b.setYBase(40);
    b.setYDisp(40);
    // The saved row loses the same 40 as the base. 30 - 40 would be negative, so it stops at 0.
    b.savedY = 30;
    b.changeHistorySize(std::nullopt);
    EXPECT_EQ(b.lines().count(), 24);
    EXPECT_EQ(b.lines().maxLength(), 24);
    EXPECT_EQ(b.yBase(), 0);
    EXPECT_EQ(b.yDisp(), 0);
    EXPECT_EQ(b.savedY, 0);
    EXPECT_FALSE(b.isReflowEnabled());

    // Raising the capacity adds no lines: the limit becomes 100000 + 24 while the count stays 24.
    b.changeHistorySize(100000);
    EXPECT_EQ(b.lines().maxLength(), 100024);
    EXPECT_EQ(b.lines().count(), 24);
    b.changeHistorySize(0);
    EXPECT_EQ(b.lines().maxLength(), 24);
    EXPECT_TRUE(b.isReflowEnabled());
}

TEST(Buffer, ClearScrollback) {
    Buffer b(10, 3, 8, 10);
    // Output that moves past the last row needs a scroll callback. Without one the program stops,
    // as MissingScrollStopsTheProgram shows.
    OndrelTest::installScroll(b);
    b.fillViewportRows();
    // With no history yet, clearing must leave the three screen rows alone.
    b.clearScrollback();
    EXPECT_EQ(b.lines().count(), 3);
    // Five lines on three rows scroll twice, which puts "1" and "2" into the history and the base
    // at 2. Clearing removes those two, so "3" becomes row 0 and the saved row 1 is held at 0.
    OndrelTest::print(b, "1\n2\n3\n4\n5");
    EXPECT_EQ(b.yBase(), 2);
    b.savedY = 1;
    b.clearScrollback();
    EXPECT_EQ(b.yBase(), 0);
    EXPECT_EQ(b.yDisp(), 0);
    EXPECT_EQ(b.savedY, 0);
    EXPECT_EQ(OndrelTest::rowText(b, 0), "3");
    EXPECT_EQ(b.lines().count(), 3);
}

// Four lines on three rows scroll once. Row 0 is then 'b' for getChar, which counts from the
// displayed top, and 'a' for getCharAtBufferRelative, which counts from the oldest line.
TEST(Buffer, CellLookup) {
    Buffer b(10, 3, 8, 10);
    OndrelTest::installScroll(b);
    b.fillViewportRows();
    OndrelTest::print(b, "a\nb\nc\nd");
    EXPECT_EQ(b.getChar(Position(0, 0)).code, 'b');
    EXPECT_EQ(b.getCharAtBufferRelative(Position(0, 0)).code, 'a');
    // Columns outside the row, on either side, yield an empty cell rather than an out-of-range
    // access.
    EXPECT_EQ(b.getChar(Position(20, 0)).width, CharData::Null.width);
    EXPECT_EQ(b.getChar(Position(-1, 0)).code, 0);

    Attribute fancy;
    fancy.style = {CharacterStyle::bold, CharacterStyle::underline};
    fancy.underlineStyle = UnderlineStyle::curly;
    fancy.bg = Attribute::Color::ansi256(1);
    fancy.underlineColor = Attribute::Color::ansi256(2);
    // An erased cell keeps the colours of the attribute, background and underline colour alike,
    // but drops the styles and the underline shape. Otherwise blank space would show up bold or
    // underlined.
    CharData space = b.getNullCell(fancy);
    EXPECT_EQ(space.code, 0x20);
    EXPECT_EQ(space.attribute.bg, Attribute::Color::ansi256(1));
    EXPECT_TRUE(space.attribute.style.isEmpty());
    EXPECT_EQ(space.attribute.underlineStyle, UnderlineStyle::none);
    EXPECT_EQ(space.attribute.underlineColor, Attribute::Color::ansi256(2));
    EXPECT_EQ(b.getNullCell().attribute, Attribute::empty);
}

// The search takes the start row, then alternates one below and one above. From row 1 of six that
// gives 1, 2, 0, and once the top is used up it goes on downward with 3, 4, 5.
TEST(Buffer, FindRowSearchesOutward) {
    Buffer b(4, 6, 8, 0);
    b.fillViewportRows();
    std::vector<int64_t> visited;
    // The predicate receives a line and not its index, so the index is recovered by comparing
    // addresses. Returning false keeps the search going through every row.
    auto none = [&](const BufferLine& line) {
        for (int64_t i = 0; i < 6; i++) {
            if (b.lines()[i].get() == &line) visited.push_back(i);
        }
        return false;
    };
    EXPECT_FALSE(b.findRow(1, none).has_value());
    EXPECT_EQ(visited, (std::vector<int64_t>{1, 2, 0, 3, 4, 5}));
    const BufferLine* target = b.lines()[4].get();
    // A start far beyond the six rows still leads to a full search, so the target at row 4 is
    // found.
    EXPECT_EQ(b.findRow(100, [&](const BufferLine& l) { return &l == target; }), 4);
    // This ring has no rows because fillViewportRows was not called, so even a predicate that
    // accepts everything finds nothing.
    Buffer empty(4, 2, 8, 0);
    EXPECT_FALSE(empty.findRow(0, [](const BufferLine&) { return true; }).has_value());
}

// The counter counts rows that have images, not images: two attached to row 0 give 1. Each way a
// row can enter, leave or lose its images must keep it in step.
TEST(Buffer, ImageCounting) {
    Buffer b(10, 2, 8, 0);
    OndrelTest::installScroll(b);
    b.fillViewportRows();
    b.attachImage(std::make_shared<TestImage>(), 0);
    b.attachImage(std::make_shared<TestImage>(), 0);
    EXPECT_EQ(b.linesWithImagesCount(), 1);
    EXPECT_TRUE(b.hasAnyImages());

    auto withImages = b.getBlankLine(Attribute{});
    // An image list that exists but is empty is enough to make the row count as one with images.
    withImages->images.emplace();
    b.lines().recycle(Attribute{});  // the oldest row, which holds the images, is reused
    EXPECT_EQ(b.linesWithImagesCount(), 0);

    // The ring is full at two rows. One more slot lets the push append at index 2 without dropping
    // a row, so the counter changes through the pushed row alone.
    b.lines().setMaxLength(3);
    b.lines().push(withImages);
    EXPECT_EQ(b.linesWithImagesCount(), 1);
    auto gen = b.lines()[0]->generation();
    b.clearImagesFromLine(0);
    EXPECT_EQ(b.lines()[0]->generation(), gen) << "a row without images is left alone";
    b.clearImagesFromLine(2);
    EXPECT_EQ(b.linesWithImagesCount(), 0);
    EXPECT_FALSE(b.lines()[2]->images.has_value());

    // Writing the list directly bypasses the counter, so it has to be recomputed from the rows.
    b.lines()[1]->images.emplace();
    b.recalculateLinesWithImagesCount();
    EXPECT_EQ(b.linesWithImagesCount(), 1);
}

// Contrasts the two resets. clear empties the ring and resets the cursor, scroll region, margins
// and the prompt tracking shown, while soft reset deals with the saved cursor state and the
// margins.
TEST(Buffer, ClearAndSoftReset) {
    Buffer b(10, 3, 8, 5);
    OndrelTest::installScroll(b);
    b.fillViewportRows();
    OndrelTest::print(b, "a\nb\nc\nd");
    b.setMarginLeft(2);
    b.setMarginRight(5);
    b.setScrollTop(1);
    b.linesTop = 3;
    b.semanticContent = SemanticContent::output();
    b.semanticInput = SemanticInputState::armed;
    b.semanticPromptStartLine = b.lines()[0];
    b.semanticGroupCounter = 9;
    b.activeSemanticGroupID = 9;
    b.semanticPromptStartRowCache = 4;
    b.savedX = 3;
    b.tabClear(8);
    b.clear();
    EXPECT_EQ(b.lines().count(), 0);
    // The limit of 3 + 5 rows outlives the clearing; only the lines go.
    EXPECT_EQ(b.lines().maxLength(), 8);
    EXPECT_EQ(b.yBase(), 0);
    EXPECT_EQ(b.x(), 0);
    EXPECT_EQ(b.linesTop, 0);
    EXPECT_EQ(b.scrollTop(), 0);
    EXPECT_EQ(b.marginLeft(), 0);
    EXPECT_EQ(b.marginRight(), 9);
    EXPECT_EQ(b.semanticContent, SemanticContent::none());
    EXPECT_EQ(b.semanticInput, SemanticInputState::idle);
    EXPECT_EQ(b.semanticPromptStartLine, nullptr);
    EXPECT_EQ(b.activeSemanticGroupID, 0u);
    // The row cache, the saved column and the edited tab stops are outside the scope of clear and
    // keep their values.
    EXPECT_EQ(b.semanticPromptStartRowCache, 4);
    EXPECT_EQ(b.savedX, 3);
    EXPECT_FALSE(b.tabStops[8]);
    // The ring is empty after clear, so rows must be filled in again before the screen is used.
    // The new ones must still be tied to this buffer.
    b.fillViewportRows();
    EXPECT_EQ(b.lines()[0]->owningBuffer(), &b);

    b.savedAttr.style = CharacterStyle::bold;
    b.savedCharset = Buffer::CharsetTable{{0x71, "\xE2\x94\x80"}};
    b.savedWraparound = true;
    b.setMarginRight(4);
    b.softReset();
    EXPECT_EQ(b.savedAttr, Attribute{});
    EXPECT_FALSE(b.savedCharset.has_value());
    EXPECT_FALSE(b.savedWraparound);
    EXPECT_EQ(b.savedX, 0);
    EXPECT_EQ(b.marginRight(), 9);
}

// One row of four columns is full after 'd'. The letter 'e' must wrap, there is no row below, and
// the wrap therefore asks for the scroll callback that was never installed.
TEST(Buffer, MissingScrollStopsTheProgram) {
    auto printPastTheEdge = [] {
        Buffer b(4, 1, 8, 0);
        b.fillViewportRows();
        // Autowrap has to be on: without it the run would end at the right edge and no scroll
        // would be requested.
        b.modes().wraparound = true;
        const uint8_t text[] = {'a', 'b', 'c', 'd', 'e'};
        b.insertAsciiRun(text, Attribute{}, nullptr);
    };
    // The death assertion runs the lambda in a child process and matches the text against its
    // error output, so the buffer is built there as well.
    EXPECT_DEATH(printPastTheEdge(), "This should be set after creating a buffer");
}

// Positions are given as column, then row, but the row decides first. Column 0 of row 3 comes
// after column 10 of row 2, and columns matter only within the same row, also for negative values.
TEST(Position, CompareRowFirst) {
    using R = Position::compareResult;
    EXPECT_EQ(Position::compare({5, 2}, {5, 2}), R::equal);
    EXPECT_EQ(Position::compare({0, 3}, {10, 2}), R::after);
    EXPECT_EQ(Position::compare({9, 2}, {10, 2}), R::before);
    EXPECT_EQ(Position::compare({79, 4}, {0, 5}), R::before);
    EXPECT_EQ(Position::compare({-1, -3}, {0, -3}), R::before);
    EXPECT_EQ(Position(3, 12).debugDescription(), "col=3 row=12");
    EXPECT_EQ(Position(-2, 0), Position(-2, 0));
}

TEST(Line, FragmentsAndDescription) {
    Line line;
    EXPECT_EQ(line.debugDescription(), "[]");
    EXPECT_FALSE(line.startLine().has_value());
    line.add(LineFragment{"abc", 4, 2, 3});
    // A fragment with empty text is still stored: the count rises to 2 while the length stays 3.
    line.add(LineFragment{"", 5, 0, 0});
    EXPECT_EQ(line.length(), 3);
    EXPECT_EQ(line.fragments.size(), 2u);
    line.add(LineFragment{"\n", 5, 0, 1});
    line.add(LineFragment{std::nullopt, 6, 0, 0});
    // Each fragment ends with a closing bracket, so the empty and the missing text add a bare one.
    // The newline appears escaped here, but as a real character in toString.
    EXPECT_EQ(line.debugDescription(), "4/4: [abc]]\\n]]");
    EXPECT_EQ(line.startLine(), 4);
    EXPECT_EQ(line.startLocation(), 2);
    EXPECT_EQ(line.toString(), "abc\n");
    EXPECT_EQ(line.getFragmentIndex(Position(3, 4)), 0u);
    EXPECT_FALSE(line.getFragmentIndex(Position(1, 4)).has_value());
    EXPECT_EQ(line[2].text, "\n");
}
