// Test labels: ondrel
#include <gtest/gtest.h>

#include <string>

#include "Ondrel/Buffer/Buffer.h"
#include "Support/BufferTestSupport.h"

using namespace Ondrel;
using OndrelTest::print;
using OndrelTest::rowText;

namespace {

// A buffer whose rows hold their own ring index as text ("r0", "r1", ...), cursor on the last row.
std::unique_ptr<Buffer> numbered(int64_t cols, int64_t rows, std::optional<int64_t> scrollback, int64_t history) {
    // Passing nullopt as scrollback gives a buffer without history, whose ring holds just the
    // screen.
    auto b = std::make_unique<Buffer>(cols, rows, 8, scrollback);
    OndrelTest::installScroll(*b);
    b->fillViewportRows();
    for (int64_t i = 0; i < rows + history; i++) {
        // The line break goes before each row but the first, so the cursor ends on the last text
        // and not on an empty row below it.
        if (i > 0) print(*b, "\n");
        print(*b, "r" + std::to_string(i));
    }
    return b;
}

} // namespace

// Six more rows are taken from the ten in history: yBase drops from 10 to 4 and the cursor moves
// from 23 to 29, still on "r33". The ring keeps its line count, as no blank rows are needed.
TEST(Resize, GrowingRowsPullsHistoryBack) {
    auto b = numbered(20, 24, 100, 10);
    ASSERT_EQ(b->yBase(), 10);
    ASSERT_EQ(b->y(), 23);
    const int64_t count = b->lines().count();
    b->resize(20, 30);
    EXPECT_EQ(b->yBase(), 4);
    EXPECT_EQ(b->yDisp(), 4);
    EXPECT_EQ(b->y(), 29);
    EXPECT_EQ(b->lines().count(), count);
    EXPECT_EQ(rowText(*b, b->yBase() + b->y()), "r33");
    EXPECT_EQ(rowText(*b, b->yBase()), "r4");
    EXPECT_EQ(b->scrollBottom(), 29);
}

// With nothing to pull back, six blank rows are added below and the cursor stays where it was.
TEST(Resize, GrowingWithoutHistoryPushesBlankRows) {
    auto b = numbered(20, 24, 100, 0);
    b->resize(20, 30);
    EXPECT_EQ(b->lines().count(), 30);
    EXPECT_EQ(b->y(), 23);
    EXPECT_EQ(b->yBase(), 0);
    EXPECT_EQ(rowText(*b, 29), "");
    EXPECT_EQ(b->lines()[29]->count(), 20);
}

TEST(Resize, ShrinkingRowsDropsRowsBelowTheCursorFirst) {
    auto b = numbered(20, 30, 100, 0);
    b->setY(3);
    b->resize(20, 24);
    EXPECT_EQ(b->lines().count(), 24);
    EXPECT_EQ(b->yBase(), 0);
    EXPECT_EQ(rowText(*b, 23), "r23") << "the last six rows went, text and all";
    EXPECT_EQ(b->y(), 3);
}

// No rows lie below the cursor, so the top six have to leave the screen. With scrollback they
// become history; without it "r0" to "r5" are lost and "r6" moves to index 0.
TEST(Resize, ShrinkingRowsWithTheCursorAtTheBottom) {
    auto b = numbered(20, 30, 100, 0);
    b->resize(20, 24);
    EXPECT_EQ(b->yBase(), 6);
    EXPECT_EQ(b->y(), 23);
    EXPECT_EQ(rowText(*b, b->yBase()), "r6");

    auto alt = numbered(20, 30, std::nullopt, 0);
    alt->resize(20, 24);
    EXPECT_EQ(alt->yBase(), 0);
    EXPECT_EQ(alt->lines().count(), 24);
    EXPECT_EQ(alt->lines().maxLength(), 24);
    EXPECT_EQ(rowText(*alt, 0), "r6");
    EXPECT_EQ(alt->y(), 23);
}

// Capacity is rows plus scrollback, so it falls from 15 to 11 and the oldest four lines go. The
// ring then runs from "r19" to "r29", with the cursor at 5 + 5 = 10, the last line.
TEST(Resize, ShrinkingAFullRingLowersItsCapacity) {
    auto b = numbered(20, 10, 5, 20);
    ASSERT_TRUE(b->lines().isFull());
    ASSERT_EQ(b->yBase(), 5);
    // Four rows fewer would put the saved row at -2, so it ends up at 0.
    b->savedY = 2;
    b->setYDisp(1);
    b->resize(20, 6);
    EXPECT_EQ(b->lines().maxLength(), 11);
    EXPECT_EQ(b->lines().count(), 11);
    EXPECT_EQ(b->yBase(), 5);
    EXPECT_EQ(b->yDisp(), 1);
    EXPECT_EQ(b->savedY, 0);
    EXPECT_EQ(b->y(), 5);
    EXPECT_EQ(rowText(*b, b->yBase() + b->y()), "r29");
}

TEST(Resize, ColumnsWithoutReflow) {
    auto alt = numbered(100, 4, std::nullopt, 0);
    alt->resize(80, 4);
    EXPECT_EQ(alt->lines()[0]->count(), 100) << "without history, narrower rows keep their cells";
    EXPECT_EQ(alt->tabStops.size(), 80u);
    EXPECT_EQ(alt->cols(), 80);

    auto narrow = numbered(80, 4, std::nullopt, 0);
    narrow->resize(100, 4);
    for (int64_t i = 0; i < 4; i++) {
        const BufferLine& line = *narrow->lines()[i];
        EXPECT_EQ(line.count(), 100);
        // Column 99 did not exist at the old width of 80, so it must hold the null cell.
        EXPECT_EQ(line[99].code, CharData::Null.code);
        EXPECT_EQ(line[99].attribute, CharData::Null.attribute);
    }
}

// Columns stop at 89, the last one of the new width, and both margins may meet there. The scroll
// region is not clamped but reset to the full screen, from 0 to 7.
TEST(Resize, MarginsCursorAndRegionAreClamped) {
    auto b = numbered(100, 10, 10, 0);
    b->setMarginRight(99);
    b->setMarginLeft(95);
    b->setX(97);
    b->savedX = 98;
    b->setScrollTop(2);
    b->setScrollBottom(5);
    b->resize(90, 8);
    EXPECT_EQ(b->marginRight(), 89);
    EXPECT_EQ(b->marginLeft(), 89);
    EXPECT_EQ(b->x(), 89);
    EXPECT_EQ(b->savedX, 89);
    EXPECT_EQ(b->scrollTop(), 0);
    EXPECT_EQ(b->scrollBottom(), 7);
    EXPECT_EQ(b->rows(), 8);
    for (int64_t i = 0; i < b->lines().count(); i++) EXPECT_EQ(b->lines()[i]->count(), 90);
}

// Resizing creates no lines, yet the capacity becomes 7 + 3 = 10, and rows filled in later take
// the new width.
TEST(Resize, EmptyRingOnlyChangesGeometry) {
    Buffer b(10, 5, 8, 3);
    b.resize(20, 7);
    EXPECT_EQ(b.lines().count(), 0);
    EXPECT_EQ(b.lines().maxLength(), 10);
    EXPECT_EQ(b.cols(), 20);
    EXPECT_EQ(b.scrollBottom(), 6);
    b.fillViewportRows();
    EXPECT_EQ(b.lines()[0]->count(), 20);
}
