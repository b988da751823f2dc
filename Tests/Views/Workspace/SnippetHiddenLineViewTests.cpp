// Test labels: workspace
// The pane's readiness for a snippet against a real bash in the view's own pty: a program that reads a line
// with the echo off takes no snippet whatever its prompt says, while the shell's own prompt (echo and line
// mode both off under readline) and a visible read do.

#include "Kelvary/Views/Workspace/LoginAwareTerminalView.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"
#include "Support/TemporaryDirectory.h"
#include "Support/View/EventLoopWait.h"

using namespace Kelvary;
using OndrelViewTest::pumpUntil;

namespace {

const auto* const snippetHiddenLineViewViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

class RecordingView : public LoginAwareTerminalView {
public:
    std::string output;
    void dataReceived(std::span<const std::uint8_t> slice) override
    {
        output.append(reinterpret_cast<const char*>(slice.data()), slice.size());
        LoginAwareTerminalView::dataReceived(slice);
    }
};

class BashPane {
public:
    BashPane()
    {
        view.QWidget::resize(800, 300);
        view.show();
        // The prompts come from variables, so the echoed command lines hold no prompt word of their own.
        view.startProcess("/usr/bin/bash", {"--norc", "--noprofile", "-i"},
                          std::vector<std::string>{"TERM=xterm-256color", "LANG=C.UTF-8", "PATH=/usr/bin:/bin",
                                                   "HOME=" + home.path(), "PS1=ready$ ", "TOKEN_PROMPT=Token: ",
                                                   "NAME_PROMPT=Name: "});
    }
    ~BashPane()
    {
        view.terminate();
        pumpUntil([&] { return !view.process().running(); }, std::chrono::seconds(5));
    }

    void type(const std::string& text) { view.send(std::string_view(text)); }
    bool waitFor(const std::string& text, std::size_t count = 1)
    {
        return pumpUntil([&] {
            std::size_t seen = 0;
            for (auto at = view.output.find(text); at != std::string::npos; at = view.output.find(text, at + 1)) ++seen;
            return seen >= count;
        });
    }
    // The pty's modes change a moment after the prompt was written.
    bool settlesTo(bool ready) { return pumpUntil([&] { return view.canReceiveSnippet() == ready; }); }

    TestSupport::TemporaryDirectory home;
    RecordingView view;
};

} // namespace

TEST(SnippetHiddenLineView, ASilentReadTakesNoSnippetWhateverItsPromptSays)
{
    BashPane pane;
    ASSERT_TRUE(pane.waitFor("ready$ ")) << pane.view.output;
    ASSERT_TRUE(pane.settlesTo(true)) << "the shell's prompt";
    EXPECT_FALSE(pane.view.isReadingHiddenLine());

    // "Token: " holds none of the prompt words: only the pty's modes tell.
    pane.type("read -s -p \"$TOKEN_PROMPT\" token; echo; echo \"got-${#token}\"\r");
    ASSERT_TRUE(pane.waitFor("Token: ")) << pane.view.output;
    ASSERT_TRUE(pane.settlesTo(false)) << pane.view.output;
    EXPECT_FALSE(pane.view.snippetInputGuard().isBlocked()) << "no prompt word";
    EXPECT_TRUE(pane.view.isReadingHiddenLine());

    pane.type("s3cret\r");
    ASSERT_TRUE(pane.waitFor("got-6")) << pane.view.output;
    ASSERT_TRUE(pane.waitFor("ready$ ", 2)) << pane.view.output;
    EXPECT_TRUE(pane.settlesTo(true)) << "answered";

    // Without any prompt at all.
    pane.type("read -s nothing; echo done-$nothing\r");
    ASSERT_TRUE(pane.settlesTo(false)) << pane.view.output;
    pane.type("\x03");
    ASSERT_TRUE(pane.waitFor("ready$ ", 3)) << pane.view.output;
    EXPECT_TRUE(pane.settlesTo(true)) << "interrupted";
}

TEST(SnippetHiddenLineView, AVisibleReadAndARawProgramStillTakeSnippets)
{
    BashPane pane;
    ASSERT_TRUE(pane.waitFor("ready$ ")) << pane.view.output;
    ASSERT_TRUE(pane.settlesTo(true));

    // Echo on in line mode: the user sees what lands there.
    pane.type("read -r -p \"$NAME_PROMPT\" name; echo \"hello-$name\"\r");
    ASSERT_TRUE(pane.waitFor("Name: ")) << pane.view.output;
    pane.view.output.clear();
    for (int look = 0; look < 5; ++look) {
        OndrelViewTest::pumpFor(std::chrono::milliseconds(20));
        EXPECT_TRUE(pane.view.canReceiveSnippet());
    }
    pane.type("you\r");
    ASSERT_TRUE(pane.waitFor("hello-you")) << pane.view.output;
    ASSERT_TRUE(pane.waitFor("ready$ ")) << pane.view.output;

    // Echo and line mode off, as ssh keeps the local pty once logged in: only the prompt words count there.
    pane.type("stty raw -echo; printf 'RAW-ON\\r\\n'; head -c 1 >/dev/null; stty sane; echo RAW-OFF\r");
    ASSERT_TRUE(pane.waitFor("RAW-ON")) << pane.view.output;
    ASSERT_TRUE(pane.settlesTo(true)) << "raw mode is not a hidden line";
    EXPECT_FALSE(pane.view.isReadingHiddenLine());
    pane.view.dataReceived(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("Password: "), 10));
    EXPECT_FALSE(pane.view.canReceiveSnippet()) << "the words still hold the line";
    pane.type("x");
    ASSERT_TRUE(pane.waitFor("RAW-OFF")) << pane.view.output;
}
