// Test labels: ondrel
#include <gtest/gtest.h>

#include "Ondrel/Terminal.h"
#include "Support/RecordingTerminalDelegate.h"

using namespace Ondrel;
using OndrelTest::optionsWithSize;
using OndrelTest::rowText;
using OndrelTest::TerminalFixture;
using OndrelTest::captured;

// Feeds escape sequences, control bytes and device strings to a terminal and checks that each one
// reaches the handler meant for it. The effect is read from the terminal's own fields, from the
// calls the recording delegate kept, or from the log text that captured returns. State carries
// over from one feed to the next within a test, so later expectations build on earlier ones and
// the feeds cannot be reordered freely. Logging tests switch silentLog off first, since an empty
// capture says nothing while the log is silent.
TEST(TerminalDispatch, BellReachesTheDelegate) {
    TerminalFixture f;
    // The literal is split because b is a hex digit: written together, \x07b would be the single
    // byte 0x7B instead of BEL and a letter.
    f.terminal->feed(std::string_view("a\x07" "b\x07"));
    EXPECT_EQ(f.delegate->bells, 2);
    EXPECT_EQ(rowText(*f.terminal, 0), "ab");
}

TEST(TerminalDispatch, TabsMoveToTheNextStopAndHtsSetsOne) {
    TerminalFixture f(optionsWithSize(40, 3));
    Terminal& t = *f.terminal;
    t.feed(std::string_view("abc\t"));
    EXPECT_EQ(t.getCursorLocation().first, 8);
    // From column 8 the stops are 16, 24 and 32; the fourth tab runs to column 39 and the fifth
    // has nowhere further to go.
    t.feed(std::string_view("\t\t\t\t\t"));
    EXPECT_EQ(t.getCursorLocation().first, 39);  // the last column ends the stops

    // setX places the cursor without any sequence. The stop set here at 3 lies before the default
    // one at 8, so the tab from column 0 shows which was used.
    t.getBuffer().setX(3);
    t.feed(std::string_view("\x1bH"));
    t.getBuffer().setX(0);
    t.feed(std::string_view("\t"));
    EXPECT_EQ(t.getCursorLocation().first, 3);

    // HTS as an 8-bit control only counts inside a sequence; in text it is a dropped C1 byte.
    t.getBuffer().setX(5);
    t.feed(std::string_view("\x1b\x88"));
    // From column 4 the new stop at 5 comes first. Had the byte been dropped, the tab would land
    // on 8.
    t.getBuffer().setX(4);
    t.feed(std::string_view("\t"));
    EXPECT_EQ(t.getCursorLocation().first, 5);
}

TEST(TerminalDispatch, FlagsSetByEscapeSequences) {
    TerminalFixture f;
    Terminal& t = *f.terminal;
    t.feed(std::string_view("\x1b="));
    EXPECT_TRUE(t.applicationKeypad);
    t.feed(std::string_view("\x1b>"));
    EXPECT_FALSE(t.applicationKeypad);
    t.feed(std::string_view("\x1b G"));
    EXPECT_TRUE(t.cc.send8bit);
    t.feed(std::string_view("\x1b F"));
    EXPECT_FALSE(t.cc.send8bit);
    t.silentLog = false;
    EXPECT_EQ(captured([&] { t.feed(std::string_view("\x1b\\")); }), "");
}

TEST(TerminalDispatch, TitleModesAndShiftEscape) {
    TerminalFixture f;
    Terminal& t = *f.terminal;
    // Parameters 0 to 3 pick set-hex, query-hex, set-UTF-8 and query-UTF-8 in that order; the
    // trailing 9 matches none of them. The T form below clears 1 and 3, so only the two query
    // flags drop.
    t.feed(std::string_view("\x1b[>0;1;2;3;9t"));
    EXPECT_TRUE(t.xtermTitleSetHex && t.xtermTitleQueryHex && t.xtermTitleSetUtf && t.xtermTitleQueryUtf);
    t.feed(std::string_view("\x1b[>1;3T"));
    EXPECT_TRUE(t.xtermTitleSetHex);
    EXPECT_FALSE(t.xtermTitleQueryHex);
    EXPECT_TRUE(t.xtermTitleSetUtf);
    EXPECT_FALSE(t.xtermTitleQueryUtf);
    // Other intermediates on T do nothing and log nothing.
    t.silentLog = false;
    EXPECT_EQ(captured([&] { t.feed(std::string_view("\x1b[?0T")); }), "");
    EXPECT_TRUE(t.xtermTitleSetHex);

    t.feed(std::string_view("\x1b[>1s"));
    EXPECT_TRUE(t.mouseShiftCapture);
    // The flag is still true from the 1 before, so this catches an unknown value being taken as
    // "off".
    t.feed(std::string_view("\x1b[>7s"));
    EXPECT_TRUE(t.mouseShiftCapture);
    t.feed(std::string_view("\x1b[>0s"));
    EXPECT_FALSE(t.mouseShiftCapture);
}

TEST(TerminalDispatch, OscTitles) {
    TerminalFixture f;
    Terminal& t = *f.terminal;
    t.feed(std::string_view("\x1b]0;t\xC3\xAFtle\x07"));
    EXPECT_EQ(t.terminalTitle, "t\xC3\xAFtle");
    t.feed(std::string_view("\x1b]2;second\x1b\\"));
    EXPECT_EQ(t.terminalTitle, "second");
    t.feed(std::string_view("\x1b]1;icon\x07"));
    EXPECT_EQ(t.iconTitle, "icon");
    // Invalid UTF-8 (here a lone 0x9C inside the payload) gives the empty title.
    t.feed(std::string_view("\x1b]2;ab\x9c" "cd\x07"));
    EXPECT_EQ(t.terminalTitle, "");
    // SUB inside an OSC string is left out of the payload and the string goes on, giving "ab". The
    // literal is split to keep b out of the hex escape.
    t.feed(std::string_view("\x1b]2;a\x1a" "b\x07"));
    EXPECT_EQ(t.terminalTitle, "ab");
    // The empty title from the invalid payload is reported like any other, so the delegate sees
    // four titles.
    EXPECT_EQ(f.delegate->titles, (std::vector<std::string>{"t\xC3\xAFtle", "second", "", "ab"}));
    // OSC 0 earlier reported only a window title; the single icon title comes from OSC 1.
    EXPECT_EQ(f.delegate->iconTitles, std::vector<std::string>{"icon"});
}

TEST(TerminalDispatch, ARegisteredOscHandlerTakesTheCodeOver) {
    TerminalFixture f;
    Terminal& t = *f.terminal;
    std::string seen;
    // The bytes are copied into seen because a span does not own what it points to.
    t.registerOscHandler(0, [&](std::span<const uint8_t> data) { seen.assign(data.begin(), data.end()); });
    t.feed(std::string_view("\x1b]0;mine\x07"));
    EXPECT_EQ(seen, "mine");
    // The built-in title handling for code 0 must not run as well, neither storing a title nor
    // telling the delegate.
    EXPECT_EQ(t.terminalTitle, "");
    EXPECT_TRUE(f.delegate->titles.empty());
    t.registerOscHandler(0, [&](std::span<const uint8_t>) { seen = "replaced"; });
    t.feed(std::string_view("\x1b]0;x\x07"));
    EXPECT_EQ(seen, "replaced");
}

TEST(TerminalDispatch, Osc112ResetsTheCursorColour) {
    TerminalFixture f;
    f.terminal->setCursorColor(Color(1, 2, 3));
    // Setting the colour notifies the delegate too; without this clear, front() below would be
    // that call and not the one from OSC 112.
    f.delegate->cursorColors.clear();
    f.terminal->feed(std::string_view("\x1b]112\x07"));
    // The delegate hears it directly; its default stores it through the terminal's property, whose own
    // notification is the one nested call.
    ASSERT_FALSE(f.delegate->cursorColors.empty());
    EXPECT_FALSE(f.delegate->cursorColors.front().has_value());
    EXPECT_FALSE(f.terminal->cursorColor().has_value());
}

TEST(TerminalDispatch, RestoringSavedBidiModes) {
    TerminalFixture f(optionsWithSize(10, 3));
    Terminal& t = *f.terminal;
    // Drops whatever range the setup marked, so a range found later can only come from a restore.
    t.clearUpdateRange();
    // Nothing saved: nothing restored, nothing redrawn.
    t.feed(std::string_view("\x1b[?2500;2501;1243r"));
    EXPECT_FALSE(t.currentBidiState.boxMirroring);
    EXPECT_FALSE(t.getUpdateRange());

    t.savedBidiPrivateModes[2500] = true;
    t.savedBidiPrivateModes[1243] = true;
    t.savedBidiPrivateModes[2501] = false;
    // Arrow key swapping changes input and not the picture, so restoring it must leave the update
    // range empty.
    t.feed(std::string_view("\x1b[?1243r"));
    EXPECT_TRUE(t.bidiArrowKeySwap);
    EXPECT_FALSE(t.getUpdateRange());

    uint64_t before = t.getLine(0)->generation();
    // Mode 7 has no entry in the saved map and must not disturb 2500 beside it. 2501 is saved as
    // false but not named here, so autodetection stays on until the last restore.
    t.feed(std::string_view("\x1b[?2500;7r"));
    EXPECT_TRUE(t.currentBidiState.boxMirroring);
    EXPECT_TRUE(t.currentBidiState.autodetectDirection);
    EXPECT_TRUE(t.getNormalBuffer().defaultBidiState.boxMirroring);
    EXPECT_TRUE(t.getAltBuffer().defaultBidiState.boxMirroring);
    EXPECT_TRUE(t.getLine(0)->bidiState().boxMirroring);
    EXPECT_GT(t.getLine(0)->generation(), before);
    EXPECT_FALSE(t.getLine(1)->bidiState().boxMirroring);
    // Only the cursor's paragraph, row 0, took the new state, yet the range covers the whole
    // three-row screen.
    EXPECT_EQ(t.getUpdateRange(), std::make_optional(std::make_pair(int64_t{0}, int64_t{3})));

    t.feed(std::string_view("\x1b[?2501r"));
    EXPECT_FALSE(t.currentBidiState.autodetectDirection);
    EXPECT_FALSE(t.getLine(0)->bidiState().autodetectDirection);
}

TEST(TerminalDispatch, BidiStateAppliesOnlyAtAParagraphStart) {
    TerminalFixture f(optionsWithSize(5, 4));
    Terminal& t = *f.terminal;
    t.feed(std::string_view("abcdefghijk"));  // rows 0-2, rows 1 and 2 wrapped
    // Writing the field alone changes no line; rows pick it up only through the apply call, and
    // only for the properties listed in it.
    t.currentBidiState.boxMirroring = true;

    t.getBuffer().setX(1);
    t.getBuffer().setY(0);
    t.applyCurrentBidiStateAtParagraphStart({Terminal::BidiStateProperty::boxMirroring});
    EXPECT_FALSE(t.getLine(0)->bidiState().boxMirroring);

    // Column 0 is not enough: row 1 continues the paragraph begun on row 0.
    t.getBuffer().setX(0);
    t.getBuffer().setY(1);
    t.applyCurrentBidiStateAtParagraphStart({Terminal::BidiStateProperty::boxMirroring});
    EXPECT_FALSE(t.getLine(1)->bidiState().boxMirroring);

    // X is still 0 from the step above, so this is the true paragraph start. The state spreads
    // down through wrapped rows 1 and 2 and stops at row 3, which is not a continuation.
    t.getBuffer().setY(0);
    t.applyCurrentBidiStateAtParagraphStart({Terminal::BidiStateProperty::boxMirroring});
    for (int row : {0, 1, 2}) EXPECT_TRUE(t.getLine(row)->bidiState().boxMirroring) << row;
    EXPECT_FALSE(t.getLine(3)->bidiState().boxMirroring);
}

TEST(TerminalDispatch, RoutesWithoutTheirCommandLogThroughTheFallback) {
    TerminalFixture f(optionsWithSize(10, 3));
    Terminal& t = *f.terminal;
    t.feed(std::string_view("ab"));
    t.silentLog = false;
    struct Case {
        const char* input;
        const char* line;
    } cases[] = {
        {"\x1b[2~", "Info: Ondrel: Unknown CSI Code (collect=[] code=~ pars=[2])\n"},
        {"\x1b]9;hello\x07", "Info: Ondrel: Unknown OSC code: 9\n"},
    };
    // Comparing the whole captured text also proves that each sequence logs exactly one line.
    for (const auto& c : cases) {
        EXPECT_EQ(captured([&] { t.feed(std::string_view(c.input)); }), c.line) << c.input;
    }
    // None of them changed the screen or the cursor.
    EXPECT_EQ(rowText(t, 0), "ab");
    EXPECT_EQ(t.getCursorLocation(), std::make_pair(int64_t{2}, int64_t{0}));
    // Sequences the tables ignore on purpose log nothing.
    EXPECT_EQ(captured([&] { t.feed(std::string_view("\x1b[?1k\x1b[=s\x1b[?0T\x1b\\\x01")); }), "");
}

TEST(TerminalDispatch, SixelPicturesReachTheDelegate) {
    TerminalFixture f;
    Terminal& t = *f.terminal;
    // Each ~ is one column of six pixels, all set (0x7E - 0x3F = 63, six one bits). Two of them
    // give a 2x6 picture, at four bytes a pixel 48 bytes.
    t.feed(std::string_view("\x1bPq~~\x1b\\"));
    ASSERT_EQ(f.delegate->images.size(), 1u);
    EXPECT_EQ(f.delegate->images[0].width, 2);
    EXPECT_EQ(f.delegate->images[0].height, 6);
    ASSERT_EQ(f.delegate->images[0].bytes.size(), 2u * 6u * 4u);
    // Undefined register 15 takes the default ANSI colour 15, opaque.
    const Color& white = *t.defaultAnsiColors[15];
    // The shift keeps the high byte of the colour component, since the picture holds one byte per
    // channel.
    EXPECT_EQ(f.delegate->images[0].bytes[0], white.red >> 8);
    EXPECT_EQ(f.delegate->images[0].bytes[3], 0xFF);

    // Split across chunks it is the same picture.
    t.feed(std::string_view("\x1bPq#1;2;100;0;0#1"));
    t.feed(std::string_view("~"));
    t.feed(std::string_view("\x1b\\"));
    ASSERT_EQ(f.delegate->images.size(), 2u);
    EXPECT_EQ(f.delegate->images[1].width, 1);
    EXPECT_EQ(f.delegate->images[1].bytes[0], 0xFF);

    // A string left by CAN shows nothing, and its handler does not receive the next string.
    t.feed(std::string_view("\x1bPq~~~~\x18\x1bP+q~\x1b\\"));
    EXPECT_EQ(f.delegate->images.size(), 2u);
    // A width of 1 shows that the four columns of the cancelled string were thrown away and not
    // carried into this picture.
    t.feed(std::string_view("\x1bPq~\x1b\\"));
    ASSERT_EQ(f.delegate->images.size(), 3u);
    EXPECT_EQ(f.delegate->images[2].width, 1);
}
