// Test labels: ui
// The insert button against real bash panes on ticks of a clock the test moves: enabled at the prompt,
// disabled while the pane reads a secret, runs a full-screen program, hides its cursor or reports the mouse,
// enabled again at the next tick once that ends; never for a snippet that may only be copied or a target
// that is not the displayed, selected pane in its current attempt. Then the panel end to end: a click types
// the command into the pane without a line end, and the pane gets the focus.

#include "Views/Snippets/SnippetPanelFixture.h"
#include "Views/Snippets/SnippetShellPane.h"

#include <QHBoxLayout>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "Kelvary/Sessions/TerminalSession.h"
#include "Kelvary/Views/Snippets/SnippetInsertButton.h"
#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"
#include "Support/TemporaryDirectory.h"
#include "Support/Views/SessionPaneStandIn.h"
#include "Support/View/EventLoopWait.h"
#include "Support/View/ManualViewClock.h"

using namespace Kelvary;
using namespace SessionTest;
using namespace SnippetPanelTest;
using OndrelViewTest::pumpFor;
using OndrelViewTest::pumpUntil;

namespace {

const auto* const snippetInsertButtonViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

class SnippetInsertButtonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pane.settles(true)) << pane.view->output;
        // An ordinary prompt and no colour codes from the user's profile.
        ASSERT_TRUE(pane.run("PS1='pane$ '; PROMPT_COMMAND=; cd " + directory.path()));
    }

    std::unique_ptr<SnippetInsertButton> button(const CommandSnippet& chosen, std::optional<SnippetTargetIdentity> target,
                                                std::optional<UUID> current)
    {
        auto made = std::make_unique<SnippetInsertButton>(*pane.session, target, current, chosen,
                                                          [this] { ++presses; }, clock);
        made->show();
        return made;
    }
    // One tick of the half-second timeline, after the pane's output was taken in.
    bool enabledAfterTick(SnippetInsertButton& insert)
    {
        pumpFor(std::chrono::milliseconds(30));
        clock->advance(SnippetInsertButton::refreshInterval);
        return insert.isEnabled();
    }

    TestSupport::TemporaryDirectory directory;
    ShellPane pane;
    std::shared_ptr<OndrelViewTest::ManualViewClock> clock = std::make_shared<OndrelViewTest::ManualViewClock>();
    int presses = 0;
};

} // namespace

TEST_F(SnippetInsertButtonTest, FollowsThePaneEveryHalfSecond)
{
    // Started through the shell, a missing program would only show as a prompt that never comes.
    ASSERT_TRUE(TestSupport::executableExists("less")) << "less (Debian package less) is missing: run scripts/setup";
    auto insert = button(snippet("Uptime", "uptime"), pane.target(), pane.session->id());
    EXPECT_EQ(insert->text(), UITest::text("填入終端"));
    EXPECT_EQ(insert->toolTip(), UITest::text("填入目前選取的窗格；重連後請重新點選窗格。"));
    ASSERT_TRUE(enabledAfterTick(*insert)) << "at the prompt";
    QTest::mouseClick(insert.get(), Qt::LeftButton);
    EXPECT_EQ(presses, 1);

    const struct {
        const char* name;
        std::string start;
        std::string shownWhileRunning;
        std::string end;
    } cases[] = {
        // No prompt word at all: only the pty's modes give it away.
        {"silent read, Token", "read -s -p 'Tok''en: ' answer; echo", "Token: ", "abc\r"},
        {"silent read, Password", "P=Pass; read -s -p \"${P}word: \" answer; echo", "Password: ", "abc\r"},
        {"less", "printf 'line\\n%.0s' $(seq 1 200) > long.txt; less long.txt", "\x1b[?1049h", "q"},
        {"hidden cursor", "printf '\\e[?25l'; printf 'HID''DEN\\n'", "HIDDEN", "printf '\\e[?25h'\r"},
        {"mouse reporting", "printf '\\e[?1000h'; printf 'MOU''SE\\n'", "MOUSE", "printf '\\e[?1000l'\r"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        const std::size_t from = pane.view->output.size();
        pane.type(item.start + "\r");
        ASSERT_TRUE(pane.shows(item.shownWhileRunning, from)) << pane.view->output.substr(from);
        ASSERT_TRUE(pane.settles(false)) << pane.view->output.substr(from);
        EXPECT_FALSE(enabledAfterTick(*insert));
        pane.type(item.end);
        ASSERT_TRUE(pane.run("true")) << pane.view->output.substr(from);
        ASSERT_TRUE(pane.settles(true)) << pane.view->output.substr(from);
        EXPECT_TRUE(enabledAfterTick(*insert)) << "at the next tick";
    }
}

TEST_F(SnippetInsertButtonTest, NeverForACopyOnlySnippetOrATargetThatIsNotTheShownPane)
{
    const auto plain = snippet("Uptime", "uptime");
    const UUID other = UUID::random();
    const SnippetTargetIdentity current = pane.target();
    const struct {
        const char* name;
        CommandSnippet chosen;
        std::optional<SnippetTargetIdentity> target;
        std::optional<UUID> selected;
    } cases[] = {
        {"two lines", snippet("Two", "echo one\necho two"), current, current.sessionID},
        {"a tab", snippet("Tab", "echo\tone"), current, current.sessionID},
        {"no target", plain, std::nullopt, current.sessionID},
        {"another pane selected", plain, current, other},
        {"no pane selected", plain, current, std::nullopt},
        {"target of another session", plain, SnippetTargetIdentity{other, current.attemptID}, other},
        {"an earlier attempt", plain, SnippetTargetIdentity{current.sessionID, UUID::random()}, current.sessionID},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        auto insert = button(item.chosen, item.target, item.selected);
        EXPECT_FALSE(enabledAfterTick(*insert));
        EXPECT_FALSE(SnippetInsertButton::isReady(pane.session.get(), item.target, item.selected, item.chosen));
    }
    EXPECT_TRUE(SnippetInsertButton::isReady(pane.session.get(), current, current.sessionID, plain));

    // A new terminal view attached to the session starts a new attempt: the old target no longer matches.
    auto insert = button(plain, current, current.sessionID);
    ASSERT_TRUE(enabledAfterTick(*insert));
    RecordingView replacement;
    pane.session->attach(replacement);
    EXPECT_NE(pane.session->inputAttemptID(), current.attemptID);
    EXPECT_FALSE(insert->isEnabled()) << "the session's change is seen at once";
    pane.session->attach(*pane.view);
}

TEST_F(SnippetInsertButtonTest, ThePanelTypesTheCommandWithoutALineEndAndFocusesThePane)
{
    auto store = std::make_unique<CommandSnippetStore>(directory.file("Command Snippets/snippets.json"));
    const auto chosen = snippet("Greeting", "  echo \xE4\xBD\xA0\xE5\xA5\xBD  ");
    ASSERT_TRUE(store->save(chosen).ok());
    const SnippetTargetIdentity target = pane.target();
    bool showing = true;
    CommandSnippetLibraryView* panel = nullptr;
    panel = new CommandSnippetLibraryView(
        *store,
        [&](const CommandSnippet& inserting) -> Result<void, CommandSnippetStoreError> {
            auto typed = pane.session->insertSnippet(inserting, target);
            if (!typed) return fail(CommandSnippetStoreError(typed.error()));
            showing = false;
            panel->hide();
            return {};
        },
        [&] { panel->hide(); }, clock, &pane.window);
    pane.window.layout()->addWidget(panel);
    panel->setTarget({target, "本地 Terminal · 本機 · bash", pane.session.get(), pane.session->id()});
    panel->select(chosen.id);
    EXPECT_EQ(shownText(*panel, "targetName"), QStringLiteral("本地 Terminal · 本機 · bash"));

    const std::string out = directory.file("out");
    ASSERT_TRUE(pane.run("rm -f out"));
    pane.type("read -r x; printf %s \"$x\" > out\r");
    pumpFor(std::chrono::milliseconds(200));
    SnippetInsertButton* insert = panel->insertButton();
    ASSERT_NE(insert, nullptr);
    ASSERT_TRUE(pane.settles(true)) << "a visible read takes a snippet";
    clock->advance(SnippetInsertButton::refreshInterval);
    ASSERT_TRUE(insert->isEnabled());
    QTest::mouseClick(insert, Qt::LeftButton);
    EXPECT_FALSE(showing);
    EXPECT_TRUE(panel->isHidden());
    EXPECT_TRUE(pane.view->hasFocus() || pane.window.focusWidget() == pane.view) << "the pane has the focus";
    pumpFor(std::chrono::milliseconds(300));
    EXPECT_FALSE(std::filesystem::exists(out)) << "nothing ran before the user's Return";
    pane.type("\r");
    ASSERT_TRUE(pumpUntil([&] { return std::filesystem::exists(out) && std::filesystem::file_size(out) > 0; }));
    std::ifstream in(out, std::ios::binary);
    // read -r strips blanks at both ends of what it reads; the bytes typed are the command exactly.
    const std::string written((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(written, "echo \xE4\xBD\xA0\xE5\xA5\xBD");
    EXPECT_NE(pane.view->output.find("  echo \xE4\xBD\xA0\xE5\xA5\xBD  "), std::string::npos) << "echoed as typed";
}
