// Test labels: ondrel
#include <gtest/gtest.h>

#include "Ondrel/Terminal.h"
#include "Ondrel/Interpreter/TerminalTextExtraction.h"
#include "Support/RecordingTerminalDelegate.h"

using namespace Ondrel;
using OndrelTest::optionsWithSize;
using OndrelTest::TerminalFixture;

namespace {

// Checks how terminal cells turn back into text: as a selection between two positions, as one row
// cut by columns, and as a whole buffer dumped in a named encoding. Each test gets a fresh
// terminal of 10 columns by 6 rows, fills it through rows(), and compares the extracted strings.
// Some then change cells or a row's wrap flag directly in the buffer, to reach states that the fed
// text did not produce.
struct TextExtraction : ::testing::Test {
    TerminalFixture f{optionsWithSize(10, 6)};
    Terminal& t = *f.terminal;

    // Prints each text on its own row from the top, with hard breaks between them.
    void rows(std::initializer_list<std::string_view> texts) {
        int64_t y = 0;
        for (std::string_view text : texts) {
            // Moving the cursor directly leaves the rows unwrapped, provided each text fits in ten
            // columns.
            t.getBuffer().setX(0);
            t.getBuffer().setY(y++);
            t.feed(text);
        }
    }

    std::vector<std::string> texts(const std::vector<Line>& lines) {
        std::vector<std::string> out;
        for (const Line& line : lines) out.push_back(line.toString());
        return out;
    }
    std::string dump(TerminalBufferKind kind, std::string_view encoding) {
        auto bytes = getBufferAsData(t, kind, encoding);
        return std::string(bytes.begin(), bytes.end());
    }
};

} // namespace

TEST_F(TextExtraction, HardBreakEndsALogicalLine) {
    rows({"ab", "cd"});
    auto lines = getSelectedLines(t, Position(0, 0), Position(2, 1), t.getBuffer());
    ASSERT_EQ(texts(lines), (std::vector<std::string>{"ab\n", "cd"}));
    // The line break is a fragment of its own at location -1, as no cell holds it; it still counts
    // in the length: "ab" plus the break is 3.
    const LineFragment& end = lines[0].fragments.back();
    EXPECT_EQ(end.line, 0);
    EXPECT_EQ(end.location, -1);
    EXPECT_EQ(lines[1].fragments[0].line, 1);
    EXPECT_EQ(lines[0].length(), 3);

    // The flag sits on the lower row and joins it to the one above, so the same range now yields
    // one line.
    t.getBuffer().lines()[1]->setIsWrapped(true);
    lines = getSelectedLines(t, Position(0, 0), Position(2, 1), t.getBuffer());
    EXPECT_EQ(texts(lines), (std::vector<std::string>{"abcd"}));
}

TEST_F(TextExtraction, BlankRowsInsideAreKeptAndTrailingOnesDropped) {
    rows({"ab", "", "cd"});
    EXPECT_EQ(getText(t, Position(0, 0), Position(2, 2)), "ab\n\ncd");
    EXPECT_EQ(texts(getSelectedLines(t, Position(0, 0), Position(2, 2), t.getBuffer())),
              (std::vector<std::string>{"ab\n", "\n", "cd"}));
    EXPECT_EQ(getText(t, Position(0, 2), Position(5, 5)), "cd") << "two blank rows at the end add nothing";

    // A coloured but textless cell makes a row count as content.
    CharData coloured = CharData::Null;
    coloured.attribute.bg = Attribute::Color::ansi256(1);
    t.getBuffer().lines()[4]->set(0, coloured);
    // Rows 3 and 4 each add a break: the colour keeps row 4, which makes row 3 an inner blank row.
    EXPECT_EQ(getText(t, Position(0, 2), Position(5, 4)), "cd\n\n");
}

TEST_F(TextExtraction, CellsBecomeTheirText) {
    rows({"\xe4\xb8\xadx a", "e\xcc\x81!"});
    t.getBuffer().setX(7);
    t.getBuffer().setY(0);
    t.feed("b");  // leaves two never-written cells before it
    // The wide character fills columns 0-1, "x a" columns 2-4 and "b" column 7, so 5 and 6 read as
    // spaces; with end -1, the unwritten 8 and 9 add nothing.
    EXPECT_EQ(translateBufferLineToString(t, t.getBuffer(), 0, 0, -1), "\xe4\xb8\xadx a  b");
    EXPECT_EQ(translateBufferLineToString(t, t.getBuffer(), 0, 1, -1), "x a  b") << "from the continuation cell";
    EXPECT_EQ(translateBufferLineToString(t, t.getBuffer(), 0, 4, 7), "a  ") << "empty cells inside the text read as spaces";
    EXPECT_EQ(translateBufferLineToString(t, t.getBuffer(), 1, 0, -1), "e\xcc\x81!");
    EXPECT_EQ(translateBufferLineToString(t, t.getBuffer(), 0, 9, 3), "");
    EXPECT_EQ(translateBufferLineToString(t, t.getBuffer(), 99, 0, -1), "");

    // Codes that are no scalar read as a space.
    t.getBuffer().lines()[2]->set(0, CharData(Attribute{}, 0xD800, 1));
    t.getBuffer().lines()[2]->set(1, CharData(Attribute{}, 'z', 1));
    EXPECT_EQ(translateBufferLineToString(t, t.getBuffer(), 2, 0, -1), " z");
}

TEST_F(TextExtraction, RangeOrderAndBounds) {
    rows({"hello", "world"});
    EXPECT_EQ(getText(t, Position(3, 1), Position(1, 0)), getText(t, Position(1, 0), Position(3, 1)));
    // The end column is exclusive: columns 0-2 of row 1 give "wor".
    EXPECT_EQ(getText(t, Position(1, 0), Position(3, 1)), "ello\nwor");
    EXPECT_EQ(getText(t, Position(2, 1), Position(2, 1)), "");
    const int64_t count = t.getBuffer().lines().count();
    EXPECT_EQ(getText(t, Position(0, count), Position(3, count + 2)), "");
    // A negative start row yields nothing instead of being moved to row 0.
    EXPECT_EQ(getText(t, Position(0, -1), Position(3, 1)), "");
    EXPECT_EQ(getText(t, Position(0, 1), Position(3, count + 40)), "world") << "end row capped at the ring";
}

TEST_F(TextExtraction, BufferDumpKeepsEveryRow) {
    rows({"\xe4\xb8\xadx", "e\xcc\x81", "plain"});
    EXPECT_EQ(dump(TerminalBufferKind::active, "UTF-8"), "\xe4\xb8\xadx\ne\xcc\x81\nplain\n\n\n\n")
        << "the interned cluster keeps its text and the wide character has no filler";
    EXPECT_EQ(dump(TerminalBufferKind::active, "US-ASCII"), " x\ne \nplain\n\n\n\n")
        << "characters the encoding lacks become spaces and their rows stay";
    // Latin-1 has a precomposed e-acute, but the combining accent is replaced on its own, leaving
    // "e" and a space.
    EXPECT_EQ(dump(TerminalBufferKind::normal, "ISO-8859-1"), " x\ne \nplain\n\n\n\n");
    EXPECT_EQ(dump(TerminalBufferKind::active, "no-such-encoding"), "");
}
