// Test labels: ondrel peer
// A real zsh (started with -f, so no start-up files but the hooks given here) announcing its prompt,
// input and output with OSC 133 from precmd, preexec and its prompt string.
#include <gtest/gtest.h>

#include <fstream>

#include "Ondrel/Terminal.h"
#include "Support/ProcessHarness.h"
#include "Support/RecordingTerminalDelegate.h"
#include "Support/TerminalProcessHarness.h"

using namespace Ondrel;
using namespace OndrelTest;

namespace {

constexpr const char* zshHooks = R"zsh(
precmd() { print -rn -- $'\e]133;D\a\e]133;A;cl=m\a' }
preexec() { print -rn -- $'\e]133;C\a' }
PS1=$'zsh> %{\e]133;B\a%}'
PS2=$'more> '
# A key that puts a line break into the edit buffer without submitting it. (Alt+Enter, ESC CR, would do
# the same in zsh, but its CR reads as Enter to the terminal's submission scan.)
insert-newline() { LBUFFER+=$'\n' }
zle -N insert-newline
bindkey '^O' insert-newline
)zsh";

struct ZshSession {
    ZshSession() : harness(60, 20) {
        std::ofstream(folder.path + "/hooks.zsh") << zshHooks;
        started = harness.start("/usr/bin/zsh", {"-f"}, {"HOME=" + folder.path});
    }
    Terminal& t() { return harness.terminal(); }
    Buffer& b() { return t().getBuffer(); }
    void type(std::string_view text) {
        t().sendUserInput(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    }
    bool waitFor(const std::function<bool()>& done) { return harness.process.loop->runUntil(done); }
    int64_t cursorRow() { return b().y() + b().yBase(); }
    // Waits for an armed prompt on a new row after `previousRow`, and answers its row.
    std::optional<int64_t> waitForPrompt(int64_t previousRow) {
        bool ok = waitFor([&] {
            return b().semanticInput == SemanticInputState::armed && cursorRow() > previousRow &&
                   rowText(t(), b().y()) == "zsh>" && b().x() == 5;
        });
        if (!ok) return std::nullopt;
        return cursorRow();
    }

    TemporaryFolder folder;
    TerminalProcessHarness harness;
    bool started = false;
};

} // namespace

TEST(ZshSemanticPrompt, RegionsEnterAndAClickThatMovesTheLineEditorCursor) {
    ZshSession zsh;
    ASSERT_TRUE(zsh.started);
    ASSERT_TRUE(zsh.waitFor([&] { return !rowText(zsh.t(), 0).empty(); }));
    zsh.type(" source " + zsh.folder.path + "/hooks.zsh\r");
    auto promptRow = zsh.waitForPrompt(0);
    ASSERT_TRUE(promptRow);
    const int64_t p = *promptRow;
    const uint64_t group = zsh.b().activeSemanticGroupID;
    EXPECT_EQ(zsh.t().activeSemanticPromptOrigin(), Position(0, p));
    EXPECT_EQ(zsh.t().semanticRowKind(p), SemanticPromptKind::initial);
    EXPECT_EQ(zsh.t().semanticPromptClickMode(),
              SemanticPromptClickMode::cursorKeys(SemanticPromptCursorClickMode::multiple));

    zsh.type("echo abcdef");
    ASSERT_TRUE(zsh.waitFor([&] { return rowText(zsh.t(), p) == "zsh> echo abcdef" && zsh.b().x() == 16; }));
    for (int64_t col = 0; col < 5; col++) {
        EXPECT_EQ(zsh.t().semanticContent({col, p}), SemanticContent::prompt(SemanticPromptKind::initial)) << col;
    }
    for (int64_t col = 5; col < 16; col++) EXPECT_EQ(zsh.t().semanticContent({col, p}), SemanticContent::input()) << col;

    // A click on "b" sends five left arrows; zsh moves its cursor there, and the next character typed
    // lands in front of "b".
    ASSERT_TRUE(zsh.t().mightRouteSemanticPromptClick({}, {false, false, 1, true}));
    ASSERT_TRUE(zsh.t().handleSemanticPromptClick(Position(11, p), {}));
    ASSERT_TRUE(zsh.waitFor([&] { return zsh.b().x() == 11; })) << zsh.b().x();
    zsh.type("X");
    ASSERT_TRUE(zsh.waitFor([&] { return rowText(zsh.t(), p) == "zsh> echo aXbcdef"; })) << rowText(zsh.t(), p);
    EXPECT_EQ(zsh.b().x(), 12);
    // And to the right again, onto "e".
    ASSERT_TRUE(zsh.t().handleSemanticPromptClick(Position(15, p), {}));
    ASSERT_TRUE(zsh.waitFor([&] { return zsh.b().x() == 15; })) << zsh.b().x();

    // Enter is seen in the user's bytes before zsh answers.
    zsh.type("\r");
    EXPECT_EQ(zsh.b().semanticInput, SemanticInputState::submitted);
    auto next = zsh.waitForPrompt(p + 1);
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, p + 2);
    EXPECT_EQ(rowText(zsh.t(), p + 1), "aXbcdef");
    for (int64_t col = 0; col < 7; col++) {
        EXPECT_EQ(zsh.t().semanticContent({col, p + 1}), SemanticContent::output()) << col;
    }
    EXPECT_EQ(zsh.b().lines()[p + 1]->semanticHardContinuationGroup(), std::nullopt);
    EXPECT_GT(zsh.b().activeSemanticGroupID, group);
    // The finished command's prompt is history now: clicks there are not routed.
    EXPECT_FALSE(zsh.t().handleSemanticPromptClick(Position(11, p), {}));

    zsh.type("exit\r");
    EXPECT_TRUE(zsh.harness.waitForExit());
}

TEST(ZshSemanticPrompt, AMultiLineCommandIsOneGroupAndClicksCrossItsLineBreak) {
    ZshSession zsh;
    ASSERT_TRUE(zsh.started);
    ASSERT_TRUE(zsh.waitFor([&] { return !rowText(zsh.t(), 0).empty(); }));
    zsh.type(" source " + zsh.folder.path + "/hooks.zsh\r");
    auto promptRow = zsh.waitForPrompt(0);
    ASSERT_TRUE(promptRow);
    const int64_t p = *promptRow;

    // Ctrl+O inserts a line break into zsh's edit buffer; the row below joins the prompt group.
    zsh.type("echo one\x0f" "echo two");
    ASSERT_TRUE(zsh.waitFor([&] { return rowText(zsh.t(), p + 1) == "echo two" && zsh.b().x() == 8; }))
        << rowText(zsh.t(), p) << "|" << rowText(zsh.t(), p + 1);
    EXPECT_EQ(rowText(zsh.t(), p), "zsh> echo one");
    EXPECT_TRUE(zsh.b().rowContinuesActiveGroupHard(p + 1));
    EXPECT_EQ(zsh.t().semanticRowKind(p + 1), SemanticPromptKind::continuation);

    // From the end of the second line to the "n" of "one": eleven left steps, the line break counting as one.
    ASSERT_TRUE(zsh.t().handleSemanticPromptClick(Position(11, p), {}));
    ASSERT_TRUE(zsh.waitFor([&] { return zsh.cursorRow() == p && zsh.b().x() == 11; }))
        << zsh.b().x() << "," << zsh.cursorRow();
    zsh.type("X");
    ASSERT_TRUE(zsh.waitFor([&] { return rowText(zsh.t(), p) == "zsh> echo oXne"; })) << rowText(zsh.t(), p);
    EXPECT_EQ(rowText(zsh.t(), p + 1), "echo two");

    zsh.type("\r");
    EXPECT_EQ(zsh.b().semanticInput, SemanticInputState::submitted);
    ASSERT_TRUE(zsh.waitForPrompt(p + 1));
    EXPECT_EQ(rowText(zsh.t(), p + 2), "oXne");
    EXPECT_EQ(rowText(zsh.t(), p + 3), "two");
    EXPECT_EQ(zsh.t().semanticContent({0, p + 2}), SemanticContent::output());
    zsh.type("exit\r");
    EXPECT_TRUE(zsh.harness.waitForExit());
}
