// Test labels: ondrel
#include <gtest/gtest.h>

#include "Ondrel/Terminal.h"
#include "OndrelBuildInfo/OndrelBuildInfo.h"
#include "Support/RecordingTerminalDelegate.h"

using namespace Ondrel;
using OndrelTest::optionsWithSize;
using OndrelTest::RecordingTerminalDelegate;
using OndrelTest::TerminalFixture;
using OndrelTest::captured;

namespace {


// Feeds `input` and returns what the terminal answered to it.
std::string reply(TerminalFixture& f, std::string_view input) {
    // Earlier traffic is dropped first, so the returned text holds just the answer to this input
    // and one fixture can serve several checks in a row.
    f.delegate->sent.clear();
    f.terminal->feed(input);
    return f.delegate->sentText();
}

TerminalOptions named(const std::string& termName, bool sixel) {
    TerminalOptions options = optionsWithSize(80, 24);
    options.termName = termName;
    options.enableSixelReported = sixel;
    return options;
}

// A host that answers window reports itself and records every window command.
class WindowHost : public RecordingTerminalDelegate {
public:
    std::vector<WindowManipulationCommand> commands;
    // Returned as it is for each window command. While it is empty the terminal builds its own
    // answer; bytes placed here are sent instead.
    std::optional<std::vector<uint8_t>> answer;
    std::optional<CellSizeInPixels> cell;

    std::optional<std::vector<uint8_t>> windowCommand(Terminal&, const WindowManipulationCommand& c) override {
        commands.push_back(c);
        return answer;
    }
    std::optional<CellSizeInPixels> cellSizeInPixels(Terminal&) override { return cell; }
};

}  // namespace

TEST(TerminalReports, PrimaryDeviceAttributesDependOnTheTerminalName) {
    struct Case {
        std::string name;
        bool sixel;
        std::string_view input;
        std::string expected;
    };
    // The sixel setting puts a 4 after the 65 for the xterm name, while the screen, rxvt and linux
    // answers stay without it although the setting is on. The vt100 name gets no primary answer
    // but still gets the secondary one.
    const Case cases[] = {
        {"xterm-256color", false, "\x1b[c", "\x1b[?65;1;2;6;21;22;17;28c"},
        {"xterm-256color", true, "\x1b[0c", "\x1b[?65;4;1;2;6;21;22;17;28c"},
        {"screen-256color", true, "\x1b[c", "\x1b[?1;2c"},
        {"rxvt-unicode", true, "\x1b[c", "\x1b[?1;2c"},
        {"linux", true, "\x1b[c", "\x1b[?6c"},
        {"vt100", true, "\x1b[c", ""},
        {"vt100", true, "\x1b[>c", "\x1b[>65;20;1c"},
        {"xterm", true, "\x1b[>0c", "\x1b[>65;20;1c"},
        {"xterm", true, "\x1b[=c", ""},
    };
    for (const auto& c : cases) {
        TerminalFixture f(named(c.name, c.sixel));
        EXPECT_EQ(reply(f, c.input), c.expected) << c.name << " " << c.input.substr(1);
    }
}

TEST(TerminalReports, DeviceAttributesWithAParameterLogAndStaySilent) {
    TerminalFixture f;
    f.terminal->silentLog = false;
    std::string out = captured([&] { EXPECT_EQ(reply(f, "\x1b[1;2c"), ""); });
    EXPECT_EQ(out, "Info: SendDeviceAttributes got [1, 2] and \n");
}

TEST(TerminalReports, EightBitControlsChangeTheIntroducers) {
    TerminalFixture f(named("xterm", false));
    f.terminal->cc.send8bit = true;
    EXPECT_EQ(reply(f, "\x1b[5n"), "\x9b" "0n");
    EXPECT_EQ(reply(f, "\x1b[?63;7n"), "\x90" "7!~0000\x9c");
}

TEST(TerminalReports, DeviceStatusTable) {
    TerminalFixture f;
    // The prefix is part of the request: 5 is answered when plain, but not after ? or >. The 63
    // request gets its identifier back, 7 in one row, and 0 when none was given.
    const std::pair<std::string_view, std::string> cases[] = {
        {"\x1b[5n", "\x1b[0n"},           {"\x1b[?15n", "\x1b[?10n"},
        {"\x1b[?25n", "\x1b[?21n"},       {"\x1b[?26n", "\x1b[?27;1;0;0n"},
        {"\x1b[?55n", "\x1b[?53n"},       {"\x1b[?56n", "\x1b[?57;1n"},
        {"\x1b[?62n", "\x1b[0*{"},        {"\x1b[?63n", "\x1bP0!~0000\x1b\\"},
        {"\x1b[?63;7n", "\x1bP7!~0000\x1b\\"}, {"\x1b[?75n", "\x1b[?70n"},
        {"\x1b[?85n", "\x1b[?83n"},       {"\x1b[7n", ""},
        {"\x1b[?5n", ""},                 {"\x1b[>5n", ""},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(reply(f, input), expected) << input.substr(1);
    }
}

TEST(TerminalReports, CursorPositionReportsHonourOriginModeAndMargins) {
    TerminalFixture f(optionsWithSize(80, 24));
    Terminal& t = *f.terminal;
    Buffer& b = t.getBuffer();
    b.setX(9);
    b.setY(4);
    EXPECT_EQ(reply(f, "\x1b[6n"), "\x1b[5;10R");
    EXPECT_EQ(reply(f, "\x1b[?6n"), "\x1b[?5;10;1R");

    // In origin mode the plain report counts from the region's top and the left margin: row 4 - 4
    // + 1 = 1, column 9 - 3 + 1 = 7. It subtracts the margin even while margin mode is off.
    b.setScrollTop(4);
    b.setMarginLeft(3);
    t.originMode = true;
    EXPECT_EQ(reply(f, "\x1b[6n"), "\x1b[1;7R");
    // Without left/right margin mode the extended report keeps the plain column.
    EXPECT_EQ(reply(f, "\x1b[?6n"), "\x1b[?1;10;1R");
    t.setMarginMode(true);
    EXPECT_EQ(reply(f, "\x1b[?6n"), "\x1b[?1;7;1R");

    // Above the region: the plain report clamps at 1, the extended one does not.
    b.setY(1);
    EXPECT_EQ(reply(f, "\x1b[6n"), "\x1b[1;7R");
    // Row 1 lies three rows above the region's top, so the extended report gives 1 - 4 + 1 = -2.
    EXPECT_EQ(reply(f, "\x1b[?6n"), "\x1b[?-2;7;1R");
}

// A wrap is pending after the last column (or the right margin) was written: the reports name the column
// of that cell, not the one past it, as xterm does; shells place their prompt by this answer.
TEST(TerminalReports, CursorReportsWhileAWrapIsPendingNameTheCellWrittenLast) {
    // The setup places the cursor and writes; cpr and decxcpr are the plain and the extended
    // answer expected after it. Writing ab from column 79 fills 79 and 80, so the report says 80.
    // With margins 5 to 9, abcde from column 5 fills up to 9, so it says 9. With wrapping off,
    // further characters stay in the last column and the answer is the same.
    struct Case {
        const char* setup;
        const char* cpr;
        const char* decxcpr;
    } cases[] = {
        {"\x1b[1;79Hab", "\x1b[1;80R", "\x1b[?1;80;1R"},
        {"\x1b[?7l\x1b[1;79Habcdef", "\x1b[1;80R", "\x1b[?1;80;1R"},
        {"\x1b[?69h\x1b[5;9s\x1b[1;5Habcde", "\x1b[1;9R", "\x1b[?1;9;1R"},
        {"\x1b[?69h\x1b[5;9s\x1b[?7l\x1b[1;5Habcdefghij", "\x1b[1;9R", "\x1b[?1;9;1R"},
        // Placed right of the margin by CUP, the cursor is where it was put.
        {"\x1b[?69h\x1b[5;9s\x1b[1;10H", "\x1b[1;10R", "\x1b[?1;10;1R"},
        // A wide character in the last two columns.
        {"\x1b[1;79H\xe4\xb8\x80", "\x1b[1;80R", "\x1b[?1;80;1R"},
        // Any move ends the pending wrap: the column is then the cursor's own.
        {"\x1b[1;79Hab\x1b[D", "\x1b[1;79R", "\x1b[?1;79;1R"},
        {"\x1b[1;79Hab\r", "\x1b[1;1R", "\x1b[?1;1;1R"},
    };
    for (const auto& c : cases) {
        TerminalFixture f(optionsWithSize(80, 24));
        f.terminal->feed(std::string_view(c.setup));
        EXPECT_EQ(reply(f, "\x1b[6n"), c.cpr) << testing::PrintToString(std::string(c.setup));
        // The second request must see the same pending wrap, so answering the first one may
        // neither move the cursor nor end the wrap.
        EXPECT_EQ(reply(f, "\x1b[?6n"), c.decxcpr) << testing::PrintToString(std::string(c.setup));
    }
}

TEST(TerminalReports, DecrqssAnswersKnownSettings) {
    TerminalFixture f(optionsWithSize(80, 24));
    Terminal& t = *f.terminal;
    EXPECT_EQ(reply(f, "\x1bP$qr\x1b\\"), "\x1bP1$r1;24r\x1b\\");
    EXPECT_EQ(reply(f, "\x1bP$qs\x1b\\"), "\x1bP1$r1;80s\x1b\\");
    EXPECT_EQ(reply(f, "\x1bP$q\"q\x1b\\"), "\x1bP1$r\"q\x1b\\");
    EXPECT_EQ(reply(f, "\x1bP$q\"p\x1b\\"), "\x1bP1$r65;1\"p\x1b\\");

    t.getBuffer().setScrollTop(2);
    t.getBuffer().setScrollBottom(9);
    EXPECT_EQ(reply(f, "\x1bP$qr\x1b\\"), "\x1bP1$r3;10r\x1b\\");

    std::string sgr = t.curAttr.toSgr();
    EXPECT_EQ(sgr.front(), '0');
    EXPECT_EQ(reply(f, "\x1bP$qm\x1b\\"), "\x1bP1$r" + sgr + "\x1b\\");

    // The cursor style is the one in force, not a fixed answer.
    EXPECT_EQ(reply(f, "\x1bP$q q\x1b\\"), "\x1bP1$r1 q\x1b\\");
    // Writing the option directly, without a control sequence, is enough to change the answer,
    // because the style is looked up when the request arrives.
    t.options.cursorStyle = CursorStyle::steadyBar;
    EXPECT_EQ(reply(f, "\x1bP$q q\x1b\\"), "\x1bP1$r6 q\x1b\\");
    t.options.cursorStyle = CursorStyle::steadyBlock;
    EXPECT_EQ(reply(f, "\x1bP$q q\x1b\\"), "\x1bP1$r2 q\x1b\\");
}

TEST(TerminalReports, DecrqssRejectsUnknownAndOversizedRequests) {
    TerminalFixture f;
    f.terminal->silentLog = false;
    // Three bytes break the limit of two, which has its own log line; the single w below is short
    // enough and fails as an unknown setting. Both get the same refusal, a 0 before $r.
    std::string out = captured([&] { EXPECT_EQ(reply(f, "\x1bP$qxyz\x1b\\"), "\x1bP0$r\x1b\\"); });
    EXPECT_EQ(out, "Info: DECRQSS request is more than 2 bytes\n");
    out = captured([&] { EXPECT_EQ(reply(f, "\x1bP$qw\x1b\\"), "\x1bP0$r\x1b\\"); });
    EXPECT_EQ(out, "Info: Unknown DCS + w\n");
    // Split across feeds: the limit counts the whole payload.
    f.delegate->sent.clear();
    // The payload arrives as one byte and then two, each within the limit alone, but together they
    // make three and the request is refused.
    captured([&] {
        f.terminal->feed(std::string_view("\x1bP$q "));
        f.terminal->feed(std::string_view("qq\x1b\\"));
    });
    EXPECT_EQ(f.delegate->sentText(), "\x1bP0$r\x1b\\");
    captured([&] { EXPECT_EQ(reply(f, "\x1bP$q\xc3\xa9\x1b\\"), "\x1bP0$r\x1b\\"); });
    // A cancelled request is not answered.
    EXPECT_EQ(reply(f, "\x1bP$qr\x18"), "");
}

TEST(TerminalReports, VersionIdentity) {
    // A leading v is removed from the tag but not from the version. A tag that is just v leaves
    // nothing, and a version of unknown counts as none, so neither leaves a separator behind.
    EXPECT_EQ(Terminal::xtVersionIdentity("v1.2.3", std::nullopt, "v1.2.3-modified"), "Ondrel 1.2.3+v1.2.3-modified:");
    EXPECT_EQ(Terminal::xtVersionIdentity(std::nullopt, std::nullopt, "unknown"), "Ondrel:");
    EXPECT_EQ(Terminal::xtVersionIdentity("v", "main", std::nullopt), "Ondrel-main:");
    EXPECT_EQ(Terminal::xtVersionIdentity("1.0\x1b\n", "dev\x07", "x\x7f"), "Ondrel 1.0-dev+x:");
    // The limit of 256 includes the closing colon, which survives the cut: 7 characters of name
    // and space, 248 of the 300 letters, and the colon.
    std::string longIdentity = Terminal::xtVersionIdentity(std::string(300, 'a'), std::nullopt, std::nullopt);
    EXPECT_EQ(longIdentity.size(), 256u);
    EXPECT_EQ(longIdentity.substr(0, 8), "Ondrel a");
    EXPECT_EQ(longIdentity.back(), ':');
}

TEST(TerminalReports, VersionReportIsAlwaysSevenBit) {
    TerminalFixture f;
    // Built from the same function and build values as the answer, so the test holds for whatever
    // tag, branch and version the build carries.
    std::string expected = "\x1bP>|" +
                           Terminal::xtVersionIdentity(OndrelBuildInfo::tag(), OndrelBuildInfo::branch(),
                                                       OndrelBuildInfo::version()) +
                           "\x1b\\";
    EXPECT_EQ(reply(f, "\x1b[>q"), expected);
    f.terminal->cc.send8bit = true;
    EXPECT_EQ(reply(f, "\x1b[>0q"), expected);
    EXPECT_EQ(reply(f, "\x1b[>1q"), "");
    EXPECT_EQ(reply(f, "\x1b[>0;0q"), "");
}

TEST(TerminalReports, WindowReportsFallBackToTheTerminalsOwnAnswers) {
    // The pixel reports give height before width. The cell used here is 10 wide and 16 high, so 24
    // rows and 80 columns make 384;800.
    TerminalFixture f(optionsWithSize(80, 24));
    const std::pair<std::string_view, std::string> cases[] = {
        {"\x1b[14t", "\x1b[4;384;800t"}, {"\x1b[14;2t", "\x1b[4;384;800t"}, {"\x1b[15t", "\x1b[5;384;800t"},
        {"\x1b[16t", "\x1b[6;16;10t"},   {"\x1b[18t", "\x1b[8;24;80t"},     {"\x1b[19t", "\x1b[9;24;80t"},
        {"\x1b[20t", "\x1b]L\x1b\\"},    {"\x1b[21t", "\x1b]l\x1b\\"},
    };
    // A title is set first so that the empty replies to 20 and 21 show that its text is not sent
    // back into the application's input.
    f.terminal->setTitle("secret title");
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(reply(f, input), expected) << input.substr(1);
    }
}

TEST(TerminalReports, WindowCommandsReachTheHostWhichMayAnswer) {
    auto host = std::make_shared<WindowHost>();
    Terminal t(host, optionsWithSize(80, 24));
    using W = WindowManipulationCommand;
    // Sequences 4 and 8 carry height before width, whereas the command objects take width first:
    // 4;300;500 becomes 500 by 300, and 8;30;100 becomes 100 by 30. The move keeps its order.
    t.feed(std::string_view("\x1b[3;10;20t\x1b[4;300;500t\x1b[8;30;100t\x1b[9;1t\x1b[10;2t\x1b[1t\x1b[7t"));
    ASSERT_EQ(host->commands.size(), 7u);
    EXPECT_EQ(host->commands[0], W::moveWindowTo(10, 20));
    EXPECT_EQ(host->commands[1], W::resizeWindowTo(500, 300));
    EXPECT_EQ(host->commands[2], W::resizeTerminal(100, 30));
    EXPECT_EQ(host->commands[3], W(W::Case::maximizeWindow));
    EXPECT_EQ(host->commands[4], W(W::Case::toggleFullScreen));
    EXPECT_EQ(host->commands[5], W(W::Case::deiconifyWindow));
    EXPECT_EQ(host->commands[6], W(W::Case::refreshWindow));
    EXPECT_TRUE(host->sent.empty());

    host->cell = CellSizeInPixels{7, 14};
    // With cells 7 wide and 14 high the text area is 24 * 14 = 336 high and 80 * 7 = 560 wide.
    t.feed(std::string_view("\x1b[16t\x1b[14t"));
    EXPECT_EQ(host->sentText(), "\x1b[6;14;7t\x1b[4;336;560t");

    host->sent.clear();
    // The host's bytes go out unchanged and replace the built-in 8;24;80 report.
    host->answer = std::vector<uint8_t>{'o', 'k'};
    t.feed(std::string_view("\x1b[18t"));
    EXPECT_EQ(host->sentText(), "ok");
    EXPECT_EQ(host->commands.back(), W(W::Case::reportTextAreaCharacters));
}

TEST(TerminalReports, WindowOperationsNeedADelegate) {
    Terminal t(std::weak_ptr<TerminalDelegate>(), optionsWithSize(80, 24));
    t.silentLog = false;
    // Command 11 is logged as unhandled when a delegate exists, so the empty log shows that a
    // missing delegate ends the handling before that point.
    EXPECT_EQ(captured([&] { t.feed(std::string_view("\x1b[11t\x1b[18t")); }), "");
}

TEST(TerminalReports, UnknownWindowCommandsAreLogged) {
    TerminalFixture f;
    f.terminal->silentLog = false;
    std::string out = captured([&] { EXPECT_EQ(reply(f, "\x1b[11t\x1b[9;4t"), ""); });
    EXPECT_EQ(out, "Info: Unhandled Window command: [11]\nInfo: Unhandled Window command: [9, 4]\n");
}

TEST(TerminalReports, TitleStacksPushAndPop) {
    TerminalFixture f;
    Terminal& t = *f.terminal;
    t.setTitle("first");
    t.setIconTitle("icon");
    t.feed(std::string_view("\x1b[22;2t"));
    t.setTitle("second");
    f.delegate->titles.clear();
    t.feed(std::string_view("\x1b[23;2t"));
    EXPECT_EQ(t.terminalTitle, "first");
    EXPECT_EQ(f.delegate->titles, std::vector<std::string>{"first"});
    // The stack is empty now: a further pop changes nothing and sends no second notice.
    t.feed(std::string_view("\x1b[23;2t"));
    EXPECT_EQ(f.delegate->titles.size(), 1u);

    t.feed(std::string_view("\x1b[22;0t"));
    t.setTitle("x");
    t.setIconTitle("y");
    f.delegate->iconTitles.clear();
    t.feed(std::string_view("\x1b[23;0;0t"));
    EXPECT_EQ(t.terminalTitle, "first");
    EXPECT_EQ(t.iconTitle, "icon");
    EXPECT_EQ(f.delegate->iconTitles, std::vector<std::string>{"icon"});

    // The stack holds 64 titles. Pushing t0 to t64 makes 65, so the oldest, t0, is dropped and t1
    // becomes the front.
    for (int i = 0; i < 65; i++) {
        t.setTitle("t" + std::to_string(i));
        t.feed(std::string_view("\x1b[22;2t"));
    }
    ASSERT_EQ(t.terminalTitleStack.size(), 64u);
    EXPECT_EQ(t.terminalTitleStack.front(), "t1");
    EXPECT_EQ(t.terminalTitleStack.back(), "t64");
}
