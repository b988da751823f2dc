// Test labels: ondrel
#include <gtest/gtest.h>

#include "Ondrel/Terminal.h"
#include "Support/RecordingTerminalDelegate.h"

using namespace Ondrel;
using OndrelTest::TerminalFixture;

namespace {

// Drives the Kitty keyboard protocol through escape sequences and checks the flags in force, the
// stack of saved flags and the replies. A push saves the current flags and installs new ones, and
// a pop brings the saved ones back. The query helper empties the delegate's record before it asks,
// so its result is the one reply, while flags reads the terminal directly and sends nothing.
std::string query(TerminalFixture& f) {
    f.delegate->sent.clear();
    f.terminal->feed(std::string_view("\x1b[?u"));
    return f.delegate->sentText();
}

int flags(TerminalFixture& f) { return f.terminal->keyboardEnhancementFlags().rawValue; }

}  // namespace

TEST(TerminalKittyKeyboard, PushQueryAndPop) {
    TerminalFixture f;
    EXPECT_EQ(query(f), "\x1b[?0u");
    f.terminal->feed(std::string_view("\x1b[>1u"));
    EXPECT_EQ(query(f), "\x1b[?1u");
    f.terminal->feed(std::string_view("\x1b[<u"));
    EXPECT_EQ(query(f), "\x1b[?0u");
    // Only the low five bits are kept: 99 is 64 + 32 + 2 + 1, which leaves 3.
    f.terminal->feed(std::string_view("\x1b[>99u"));
    EXPECT_EQ(flags(f), 3);
    f.terminal->feed(std::string_view("\x1b[=13u"));
    EXPECT_EQ(query(f), "\x1b[?13u");
    f.terminal->cc.send8bit = true;
    EXPECT_EQ(query(f), "\x9b?13u");
}

TEST(TerminalKittyKeyboard, TheStackKeepsSixteenEntries) {
    TerminalFixture f;
    Terminal& t = *f.terminal;
    t.feed(std::string_view("\x1b[=7u"));
    // Push i saves the value before it, so seventeen pushes would save 7 and then 1 to 16. That is
    // one more than fits.
    for (int i = 1; i <= 17; i++) t.feed("\x1b[>" + std::to_string(i) + "u");
    EXPECT_EQ(flags(f), 17);
    EXPECT_EQ(t.keyboardModeNormal.stack.size(), 16u);
    for (int i = 0; i < 16; i++) t.feed(std::string_view("\x1b[<u"));
    // The value before the first push (7) fell off the bottom.
    EXPECT_EQ(flags(f), 1);
    // A pop on an empty stack clears the flags instead of leaving the last value.
    t.feed(std::string_view("\x1b[<u"));
    EXPECT_EQ(flags(f), 0);
    EXPECT_TRUE(t.keyboardModeNormal.stack.empty());
}

TEST(TerminalKittyKeyboard, PopsOfSeveralEntries) {
    for (std::string_view pop : {"\x1b[<2u", "\x1b[<3u"}) {
        TerminalFixture f;
        f.terminal->feed(std::string_view("\x1b[>1u\x1b[>5u"));  // stack [0, 1], flags 5
        f.terminal->feed(pop);
        EXPECT_EQ(flags(f), 0);
        EXPECT_TRUE(f.terminal->keyboardModeNormal.stack.empty());
    }
    TerminalFixture f;
    // This leaves stack [0, 2, 4] with flags 8. Popping two drops 4 and restores 2, so [0]
    // remains.
    f.terminal->feed(std::string_view("\x1b[>2u\x1b[>4u\x1b[>8u\x1b[<2u"));
    EXPECT_EQ(flags(f), 2);
    EXPECT_EQ(f.terminal->keyboardModeNormal.stack.size(), 1u);
    // A count of zero pops one entry.
    f.terminal->feed(std::string_view("\x1b[<0u"));
    EXPECT_EQ(flags(f), 0);
}

TEST(TerminalKittyKeyboard, SetModes) {
    TerminalFixture f;
    Terminal& t = *f.terminal;
    // Mode 1 or none replaces, 2 adds bits, 3 removes them, and 0 or 4 change nothing: 8 | 5 = 13,
    // then 13 without 4 = 9.
    const std::pair<std::string_view, int> steps[] = {
        {"\x1b[=8u", 8},   {"\x1b[=5;2u", 13}, {"\x1b[=4;3u", 9}, {"\x1b[=1;4u", 9},
        {"\x1b[=1;0u", 9}, {"\x1b[=40;1u", 8}, {"\x1b[=u", 0},
    };
    for (const auto& [input, expected] : steps) {
        t.feed(input);
        EXPECT_EQ(flags(f), expected) << input.substr(1);
    }
    EXPECT_TRUE(f.delegate->sent.empty());
}

TEST(TerminalKittyKeyboard, EachScreenKeepsItsOwnFlags) {
    TerminalFixture f;
    Terminal& t = *f.terminal;
    t.feed(std::string_view("\x1b[>5u"));
    t.activateAltBuffer(std::nullopt);
    EXPECT_EQ(query(f), "\x1b[?0u");
    t.feed(std::string_view("\x1b[>2u"));
    t.activateNormalBuffer(false);
    EXPECT_EQ(query(f), "\x1b[?5u");
    t.activateAltBuffer(std::nullopt);
    EXPECT_EQ(query(f), "\x1b[?2u");
}

TEST(TerminalKittyKeyboard, OtherPrefixesAreNotKeyboardRequests) {
    TerminalFixture f;
    Terminal& t = *f.terminal;
    t.feed(std::string_view("\x1b[>3u"));
    t.feed(std::string_view("\x1b[><u\x1b[$u"));
    EXPECT_EQ(flags(f), 3);
    EXPECT_EQ(t.keyboardModeNormal.stack.size(), 1u);
    EXPECT_TRUE(f.delegate->sent.empty());
}
