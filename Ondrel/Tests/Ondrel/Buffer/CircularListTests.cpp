// Test labels: ondrel
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Ondrel/Buffer/CircularList.h"
#include "Support/BufferTestSupport.h"

using namespace Ondrel;
using OndrelTest::StdoutCapture;

namespace {

// One cell with one letter gives each line an identity that contents can read back.
BufferLineRef named(char c) { return BufferLine::make(1, CharData(Attribute{}, c, 1)); }

// Reads the ring through its subscript, so the string shows logical order from oldest to newest
// wherever the lines lie in the slot array. Each slot within the count must hold a line.
std::string contents(CircularBufferLineList& ring) {
    std::string s;
    for (int64_t i = 0; i < ring.count(); i++) s += static_cast<char>((*ring[i])[0].code);
    return s;
}

struct TestImage : TerminalImage {
    int64_t pixelWidth() const override { return 1; }
    int64_t pixelHeight() const override { return 1; }
    int64_t col() const override { return 0; }
    void setCol(int64_t) override {}
};

} // namespace

// With capacity 3, 'D' replaces 'A' and 'E' replaces 'B'. The count stays 3 and the start index
// moves on; no line is copied.
TEST(CircularBufferLineList, PushIntoAFullRingDropsTheOldest) {
    CircularBufferLineList ring(3);
    std::vector<BufferLine*> attached;
    int pushedWithImages = 0;
    ring.onLineAttached = [&](const BufferLineRef& l) { attached.push_back(l.get()); };
    // The flag is added as 0 or 1, so the sum is the number of pushed lines that had an image
    // list.
    ring.onLinePushed = [&](bool images) { pushedWithImages += images; };
    for (char c : std::string("ABC")) ring.push(named(c));
    EXPECT_TRUE(ring.isFull());
    ring.push(named('D'));
    EXPECT_EQ(contents(ring), "BCD");
    EXPECT_EQ(ring.count(), 3);
    auto e = named('E');
    e->images.emplace();
    ring.push(e);
    EXPECT_EQ(contents(ring), "CDE");
    // A logical index becomes a slot by adding the start index and taking the remainder by the
    // slot count, 3 here.
    EXPECT_EQ(ring.getArray()[static_cast<size_t>(ring.getStartIndex() + 2) % 3].get(), e.get());
    EXPECT_EQ(ring.debugGetCyclicIndex(0), ring.getStartIndex() % 3);
    // The attach hook runs for all five pushes, including the two that replaced an old line.
    EXPECT_EQ(attached.size(), 5u);
    EXPECT_EQ(pushedWithImages, 1) << "an empty image list still counts as present";
}

// An empty slot is filled on first access and keeps its line, so a second read returns the same
// object and asks the factory nothing. The factory is given the slot number, not the logical
// index.
TEST(CircularBufferLineList, LazySlotsAreMaterialisedOnceWithTheirPhysicalIndex) {
    CircularBufferLineList ring(4);
    std::vector<int64_t> asked;
    ring.makeEmpty = [&](int64_t p) {
        asked.push_back(p);
        return BufferLine::make(2);
    };
    ring.setCount(4);
    const BufferLine* first = ring[3].get();
    EXPECT_EQ(ring[3].get(), first);
    EXPECT_EQ(asked, std::vector<int64_t>{3});

    ring.recycle(Attribute{});  // start index moves to 1; slot 0 was never materialised
    asked.clear();
    // The result is dropped on purpose: the subscript itself is what creates the line.
    ring[0];
    EXPECT_EQ(asked, std::vector<int64_t>{1}) << "logical 0 is physical slot 1 now";
}

// Recycling advances the start index, so the oldest slot becomes the newest. A line in it is wiped
// and reused, which saves an allocation for each scrolled row.
TEST(CircularBufferLineList, RecycleClearsTheOldestLine) {
    CircularBufferLineList ring(3);
    std::vector<bool> recycled;
    ring.onLineRecycled = [&](bool hadImages) { recycled.push_back(hadImages); };
    ring.makeEmpty = [](int64_t) { return BufferLine::make(1); };

    ring.setCount(3);  // nothing materialised
    ring.recycle(Attribute{});
    EXPECT_EQ(ring.getStartIndex(), 1);
    EXPECT_FALSE(ring.getArray()[0]) << "an empty slot stays empty";
    EXPECT_EQ(recycled, std::vector<bool>{false});

    CircularBufferLineList full(2);
    full.onLineRecycled = [&](bool hadImages) { recycled.push_back(hadImages); };
    // The line gets a wrap flag, a mark, an image and a letter, so anything left over from its
    // earlier use would show.
    auto a = named('A');
    a->setIsWrapped(true);
    a->setSemanticMark(SemanticPromptKind::initial, 0, 1);
    a->attach(std::make_shared<TestImage>());
    full.push(a);
    full.push(named('B'));
    auto gen = a->generation();
    full.recycle(Attribute{});
    // The hook reports whether the line had images before the wipe. Afterwards that could no
    // longer be seen, and a counter of rows with images could not be kept right.
    EXPECT_EQ(recycled.back(), true);
    // The same object is now the newest line, at logical index 1 of 2, while 'B' has become the
    // oldest.
    EXPECT_EQ(full[1].get(), a.get());
    EXPECT_EQ(full[0].get()->operator[](0).code, 'B');
    EXPECT_FALSE(a->isWrapped());
    EXPECT_TRUE(a->semanticMarks().empty());
    EXPECT_FALSE(a->images.has_value());
    EXPECT_EQ((*a)[0].code, 0);
    // The generation must rise, or a reader that remembers the old one would take the wiped line
    // for unchanged.
    EXPECT_GT(a->generation(), gen);
}

// A shift with bad arguments returns false, leaves the ring as it was and prints its reason. Each
// case breaks one rule; the first has 1 - 1 = 0, and a target of 0 is refused as well.
TEST(CircularBufferLineList, ShiftRefusalsWriteOneDiagnosticLine) {
    CircularBufferLineList ring(5);
    for (char c : std::string("ABCDE")) ring.push(named(c));
    struct Case {
        int64_t start, count, offset;
        const char* reason;
    };
    const Case cases[] = {
        {1, 2, -1, "start+offset <= 0"},
        {1, -1, 1, "count < 0"},
        {-1, 1, 3, "start < 0"},
        {5, 1, 1, "start >= self.count"},
    };
    for (const auto& c : cases) {
        // A new capture for each case keeps the messages apart, so the whole output can be
        // compared and an additional line would fail.
        StdoutCapture capture;
        EXPECT_FALSE(ring.shiftElements(c.start, c.count, c.offset));
        EXPECT_EQ(capture.finish(), "Assertion at start=" + std::to_string(c.start) + " count=" +
                                        std::to_string(c.count) + " offset=" + std::to_string(c.offset) + ": " +
                                        c.reason + "\n");
    }
    EXPECT_EQ(contents(ring), "ABCDE");
}

// Moving C, D, E from 2 to 3 needs six places, one more than the capacity. 'A' falls out and all
// indexes drop by one, which turns ABCCDE into BCCDE.
TEST(CircularBufferLineList, ShiftPastTheEndDropsTheOldest) {
    CircularBufferLineList ring(5);
    for (char c : std::string("ABCDE")) ring.push(named(c));
    EXPECT_TRUE(ring.shiftElements(2, 3, 1));
    EXPECT_EQ(ring.count(), 5);
    EXPECT_EQ(contents(ring), "BCCDE");
    EXPECT_EQ(ring[1].get(), ring[2].get()) << "one line in two slots until the caller overwrites one";

    // Moving left copies the lines at 2 and 3 (C and D) to 1 and 2. The count stays 5, so D
    // remains at 3 as well.
    EXPECT_TRUE(ring.shiftElements(2, 2, -1));
    EXPECT_EQ(contents(ring), "BCDDE");
}

// A splice first removes, then makes room, then stores the new items. The callback lists the
// indexes written, counted before any overflow drops the oldest line.
TEST(CircularBufferLineList, SpliceIntoAFullRing) {
    CircularBufferLineList ring(4);
    for (char c : std::string("ABCD")) ring.push(named(c));
    std::vector<int64_t> changes;
    ring.splice(2, 0, {named('X')}, [&](int64_t i) { changes.push_back(i); });
    EXPECT_EQ(contents(ring), "BXCD");
    // D moves to 4, C to 3, and X goes to 2. Only then does the fifth line push out 'A', so X ends
    // up at index 1.
    EXPECT_EQ(changes, (std::vector<int64_t>{4, 3, 2}));

    changes.clear();
    ring.splice(1, 2, {named('Y')}, [&](int64_t i) { changes.push_back(i); });
    EXPECT_EQ(contents(ring), "BYD");
    // Removing X and C brings D to 1. Making room moves D to 2, and Y is stored at 1.
    EXPECT_EQ(changes, (std::vector<int64_t>{1, 2, 1}));

    changes.clear();
    ring.splice(1, 1, {}, [&](int64_t i) { changes.push_back(i); });
    EXPECT_EQ(contents(ring), "BD");
    // With nothing to insert, index 1 is still reported twice, so a callback has to accept
    // repeats.
    EXPECT_EQ(changes, (std::vector<int64_t>{1, 1}));
}

TEST(CircularBufferLineList, CapacityChangesKeepTheLogicalOrder) {
    CircularBufferLineList ring(3);
    for (char c : std::string("ABCDE")) ring.push(named(c));
    // The start must not be 0 here, or the ring would already lie in order and the resize would
    // have nothing to straighten out.
    ASSERT_NE(ring.getStartIndex(), 0);
    ring.setMaxLength(6);
    EXPECT_EQ(ring.getStartIndex(), 0);
    EXPECT_EQ(contents(ring), "CDE");
    ring.push(named('F'));
    EXPECT_EQ(contents(ring), "CDEF");

    ring.trimStart(2);
    EXPECT_EQ(contents(ring), "EF");
    ring.setMaxLength(2);
    EXPECT_EQ(contents(ring), "EF");
    EXPECT_TRUE(ring.isFull());
    // pop takes from the newest end, while trimStart takes from the oldest.
    auto popped = ring.pop();
    EXPECT_EQ((*popped)[0].code, 'F');
    EXPECT_EQ(contents(ring), "E");
    ring.setCount(2);
    EXPECT_EQ((*ring[1])[0].code, 'F') << "slots beyond the count keep their lines";
}

// A long history costs its slots only as it fills: the slot array grows with the lines, and every way of
// adding lines keeps them in order across a growth, also after the oldest were dropped.
TEST(CircularBufferLineList, ALargeCapacityGrowsItsSlotsWithItsLines) {
    // The letters repeat every 26 lines, so a line's number can be recognised from its cell, and a
    // gap or swap shows up as a wrong letter.
    const auto text = [](int64_t i) { return BufferLine::make(1, CharData(Attribute{}, int32_t('A' + i % 26), 1)); };
    // The number of the oldest surviving line is passed in, because trimming shifts the logical
    // indexes but not the letters.
    const auto expectOrder = [](CircularBufferLineList& ring, int64_t first, const char* when) {
        for (int64_t i = 0; i < ring.count(); i++) {
            ASSERT_EQ((*ring[i])[0].code, 'A' + (first + i) % 26) << when << ", line " << i;
        }
    };
    CircularBufferLineList ring(1'000'000);
    EXPECT_LE(ring.getArray().size(), 1024u);
    for (int64_t i = 0; i < 1000; i++) ring.push(text(i));
    // Trimming moves the start away from slot 0 before the ring grows again, so the growth has to
    // carry over a ring that does not begin at the first slot.
    ring.trimStart(300);
    for (int64_t i = 1000; i < 3000; i++) ring.push(text(i));
    EXPECT_EQ(ring.count(), 2700);
    EXPECT_GE(ring.getArray().size(), 2700u);
    EXPECT_LE(ring.getArray().size(), 8192u);
    expectOrder(ring, 300, "after pushes past the first slots");

    ring.trimStart(700);
    // After another 700 are trimmed, 2000 lines remain, beginning with number 1000. Inserting 3000
    // empty references makes 5000, and removing them again must bring back the old sequence. They
    // are never read in between.
    ring.splice(5, 0, std::vector<BufferLineRef>(3000, nullptr), {});
    EXPECT_EQ(ring.count(), 5000);
    ring.splice(5, 3000, {}, {});
    expectOrder(ring, 1000, "after a splice that grew the slots");
    // The 1999 lines from index 1 on move by 5000, so the last one ends at 6999 and the count
    // grows to 7000. Line number 1001 moves from index 1 to 5001.
    ASSERT_TRUE(ring.shiftElements(1, ring.count() - 1, 5000));
    EXPECT_EQ(ring.count(), 7000);
    EXPECT_EQ((*ring[5001])[0].code, 'A' + 1001 % 26);

    // A small ring still has exactly its capacity.
    CircularBufferLineList small(3);
    EXPECT_EQ(small.getArray().size(), 3u);
}

// The list works for plain values too. The push into the full list overwrites slot 0, so logical 0
// is now slot 1, and the factory makes -1 from that number.
TEST(CircularList, IntegersWithALazyFactory) {
    CircularList<int64_t> list(3);
    list.makeEmpty = [](int64_t p) { return -p; };
    list.setCount(3);
    EXPECT_EQ(list[2], -2);
    list.push(7);  // full: overwrites the oldest
    EXPECT_EQ(list[2], 7);
    EXPECT_EQ(list[0], -1);
    // No factory is set here, and none is needed while each slot within the count has been pushed.
    CircularList<int64_t> grow(2);
    grow.push(1);
    grow.push(2);
    grow.push(3);
    EXPECT_EQ(grow[0], 2);
    EXPECT_EQ(grow[1], 3);
    EXPECT_EQ(grow.pop(), 3);
    EXPECT_EQ(grow.count(), 1);
}
