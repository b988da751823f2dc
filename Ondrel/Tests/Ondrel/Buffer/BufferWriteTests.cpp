// Test labels: ondrel
#include <gtest/gtest.h>

#include <string>

#include "Ondrel/Buffer/Buffer.h"
#include "Support/BufferTestSupport.h"

using namespace Ondrel;
using OndrelTest::print;
using OndrelTest::rowText;
using OndrelTest::StdoutCapture;

namespace {

// Gives each test a filled buffer with autowrap on, and records two side effects: the argument of
// each scroll call and how often the payload resolver runs.
class Writing : public ::testing::Test {
protected:
    explicit Writing(int64_t cols = 80, int64_t rows = 5) : buffer(cols, rows, 8, 10) {
        buffer.fillViewportRows();
        setUpScroll();
        buffer.modes().wraparound = true;
    }
    // The current callback is copied and captured by value before it is replaced. Calling
    // buffer.scroll from inside the recorder instead would make it call itself without end.
    void reinstall() {
        auto inner = buffer.scroll;
        buffer.scroll = [this, inner](bool isWrapped) { scrolls.push_back(isWrapped); inner(isWrapped); };
    }
    // The working callback goes in first and the recorder wraps it. In the reverse order the
    // installation would overwrite the recorder and scrolls would stay empty.
    void setUpScroll() {
        OndrelTest::installScroll(buffer);
        reinstall();
    }
    // Returns what insertAsciiRun reports, the number of bytes written. The span only borrows the
    // text, which is enough because it is used within this call.
    int64_t ascii(const std::string& text, const Attribute& attribute = Attribute{}) {
        std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        return buffer.insertAsciiRun(bytes, attribute, [this] { resolves++; return atom; });
    }
    // The caller states the width, so a wide character has to be passed with 2.
    void put(char32_t c, int8_t width = 1) {
        buffer.insertCharacter(CharData(Attribute{}, static_cast<int32_t>(c), width), [this] { resolves++; return atom; });
    }
    // Takes a screen row and adds the base, so the same argument names the same place on the
    // screen after a scroll.
    BufferLine& line(int64_t screenRow) { return *buffer.lines()[buffer.yBase() + screenRow]; }

    Buffer buffer;
    std::vector<bool> scrolls;
    // Left empty, the resolver supplies no payload and cells keep payload code 0.
    std::optional<TinyAtom> atom;
    int resolves = 0;
};

class NarrowWriting : public Writing {
protected:
    NarrowWriting() : Writing(10, 3) {}
};

} // namespace

// Filling column 79 leaves the cursor at 80, one past the edge, and the wrap waits for the next
// character. 'B' then lands in column 0 of row 1 and the cursor at 1.
TEST_F(Writing, PendingWrapThenWrap) {
    BidiPresentationState rtl;
    rtl.fallbackDirection = BidiDirection::rightToLeft;
    // A direction set on row 0 alone makes it visible that the wrapped row takes over the state of
    // the row it continues.
    line(0).setBidiState(rtl);
    buffer.setX(79);
    put('A');
    EXPECT_EQ(buffer.x(), 80);
    EXPECT_EQ(line(0)[79].code, 'A');
    put('B');
    EXPECT_EQ(buffer.y(), 1);
    EXPECT_EQ(buffer.x(), 1);
    EXPECT_EQ(line(1)[0].code, 'B');
    EXPECT_TRUE(line(1).isWrapped());
    EXPECT_EQ(line(1).bidiState(), rtl);
    EXPECT_TRUE(scrolls.empty());
}

// Without autowrap, single characters and ASCII runs differ at the edge: a character replaces the
// last column, while a run starting at 80 writes nothing.
TEST_F(Writing, WithoutAutowrapTheLastColumnIsOverwritten) {
    buffer.modes().wraparound = false;
    buffer.setX(79);
    put('A');
    EXPECT_EQ(buffer.x(), 80);
    put('B');
    EXPECT_EQ(line(0)[79].code, 'B');
    EXPECT_EQ(buffer.x(), 80);
    EXPECT_EQ(buffer.y(), 0);
    put(0x4E2D, 2);
    EXPECT_EQ(line(0)[79].code, 'B') << "a wide character at the edge is dropped";
    // At column 79 one column is left and the character needs two. It is dropped whole, and the
    // cursor stays at 79.
    buffer.setX(79);
    put(0x4E2D, 2);
    EXPECT_EQ(line(0)[79].code, 'B');
    EXPECT_EQ(buffer.x(), 79);
    buffer.setX(80);
    EXPECT_EQ(ascii("xyz"), 0) << "an ASCII run past the limit writes nothing without autowrap";
    // 77 + 3 = 80, so the run just fits. The next one starts at the limit and writes 0 bytes.
    buffer.setX(77);
    EXPECT_EQ(ascii("xyz"), 3);
    EXPECT_EQ(ascii("q"), 0);
}

// A wide character at 78 fills columns 78 and 79. Its second cell has width 0 and no attribute,
// yet carries the same payload and semantic content, so both halves answer alike when looked up.
TEST_F(Writing, WideCharactersFitOrWrap) {
    atom = TinyAtom{42};
    buffer.semanticContent = SemanticContent::input();
    buffer.setX(78);
    put(0x4E2D, 2);
    EXPECT_EQ(buffer.x(), 80);
    EXPECT_EQ(line(0)[78].code, 0x4E2D);
    EXPECT_EQ(line(0)[78].width, 2);
    const CharData& trailing = line(0)[79];
    EXPECT_EQ(trailing.code, 0);
    EXPECT_EQ(trailing.width, 0);
    EXPECT_EQ(trailing.payload.code, 42);
    EXPECT_EQ(trailing.semanticContent(), SemanticContent::input());
    EXPECT_EQ(trailing.attribute, Attribute::empty);
    EXPECT_EQ(line(0)[78].payload.code, 42);
    EXPECT_EQ(resolves, 1);

    // Only column 79 is left on row 2, so the character moves as a whole to row 3 and takes
    // columns 0 and 1.
    buffer.setX(79);
    buffer.setY(2);
    put(0x4E2E, 2);
    EXPECT_EQ(buffer.y(), 3);
    EXPECT_EQ(line(3)[0].code, 0x4E2E);
    EXPECT_EQ(buffer.x(), 2);
    EXPECT_TRUE(line(3).isWrapped());
}

TEST_F(Writing, AsciiRunStampsPayloadAndContent) {
    atom = TinyAtom{7};
    buffer.semanticContent = SemanticContent::prompt(SemanticPromptKind::continuation);
    Attribute bold;
    bold.style = CharacterStyle::bold;
    auto gen = line(0).generation();
    EXPECT_EQ(ascii("hello", bold), 5);
    EXPECT_EQ(resolves, 1) << "resolved once per run";
    EXPECT_EQ(rowText(buffer, 0), "hello");
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(line(0)[i].payload.code, 7);
        EXPECT_EQ(line(0)[i].semanticContentCode, 3);
        EXPECT_EQ(line(0)[i].attribute, bold);
        EXPECT_EQ(line(0)[i].width, 1);
    }
    // Each of the five cells counts as at least one change to the row.
    EXPECT_GE(line(0).generation(), gen + 5);
    EXPECT_EQ(buffer.x(), 5);
    EXPECT_EQ(ascii(""), 0);
    // Once the resolver returns nothing, new cells must not inherit the earlier payload 7.
    atom.reset();
    ascii("!");
    EXPECT_EQ(line(0)[5].payload.code, 0);
}

// Margins 5 to 39 leave 35 columns. From column 30 the first row takes 10 characters, the second
// 35, and the last 5 end at column 9, so the cursor stands at 10.
TEST_F(Writing, MarginModeWrapsToTheLeftMargin) {
    buffer.modes().marginMode = true;
    buffer.setMarginLeft(5);
    buffer.setMarginRight(39);
    buffer.setX(30);
    std::string text(50, 'x');
    for (int i = 0; i < 50; i++) text[static_cast<size_t>(i)] = static_cast<char>('a' + i % 26);
    EXPECT_EQ(ascii(text), 50);
    EXPECT_EQ(rowText(buffer, 0).substr(30), text.substr(0, 10));
    EXPECT_EQ(rowText(buffer, 1), std::string(5, ' ') + text.substr(10, 35));
    EXPECT_EQ(rowText(buffer, 2), std::string(5, ' ') + text.substr(45));
    EXPECT_EQ(buffer.x(), 10);
    EXPECT_EQ(line(0)[40].code, 0) << "nothing right of the margin";
}

TEST_F(Writing, InsertModeShiftsWithinTheLimit) {
    ascii("abcdef");
    buffer.modes().insertMode = true;
    // An ASCII run refuses to write in insert mode and returns 0. Characters then have to go
    // through insertCharacter, which shifts the cells.
    EXPECT_EQ(ascii("zz"), 0);
    buffer.setX(2);
    put('X');
    EXPECT_EQ(rowText(buffer, 0), "abXcdef");
    // The shift equals the width: 'c' was at column 3, the wide character takes 3 and 4, and 'c'
    // moves to 5.
    put(0x4E2D, 2);
    EXPECT_EQ(rowText(buffer, 0), "abX\xE4\xB8\xAD" "cdef");
    EXPECT_EQ(line(0)[5].code, 'c');
    EXPECT_EQ(buffer.x(), 5);

    // The row now reads a, b, X, the wide pair, c, d, e in columns 0 to 7 and f in 8. Inserting at
    // 0 pushes 'e' over the margin at 7, and it is lost.
    buffer.modes().marginMode = true;
    buffer.setMarginRight(7);
    buffer.setX(0);
    put('Q');
    EXPECT_EQ(rowText(buffer, 0), "QabX\xE4\xB8\xAD" "cdf");
    EXPECT_EQ(line(0)[8].code, 'f') << "cells right of the margin never move";
}

// The wide character occupies 8 and 9. Shifting by one puts its first half in column 9 and its
// second half off the row, so the remaining half must become an ordinary empty cell of width 1.
TEST_F(NarrowWriting, InsertModeRepairsAWideCharacterPushedToTheEnd) {
    print(buffer, "abcdefgh");
    put(0x4E2D, 2);  // columns 8 and 9
    buffer.modes().insertMode = true;
    buffer.setX(0);
    put('Z');
    EXPECT_EQ(line(0)[9].code, 0);
    EXPECT_EQ(line(0)[9].width, 1);
    EXPECT_EQ(line(0)[9].attribute, Attribute::empty) << "the insert filler replaces the cut wide character";
    EXPECT_EQ(rowText(buffer, 0), "Zabcdefgh");
}

// Ten digits fill the last row, and 'a' forces one scroll flagged as a wrap. The base rises to 1
// while the cursor stays on screen row 2, now holding the continuation.
TEST_F(NarrowWriting, WrappingOnTheLastRowScrolls) {
    buffer.setY(2);
    ascii("0123456789abc");
    ASSERT_EQ(scrolls.size(), 1u);
    EXPECT_TRUE(scrolls[0]);
    EXPECT_EQ(buffer.y(), 2);
    EXPECT_EQ(buffer.yBase(), 1);
    EXPECT_EQ(rowText(buffer, buffer.yBase() + 2), "abc");
    EXPECT_TRUE(line(2).isWrapped());
    EXPECT_EQ(rowText(buffer, buffer.yBase() + 1), "0123456789");
}

// The row has four cells although the cursor stands at 6. The write goes to the last cell, index
// 3, and a message goes to standard output, so the capture has to start before the write.
TEST_F(NarrowWriting, ShortLinesAreClampedWithADiagnostic) {
    line(0).resize(4, CharData::Null);
    buffer.setX(6);
    StdoutCapture capture;
    put('A');
    std::string out = capture.finish();
    EXPECT_NE(out.find("BufferLine: You passed an index out of range"), std::string::npos);
    EXPECT_EQ(line(0)[3].code, 'A');
}
