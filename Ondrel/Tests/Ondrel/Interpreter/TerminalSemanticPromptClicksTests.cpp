// Test labels: ondrel
#include <gtest/gtest.h>

#include "Ondrel/Terminal.h"
#include "Support/RecordingTerminalDelegate.h"

using namespace Ondrel;
using namespace OndrelTest;

namespace {

using Mods = SemanticPromptClickModifiers;

// No drag, no active selection, one click and an eligible press. The tests copy it and change one
// field at a time, so each refusal has a single cause.
constexpr SemanticPromptPointerSnapshot plainClick{false, false, 1, true};

struct ClickFixture {
    ClickFixture(int64_t cols = 20, int64_t rows = 5) : fixture(optionsWithSize(cols, rows)) {}
    Terminal& t() { return *fixture.terminal; }
    void feed(std::string_view s) { t().feed(s); }
    void osc(std::string_view data) { feed("\x1b]133;" + std::string(data) + "\x07"); }
    // A prompt "$ " with the given options, then the typed input (which may hold CR LF for more lines).
    void prompt(std::string_view options, std::string_view input) {
        // The two prompt characters put the input at column 2, and the B after them is what arms
        // the prompt for clicks.
        osc(options);
        feed("$ ");
        osc("B");
        feed(input);
    }
    // The bytes a click sends; absent when the click was not routed.
    std::optional<std::string> click(int64_t col, int64_t row, Mods mods = {}) {
        fixture.delegate->sent.clear();
        if (!t().handleSemanticPromptClick(Position(col, row), mods)) {
            // A click that is not routed must leave no bytes behind, otherwise the shell would get
            // keys for a click that is left to the host.
            EXPECT_TRUE(fixture.delegate->sent.empty());
            return std::nullopt;
        }
        return fixture.delegate->sentText();
    }
    TerminalFixture fixture;
};

std::string repeat(std::string_view step, int count) {
    std::string out;
    for (int i = 0; i < count; i++) out += step;
    return out;
}

} // namespace

TEST(SemanticPromptClicks, OnlyPlainSingleClicksWithTheRightModifiersQualify) {
    ClickFixture f;
    f.prompt("A;cl=m", "abcdef");
    EXPECT_TRUE(f.t().mightRouteSemanticPromptClick({}, plainClick));
    SemanticPromptPointerSnapshot s = plainClick;
    s.clickCount = 2;
    EXPECT_FALSE(f.t().mightRouteSemanticPromptClick({}, s));
    EXPECT_FALSE(f.t().handleSemanticPromptClick(Position(3, 0), {}, s));
    s = plainClick;
    s.didDrag = true;
    EXPECT_FALSE(f.t().mightRouteSemanticPromptClick({}, s));
    s = plainClick;
    s.selectionWasActive = true;
    EXPECT_FALSE(f.t().mightRouteSemanticPromptClick({}, s));
    s = plainClick;
    s.pressWasSemanticEligible = false;
    EXPECT_FALSE(f.t().mightRouteSemanticPromptClick({}, s));

    // By default a click with shift is refused. Once command is required, the modifiers must match
    // exactly: command with shift fails just like none.
    EXPECT_FALSE(f.t().mightRouteSemanticPromptClick(Mods::shift, plainClick));
    EXPECT_FALSE(f.click(3, 0, Mods::shift));
    f.t().semanticPromptClickBehavior = SemanticPromptClickBehavior::requireModifier(Mods::command);
    EXPECT_FALSE(f.t().mightRouteSemanticPromptClick({Mods::command, Mods::shift}, plainClick));
    EXPECT_FALSE(f.t().mightRouteSemanticPromptClick({}, plainClick));
    EXPECT_TRUE(f.t().mightRouteSemanticPromptClick(Mods::command, plainClick));
    // The cursor stands behind the six letters and column 3 is the second letter, so five steps
    // lead back. The bytes go to the delegate and are not echoed, so the cursor stays put for
    // later clicks.
    EXPECT_EQ(f.click(3, 0, Mods::command), repeat("\x1b[D", 5));
    f.t().semanticPromptClickBehavior = SemanticPromptClickBehavior::disabled();
    EXPECT_FALSE(f.t().mightRouteSemanticPromptClick({}, plainClick));
    EXPECT_FALSE(f.click(3, 0));

    f.t().semanticPromptClickBehavior = SemanticPromptClickBehavior::enabled();
    EXPECT_TRUE(f.t().handleSemanticPromptClick(Position(3, 0), {}, plainClick));
}

TEST(SemanticPromptClicks, ClicksOutsideAnArmedPromptAreLeftToTheHost) {
    ClickFixture f;
    f.osc("A;cl=m");
    f.feed("$ ");
    EXPECT_FALSE(f.t().mightRouteSemanticPromptClick({}, plainClick)) << "prompt still being drawn";
    f.osc("B");
    f.feed("abc");
    EXPECT_FALSE(f.click(2, 3)) << "row outside the group";
    EXPECT_FALSE(f.click(25, 0)) << "column outside the screen";
    EXPECT_FALSE(f.click(5, 0)) << "the cursor's own cell";
    EXPECT_EQ(f.click(0, 0), repeat("\x1b[D", 3)) << "a prompt cell moves to the start of the input";
    f.osc("C");
    EXPECT_FALSE(f.click(2, 0)) << "submitted";

    ClickFixture none;
    // Without cl or click_events the prompt has no click mode, so the click is refused although
    // the prompt is armed and has input.
    none.prompt("A", "abc");
    EXPECT_FALSE(none.t().mightRouteSemanticPromptClick({}, plainClick));
    EXPECT_FALSE(none.click(2, 0)) << "no click mode";

    ClickFixture empty;
    empty.prompt("A;cl=m", "");
    EXPECT_FALSE(empty.click(1, 0)) << "no input yet";

    ClickFixture alternate;
    alternate.prompt("A;cl=m", "abc");
    alternate.feed("\x1b[?1049h");
    EXPECT_FALSE(alternate.click(2, 0));
}

TEST(SemanticPromptClicks, ClickEventModesSendOnePressReport) {
    ClickFixture absolute;
    absolute.feed("\r\n\r\n");
    absolute.prompt("A;click_events=1", "abc");
    // The absolute mode sends column and row counted from 1. The relative mode below counts rows
    // from the prompt's first row starting at 0, so a click on that row gives 5;0, while its
    // column still starts at 1.
    EXPECT_EQ(absolute.click(4, 2), "\x1b[<0;5;3M");

    ClickFixture relative;
    relative.feed("\r\n");
    relative.prompt("A;click_events=2", "abc\r\ndef");
    EXPECT_EQ(relative.click(4, 1), "\x1b[<0;5;0M");
    EXPECT_EQ(relative.click(1, 2), "\x1b[<0;2;1M");
}

TEST(SemanticPromptClicks, CursorKeysAcrossTheLinesOfACommand) {
    struct Case {
        const char* name;
        const char* options;
        Position target;
        // Empty when the click must not be routed.
        std::optional<std::string> bytes;
    };
    // Input "abcde" on row 0 (columns 2-6) and "fghij" on row 1; the cursor is moved to column 5 of
    // row 0, offset 3 of the first line.
    const Case cases[] = {
        {"line mode refuses another line", "A;cl=line", {2, 1}, std::nullopt},
        {"line mode on the same line", "A;cl=line", {2, 0}, repeat("\x1b[D", 3)},
        {"multiple counts the break as one step", "A;cl=m", {2, 1}, repeat("\x1b[C", 5)},
        {"conservative vertical", "A;cl=v", {2, 1}, repeat("\x1b[D", 3) + "\x1b[B" + repeat("\x1b[C", 2)},
        {"smart vertical", "A;cl=w", {2, 1}, repeat("\x1b[D", 3) + "\x1b[B" + repeat("\x1b[C", 2)},
        {"vertical on the same line", "A;cl=v", {6, 0}, repeat("\x1b[C", 1)},
        {"special keys stay horizontal", "A;cl=v;special_key=1", {2, 1}, repeat("\x1b[1u", 5)},
        {"special keys left", "A;cl=m;special_key=1", {3, 0}, repeat("\x1b[1;1u", 2)},
    };
    // Reaching column 2 of row 1 takes 2 steps to the end of the first line, 1 over the break and
    // 2 into the second, 5 in total. The vertical modes go 3 left to the start of the line, down,
    // then 2 right. With special keys the vertical path is given up and the 5 horizontal steps are
    // sent.
    for (const Case& c : cases) {
        ClickFixture f;
        f.prompt(c.options, "abcde\r\nfghij");
        f.feed("\x1b[1;6H");
        EXPECT_EQ(f.click(c.target.col, c.target.row), c.bytes) << c.name;
    }

    // Upwards from the second line, in application cursor mode.
    ClickFixture f;
    f.prompt("A;cl=v", "abcde\r\nfghij");
    f.feed("\x1b[?1h");
    // Five steps reach the start of the second line. Up then counts as landing at the start of the
    // input, column 2, so column 3 needs 1 more step. Application cursor mode turns ESC [ into ESC
    // O.
    EXPECT_EQ(f.click(3, 0), repeat("\x1bOD", 5) + "\x1bOA" + repeat("\x1bOC", 1));
    f.feed("\x1b[1;6H");
    EXPECT_EQ(f.click(2, 0), repeat("\x1bOD", 3));
}

TEST(SemanticPromptClicks, SoftWrapsCountNothingAndWideCharactersAreOneStep) {
    ClickFixture f(10);
    // "$ " then 12 input cells: 8 on row 0, 4 wrapped onto row 1.
    f.prompt("A;cl=line", "abcdefghijkl");
    ASSERT_TRUE(f.t().getBuffer().lines()[1]->isWrapped());
    // The cursor stands behind the 12 letters. The wrapped row belongs to the same logical line,
    // so line mode accepts the click and the wrap adds no step. Column 9 holds the eighth letter,
    // which leaves 12 - 7 = 5.
    EXPECT_EQ(f.click(2, 0), repeat("\x1b[D", 12));
    EXPECT_EQ(f.click(9, 0), repeat("\x1b[D", 5));

    ClickFixture wide;
    wide.prompt("A;cl=m", "\xe4\xb8\xad" "x");
    // A click on the right half of the wide character targets the character.
    EXPECT_EQ(wide.click(3, 0), repeat("\x1b[D", 2));
    EXPECT_EQ(wide.click(4, 0), repeat("\x1b[D", 1));
}

TEST(SemanticPromptClicks, RowsAreFoundAgainByIdentityUntilRecycled) {
    TerminalOptions options = optionsWithSize(10, 3);
    options.scrollback = 2;
    TerminalFixture fixture(options);
    Terminal& t = *fixture.terminal;
    t.feed(std::string_view("row0\r\n"));
    BufferLineRef line = t.bufferLine(0);
    ASSERT_TRUE(line);
    EXPECT_FALSE(t.bufferLine(-1));
    EXPECT_FALSE(t.bufferLine(3));
    // The generation is remembered beside the line, because a recycled line object can come back
    // with other content; the pair tells the two apart.
    const uint64_t generation = line->recycleGeneration();
    EXPECT_EQ(t.semanticRow(*line, generation), 0);
    // These two line feeds scroll once, so the row is now history but keeps index 0. The ring
    // holds 3 + 2 lines, and of the four line feeds further down the second already recycles it.
    t.feed(std::string_view("\n\n"));
    EXPECT_EQ(t.semanticRow(*line, generation), 0);
    EXPECT_EQ(t.bufferLine(0), line);
    // Enough lines to push it out of the history: the ring reuses the row for new content.
    t.feed(std::string_view("\n\n\n\n"));
    EXPECT_EQ(t.semanticRow(*line, generation), std::nullopt);
}
