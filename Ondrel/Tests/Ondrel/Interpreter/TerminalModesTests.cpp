// Test labels: ondrel
#include <gtest/gtest.h>

#include <functional>

#include "Ondrel/Terminal.h"
#include "Support/RecordingTerminalDelegate.h"

using namespace Ondrel;
using OndrelTest::optionsWithSize;
using OndrelTest::rowText;

namespace {

// Checks the terminal's modes by feeding set, reset and query sequences and then reading three
// things: the terminal's fields, the replies sent back and the delegate calls in the order they
// came. The delegate turns each callback into a short word in one list, so a test can compare a
// whole sequence at once. Fixture ties that delegate to a terminal of a given size and collects
// replies, while logged captures the diagnostics written to standard output. The later tests
// compare what a soft reset, a column switch and a full reset keep and what they undo.
struct EventDelegate : OndrelTest::RecordingTerminalDelegate {
    std::vector<std::string> events;
    void showCursor(Terminal&) override { events.push_back("show"); }
    void hideCursor(Terminal&) override { events.push_back("hide"); }
    void bufferActivated(Terminal&) override { events.push_back("buffer"); }
    void synchronizedOutputChanged(Terminal&, bool active) override { events.push_back(active ? "sync" : "unsync"); }
    void cursorStyleChanged(Terminal&, CursorStyle style) override {
        events.push_back("style " + std::string(tagName(style)));
    }
};

struct Fixture {
    explicit Fixture(int64_t cols = 80, int64_t rows = 24) {
        delegate = std::make_shared<EventDelegate>();
        terminal = std::make_unique<Terminal>(delegate, optionsWithSize(cols, rows));
    }
    // Clears the earlier output first, so the result holds just the replies to this input. Several
    // queries in one input come back joined, in order.
    std::string reply(std::string_view input) {
        delegate->sent.clear();
        terminal->feed(input);
        return delegate->sentText();
    }
    std::shared_ptr<EventDelegate> delegate;
    std::unique_ptr<Terminal> terminal;
};

// The capture is global to the process and must be ended before another begins, so calls cannot be
// nested.
std::string logged(Terminal& t, std::string_view input) {
    testing::internal::CaptureStdout();
    t.feed(input);
    return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(TerminalModes, AlternateScreenWithCursorSave) {
    Fixture f;
    Terminal& t = *f.terminal;
    t.feed(std::string_view("main\x1b[5;9H\x1b[?25l\x1b[?1;1049h"));
    EXPECT_TRUE(t.applicationCursor);
    EXPECT_TRUE(t.isCurrentBufferAlternate());
    EXPECT_FALSE(t.cursorHidden);
    // Entering the alternate screen shows the hidden cursor before it reports the new buffer, so
    // the visibility set on the main screen is not carried over.
    EXPECT_EQ(f.delegate->events, (std::vector<std::string>{"hide", "show", "buffer"}));
    t.feed(std::string_view("\x1b[Halt"));
    EXPECT_EQ(rowText(t, 0), "alt");
    t.feed(std::string_view("\x1b[?1049l"));
    EXPECT_FALSE(t.isCurrentBufferAlternate());
    EXPECT_EQ(rowText(t, 0), "main");
    // Leaving by 1049 restores the saved cursor: position 5;9 counts from one, which is column 8,
    // row 4 here.
    EXPECT_EQ(t.getCursorLocation(), std::make_pair(int64_t{8}, int64_t{4}));
    // 1047 clears the alternate screen on leaving, 47 does not.
    t.feed(std::string_view("\x1b[?47hkept\x1b[?47l\x1b[?47h"));
    // The cursor keeps its place when 47 switches screens, so the text was written at column 8 of
    // row 4.
    EXPECT_EQ(rowText(t, 4).substr(8), "kept");
    t.feed(std::string_view("\x1b[?1047l\x1b[?1047h"));
    EXPECT_EQ(rowText(t, 4), "");
}

TEST(TerminalModes, FlagModesAndTheirReports) {
    using Read = std::function<bool(const Terminal&)>;
    // Data members need this wrapper with a bool result, while accessor functions such as
    // wraparound go into the table directly, since std::function can call a member function
    // pointer on the terminal.
    auto field = [](bool Terminal::*member) -> Read { return [member](const Terminal& t) { return t.*member; }; };
    struct Case {
        const char* mode;
        Read value;
    } cases[] = {
        {"1", field(&Terminal::applicationCursor)},   {"4", field(&Terminal::smoothScroll)},
        {"6", field(&Terminal::originMode)},          {"7", &Terminal::wraparound},
        {"12", field(&Terminal::cursorBlink)},        {"40", field(&Terminal::allow80To132)},
        {"66", field(&Terminal::applicationKeypad)},  {"69", &Terminal::marginMode},
        {"1004", field(&Terminal::sendFocus)},        {"1243", field(&Terminal::bidiArrowKeySwap)},
        {"2004", field(&Terminal::bracketedPasteMode)}, {"5", field(&Terminal::reverseColors)},
    };
    for (const auto& c : cases) {
        // A new terminal for each mode keeps one mode's side effects from changing the next one's
        // report.
        Fixture f;
        Terminal& t = *f.terminal;
        std::string set = std::string("\x1b[?") + c.mode + "h";
        std::string reset = std::string("\x1b[?") + c.mode + "l";
        std::string query = std::string("\x1b[?") + c.mode + "$p";
        t.feed(std::string_view(set));
        EXPECT_TRUE(c.value(t)) << c.mode;
        // In the reply, the number after the semicolon is the state: 1 for set and 2 for reset.
        EXPECT_EQ(f.reply(query), std::string("\x1b[?") + c.mode + ";1$y") << c.mode;
        t.feed(std::string_view(reset));
        EXPECT_FALSE(c.value(t)) << c.mode;
        EXPECT_EQ(f.reply(query), std::string("\x1b[?") + c.mode + ";2$y") << c.mode;
    }
}

TEST(TerminalModes, ModeReportsAnswerFromTheState) {
    Fixture f;
    Terminal& t = *f.terminal;
    // These are answers of a fresh terminal. Besides 1 and 2, a state of 0 means the mode is not
    // recognised and 4 means it is permanently reset.
    struct Case {
        const char* query;
        const char* answer;
    } fixed[] = {
        {"\x1b[?2$p", "\x1b[?2;1$y"},       {"\x1b[?1034$p", "\x1b[?1034;4$y"}, {"\x1b[?9999$p", "\x1b[?9999;0$y"},
        {"\x1b[?1049$p", "\x1b[?1049;2$y"}, {"\x1b[?1047$p", "\x1b[?1047;2$y"}, {"\x1b[?1048$p", "\x1b[?1048;1$y"},
        {"\x1b[?63$p", "\x1b[?63;0$y"},     {"\x1b[?18$p", "\x1b[?18;1$y"},     {"\x1b[?80$p", "\x1b[?80;4$y"},
        {"\x1b[12$p", "\x1b[12;1$y"},       {"\x1b[4$p", "\x1b[4;2$y"},         {"\x1b[20$p", "\x1b[20;2$y"},
        {"\x1b[3$p", "\x1b[3;2$y"},         {"\x1b[15$p", "\x1b[15;4$y"},       {"\x1b[21$p", "\x1b[21;0$y"},
        {"\x1b[?25$p", "\x1b[?25;1$y"},     {"\x1b[?47$p", "\x1b[?47;2$y"},
    };
    for (const auto& c : fixed) EXPECT_EQ(f.reply(c.query), c.answer) << testing::PrintToString(std::string(c.query));
    // The cursor is hidden last because entering the alternate screen would show it again.
    t.feed(std::string_view("\x1b[4h\x1b[20h\x1b[?1049h\x1b[?25l"));
    EXPECT_EQ(f.reply("\x1b[4$p"), "\x1b[4;1$y");
    EXPECT_EQ(f.reply("\x1b[20$p"), "\x1b[20;1$y");
    EXPECT_EQ(f.reply("\x1b[?1049$p"), "\x1b[?1049;1$y");
    // Modes 47, 1047 and 1049 all answer from whether the alternate screen is showing, whichever
    // of them switched to it.
    EXPECT_EQ(f.reply("\x1b[?1047$p"), "\x1b[?1047;1$y");
    EXPECT_EQ(f.reply("\x1b[?47$p"), "\x1b[?47;1$y");
    EXPECT_EQ(f.reply("\x1b[?25$p"), "\x1b[?25;2$y");
    t.cc.send8bit = true;
    // With 8-bit controls the reply opens with the single byte 0x9b in place of ESC and a bracket.
    EXPECT_EQ(f.reply("\x1b[?2004$p"), "\x9b?2004;2$y");
}

TEST(TerminalModes, ReverseWraparoundNeedsAutowrap) {
    Fixture f;
    Terminal& t = *f.terminal;
    // The order matters: mode 45 is ignored while autowrap is off, and turning autowrap on later
    // does not bring it back, so it has to be sent again.
    t.feed(std::string_view("\x1b[?7l\x1b[?45h"));
    EXPECT_FALSE(t.reverseWraparound);
    t.feed(std::string_view("\x1b[?7h\x1b[?45h"));
    EXPECT_TRUE(t.reverseWraparound);
    EXPECT_TRUE(t.getNormalBuffer().modes().wraparound);
}

TEST(TerminalModes, MouseModesNotifyAndEncodingsSwitch) {
    Fixture f;
    Terminal& t = *f.terminal;
    // Notifications are compared with this starting count, so any made while the terminal was set
    // up do not matter.
    int before = f.delegate->mouseModeChanges;
    t.feed(std::string_view("\x1b[?1002h"));
    EXPECT_EQ(t.mouseMode, Terminal::MouseMode::buttonEventTracking);
    t.feed(std::string_view("\x1b[?1006h"));
    EXPECT_EQ(t.mouseProtocol, Terminal::MouseProtocolEncoding::sgr);
    // Just the mouse mode in force reports as set, so 1000 answers reset although 1002 is tracking
    // the mouse.
    EXPECT_EQ(f.reply("\x1b[?1002$p\x1b[?1000$p"), "\x1b[?1002;1$y\x1b[?1000;2$y");
    t.feed(std::string_view("\x1b[?1002l\x1b[?1006l"));
    EXPECT_EQ(t.mouseMode, Terminal::MouseMode::off);
    EXPECT_EQ(t.mouseProtocol, Terminal::MouseProtocolEncoding::x10);
    // Only the two changes of mouse mode notify. Switching the encoding with 1006 is silent.
    EXPECT_EQ(f.delegate->mouseModeChanges, before + 2);
}

TEST(TerminalModes, UnhandledModesLogOnlyWhenDiagnosticsAreOn) {
    Fixture f;
    Terminal& t = *f.terminal;
    // Logging is off by default, so the same sequence prints nothing until silentLog is cleared.
    EXPECT_EQ(logged(t, "\x1b[?9999h"), "");
    t.silentLog = false;
    EXPECT_EQ(logged(t, "\x1b[?9999h"), "Info: Unhandled DEC Private Mode Set (DECSET) with 9999\n");
    EXPECT_EQ(logged(t, "\x1b[?9999l"), "Info: Unhandled DEC Private Mode Reset (DECRST) with 9999\n");
    // The list in brackets holds the character codes of the prefix: 62 is ">". Resetting with the
    // same prefix logs nothing.
    EXPECT_EQ(logged(t, "\x1b[>4h"), "Info: Unhandled setMode (SM) with 4 and [62]\n");
    EXPECT_EQ(logged(t, "\x1b[>4l"), "");
    EXPECT_EQ(logged(t, "\x1b[77h"), "Info: Unhandled verbatim setMode with 77 and []\n");
    EXPECT_EQ(logged(t, "\x1b[1#p"), "Info: Unhandled CSI 35 with pars=[1]\n");
}

TEST(TerminalModes, ScrollRegionAndMargins) {
    Fixture f(80, 24);
    Terminal& t = *f.terminal;
    Buffer& b = t.getBuffer();
    // A region of a single row is not accepted, but the cursor is sent home all the same.
    t.feed(std::string_view("\x1b[3;3H\x1b[5;5r"));
    EXPECT_EQ(b.scrollTop(), 0);
    EXPECT_EQ(b.scrollBottom(), 23);
    EXPECT_EQ(t.getCursorLocation(), std::make_pair(int64_t{0}, int64_t{0}));
    t.feed(std::string_view("\x1b[4;10r"));
    EXPECT_EQ(b.scrollTop(), 3);
    EXPECT_EQ(b.scrollBottom(), 9);
    // A zero parameter counts as missing, so both ends fall back to the full screen.
    t.feed(std::string_view("\x1b[0r"));
    EXPECT_EQ(b.scrollTop(), 0);
    EXPECT_EQ(b.scrollBottom(), 23);
    t.feed(std::string_view("\x1b[?6h\x1b[4;10r"));
    // In origin mode the home position is the top of the new region, row 3, and not the top of the
    // screen.
    EXPECT_EQ(t.getCursorLocation(), std::make_pair(int64_t{0}, int64_t{3}));

    t.feed(std::string_view("\x1b[5;30s"));  // margin mode off: this is SCOSC
    EXPECT_EQ(b.marginLeft(), 0);
    t.feed(std::string_view("\x1b[?69h\x1b[5;30s"));
    EXPECT_EQ(b.marginLeft(), 4);
    EXPECT_EQ(b.marginRight(), 29);
    t.feed(std::string_view("\x1b[30;30s"));  // spans one column: ignored
    EXPECT_EQ(b.marginLeft(), 4);
    // A missing left margin becomes the first column, and a right margin beyond the screen is
    // clamped to the last one, 79.
    t.feed(std::string_view("\x1b[;200s"));
    EXPECT_EQ(b.marginLeft(), 0);
    EXPECT_EQ(b.marginRight(), 79);
}

TEST(TerminalModes, CursorStyleSynchronizedOutputAndSavedBidiModes) {
    Fixture f;
    Terminal& t = *f.terminal;
    t.feed(std::string_view("\x1b[6 q\x1b[6 q\x1b[9 q\x1b[0 q\x1b[3q"));
    // Two of the five sequences have an effect. The repeated style, the unknown style 9 and the
    // form without the space raise no event.
    EXPECT_EQ(f.delegate->events, (std::vector<std::string>{"style steadyBar", "style blinkBlock"}));
    f.delegate->events.clear();
    t.feed(std::string_view("\x1b[?2026h\x1b[?2026h"));
    EXPECT_TRUE(t.synchronizedOutputActive);
    t.feed(std::string_view("\x1b[?2026l"));
    // Starting synchronized output again while it is active is not reported a second time.
    EXPECT_EQ(f.delegate->events, (std::vector<std::string>{"sync", "unsync"}));

    t.feed(std::string_view("\x1b[?2500h\x1b[?2500s\x1b[?2500l"));
    EXPECT_FALSE(t.currentBidiState.boxMirroring);
    t.feed(std::string_view("\x1b[?2500r"));
    EXPECT_TRUE(t.currentBidiState.boxMirroring);
    // Restoring a saved mode also updates the defaults of the screen that is not showing.
    EXPECT_TRUE(t.getAltBuffer().defaultBidiState.boxMirroring);
    t.feed(std::string_view("\x1b[?25s"));
    // Mode 25 is not a bidi mode, so saving it adds nothing. The one entry is mode 2500, which the
    // restore above left in place.
    EXPECT_EQ(t.savedBidiPrivateModes.size(), 1u);
    t.feed(std::string_view("\x1b[8l"));
    EXPECT_EQ(t.currentBidiState.supportMode, BidiSupportMode::explicit_);
    t.feed(std::string_view("\x1b[8h"));
    EXPECT_EQ(t.currentBidiState.supportMode, BidiSupportMode::implicit);
}

TEST(TerminalModes, SoftResetKeepsTheScreen) {
    Fixture f(20, 5);
    Terminal& t = *f.terminal;
    t.feed(std::string_view("text\x1b[?69h\x1b[3;10s\x1b[2;4r\x1b[?6h\x1b[4h\x1b[1;31m\x1b[?7l\x1b[3;5H\x1b[?2500s"));
    f.delegate->events.clear();
    t.feed(std::string_view("\x1b[!p"));
    EXPECT_EQ(rowText(t, 0), "text");
    // The cursor stays where it was. In origin mode, 3;5 counted from the region's top row 1 and
    // left margin 2, giving row 1 + 2 = 3 and column 2 + 4 = 6.
    EXPECT_EQ(t.getCursorLocation(), std::make_pair(int64_t{6}, int64_t{3}));
    EXPECT_TRUE(t.marginMode());
    EXPECT_FALSE(t.originMode);
    EXPECT_FALSE(t.insertMode());
    EXPECT_TRUE(t.wraparound());
    EXPECT_EQ(t.curAttr, Attribute{});
    Buffer& b = t.getBuffer();
    // Margin mode stays on, but the margins themselves go back to the full width.
    EXPECT_EQ(b.marginLeft(), 0);
    EXPECT_EQ(b.marginRight(), 19);
    EXPECT_EQ(b.scrollTop(), 0);
    EXPECT_EQ(b.scrollBottom(), 4);
    EXPECT_TRUE(t.savedBidiPrivateModes.empty());
    // The delegate is told to show the cursor even though it was not hidden.
    EXPECT_EQ(f.delegate->events, (std::vector<std::string>{"show"}));
}

// Insert mode is one mode: the soft reset switches it off for the write path too.
TEST(TerminalModes, SoftResetEndsInsertModeAndResetsThePalette) {
    Fixture f(20, 5);
    Terminal& t = *f.terminal;
    t.feed(std::string_view("\x1b[4h\x1b[!pab\rX"));
    // "X" replaces the "a". If insert mode were still on for printing, the row would read "Xab".
    EXPECT_EQ(rowText(t, 0), "Xb");
    EXPECT_EQ(f.reply("\x1b[4$p"), "\x1b[4;2$y");

    t.feed(std::string_view("\x1b]4;1;rgb:12/34/56\x1b\\"));
    ASSERT_NE(t.ansiColors[1], t.defaultAnsiColors[1]);
    f.delegate->colorChanges.clear();
    t.feed(std::string_view("\x1b[!p"));
    EXPECT_EQ(t.ansiColors, t.defaultAnsiColors);
    // One notification without an index stands for the whole palette.
    EXPECT_EQ(f.delegate->colorChanges, (std::vector<std::optional<int64_t>>{std::nullopt}));
}

// DECCOLM, allowed by mode 40, resizes, clears the screen and homes the cursor with the whole screen as
// scroll region and margins; everything else stays, so the program can switch back.
TEST(TerminalModes, ColumnSwitchingKeepsTheOtherModes) {
    Fixture f(80, 24);
    Terminal& t = *f.terminal;
    // Sets as much state as possible before the switch. It also clears all tab stops and sets a
    // single one at column 4, which the tab below relies on.
    t.feed(std::string_view("hello\x1b[?40h\x1b[?7l\x1b[4h\x1b[3g\x1b[1;5H\x1bH\x1b[1;31m\x1b(0\x1b="
                            "\x1b[3;10r\x1b[?69h\x1b[5;20s\x1b[12;12H"));
    const Attribute rendition = t.curAttr;
    const auto* graphics = t.charset;
    // With a null charset the later comparison could pass without a graphics set ever having been
    // chosen.
    ASSERT_NE(graphics, nullptr);

    t.feed(std::string_view("\x1b[?3h"));
    EXPECT_EQ(t.cols, 132);
    EXPECT_EQ(t.rows, 24);
    EXPECT_EQ(t.getBuffer().cols(), 132);
    EXPECT_EQ(rowText(t, 0), "");
    EXPECT_EQ(t.getCursorLocation(), std::make_pair(int64_t{0}, int64_t{0}));
    Buffer& b = t.getBuffer();
    EXPECT_EQ(b.scrollTop(), 0);
    EXPECT_EQ(b.scrollBottom(), 23);
    EXPECT_EQ(b.marginLeft(), 0);
    EXPECT_EQ(b.marginRight(), 131);
    EXPECT_TRUE(t.allow80To132);
    EXPECT_FALSE(t.wraparound());
    EXPECT_TRUE(t.insertMode());
    EXPECT_TRUE(t.marginMode());
    EXPECT_TRUE(t.applicationKeypad);
    EXPECT_EQ(t.curAttr, rendition);
    EXPECT_EQ(t.charset, graphics);
    EXPECT_EQ(f.reply("\x1b[?3$p"), "\x1b[?3;1$y");
    // From column 0 the tab reaches the custom stop at 4. Restored default stops would not show
    // this position.
    t.feed(std::string_view("\t"));
    EXPECT_EQ(t.getCursorLocation(), std::make_pair(int64_t{4}, int64_t{0})) << "the tab stops stay";

    t.feed(std::string_view("\x1b[?3l"));
    EXPECT_EQ(t.cols, 80);
    EXPECT_EQ(t.getBuffer().cols(), 80);
    EXPECT_EQ(f.reply("\x1b[?3$p"), "\x1b[?3;2$y");
    EXPECT_TRUE(t.allow80To132);

    // The width already in force: nothing changes, the text and the cursor stay.
    t.feed(std::string_view("\x1b[m\x1b(B\x1b[4lkept\x1b[?3l"));
    EXPECT_EQ(rowText(t, 0), "kept");
    EXPECT_EQ(t.getCursorLocation(), std::make_pair(int64_t{4}, int64_t{0}));

    // Without mode 40 the switch is ignored.
    t.feed(std::string_view("\x1b[?40l\x1b[?3h"));
    EXPECT_EQ(t.cols, 80);
    EXPECT_EQ(rowText(t, 0), "kept");
}

TEST(TerminalModes, FullResetClearsTheScreenButNotTheCursorVisibility) {
    Fixture f(20, 5);
    Terminal& t = *f.terminal;
    t.feed(std::string_view("text\x1b[?1004h\x1b[?1000h\x1b[?45h\x1b[?69h\x1b[4h\x1b[?1049h\x1b[?25l"));
    // The literal is split because "c" is a hexadecimal digit and would otherwise be read as part
    // of the escape.
    t.feed(std::string_view("\x1b" "c"));
    EXPECT_FALSE(t.isCurrentBufferAlternate());
    EXPECT_EQ(rowText(t, 0), "");
    // The cursor was hidden after the switch to the alternate screen, and the reset neither shows
    // it nor reports it as shown.
    EXPECT_TRUE(t.cursorHidden);
    EXPECT_FALSE(t.sendFocus);
    EXPECT_FALSE(t.reverseWraparound);
    EXPECT_EQ(t.mouseMode, Terminal::MouseMode::off);
    EXPECT_FALSE(t.marginMode());
    EXPECT_FALSE(t.insertMode());
    EXPECT_EQ(t.getCursorLocation(), std::make_pair(int64_t{0}, int64_t{0}));
    EXPECT_EQ(f.delegate->events.back(), "buffer");
}

TEST(TerminalModes, InsertModeShiftsTheRow) {
    Fixture f(10, 2);
    Terminal& t = *f.terminal;
    t.feed(std::string_view("abcdef\x1b[1;3H\x1b[4hXY\x1b[4lZ"));
    // Inserting gives "abXcdef" and then "abXYcdef". With the mode off, "Z" overwrites the "c".
    EXPECT_EQ(rowText(t, 0), "abXYZdef");
}
