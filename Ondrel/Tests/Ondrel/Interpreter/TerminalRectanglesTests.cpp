// Test labels: ondrel
#include <gtest/gtest.h>

#include "Ondrel/Terminal.h"
#include "Support/RecordingTerminalDelegate.h"

using namespace Ondrel;
using OndrelTest::optionsWithSize;
using OndrelTest::RecordingTerminalDelegate;
using OndrelTest::rowText;
using OndrelTest::TerminalFixture;
using OndrelTest::captured;

namespace {


// A 6 x 5 screen whose rows read abcdef, ghijkl, mnopqr, stuvwx, yz0123.
struct Screen {
    // The order of these three members is fixed: t refers into f and b into t, and members are
    // initialised in the order they are declared.
    TerminalFixture f{optionsWithSize(6, 5)};
    Terminal& t = *f.terminal;
    Buffer& b = t.getBuffer();
    // Places each row by setting the cursor instead of sending line breaks, because six letters
    // fill the row exactly and leave the cursor at the margin. It ends at the top left.
    Screen() {
        const char* text[] = {"abcdef", "ghijkl", "mnopqr", "stuvwx", "yz0123"};
        for (int y = 0; y < 5; y++) {
            b.setY(y);
            b.setX(0);
            t.feed(std::string_view(text[y]));
        }
        b.setX(0);
        b.setY(0);
    }
    std::string row(int64_t y) { return rowText(t, y); }
    // Takes zero-based screen coordinates, while the control sequences in the tests count from 1.
    // The result refers into the live line, so copy it before changing the cell.
    const CharData& cell(int64_t x, int64_t y) { return (*b.lines()[b.yBase() + y])[x]; }
    std::string reply(std::string_view input) {
        f.delegate->sent.clear();
        t.feed(input);
        return f.delegate->sentText();
    }
};

class Untrusted : public RecordingTerminalDelegate {
public:
    bool isProcessTrusted(Terminal&) override { return false; }
};

}  // namespace

TEST(TerminalRectangles, FillUsesTheFullRendition) {
    Screen s;
    s.t.curAttr.fg = Attribute::Color::trueColor(200, 0, 0);
    // The parameters are character, top, left, bottom and right: 65 is A, over rows 1 to 2 and
    // columns 1 to 3.
    s.t.feed(std::string_view("\x1b[65;1;1;2;3$x"));
    EXPECT_EQ(s.row(0), "AAAdef");
    EXPECT_EQ(s.row(1), "AAAjkl");
    EXPECT_EQ(s.row(2), "mnopqr");
    EXPECT_TRUE(s.cell(2, 1).attribute == s.t.curAttr);
    // A bottom and right of 0 do not mean the screen edge here, and nothing is filled. Leaving
    // them out, as the next two fills do, extends the rectangle to the bottom right corner.
    s.t.feed(std::string_view("\x1b[66;1;1;0;0$x"));
    EXPECT_EQ(s.row(0), "AAAdef");
    s.t.feed(std::string_view("\x1b[55357;4;5$x"));  // a surrogate fills with spaces
    EXPECT_EQ(s.row(3), "stuv");
    EXPECT_EQ(s.row(4), "yz01");
    s.t.feed(std::string_view("\x1b[90;3;2$x"));
    EXPECT_EQ(s.row(2), "mZZZZZ");
    EXPECT_EQ(s.row(4), "yZZZZZ");
    auto range = s.t.getUpdateRange();
    ASSERT_TRUE(range.has_value());
    EXPECT_EQ(range->second, 4);
}

TEST(TerminalRectangles, EraseHonoursOriginModeAndSelectiveEraseKeepsTheRendition) {
    Screen s;
    // The top margin is zero-based, so in origin mode row 1 of the sequence means screen row 2 and
    // only the m is erased.
    s.b.setScrollTop(2);
    s.t.originMode = true;
    s.t.feed(std::string_view("\x1b[1;1;1;1$z"));
    EXPECT_EQ(s.row(2), " nopqr");
    s.t.originMode = false;

    Attribute bold;
    bold.fg = Attribute::Color::trueColor(1, 2, 3);
    // Copies the cell, changes its attribute and writes it back, so that the erase below has a
    // rendition to preserve.
    CharData styled = s.cell(1, 0);
    styled.attribute = bold;
    s.b.lines()[s.b.yBase()]->set(1, styled);
    s.t.feed(std::string_view("\x1b[1;2;1;3${"));
    EXPECT_EQ(s.row(0), "a  def");
    EXPECT_TRUE(s.cell(1, 0).attribute == bold);
}

TEST(TerminalRectangles, CopyReadsTheSourceBeforeWriting) {
    Screen s;
    // Copies rows 1 to 3 onto rows 2 to 4, which overlap. Writing row by row from the top without
    // reading everything first would repeat abcdef in all three.
    s.t.feed(std::string_view("\x1b[1;1;3;6;1;2;1;1$v"));
    EXPECT_EQ(s.row(0), "abcdef");
    EXPECT_EQ(s.row(1), "abcdef");
    EXPECT_EQ(s.row(2), "ghijkl");
    EXPECT_EQ(s.row(3), "mnopqr");
    EXPECT_EQ(s.row(4), "yz0123");
}

TEST(TerminalRectangles, CopyClipsAtTheRightEdgeAndNeedsPageOne) {
    Screen s;
    // The target starts in column 5 of 6, so only a and b fit and the other four letters are cut
    // off rather than wrapped.
    s.t.feed(std::string_view("\x1b[1;1;1;6;1;5;5;1$v"));
    EXPECT_EQ(s.row(4), "yz01ab");
    // The first names page 2 as its source and the second as its target, and the third lacks the
    // dollar sign and so is another sequence. None of them may touch row 0.
    s.t.feed(std::string_view("\x1b[2;1;2;6;2;1;1;1$v\x1b[2;1;2;6;1;1;1;2$v\x1b[2;1;2;6;1;1;1;1v"));
    EXPECT_EQ(s.row(0), "abcdef");
    // Seven parameters: the destination column is used, the destination page defaults to 1.
    s.t.feed(std::string_view("\x1b[3;1;3;2;1;1;3$v"));
    EXPECT_EQ(s.row(0), "abmnef");
}

TEST(TerminalRectangles, ChecksumReport) {
    Screen s;
    // The report repeats the request number 7 and gives the sum of the characters in hex: a alone
    // is 0061.
    EXPECT_EQ(s.reply("\x1b[7;1;1;1;1;1*y"), "\x1bP7!~0061\x1b\\");
    // Without a rectangle the sum is zero, not that of the whole screen.
    EXPECT_EQ(s.reply("\x1b[3;1*y"), "\x1bP3!~0000\x1b\\");
    s.t.feed(std::string_view("\x1b[32;1;1;2;2$x"));
    // Four cells filled with spaces count 20 hex each, which makes 80.
    EXPECT_EQ(s.reply("\x1b[1;1;1;1;2;2*y"), "\x1bP1!~0080\x1b\\");
    s.b.setX(0);
    s.b.setY(3);
    s.t.feed(std::string_view("e\xcc\x81"));
    // All scalars of a cluster are added: 65 hex for e and 301 for the accent give 366.
    EXPECT_EQ(s.reply("\x1b[0;1;4;1;4;1*y"), "\x1bP0!~0366\x1b\\");
    s.t.cc.send8bit = true;
    EXPECT_EQ(s.reply("\x1b[2;1;1;1;0;0*y"), "\x90" "2!~0000\x9c");
}

// Margins set while DECLRMM was on stay stored after it is switched off; in origin mode only a margin in
// force shifts a rectangle, as it shifts the cursor that CUP places. The X stands at row 5, column 5.
TEST(TerminalRectangles, OriginModeOffsetsColumnsOnlyWhileMarginModeIsOn) {
    // Prints X at the origin set by both margins, then switches margin mode off and resets the
    // scroll region but leaves origin mode on. Rows are no longer shifted after that, so only the
    // stored left margin could still move a rectangle.
    const std::string_view setup = "\x1b[5;7r\x1b[?69h\x1b[5;7s\x1b[?6h\x1b[HX\x1b[?69l\x1b[r";
    {
        TerminalFixture f(optionsWithSize(20, 8));
        f.terminal->feed(setup);
        ASSERT_EQ(rowText(*f.terminal, 4), "    X");
        f.delegate->sent.clear();
        f.terminal->feed(std::string_view("\x1b[1;1;5;5;5;5*y"));
        // 58 hex is X. If the stored margin still counted, column 5 would become column 9, which
        // is blank.
        EXPECT_EQ(f.delegate->sentText(), "\x1bP1!~0058\x1b\\");
    }
    struct Case {
        const char* operation;
        const char* row4;
        const char* row0;
    } cases[] = {
        {"\x1b[89;5;5;5;5$x", "    Y", ""},             // DECFRA
        {"\x1b[5;5;5;5$z", "", ""},                     // DECERA
        {"\x1b[5;5;5;5${", "", ""},                     // DECSERA
        {"\x1b[5;5;5;5;1;1;1;1$v", "    X", "X"},         // DECCRA: the destination never was shifted
    };
    for (const auto& c : cases) {
        TerminalFixture f(optionsWithSize(20, 8));
        // The operations overwrite the X or copy it, so every case starts again from the setup.
        f.terminal->feed(setup);
        f.terminal->feed(std::string_view(c.operation));
        EXPECT_EQ(rowText(*f.terminal, 4), c.row4) << testing::PrintToString(std::string(c.operation));
        EXPECT_EQ(rowText(*f.terminal, 0), c.row0) << testing::PrintToString(std::string(c.operation));
    }
}

TEST(TerminalRectangles, UntrustedOrDetachedProcessesGetZero) {
    auto host = std::make_shared<Untrusted>();
    Terminal t(host, optionsWithSize(6, 5));
    // The letters would add up to 126 hex. The request is still answered, but with zero, so the
    // text on the screen is not given away.
    t.feed(std::string_view("abc\x1b[1;1;1;1;1;3*y"));
    EXPECT_EQ(host->sentText(), "\x1bP1!~0000\x1b\\");
}

TEST(TerminalRectangles, UnimplementedFormsOnlyLog) {
    Screen s;
    s.t.silentLog = false;
    // Output is collected only while the lambda runs. A sequence sent without parameters is logged
    // with a single 0.
    std::string out = captured([&] { s.t.feed(std::string_view("\x1b[#{\x1b[#}\x1b[1;2x")); });
    EXPECT_EQ(out, "Info: CSI # { not implemented - XTPUSHSGR with [0]\n"
                   "Info: CSI # } not implemented- XTPOPSGR with [0]\n"
                   "Info: Not implemented CSI x with collect: collect=[] and pars=[1, 2]\n");
    s.t.silentLog = true;
    out = captured([&] { s.t.feed(std::string_view("\x1b['z\x1b[#{")); });
    EXPECT_EQ(out, "TODO: Enable Locator Reporting (DECELR)\n");
    EXPECT_EQ(s.row(0), "abcdef");
}
