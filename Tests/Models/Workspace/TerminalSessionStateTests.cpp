// Test labels: workspace
// Session states and their status texts, the bare-Return test, and the wheel-report test on hand-written
// inputs: each encoding's wheel reports with their modifier flags, the buttons and motion reports beside
// them, key input that shares their prefix, and malformed or cut-off reports.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kelvary/Models/Workspace/TerminalSessionState.h"

using namespace Kelvary;

namespace {

bool wheel(const std::string& text)
{
    return TerminalMouseWheelReportPolicy::isMouseWheelReport(byteView(text));
}

// The classic report ESC [ M Cb Cx Cy with the raw button byte.
std::string classic(std::uint8_t cb, std::uint8_t cx = 0x21, std::uint8_t cy = 0x21)
{
    return std::string("\x1b[M") + char(cb) + char(cx) + char(cy);
}

} // namespace

TEST(SessionState, LabelsAreTheStatusTexts)
{
    const std::vector<std::pair<SessionState, std::string>> labels = {
        {SessionState::connecting(), "連線中"},
        {SessionState::connected(), "已連線"},
        {SessionState::failed("無法連線到 db01：連線逾時"), "無法連線到 db01：連線逾時"},
        {SessionState::failed(""), ""},
        {SessionState::disconnected(), "已中斷"},
        {SessionState::disconnected(0), "已中斷（0）"},
        {SessionState::disconnected(-1), "已中斷（-1）"},
        {SessionState::disconnected(255), "已中斷（255）"},
        {SessionState::disconnected(std::numeric_limits<std::int32_t>::min()), "已中斷（-2147483648）"},
    };
    for (const auto& [state, label] : labels) EXPECT_EQ(state.label(), label);
    // The parentheses are the full-width forms U+FF08 and U+FF09.
    EXPECT_EQ(SessionState::disconnected(-1).label(), "\xE5\xB7\xB2\xE4\xB8\xAD\xE6\x96\xB7\xEF\xBC\x88-1\xEF\xBC\x89");
    EXPECT_EQ(SessionState().label(), "連線中");
}

TEST(SessionState, EqualityComparesTheCaseThenThePayload)
{
    EXPECT_EQ(SessionState::disconnected(), SessionState::disconnected(std::nullopt));
    EXPECT_EQ(SessionState::disconnected(3), SessionState::disconnected(3));
    EXPECT_NE(SessionState::disconnected(3), SessionState::disconnected(4));
    EXPECT_NE(SessionState::disconnected(0), SessionState::disconnected());
    EXPECT_EQ(SessionState::failed("x"), SessionState::failed("x"));
    EXPECT_NE(SessionState::failed("x"), SessionState::failed("y"));
    EXPECT_NE(SessionState::failed(""), SessionState::connecting());
    EXPECT_NE(SessionState::connecting(), SessionState::connected());
    EXPECT_EQ(SessionState(), SessionState::connecting());

    EXPECT_EQ(SessionState::disconnected(-1).stateCase(), SessionState::Case::disconnected);
    EXPECT_EQ(SessionState::disconnected(-1).exitCode(), -1);
    EXPECT_FALSE(SessionState::disconnected().exitCode());
    EXPECT_EQ(SessionState::failed("x").failureMessage(), "x");
    EXPECT_EQ(SessionState::failed("x").stateCase(), SessionState::Case::failed);
}

TEST(TerminalReconnectPolicy, OnlyALoneCarriageReturnOrLineFeedIsABareReturn)
{
    const std::vector<std::pair<std::string, bool>> cases = {
        {"\r", true},  {"\n", true},      {"", false},    {"\r\n", false}, {"ls\r", false},
        {" ", false},  {"\x1b", false},   {"\x0b", false}, {"\r\r", false}, {std::string(1, '\0'), false},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(TerminalReconnectPolicy::isReturnInput(byteView(input)), expected) << input.size() << " bytes";
    }
}

TEST(TerminalMouseWheelReportPolicy, WheelReportsInTheThreeEncodings)
{
    const std::vector<std::string> reports = {
        // SGR: wheel up and down, pressed or (as some terminals send) released, with Shift, Meta, Control.
        "\x1b[<64;10;5M", "\x1b[<65;1;1m", "\x1b[<68;3;3M", "\x1b[<72;3;3M", "\x1b[<80;3;3M", "\x1b[<93;3;3M",
        "\x1b[<64;2000;1000M",
        // The decimal form with the offset of 32.
        "\x1b[96;3;3M", "\x1b[97;1;1M", "\x1b[100;3;3M", "\x1b[112;3;3M", "\x1b[125;250;80M",
        // Classic: 0x60 is 32 + 64; the flags 4, 8 and 16 on top; coordinates of any size and encoding.
        classic(0x60), classic(0x61), classic(0x64), classic(0x68), classic(0x70), classic(0x7D),
        classic(0x60, 0xFF, 0xFF), "\x1b[M\x60\xC3\xA9\x21",
    };
    for (const auto& report : reports) EXPECT_TRUE(wheel(report)) << report.substr(1);
}

TEST(TerminalMouseWheelReportPolicy, ButtonsMotionAndTheHorizontalWheelAreNotWheelReports)
{
    const std::vector<std::string> reports = {
        // SGR buttons, releases, drags, motion, horizontal wheel, extra buttons.
        "\x1b[<0;10;5M", "\x1b[<0;10;5m", "\x1b[<2;1;1M", "\x1b[<32;4;4M", "\x1b[<35;4;4M", "\x1b[<66;1;1M",
        "\x1b[<67;1;1M", "\x1b[<128;1;1M", "\x1b[<129;1;1M", "\x1b[<3;1;1M",
        // The decimal form: a left press, a release, and drags, whose codes 64 and 65 are 32 + 32 and 32 + 33.
        "\x1b[32;3;3M", "\x1b[35;3;3M", "\x1b[64;3;3M", "\x1b[65;3;3M", "\x1b[68;3;3M", "\x1b[98;3;3M",
        "\x1b[99;3;3M", "\x1b[160;3;3M", "\x1b[0;3;3M",
        // Classic: left button, release, drag, horizontal wheel, extra buttons.
        classic(0x20), classic(0x23), classic(0x40), classic(0x43), classic(0x62), classic(0x63), classic(0xA0),
        classic(0xA1), classic(0x80),
    };
    for (const auto& report : reports) EXPECT_FALSE(wheel(report)) << report.substr(1);
}

TEST(TerminalMouseWheelReportPolicy, KeysAndMalformedReportsAreNotWheelReports)
{
    const std::vector<std::string> inputs = {
        "", "\x1b", "\x1b[", "\x1b[<", "\x1b[M", "\x1b[<64", "\x1b[<;1;1M", "\x1b[<64:1;1M", "\x1b[<64 ;1;1M",
        "\x1b[<64;", "\x1b[<64;1", "\x1b[<64;1;", "\x1b[<64;1;1", "\x1b[<64;;1M", "\x1b[<64;1;M", "\x1b[<64;1;1MX",
        "\x1b[<64;1;1M\x1b[<64;1;1M", "\x1b[<64;1;1u", "\x1b[96;1;1m", "\x1b[<99999999999999999999;1;1M",
        "\x1b[<9223372036854775808;1;1M", "\x1bO<64;1;1M", "[<64;1;1M", "\x1b[<-64;1;1M", "a\x1b[<64;1;1M",
        // Keys: Control with cursor up, and Kitty keyboard reports whose first number looks like a wheel code.
        "\x1b[1;5A", "\x1b[97;5u", "\x1b[100;5u", "\x1b[97;3u", "\x1b[97;2;65u", "\x1b[112;5u", "\x1b[64;5u",
        "\x1b[96;5~", "\x1b[15~", "\x1b[<64;5u",
    };
    for (const auto& input : inputs) EXPECT_FALSE(wheel(input)) << (input.empty() ? "" : input.substr(1));
}
