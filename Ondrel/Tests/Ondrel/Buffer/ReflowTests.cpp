// Test labels: ondrel
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "Ondrel/Buffer/Buffer.h"
#include "Support/BufferTestSupport.h"

using namespace Ondrel;
using OndrelTest::logicalLines;
using OndrelTest::print;
using OndrelTest::rowText;

namespace {

// Rows point back to their buffer, so it stays at one heap address and only the pointer is passed
// on. The scroll callback is in place before anything is printed, and a missing scrollback gives a
// buffer that does not reflow.
std::unique_ptr<Buffer> makeBuffer(int64_t cols, int64_t rows, std::optional<int64_t> scrollback = 100) {
    auto b = std::make_unique<Buffer>(cols, rows, 8, scrollback);
    OndrelTest::installScroll(*b);
    b->fillViewportRows();
    return b;
}

struct TestImage : TerminalImage {
    int64_t pixelWidth() const override { return 1; }
    int64_t pixelHeight() const override { return 1; }
    int64_t col() const override { return 0; }
    void setCol(int64_t) override {}
};

const std::string kWide = "\xE4\xB8\xAD";  // one character two columns wide

} // namespace

// 15 letters take rows 0 and 1 at width 10 and one row at width 20. The freed row lifts the cursor
// from 2 to 1.
TEST(Reflow, WideningJoinsAWrappedLine) {
    auto b = makeBuffer(10, 5);
    // The X on its own line keeps the cursor out of the wrapped group. A group that contains the
    // cursor is not reflowed, as TheCursorsGroupIsLeftAlone shows.
    print(*b, "abcdefghijklmno\nX");
    ASSERT_EQ(b->y(), 2);
    b->resize(20, 5);
    EXPECT_EQ(rowText(*b, 0), "abcdefghijklmno");
    EXPECT_FALSE(b->lines()[1]->isWrapped());
    EXPECT_EQ(rowText(*b, 1), "X");
    EXPECT_EQ(b->y(), 1) << "the cursor follows its row up";
    EXPECT_EQ(b->x(), 1);
    EXPECT_EQ(b->lines().count(), 5) << "a blank row is pushed to keep the screen full";
    EXPECT_EQ(b->lines()[4]->count(), 20);
}

// Five rows on a screen of three put the base at 2. Joining removes one row, and since there is
// history the base drops to 1 while the cursor keeps its screen row.
TEST(Reflow, WideningWithHistoryLowersTheBase) {
    auto b = makeBuffer(10, 3);
    print(*b, "abcdefghijklmno\n1\n2\n3");
    ASSERT_EQ(b->yBase(), 2);
    b->savedY = 1;
    b->resize(20, 3);
    EXPECT_EQ(b->yBase(), 1);
    EXPECT_EQ(b->yDisp(), 1);
    EXPECT_EQ(b->y(), 2);
    // The saved row moves up by the same one row, from 1 to 0.
    EXPECT_EQ(b->savedY, 0);
    EXPECT_EQ(logicalLines(*b), (std::vector<std::string>{"abcdefghijklmno", "1", "2", "3"}));
}

// Nine letters leave only column 9, too little for the wide character, which wraps. That empty
// cell is padding and not text, so joining the rows must not carry it along as a blank.
TEST(Reflow, WideningClosesTheGapLeftForAWideCharacter) {
    auto b = makeBuffer(10, 4);
    print(*b, "abcdefghi" + kWide + "xyz\n");
    ASSERT_EQ((*b->lines()[0])[9].code, 0) << "column 9 stayed empty";
    ASSERT_TRUE(b->lines()[1]->isWrapped());
    b->resize(20, 4);
    EXPECT_EQ(rowText(*b, 0), "abcdefghi" + kWide + "xyz");
    EXPECT_EQ((*b->lines()[0])[9].code, 0x4E2D);
    EXPECT_EQ((*b->lines()[0])[10].width, 0);
}

// At width 7, "abcd" and the first wide character take six columns. The second would need columns
// 6 and 7, so it starts the next row and column 6 stays empty.
TEST(Reflow, WideningNeverSplitsAWideCharacter) {
    auto b = makeBuffer(5, 4);
    print(*b, "abcd" + kWide + kWide + "\n");  // "abcd" gap, then the two wide characters
    b->resize(7, 4);
    EXPECT_EQ(rowText(*b, 0), "abcd" + kWide);
    EXPECT_EQ(rowText(*b, 1), kWide);
    EXPECT_TRUE(b->lines()[1]->isWrapped());
    EXPECT_EQ(logicalLines(*b), std::vector<std::string>{"abcd" + kWide + kWide});
}

// The 15 letters split into 10 and 5. The screen still had a blank row below the cursor, so that
// one gives way and the base stays 0.
TEST(Reflow, NarrowingSplitsALongLine) {
    auto b = makeBuffer(20, 4);
    print(*b, "abcdefghijklmno\nnext\n");
    b->resize(10, 4);
    EXPECT_EQ(rowText(*b, 0), "abcdefghij");
    EXPECT_EQ(rowText(*b, 1), "klmno");
    EXPECT_TRUE(b->lines()[1]->isWrapped());
    EXPECT_EQ(rowText(*b, 2), "next");
    EXPECT_EQ(b->y(), 3);
    EXPECT_EQ(b->yBase(), 0);
    EXPECT_EQ(b->lines().count(), 4) << "a blank row below the cursor made room";
}

// Here the screen is full and the cursor is on its last row. The additional row goes into the
// history: the base rises from 2 to 3, and the display, which was at the base, follows.
TEST(Reflow, NarrowingWithHistoryRaisesTheBase) {
    auto b = makeBuffer(20, 3);
    print(*b, "1\n2\nabcdefghijklmno\n4\n");
    ASSERT_EQ(b->yBase(), 2);
    ASSERT_EQ(b->yDisp(), 2);
    b->resize(10, 3);
    EXPECT_EQ(b->yBase(), 3);
    EXPECT_EQ(b->yDisp(), 3);
    // The cursor row is the empty one after "4", so the row just above it must still be "4".
    EXPECT_EQ(rowText(*b, b->yBase() + b->y() - 1), "4");
    EXPECT_EQ(logicalLines(*b), (std::vector<std::string>{"1", "2", "abcdefghijklmno", "4"}));
}

// The wide character covers columns 9 and 10 and would be cut at the new edge. It moves down
// whole, and column 9 becomes an empty cell of width 1.
TEST(Reflow, NarrowingMovesAStraddlingWideCharacter) {
    auto b = makeBuffer(20, 4);
    print(*b, "abcdefghi" + kWide + "xyz\n");
    b->resize(10, 4);
    EXPECT_EQ(rowText(*b, 0), "abcdefghi");
    EXPECT_EQ((*b->lines()[0])[9].code, CharData::Null.code);
    EXPECT_EQ((*b->lines()[0])[9].width, 1);
    EXPECT_EQ((*b->lines()[1])[0].code, 0x4E2D);
    EXPECT_EQ(rowText(*b, 1), kWide + "xyz");
}

// No line break follows the text, so the cursor is inside the group. Widening keeps the two rows
// as they are; narrowing cuts the single row at 10 columns and brings the cursor from 15 to 9.
TEST(Reflow, TheCursorsGroupIsLeftAlone) {
    auto b = makeBuffer(10, 4);
    print(*b, "abcdefghijklmno");
    b->resize(20, 4);
    EXPECT_EQ(rowText(*b, 0), "abcdefghij");
    EXPECT_EQ(rowText(*b, 1), "klmno");
    EXPECT_EQ(b->x(), 5);
    EXPECT_EQ(b->y(), 1);

    auto n = makeBuffer(20, 4);
    print(*n, "abcdefghijklmno");
    n->resize(10, 4);
    EXPECT_EQ(rowText(*n, 0), "abcdefghij") << "cut, not reflowed";
    EXPECT_EQ(rowText(*n, 1), "");
    EXPECT_EQ(n->x(), 9);
}

TEST(Reflow, NarrowingAFullRingDropsTheOldestLines) {
    auto b = makeBuffer(20, 3, 2);
    print(*b, "old\nabcdefghijklmnopqrs\nabcdefghijklmnopqrs\nlast\n");
    // The drop happens only in a full ring: 3 + 2 = 5 slots hold the four lines and the empty
    // cursor row.
    ASSERT_TRUE(b->lines().isFull());
    b->resize(10, 3);
    EXPECT_EQ(b->lines().count(), 5);
    // The two inserted rows pushed the two oldest rows out: "old" and the first half of the first long
    // line, whose second half is now the oldest row.
    EXPECT_EQ(logicalLines(*b), (std::vector<std::string>{"klmnopqrs", "abcdefghijklmnopqrs", "last"}));
    EXPECT_TRUE(b->lines()[0]->isWrapped());
    // The cursor must still be on the last of the five rows, index 4, although two rows were
    // dropped above it.
    EXPECT_EQ(b->yBase() + b->y(), 4);
}

// Two cases leave rows unjoined: a buffer without scrollback, and a resize that changes only the
// height. An unchanged generation shows that the row was not even rewritten.
TEST(Reflow, OnlyBuffersWithHistoryReflow) {
    auto alt = makeBuffer(10, 4, std::nullopt);
    print(*alt, "abcdefghijklmno\n");
    alt->resize(20, 4);
    EXPECT_EQ(rowText(*alt, 0), "abcdefghij");
    EXPECT_TRUE(alt->lines()[1]->isWrapped());

    auto same = makeBuffer(10, 4);
    print(*same, "abcdefghijklmno\n");
    auto gen = same->lines()[0]->generation();
    same->resize(10, 6);
    EXPECT_EQ(same->lines()[0]->generation(), gen);
}

// Marks are tied to a column, so they move with the cells: column 12 of a row split at 10 becomes
// column 2 of the next row. The stored prompt line has to follow, or it would point at a row
// without the mark.
TEST(Reflow, MarksAndImagesTravelWithTheirCells) {
    auto b = makeBuffer(20, 4);
    print(*b, "abcdefghijklmno\n");
    b->lines()[0]->setSemanticMark(SemanticPromptKind::initial, 12, 1);
    b->semanticPromptStartLine = b->lines()[0];
    b->resize(10, 4);
    ASSERT_EQ(b->lines()[1]->semanticMarks().size(), 1u);
    EXPECT_EQ(b->lines()[1]->semanticMarks()[0].column, 2);
    EXPECT_TRUE(b->lines()[0]->semanticMarks().empty());
    EXPECT_EQ(b->semanticPromptStartLine, b->lines()[1]) << "the origin moved with its mark";

    auto w = makeBuffer(10, 4);
    print(*w, "abcdefghijklmno\n");
    // The image sits on the continuation row, which disappears when the rows join. The counter
    // must drop with it.
    w->attachImage(std::make_shared<TestImage>(), 1);
    ASSERT_EQ(w->linesWithImagesCount(), 1);
    w->resize(20, 4);
    EXPECT_EQ(w->linesWithImagesCount(), 0) << "the removed row took its image along";
    EXPECT_EQ(rowText(*w, 0), "abcdefghijklmno");
}

TEST(Reflow, NewLineLengths) {
    auto b = makeBuffer(10, 2);
    // Builds a row cell by cell, without a buffer, so the length functions can be tested with
    // exact contents. A wide character is written as two cells, the second with code 0 and width
    // 0, as printing does.
    auto row = [](const std::u32string& text, int64_t cols, bool wrapped) {
        auto line = BufferLine::make(cols, std::nullopt, wrapped);
        int64_t x = 0;
        for (char32_t c : text) {
            int w = OndrelTest::widthOf(c);
            line->set(x, CharData(Attribute{}, static_cast<int32_t>(c), static_cast<int8_t>(w)));
            if (w == 2) {
                CharData trailing;
                trailing.setValue(0, 0);
                line->set(x + 1, trailing);
            }
            x += w;
        }
        return line;
    };
    EXPECT_EQ(Buffer::getNewLineLengths({row(U"abcdefghijklmno", 20, false)}, 20, 10), (std::vector<int64_t>{10, 5}));
    // The wide character starts at column 9 and does not fit into ten columns, so the first row
    // ends at 9. The rest is 2 + 3 = 5 columns.
    EXPECT_EQ(Buffer::getNewLineLengths({row(U"abcdefghi\u4E2Dxyz", 20, false)}, 20, 10),
              (std::vector<int64_t>{9, 5}));
    // The two full rows form one text of 20 columns, which makes four rows of 5.
    EXPECT_EQ(Buffer::getNewLineLengths({row(U"abcdefghij", 10, false), row(U"abcdefghij", 10, true)}, 10, 5),
              (std::vector<int64_t>{5, 5, 5, 5}));
    EXPECT_TRUE(Buffer::getNewLineLengths({row(U"", 10, false)}, 10, 5).empty());

    auto gap = row(U"abcd", 5, false);
    auto wide = row(U"\u4E2D", 5, true);
    // A row that continues normally counts with its full width of 5. If its last cell is empty and
    // the next row starts with a wide character, that cell is a gap and the length is 4.
    EXPECT_EQ(Buffer::getWrappedLineTrimmedLength(*gap, wide.get(), 5), 4);
    EXPECT_EQ(Buffer::getWrappedLineTrimmedLength(*gap, nullptr, 5), 4);
    // The last cell holds 'e', so there is no gap although a wide character follows.
    EXPECT_EQ(Buffer::getWrappedLineTrimmedLength(*row(U"abcde", 5, false), wide.get(), 5), 5);
    EXPECT_EQ(Buffer::getWrappedLineTrimmedLength(*gap, wide.get(), 0), 0);
}

// A group whose rows all end in a gap for a wide character that begins the next row, and whose last
// row holds no character, needs one row fewer at one column less. It is left as it is, and no copy
// leaves the group.
TEST(Reflow, DegenerateGroupNeedingFewerRowsIsLeftAlone) {
    auto b = makeBuffer(5, 4);
    BufferLine& first = *b->lines()[0];
    for (int i = 0; i < 4; i++) first.set(i, CharData(Attribute{}, 'a' + i, 1));
    BufferLine& second = *b->lines()[1];
    second.setIsWrapped(true);
    // This cell has the width of a wide character but code 0. It makes the row above look as if it
    // ended in a gap, yet adds no text of its own.
    CharData emptyWide;
    emptyWide.setValue(0, 2);
    second.set(0, emptyWide);
    // The cursor stands below the two rows, so the group is not skipped merely for containing it.
    b->setY(3);
    b->savedY = 2;
    // Only the four letters count, so one row of four columns is enough where two exist.
    EXPECT_EQ(Buffer::getNewLineLengths({b->lines()[0], b->lines()[1]}, 5, 4), std::vector<int64_t>{4});

    b->resize(4, 4);
    EXPECT_EQ(b->savedY, 2) << "a group left alone moves nothing";
    EXPECT_EQ(b->y(), 3);
    EXPECT_EQ(rowText(*b, 0), "abcd");
    EXPECT_TRUE(b->lines()[1]->isWrapped());
    EXPECT_EQ(b->lines().count(), 4);
    for (int64_t i = 0; i < 4; i++) EXPECT_EQ(b->lines()[i]->count(), 4);
}

TEST(Reflow, RearrangeInsertsSetsInOnePass) {
    auto b = makeBuffer(4, 4, 4);
    for (int64_t i = 0; i < 4; i++) b->lines()[i]->set(0, CharData(Attribute{}, 'A' + static_cast<int32_t>(i), 1));
    auto made = [&](char c) {
        auto line = b->getBlankLine(Attribute{}, true);
        line->set(0, CharData(Attribute{}, c, 1));
        return line;
    };
    // Collected bottom group first: 'y' goes after the row at index 2; 'x' after the row at index 0, its
    // start counting the one row collected below it.
    std::vector<Buffer::InsertionSet> sets{{{made('y')}, 3, false}, {{made('x')}, 2, false}};
    // The second argument is the total number of rows being inserted. The four old rows and these
    // two fit into the capacity of 8, so none is dropped.
    b->rearrange(sets, 2);
    std::string order;
    for (int64_t i = 0; i < b->lines().count(); i++) order += static_cast<char>((*b->lines()[i])[0].code);
    EXPECT_EQ(order, "AxBCyD");
    EXPECT_EQ(b->lines()[1]->owningBuffer(), b.get());
}

// Random resize sequences keep every logical line's text and the buffer's invariants.
TEST(Reflow, RandomResizeSequencesKeepTheText) {
    for (uint32_t seed = 1; seed <= 40; seed++) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // A fixed seed gives the same number sequence in each run, so a failing seed can be
        // repeated alone.
        std::mt19937 rng(seed);
        int64_t cols = 5 + rng() % 40;
        int64_t rows = 2 + rng() % 12;
        // The history is long enough that no text is lost: at most 30 lines of 89 characters,
        // which is 2670 rows even with one character per row.
        auto b = makeBuffer(cols, rows, 10000);

        std::vector<std::string> expected;
        int lines = 1 + static_cast<int>(rng() % 30);
        for (int i = 0; i < lines; i++) {
            std::string line;
            int length = static_cast<int>(rng() % 90);
            for (int k = 0; k < length; k++) {
                // Of eight picks one gives a wide character, one a space and six a letter, so both
                // gaps at the edge and blanks inside a line come up.
                uint32_t pick = rng() % 8;
                if (pick == 0) {
                    CharData::appendUtf8(line, 0x4E00 + rng() % 200);
                } else if (pick == 1) {
                    line += ' ';
                } else {
                    line += static_cast<char>('a' + rng() % 26);
                }
            }
            while (!line.empty() && line.back() == ' ') line.pop_back();
            // Trailing spaces have been removed by now, because a blank at the end of a row cannot
            // be told from an unused cell in the text read back.
            expected.push_back(line);
            print(*b, line + "\n");
        }
        while (!expected.empty() && expected.back().empty()) expected.pop_back();
        ASSERT_EQ(logicalLines(*b), expected);

        for (int step = 0; step < 12; step++) {
            // The width is at least 2, since a wide character could not be placed in a single
            // column.
            cols = 2 + rng() % 60;
            // In about a third of the steps the height changes together with the width; in the
            // others the width changes alone.
            if (rng() % 3 == 0) rows = 1 + rng() % 15;
            b->resize(cols, rows);
            SCOPED_TRACE("to " + std::to_string(cols) + "x" + std::to_string(rows));
            ASSERT_EQ(logicalLines(*b), expected);

            auto& ring = b->lines();
            EXPECT_LE(ring.count(), ring.maxLength());
            // Below the base there must be a row for each screen line, or drawing and cursor
            // access would reach past the count.
            EXPECT_GE(ring.count(), b->yBase() + rows);
            EXPECT_LE(b->yDisp(), b->yBase());
            EXPECT_LT(b->y(), rows);
            EXPECT_LT(b->x(), std::max<int64_t>(cols, 1));
            EXPECT_EQ(b->tabStops.size(), static_cast<size_t>(cols));
            // No line was dropped, so the oldest row is still the start of a text line and not a
            // continuation.
            EXPECT_FALSE(ring[0]->isWrapped());
            EXPECT_EQ(rowText(*b, b->yBase() + b->y()), "") << "the cursor stays on the empty last row";
            for (int64_t i = 0; i < ring.count(); i++) {
                const BufferLine& line = *ring[i];
                // A row may keep more cells than the screen has columns, but its text must end
                // within the new width.
                ASSERT_GE(line.count(), cols);
                EXPECT_LE(line.getTrimmedLength(), cols);
                if (cols > 1) {
                    // A first half in the last column would leave its second half outside the
                    // screen.
                    EXPECT_NE(line[cols - 1].width, 2) << "a wide character straddles the edge";
                }
            }
        }
    }
}
