// Test labels: view
// Pastes into a real bash 5 with bracketed paste on, through the view and a pseudo-terminal: a pasted line
// waits for Return, and a paste that carries its own end marker cannot run the rest as typed input.

#include "OndrelView/View/LocalProcessTerminalView.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include <QApplication>
#include <QThread>

#include "Support/FileEnvironment.h"
#include "Support/View/FixedFontEnvironment.h"
#include "Support/View/EventLoopWait.h"

namespace {

using OndrelViewTest::pumpUntil;

using namespace Ondrel;
namespace fs = std::filesystem;

const auto* terminalViewPasteShellFixedFonts = OndrelTest::addFileEnvironment(__FILE__, new OndrelViewTest::FixedFontEnvironment);

class BashPasteTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists("/bin/bash")) FAIL() << "bash is missing (package bash)";
        char pattern[] = "/tmp/ondrel-paste-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        view = std::make_unique<LocalProcessTerminalView>();
        view->QWidget::resize(800, 400);
        view->show();
        view->startProcess("/bin/bash", {"--norc", "--noprofile", "-i"},
                           std::vector<std::string>{"TERM=xterm-256color", "LANG=C.UTF-8", "PATH=/usr/bin:/bin",
                                                    "PS1=$ ", "HOME=" + dir.string(), "INPUTRC=/dev/null"},
                           std::nullopt, dir.string());
        ASSERT_TRUE(view->process().running());
        ASSERT_TRUE(pumpUntil([&] { return screen().find("$ ") != std::string::npos; })) << screen();
        view->send("bind 'set enable-bracketed-paste on'; echo ready\r");
        ASSERT_TRUE(pumpUntil([&] { return screen().find("\nready") != std::string::npos; })) << screen();
        // bash turns the mode on while it reads the next line.
        ASSERT_TRUE(pumpUntil([&] { return view->getTerminal().bracketedPasteMode; })) << screen();
    }

    void TearDown() override {
        if (view) {
            view->terminate();
            pumpUntil([&] { return !view->process().running(); }, std::chrono::seconds(5));
            view.reset();
        }
        std::error_code ignored;
        if (!dir.empty()) fs::remove_all(dir, ignored);
    }

    std::string screen() {
        Terminal& terminal = view->getTerminal();
        std::string text;
        for (int64_t row = 0; row < terminal.rows; ++row) {
            if (auto line = terminal.getLine(row)) text += line->translateToString(true) + "\n";
        }
        return text;
    }

    // Waits until the shell is back at an empty prompt after running a line.
    bool promptAfter(const std::string& text) {
        return pumpUntil([&] {
            const std::string s = screen();
            const auto at = s.rfind(text);
            return at != std::string::npos && s.find("\n$ \n", at) != std::string::npos;
        });
    }

    fs::path dir;
    std::unique_ptr<LocalProcessTerminalView> view;
};

}  // namespace

TEST_F(BashPasteTest, APastedLineWaitsForReturn) {
    const fs::path ran = dir / "pasted-ran";
    view->insertText("touch pasted-ran; echo hi\n", true);
    // The line editor shows the pasted text before anything could have run it.
    ASSERT_TRUE(pumpUntil([&] { return screen().find("$ touch pasted-ran; echo hi") != std::string::npos; }))
        << screen();
    view->send("\x01");  // a round trip through the line editor: Control+A moves to the line's start
    pumpUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(ran));
    EXPECT_EQ(screen().find("\nhi\n"), std::string::npos) << screen();

    view->send("\r");
    ASSERT_TRUE(pumpUntil([&] { return fs::exists(ran); })) << screen();
    EXPECT_TRUE(promptAfter("\nhi\n")) << screen();
}

TEST_F(BashPasteTest, APasteCarryingTheEndMarkerRunsNothing) {
    const fs::path marker = dir / "marker";
    view->insertText("echo a\x1b[201~touch marker\n", true);
    ASSERT_TRUE(pumpUntil([&] { return screen().find("[201~touch marker") != std::string::npos; })) << screen();
    pumpUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(marker)) << screen();

    // Even Return runs the pasted text only as the one harmless line it now is.
    view->send("\r");
    EXPECT_TRUE(promptAfter("[201~touch marker")) << screen();
    EXPECT_FALSE(fs::exists(marker)) << screen();
}

TEST_F(BashPasteTest, TheSameBytesWithoutTheViewWouldRunTheCommand) {
    // What the program would receive if the view passed the clipboard through unchanged.
    const fs::path marker = dir / "marker";
    view->send("\x1b[200~echo a\x1b[201~; touch marker\n\x1b[201~");
    EXPECT_TRUE(pumpUntil([&] { return fs::exists(marker); })) << screen();
}
