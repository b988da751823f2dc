// Test labels: ondrel
#include <gtest/gtest.h>

#include <chrono>

#include "Ondrel/Terminal.h"
#include "Support/RecordingTerminalDelegate.h"
#include "Support/TestLoop.h"

using namespace Ondrel;
using namespace std::chrono_literals;
using OndrelTest::optionsWithSize;
using OndrelTest::RecordingTerminalDelegate;
using OndrelTest::TerminalFixture;
using OndrelTest::TestLoop;
using Encoding = Terminal::MouseProtocolEncoding;

namespace {

// Checks the bytes sent for mouse and focus events, then resizing, the synchronized output
// time-out and a few cursor, scrollback and palette calls. The sent helper clears the record
// before it runs an action, so each comparison sees the output of that action alone. Time-outs run
// on a loop that the tests advance by hand, so no real time passes. SyncHost records each start
// and end of synchronized output, which lets a test prove that an end is reported once.
std::string sent(TerminalFixture& f, const std::function<void()>& body) {
    f.delegate->sent.clear();
    body();
    return f.delegate->sentText();
}

class SyncHost : public RecordingTerminalDelegate {
public:
    std::vector<bool> syncChanges;
    int shown = 0;
    int hidden = 0;
    void synchronizedOutputChanged(Terminal&, bool active) override { syncChanges.push_back(active); }
    void showCursor(Terminal&) override { shown++; }
    void hideCursor(Terminal&) override { hidden++; }
};

}  // namespace

TEST(TerminalMouse, ButtonFlagsAndModifiers) {
    TerminalFixture f;
    Terminal& t = *f.terminal;
    t.mouseMode = Terminal::MouseMode::vt200;
    // After the button come release, shift, meta and control. Button 4 gives 64, shift adds 4 and
    // control 16, hence 84; meta adds 8, as in 1 + 8 = 9 below.
    EXPECT_EQ(t.encodeButton(4, false, true, false, true), 84);
    EXPECT_EQ(t.encodeButton(1, false, false, true, false), 9);
    EXPECT_EQ(t.encodeButton(3, false, false, false, false), 0);
    EXPECT_EQ(t.encodeButton(5, false, false, false, false), 65);
    // A release is reported as 3 whichever button was let go.
    EXPECT_EQ(t.encodeButton(1, true, false, false, false), 3);
    EXPECT_EQ(t.encodeButton(0, false, false, false, false), 0);
    t.mouseMode = Terminal::MouseMode::x10;
    // X10 mode carries no modifiers, so the same call as above gives plain 64.
    EXPECT_EQ(t.encodeButton(4, false, true, false, true), 64);
}

TEST(TerminalMouse, SgrReportsPressMotionAndRelease) {
    TerminalFixture f;
    Terminal& t = *f.terminal;
    t.mouseMode = Terminal::MouseMode::buttonEventTracking;
    t.mouseProtocol = Encoding::sgr;
    // Motion adds 32 to the button, and cells are sent counting from one.
    EXPECT_EQ(sent(f, [&] { t.sendMotion(0, 4, 2, 0, 0); }), "\x1b[<32;5;3M");
    // SGR marks a release with a final "m" and sends button 0 in place of 3.
    EXPECT_EQ(sent(f, [&] { t.sendEvent(3, 4, 2); }), "\x1b[<0;5;3m");
    // A release keeps its modifier bits.
    EXPECT_EQ(sent(f, [&] { t.sendEvent(3 | 16, 4, 2); }), "\x1b[<16;5;3m");
    EXPECT_EQ(sent(f, [&] { t.sendEvent(0, 999, 0); }), "\x1b[<0;1000;1M");
    t.mouseProtocol = Encoding::sgrPixel;
    // The pixel encoding sends the pixel position unchanged, without adding one, and ignores the
    // cell.
    EXPECT_EQ(sent(f, [&] { t.sendEvent(1, 4, 2, 45, 38); }), "\x1b[<1;45;38M");
    EXPECT_EQ(sent(f, [&] { t.sendEvent(3, 4, 2, 45, 38); }), "\x1b[<0;45;38m");
    t.mouseProtocol = Encoding::urxvt;
    // This encoding adds 32 to the button, 3 + 32 = 35, and keeps the final "M" for a release.
    EXPECT_EQ(sent(f, [&] { t.sendEvent(3, 4, 2); }), "\x1b[35;5;3M");
    t.cc.send8bit = true;
    // The literal is split so that the digits are not read as part of the hexadecimal escape.
    EXPECT_EQ(sent(f, [&] { t.sendEvent(0, 0, 0); }), "\x9b" "32;1;1M");
}

TEST(TerminalMouse, X10ClampsEachByte) {
    TerminalFixture f;
    Terminal& t = *f.terminal;
    // Each byte is offset by 32 and the cells also count from one: column 2 becomes 2 + 1 + 32 =
    // 35, or 0x23.
    EXPECT_EQ(sent(f, [&] { t.sendEvent(0, 2, 1); }), std::string("\x1b[M\x20\x23\x22"));
    // Column 300 and row 230 would give 333 and 263, so both stop at 255.
    EXPECT_EQ(sent(f, [&] { t.sendEvent(0, 300, 230); }), std::string("\x1b[M\x20\xff\xff"));
}

TEST(TerminalMouse, Utf8EncodingIsRealUtf8) {
    TerminalFixture f;
    Terminal& t = *f.terminal;
    t.mouseProtocol = Encoding::utf8;
    // The encoded value is the column plus 33, so 2014 gives 2047, the largest that fits in two
    // bytes.
    const std::pair<int64_t, std::string> cases[] = {
        {93, "\x7e"},            // 126
        {94, "\x7f"},            // 127: still one byte
        {95, "\xc2\x80"},        // 128: the first two-byte value
        {2014, "\xdf\xbf"},      // 2047
        {2015, "\xdf\xbf"},      // beyond two bytes: clamped
        {100000, "\xdf\xbf"},
    };
    for (const auto& [x, expected] : cases) {
        EXPECT_EQ(sent(f, [&] { t.sendEvent(0, x, 0); }), "\x1b[M\x20" + expected + "\x21") << x;
    }
}

TEST(TerminalMouse, FocusReports) {
    TerminalFixture f;
    Terminal& t = *f.terminal;
    EXPECT_EQ(sent(f, [&] { t.setTerminalFocus(false); }), "");
    EXPECT_FALSE(t.reportedFocusState);
    t.sendFocus = true;
    EXPECT_EQ(sent(f, [&] { t.setTerminalFocus(true); }), "\x1b[I");
    EXPECT_EQ(sent(f, [&] { t.setTerminalFocus(false); }), "\x1b[O");
    // The report is sent from this stored state, so setting it directly shows that no focus change
    // is needed.
    t.reportedFocusState = true;
    EXPECT_EQ(sent(f, [&] { t.sendFocusReport(); }), "\x1b[I");
}

TEST(TerminalMouse, AssigningTheMouseModeAlwaysNotifies) {
    TerminalFixture f;
    int before = f.delegate->mouseModeChanges;
    f.terminal->setMouseMode(Terminal::MouseMode::anyEvent);
    // Assigning the mode already in force still notifies, hence two more calls.
    f.terminal->setMouseMode(Terminal::MouseMode::anyEvent);
    EXPECT_EQ(f.delegate->mouseModeChanges, before + 2);
    EXPECT_TRUE(Terminal::sendMotionEvent(Terminal::MouseMode::anyEvent));
    EXPECT_FALSE(Terminal::sendMotionEvent(Terminal::MouseMode::buttonEventTracking));
    EXPECT_FALSE(Terminal::sendsModifiers(Terminal::MouseMode::x10));
}

TEST(TerminalMouse, ResizeRaisesToTheMinimumsAndEndsSynchronizedOutput) {
    auto host = std::make_shared<SyncHost>();
    Terminal t(host, optionsWithSize(80, 24));
    t.synchronizedOutputActive = true;
    // A resize to the current size does nothing, so synchronized output goes on.
    t.resize(80, 24);
    EXPECT_TRUE(t.synchronizedOutputActive);
    EXPECT_TRUE(host->syncChanges.empty());
    t.resize(1, 0);
    EXPECT_EQ(t.getDims(), (std::pair<int64_t, int64_t>(2, 1)));
    EXPECT_EQ(t.options.cols, 2);
    EXPECT_EQ(t.getBuffer().cols(), 2);
    EXPECT_FALSE(t.synchronizedOutputActive);
    // The flag was set directly and so no start was recorded. The single entry is the end caused
    // by the resize.
    EXPECT_EQ(host->syncChanges, std::vector<bool>{false});
    t.resize(100, 30);
    EXPECT_EQ(t.getDims(), (std::pair<int64_t, int64_t>(100, 30)));
    EXPECT_EQ(t.getNormalBuffer().cols(), 100);
    // The screen that is not showing is resized as well.
    EXPECT_EQ(t.getAltBuffer().cols(), 100);
}

TEST(TerminalMouse, SynchronizedOutputTimesOutOneSecondAfterItsLatestStart) {
    auto host = std::make_shared<SyncHost>();
    auto loop = std::make_shared<TestLoop>();
    Terminal t(host, optionsWithSize(80, 24));
    t.setExecutor(loop);
    t.synchronizedOutputActive = true;
    t.scheduleSynchronizedOutputTimeout();
    loop->advance(500ms);
    // The new start replaces the first deadline of 1000 ms with 1500 ms. At 1400 ms the output is
    // still held, and 100 ms later it is released.
    t.scheduleSynchronizedOutputTimeout();
    loop->advance(900ms);
    EXPECT_TRUE(t.synchronizedOutputActive);
    loop->advance(100ms);
    EXPECT_FALSE(t.synchronizedOutputActive);
    EXPECT_EQ(host->syncChanges, std::vector<bool>{false});
    loop->advance(5s);
    EXPECT_EQ(host->syncChanges.size(), 1u);
}

TEST(TerminalMouse, ProgramsStartAndEndSynchronizedOutputWithMode2026) {
    auto host = std::make_shared<SyncHost>();
    auto loop = std::make_shared<TestLoop>();
    Terminal t(host, optionsWithSize(80, 24));
    t.setExecutor(loop);
    t.feed(std::string_view("\x1b[?2026h"));
    EXPECT_TRUE(t.synchronizedOutputActive);
    t.feed(std::string_view("\x1b[?2026l"));
    EXPECT_FALSE(t.synchronizedOutputActive);

    // A program that never ends it gets the screen back after the time-out; a reset ends it at once.
    t.feed(std::string_view("\x1b[?2026h"));
    loop->advance(1s);
    EXPECT_FALSE(t.synchronizedOutputActive);
    t.feed(std::string_view("\x1b[?2026h\x1b" "c"));
    EXPECT_FALSE(t.synchronizedOutputActive);
    loop->advance(2s);
    // The three pairs are the explicit end, the time-out and the reset. The time-out left over
    // from the last start adds no further entry.
    EXPECT_EQ(host->syncChanges, (std::vector<bool>{true, false, true, false, true, false}));
}

TEST(TerminalMouse, AnEndedOrReleasedTerminalIgnoresItsTimeout) {
    auto host = std::make_shared<SyncHost>();
    auto loop = std::make_shared<TestLoop>();
    {
        Terminal t(host, optionsWithSize(80, 24));
        t.setExecutor(loop);
        t.synchronizedOutputActive = true;
        t.scheduleSynchronizedOutputTimeout();
        t.endSynchronizedOutput();
        // A second end changes nothing and is not reported.
        t.endSynchronizedOutput();
        EXPECT_EQ(host->syncChanges, std::vector<bool>{false});
        t.synchronizedOutputActive = true;
        // The terminal is destroyed with this time-out still pending, while the loop and the host
        // live on. Advancing the loop must neither reach the terminal nor notify the host.
        t.scheduleSynchronizedOutputTimeout();
    }
    loop->advance(2s);
    EXPECT_EQ(host->syncChanges.size(), 1u);
}

TEST(TerminalMouse, ScrollbackCursorAndPalette) {
    auto host = std::make_shared<SyncHost>();
    Terminal t(host, optionsWithSize(10, 3));
    Buffer& normal = t.getNormalBuffer();
    // Adds rows by hand, and moving both offsets to 10 turns them into scrollback without
    // printing.
    for (int i = 0; i < 10; i++) normal.lines().push(normal.getBlankLine(Attribute{}, false));
    normal.setYBase(10);
    normal.setYDisp(10);
    ASSERT_GT(t.getNormalBuffer().lines().count(), 3);
    t.activateAltBuffer(std::nullopt);
    // The history of the normal screen is trimmed to its three visible rows even while the
    // alternate screen is showing.
    t.clearScrollback();
    EXPECT_EQ(t.getNormalBuffer().lines().count(), 3);
    t.changeScrollback(std::nullopt);
    // No value for the scrollback is stored as zero lines.
    EXPECT_EQ(t.options.scrollback, 0);

    t.hideCursor();
    t.hideCursor();
    t.showCursor();
    t.showCursor();
    // Repeated calls do not reach the delegate unless the visibility changes.
    EXPECT_EQ(host->hidden, 1);
    EXPECT_EQ(host->shown, 1);

    host->colorChanges.clear();
    // Choosing the strategy already in use leaves the palette alone, so no colour change is
    // reported.
    t.setAnsi256PaletteStrategy(t.options.ansi256PaletteStrategy);
    EXPECT_TRUE(host->colorChanges.empty());
    t.setAnsi256PaletteStrategy(Ansi256PaletteStrategy::xterm);
    EXPECT_FALSE(host->colorChanges.empty());
}
