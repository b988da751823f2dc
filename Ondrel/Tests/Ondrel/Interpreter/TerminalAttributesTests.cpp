// Test labels: ondrel
#include <gtest/gtest.h>

#include "Ondrel/Terminal.h"
#include "Support/RecordingTerminalDelegate.h"

using namespace Ondrel;
using OndrelTest::TerminalFixture;
using AC = Attribute::Color;

namespace {

// Feeds SGR sequences to a terminal and checks the attribute they leave behind, the attributes
// stored in printed cells, and what is logged for codes it does not know. The table test runs each
// sequence through after, which uses a new terminal every time, so no row depends on the one
// before it. Expected values come from with, or from a plain Attribute where the sequence should
// leave no trace.
Attribute after(std::string_view sgr) {
    TerminalFixture f;
    f.terminal->feed(sgr);
    return f.terminal->currentAttribute();
}

// Changes a default Attribute, so a comparison also fails if the sequence touched a field that
// change does not set.
Attribute with(std::function<void(Attribute&)> change) {
    Attribute a;
    change(a);
    return a;
}

}  // namespace

// Numbers above 255 are clamped: 300 gives 255 both as a colour component and as a palette index.
// A colour with too few components, such as 38;2;10;20, sets nothing. 22 clears bold and dim
// together, and a sequence with the > prefix is not SGR, so bold survives it.
TEST(TerminalAttributes, SgrTable) {
    struct Case {
        const char* sgr;
        Attribute expected;
    } cases[] = {
        {"\x1b[1;4:3;38:2::10:20:30m", with([](Attribute& a) {
             // The empty field in 38:2::10:20:30 is the colour space. The next row leaves it out
             // and gets the same colour.
             a.style = CharacterStyle::bold | CharacterStyle::underline;
             a.underlineStyle = UnderlineStyle::curly;
             a.fg = AC::trueColor(10, 20, 30);
         })},
        {"\x1b[38:2:10:20:30m", with([](Attribute& a) { a.fg = AC::trueColor(10, 20, 30); })},
        {"\x1b[38;2;1;2;3m", with([](Attribute& a) { a.fg = AC::trueColor(1, 2, 3); })},
        {"\x1b[48;2;300;2;3m", with([](Attribute& a) { a.bg = AC::trueColor(255, 2, 3); })},
        {"\x1b[38;5;300m", with([](Attribute& a) { a.fg = AC::ansi256(255); })},
        {"\x1b[38:5:100;1m", with([](Attribute& a) {
             // The colon group ends at the semicolon, so the 1 after it is a code of its own and
             // sets bold.
             a.fg = AC::ansi256(100);
             a.style = CharacterStyle::bold;
         })},
        {"\x1b[38;2;10;20m", Attribute{}},
        {"\x1b[38:2:1:2m", Attribute{}},
        {"\x1b[4:0m", Attribute{}},
        {"\x1b[4m", with([](Attribute& a) {
             a.style = CharacterStyle::underline;
             a.underlineStyle = UnderlineStyle::single;
         })},
        {"\x1b[4:7m", with([](Attribute& a) {
             // An unknown underline style falls back to single, whereas 4:0 above means no
             // underline.
             a.style = CharacterStyle::underline;
             a.underlineStyle = UnderlineStyle::single;
         })},
        {"\x1b[21m", with([](Attribute& a) {
             // 21 is read as double underline, not as bold off.
             a.style = CharacterStyle::underline;
             a.underlineStyle = UnderlineStyle::double_;
         })},
        {"\x1b[4:5;24m", Attribute{}},
        {"\x1b[2;1m", with([](Attribute& a) { a.style = CharacterStyle::bold | CharacterStyle::dim; })},
        {"\x1b[2;1;22m", Attribute{}},
        {"\x1b[3;5;7;8;9m", with([](Attribute& a) {
             a.style = CharacterStyle::italic | CharacterStyle::blink | CharacterStyle::inverse |
                       CharacterStyle::invisible | CharacterStyle::crossedOut;
         })},
        {"\x1b[3;5;7;8;9;23;25;27;28;29m", Attribute{}},
        {"\x1b[58;5;9m", with([](Attribute& a) { a.underlineColor = AC::ansi256(9); })},
        {"\x1b[58;5;9;59m", Attribute{}},
        {"\x1b[58;5;9;31;0m", Attribute{}},
        {"\x1b[31;42m", with([](Attribute& a) {
             // The last digit is the palette index: 31 gives 1 and 42 gives 2.
             a.fg = AC::ansi256(1);
             a.bg = AC::ansi256(2);
         })},
        {"\x1b[31;42;39;49m", Attribute{}},
        {"\x1b[97;107m", with([](Attribute& a) {
             // The bright codes start at palette index 8, so 97 gives 97 - 90 + 8 = 15, and 107
             // gives 15 for the background.
             a.fg = AC::ansi256(15);
             a.bg = AC::ansi256(15);
         })},
        {"\x1b[90m", with([](Attribute& a) { a.fg = AC::ansi256(8); })},
        {"\x1b[1m\x1b[m", Attribute{}},
        {"\x1b[1m\x1b[>4;2m", with([](Attribute& a) { a.style = CharacterStyle::bold; })},
    };
    for (const auto& c : cases) {
        // PrintToString escapes the ESC byte, which keeps a failure message readable.
        EXPECT_EQ(after(c.sgr), c.expected) << testing::PrintToString(std::string(c.sgr));
    }
}

TEST(TerminalAttributes, PrintedTextCarriesTheAttribute) {
    TerminalFixture f;
    Terminal& t = *f.terminal;
    t.feed(std::string_view("\x1b[1;38;5;196ma\x1b[0mb"));
    EXPECT_EQ((*t.getLine(0))[0].attribute.fg, AC::ansi256(196));
    EXPECT_TRUE((*t.getLine(0))[0].attribute.style.contains(CharacterStyle::bold));
    // The reset comes between the two letters, so b must have a wholly default attribute while a
    // keeps its own.
    EXPECT_EQ((*t.getLine(0))[1].attribute, Attribute{});
}

TEST(TerminalAttributes, UnknownCodesAreLoggedOnlyWhenDiagnosticsAreOn) {
    TerminalFixture f;
    Terminal& t = *f.terminal;
    testing::internal::CaptureStdout();
    // 6 is not a known code, yet nothing is printed because the terminal starts with silentLog on.
    t.feed(std::string_view("\x1b[6m"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    t.silentLog = false;
    testing::internal::CaptureStdout();
    // The broken colour uses up 38 and 2, then 10 and 20 are tried as codes of their own. That
    // makes two log lines, each with the full parameter list.
    t.feed(std::string_view("\x1b[38;2;10;20m"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Info: Unknown SGR attribute: 10 [38, 2, 10, 20]\nInfo: Unknown SGR attribute: 20 [38, 2, 10, 20]\n");
}
