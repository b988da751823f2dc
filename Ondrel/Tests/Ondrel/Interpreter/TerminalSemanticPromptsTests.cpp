// Test labels: ondrel
#include <gtest/gtest.h>

#include "Ondrel/Terminal.h"
#include "Support/RecordingTerminalDelegate.h"

using namespace Ondrel;
using namespace OndrelTest;

namespace {

struct PromptFixture {
    explicit PromptFixture(int64_t cols = 20, int64_t rows = 5) : fixture(optionsWithSize(cols, rows)) {}
    Terminal& t() { return *fixture.terminal; }
    Buffer& b() { return t().getBuffer(); }
    void feed(std::string_view s) { t().feed(s); }
    void osc(std::string_view data) { feed("\x1b]133;" + std::string(data) + "\x07"); }
    // Rows here count from the start of the history, like the rows that marks and tag take, hence
    // the added yBase.
    Position cursor() { return {b().x(), b().y() + b().yBase()}; }
    std::vector<SemanticMark> marks(int64_t row) { return b().lines()[row]->semanticMarks(); }
    std::optional<uint64_t> tag(int64_t row) { return b().lines()[row]->semanticHardContinuationGroup(); }
    bool scan(std::string_view s) {
        return t().scanUserInputForSubmission(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
    }
    TerminalFixture fixture;
};

constexpr auto initialKind = SemanticPromptKind::initial;

} // namespace

TEST(SemanticPrompts, ACommandCycleStampsPromptInputAndOutputCells) {
    PromptFixture f;
    f.osc("A");
    f.feed("$ ");
    f.osc("B");
    EXPECT_EQ(f.b().semanticInput, SemanticInputState::armed);
    f.feed("ls\r\n");
    f.osc("C");
    f.feed("out\r\n");
    f.osc("D;0");
    EXPECT_EQ(f.t().semanticContent({0, 0}), SemanticContent::prompt(initialKind));
    EXPECT_EQ(f.t().semanticContent({1, 0}), SemanticContent::prompt(initialKind));
    EXPECT_EQ(f.t().semanticContent({2, 0}), SemanticContent::input());
    EXPECT_EQ(f.t().semanticContent({3, 0}), SemanticContent::input());
    EXPECT_EQ(f.t().semanticContent({0, 1}), SemanticContent::output());
    // Column 4 lies on the input row but was not written, so it carries no content kind. A
    // position beyond the columns or the lines gives an empty result instead.
    EXPECT_EQ(f.t().semanticContent({4, 0}), SemanticContent::none());
    EXPECT_EQ(f.t().semanticContent({20, 0}), std::nullopt);
    EXPECT_EQ(f.t().semanticContent({0, 99}), std::nullopt);
    EXPECT_EQ(f.b().semanticInput, SemanticInputState::submitted);
    EXPECT_EQ(f.b().semanticContent, SemanticContent::output());
    EXPECT_EQ(f.marks(0), (std::vector<SemanticMark>{{initialKind, 0, f.b().activeSemanticGroupID}}));
    EXPECT_EQ(f.t().semanticRowKind(0), initialKind);
    EXPECT_EQ(f.t().activeSemanticPromptOrigin(), Position(0, 0));
    // The echoed Enter tagged the output row while armed; the start of output removed the tag again.
    EXPECT_EQ(f.tag(1), std::nullopt);

    // The next prompt starts a fresh line and a new group.
    const uint64_t first = f.b().activeSemanticGroupID;
    f.feed("x");
    f.osc("A");
    // The x left the cursor at column 1 of row 2, so A first moves to row 3. A prompt after a
    // submitted command gets the next group number.
    EXPECT_EQ(f.cursor(), Position(0, 3));
    EXPECT_EQ(f.b().activeSemanticGroupID, first + 1);
}

TEST(SemanticPrompts, MalformedSequencesChangeNothing) {
    // The inputs are text stuck to the letter, an empty and a lowercase command, bad option values
    // and broken UTF-8. One bad option voids the whole sequence: a valid A would have moved the
    // cursor off column 3 and left a mark.
    for (std::string_view data : {"AB", "", "a", "A;k=x", "A;cl=q", "A;click_events=3", "A;special_key=2",
                                  "\xff", "A;k=\xc3"}) {
        PromptFixture f;
        f.feed("abc");
        if (data.empty()) {
            f.feed("\x1b]133;\x07");
        } else {
            f.osc(data);
        }
        EXPECT_EQ(f.cursor(), Position(3, 0)) << data;
        EXPECT_TRUE(f.marks(0).empty()) << data;
        EXPECT_EQ(f.b().semanticInput, SemanticInputState::idle) << data;
        EXPECT_EQ(f.b().semanticContent, SemanticContent::none()) << data;
    }
    // The alternate screen ignores shell integration.
    PromptFixture f;
    f.feed("\x1b[?1049hab");
    f.osc("A");
    EXPECT_EQ(f.cursor(), Position(2, 0));
    // The switch itself ends any prompt; the ignored "A" did not start one.
    EXPECT_EQ(f.b().semanticInput, SemanticInputState::submitted);
    EXPECT_EQ(f.b().semanticContent, SemanticContent::none());
    EXPECT_TRUE(f.marks(0).empty());
}

TEST(SemanticPrompts, PromptKindsAndExplicitStarts) {
    PromptFixture f;
    f.feed("abc");
    f.osc("A;k=r");
    EXPECT_EQ(f.cursor(), Position(3, 0));
    // A right prompt stays on its line, marks column 3 and opens no group, so the mark carries 0
    // and the input state stays idle.
    EXPECT_EQ(f.marks(0), (std::vector<SemanticMark>{{SemanticPromptKind::right, 3, 0}}));
    EXPECT_EQ(f.b().semanticInput, SemanticInputState::idle);

    f.osc("A;k=c");
    EXPECT_EQ(f.cursor(), Position(0, 1));
    EXPECT_TRUE(f.marks(1).empty());
    EXPECT_EQ(f.b().semanticContent, SemanticContent::prompt(SemanticPromptKind::continuation));
    EXPECT_EQ(f.b().semanticInput, SemanticInputState::prompt);

    f.osc("B");
    f.feed("ab");
    f.osc("P;k=s");
    // P starts a prompt where the cursor stands, without a fresh line, and leaves the input armed.
    EXPECT_EQ(f.cursor(), Position(2, 1));
    EXPECT_EQ(f.b().semanticInput, SemanticInputState::armed);
    ASSERT_EQ(f.marks(1).size(), 1u);
    EXPECT_EQ(f.marks(1)[0].kind, SemanticPromptKind::secondary);
    EXPECT_EQ(f.marks(1)[0].column, 2);
    EXPECT_EQ(f.b().semanticContent, SemanticContent::prompt(SemanticPromptKind::secondary));

    // "L" starts a fresh line only when the cursor is not at the line start.
    f.osc("L");
    EXPECT_EQ(f.cursor(), Position(0, 2));
    f.osc("L");
    EXPECT_EQ(f.cursor(), Position(0, 2));
}

TEST(SemanticPrompts, ClickSettingsComeFromTheOptions) {
    struct Case {
        const char* data;
        SemanticPromptClickMode mode;
        bool special;
    };
    // A click_events of 1 wins over cl whichever comes first. A later click_events=0 takes the
    // earlier 1 back, and cl then applies. The aid option is accepted without effect on these
    // settings.
    const Case cases[] = {
        {"A;cl=m;click_events=1", SemanticPromptClickMode::clickEventsAbsolute(), false},
        {"A;click_events=1;cl=m", SemanticPromptClickMode::clickEventsAbsolute(), false},
        {"A;click_events=1;click_events=0;cl=m",
         SemanticPromptClickMode::cursorKeys(SemanticPromptCursorClickMode::multiple), false},
        {"A;click_events=2", SemanticPromptClickMode::clickEventsRelative(), false},
        {"A;cl=v;special_key=1", SemanticPromptClickMode::cursorKeys(SemanticPromptCursorClickMode::conservativeVertical),
         true},
        {"A;cl=w;aid=7;k=i", SemanticPromptClickMode::cursorKeys(SemanticPromptCursorClickMode::smartVertical), false},
        {"A;cl=line", SemanticPromptClickMode::cursorKeys(SemanticPromptCursorClickMode::line), false},
        {"A", SemanticPromptClickMode::none(), false},
    };
    for (const Case& c : cases) {
        PromptFixture f;
        f.osc(c.data);
        EXPECT_EQ(f.t().semanticPromptClickMode(), c.mode) << c.data;
        EXPECT_EQ(f.b().semanticUsesSpecialCursorKeys, c.special) << c.data;
    }
}

TEST(SemanticPrompts, RedrawnPromptKeepsItsGroupAndAnotherGroupsRowIsTakenOver) {
    PromptFixture f;
    f.osc("A;cl=m");
    f.feed("$ ");
    f.osc("B");
    const uint64_t first = f.b().activeSemanticGroupID;
    // The shell redraws its prompt in place (for example after a resize).
    f.feed("\r");
    f.osc("A;cl=line");
    // The redraw begins at the start of the prompt's own row before the command is submitted, so
    // the group lives on, but its click mode is replaced by the new one.
    EXPECT_EQ(f.b().activeSemanticGroupID, first);
    EXPECT_EQ(f.t().semanticPromptClickMode(), SemanticPromptClickMode::cursorKeys(SemanticPromptCursorClickMode::line));
    f.feed("$ ");
    f.osc("B");

    // A line feed typed inside a multi-line command tags the new row with the group.
    f.feed("ls\r\nmore");
    EXPECT_EQ(f.tag(1), first);
    EXPECT_TRUE(f.b().rowContinuesActiveGroupHard(1));
    EXPECT_EQ(f.t().semanticRowKind(1), SemanticPromptKind::continuation);
    f.feed("\r\n");
    EXPECT_EQ(f.tag(2), first);
    f.osc("C");
    // C clears the tag on the row where output begins, which is the cursor's row 2, and leaves row
    // 1 as part of the command.
    EXPECT_EQ(f.tag(2), std::nullopt);
    EXPECT_EQ(f.tag(1), first);

    // A new prompt over row 0 that continues onto row 1 takes the row over from the old group.
    f.feed("\x1b[H");
    f.osc("A");
    // This time the command has been submitted, and a prompt on the same row opens a new group
    // instead of continuing the old one.
    const uint64_t second = f.b().activeSemanticGroupID;
    EXPECT_NE(second, first);
    f.feed("$ ");
    f.osc("B");
    f.feed("x\n");
    EXPECT_EQ(f.tag(1), second);
    // The cell was written as the m of more under the old group; it no longer counts as input once
    // the row belongs to the new one.
    EXPECT_EQ(f.t().semanticContent({0, 1}), SemanticContent::none());

    // The echoed Enter's row loses its tag when output starts on it.
    f.osc("C");
    EXPECT_EQ(f.tag(1), std::nullopt);
}

TEST(SemanticPrompts, UserInputScanFindsEnter) {
    struct Case {
        const char* name;
        std::string bytes;
        bool submission;
    };
    // A return inside a bracketed paste is text, not a submission. In the kitty form 13 is Enter,
    // Ctrl does not change that, and the number after the colon in the second field is the event:
    // a repeat counts, a release does not. The long sequence shows that surplus parameters do not
    // hide the final byte.
    const Case cases[] = {
        {"CR", "ls\r", true},
        {"LF", "\n", true},
        {"plain text", "abc", false},
        {"paste holds CR", "\x1b[200~a\r\x1b[201~", false},
        {"CR after paste", "\x1b[200~a\x1b[201~\r", true},
        {"kitty Enter", "\x1b[13u", true},
        {"kitty Ctrl+Enter", "\x1b[13;5u", true},
        {"kitty Enter repeat", "\x1b[13;1:2u", true},
        {"kitty Enter release", "\x1b[13;1:3u", false},
        {"kitty other key", "\x1b[97u", false},
        {"kitty Enter with alternates", "\x1b[13:13u", true},
        {"keypad Enter", "\x1bOM", true},
        {"other SS3", "\x1bOA", false},
        {"arrow", "\x1b[C", false},
        {"ESC ESC then CSI", "\x1b\x1b[13u", true},
        {"long CSI ends at its final", "\x1b[" + std::string(40, '1') + "~x", false},
    };
    for (const Case& c : cases) {
        PromptFixture f;
        EXPECT_EQ(f.scan(c.bytes), c.submission) << c.name;
        // Complete input must bring the scanner back to ground, or the next key would be read as
        // the rest of a sequence.
        EXPECT_EQ(f.t().semanticScanState, Terminal::SemanticScanState::ground) << c.name;
    }
    // State carries across calls: a paste split over two sends, a sequence split in the middle.
    PromptFixture f;
    EXPECT_FALSE(f.scan("\x1b[20"));
    // The first two bytes complete the paste start from the call before, so the return after line
    // is pasted text.
    EXPECT_FALSE(f.scan("0~line\r"));
    EXPECT_FALSE(f.scan("\x1b[201"));
    // The ~ finishes the paste end begun in the call before, and the return after it is a real
    // Enter.
    EXPECT_TRUE(f.scan("~\r"));
    // Parameter bytes beyond 32 are dropped.
    EXPECT_FALSE(f.scan("\x1b[" + std::string(40, '2')));
    EXPECT_EQ(f.t().semanticScanParams.size(), 32u);
    // The u ends the open sequence, whose parameter is a run of 2s and not 13.
    EXPECT_FALSE(f.scan("u"));
}

TEST(SemanticPrompts, SendUserInputMarksTheCommandSubmitted) {
    PromptFixture f;
    // Enter before a prompt has started submits no command, so the state stays idle.
    f.t().sendUserInput(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("\r"), 1));
    EXPECT_EQ(f.b().semanticInput, SemanticInputState::idle);
    f.osc("A");
    f.osc("B");
    f.fixture.delegate->sent.clear();
    const std::string typed = "echo hi\r";
    f.t().sendUserInput(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(typed.data()), typed.size()));
    // The state changes when the user's bytes are sent, without waiting for the shell's C, and the
    // bytes themselves pass unchanged.
    EXPECT_EQ(f.b().semanticInput, SemanticInputState::submitted);
    EXPECT_EQ(f.fixture.delegate->sentText(), typed);
}

TEST(SemanticPrompts, ScreenSwitchesAndResets) {
    PromptFixture f(20, 3);
    f.osc("A;cl=m");
    f.feed("$ ");
    f.osc("B");
    f.feed("vi\r\n\r\n\r\n\r\n");
    // Row 0 with its mark has scrolled into history.
    ASSERT_EQ(f.b().yBase(), 2);
    // Switching screens ends the open prompt in the normal buffer as a submission, though no C has
    // arrived.
    f.feed("\x1b[?1049h");
    EXPECT_EQ(f.t().getNormalBuffer().semanticInput, SemanticInputState::submitted);
    EXPECT_EQ(f.t().getNormalBuffer().semanticContent, SemanticContent::output());
    EXPECT_EQ(f.t().getAltBuffer().semanticInput, SemanticInputState::submitted);
    f.feed("\x1b[?1049l");

    f.feed("\x1b[H");
    // Two lines are in the history, so the home position is buffer row 2 and the new prompt's mark
    // goes there.
    f.osc("A");
    f.feed("$ ");
    f.osc("B");
    const uint64_t group = f.b().activeSemanticGroupID;
    const uint64_t generation = f.b().lines()[2]->generation();
    // The soft reset clears the prompt state and the marks on the screen rows, and the change
    // raises the row's generation by one. The group number is kept, so a later prompt does not
    // start over with numbers that marks in the history still carry.
    f.feed("\x1b[!p");
    EXPECT_EQ(f.b().semanticInput, SemanticInputState::idle);
    EXPECT_EQ(f.b().semanticContent, SemanticContent::none());
    EXPECT_EQ(f.t().semanticPromptClickMode(), SemanticPromptClickMode::none());
    EXPECT_EQ(f.b().semanticPromptStartRow(), std::nullopt);
    EXPECT_EQ(f.b().activeSemanticGroupID, group);
    EXPECT_TRUE(f.marks(2).empty());
    EXPECT_EQ(f.b().lines()[2]->generation(), generation + 1);
    EXPECT_EQ(f.marks(0).size(), 1u) << "marks in history stay";

    // A paste is left open here: if the full reset kept the flag, the next Enter would be taken
    // for pasted text.
    EXPECT_FALSE(f.scan("\x1b[200~"));
    f.feed("\x1b" "c");
    EXPECT_FALSE(f.t().semanticScanInPaste);
    EXPECT_EQ(f.b().semanticInput, SemanticInputState::idle);
}
