// Test labels: view
// Real X11 key events for a shown terminal view: xdotool types through the XTEST extension of a private
// Xvfb, the xcb platform turns them into Qt key events, and the bytes the view sends to its program are
// checked. Covers what only a real server produces: left and right Shift by key code, the keypad with and
// without NumLock, AltGr on a German layout, held keys repeating as release and press pairs, and Tab and
// Control keys that must not be taken by focus traversal or shortcuts.

#include "OndrelView/View/TerminalView.h"
#include "Support/FileEnvironment.h"
#include "Support/View/X11TestEnvironment.h"

#include <chrono>
#include <cerrno>
#include <functional>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QShortcut>
#include <QThread>
#include <QVBoxLayout>

#include "Support/View/EventLoopWait.h"
#include "Support/View/SendRecorder.h"

using namespace Ondrel;

namespace {

using OndrelViewTest::printable;
using OndrelViewTest::SendRecorder;

using OndrelViewTest::pumpFor;
using OndrelViewTest::pumpUntil;

using X11Environment = OndrelViewTest::X11TestEnvironment<QApplication>;
using OndrelViewTest::runAndWait;
using OndrelViewTest::xdotool;
const auto* const terminalViewKeyboardX11X11Environment = OndrelTest::addFileEnvironment(__FILE__, new X11Environment);

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

class TerminalViewX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (X11Environment::display.empty() || !qApp) FAIL() << "Xvfb did not start (package xvfb)";
        if (runAndWait({"sh", "-c", "command -v xdotool >/dev/null"}) != 0) FAIL() << "xdotool is missing (package xdotool)";
        ASSERT_EQ(setLayout("us"), 0);
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        view = new TerminalView(window.get());
        // A second focusable widget, so Tab would have somewhere to go.
        auto* other = new QWidget(window.get());
        other->setFocusPolicy(Qt::StrongFocus);
        layout->addWidget(view);
        layout->addWidget(other);
        window->resize(640, 480);
        recorder = std::make_shared<SendRecorder>();
        view->terminalDelegate = recorder;
        window->show();
        window->activateWindow();
        view->setFocus();
        ASSERT_TRUE(pumpUntil([&] { return view->hasFocus(); })) << "the view never got the keyboard focus";
    }

    void TearDown() override {
        window.reset();
        if (!X11Environment::display.empty()) {
            setLayout("us");
            // NumLock off again for the next test.
            if (numLockOn) xdotool({"key", "Num_Lock"});
        }
    }

    int setLayout(const std::string& layout) {
        return runAndWait({"setxkbmap", "-display", X11Environment::display, "-layout", layout});
    }

    // Types and waits for `expected`; what arrived.
    std::string typed(const std::vector<std::string>& args, const std::string& expected) {
        recorder->sent.clear();
        EXPECT_EQ(xdotool(args), 0);
        pumpUntil([&] { return recorder->sent.size() >= expected.size(); });
        pumpFor(std::chrono::milliseconds(100));  // nothing more may follow
        return recorder->sent;
    }

    void expectTyped(const std::vector<std::string>& args, const std::string& expected) {
        EXPECT_EQ(printable(typed(args, expected)), printable(expected)) << args.back();
    }

    std::unique_ptr<QWidget> window;
    TerminalView* view = nullptr;
    std::shared_ptr<SendRecorder> recorder;
    bool numLockOn = false;
};

}  // namespace

TEST_F(TerminalViewX11Test, LeftAndRightShiftAreToldApart) {
    view->feed("\x1b[=10;1u");  // report events and all keys
    expectTyped({"keydown", "Shift_L", "keyup", "Shift_L"}, "\x1b[57441;2u\x1b[57441;1:3u");
    // By key code: asked for the keysym, xdotool would hold the left Shift as well.
    expectTyped({"keydown", "62", "keyup", "62"}, "\x1b[57447;2u\x1b[57447;1:3u");
    // xdotool lets go of Shift before the letter.
    expectTyped({"key", "shift+a"}, "\x1b[57441;2u\x1b[97;2u\x1b[57441;1:3u\x1b[97;1:3u");
    view->feed("\x1b[=0;1u");
    expectTyped({"key", "shift+a", "Shift_R"}, "A");
}

TEST_F(TerminalViewX11Test, KeypadFollowsNumLock) {
    // The keys by their first-level names, so xdotool adds no Shift; NumLock decides what they type.
    const std::vector<std::string> keys = {"key", "KP_End", "KP_Up", "KP_Add", "KP_Enter"};
    expectTyped(keys, "\x1b[F\x1b[A+\r");
    ASSERT_EQ(xdotool({"key", "Num_Lock"}), 0);
    numLockOn = true;
    expectTyped(keys, "18+\r");
    // The program's keypad mode still turns keypad Enter into its own sequence.
    view->feed("\x1b=");
    expectTyped({"key", "KP_Enter"}, "\x1bOM");
    // Kitty reports keep the keypad keys apart from the main ones.
    view->feed("\x1b>\x1b[=1;1u");
    expectTyped({"key", "KP_End", "1"}, "\x1b[57400u1");
    view->feed("\x1b[=8;1u");
    expectTyped({"key", "KP_End", "1"}, "\x1b[57400u\x1b[49u");
}

TEST_F(TerminalViewX11Test, AltGrTypesTextOnAGermanLayout) {
    ASSERT_EQ(setLayout("de"), 0);
    pumpFor(std::chrono::milliseconds(200));
    const std::vector<std::string> altGrQ = {"keydown", "ISO_Level3_Shift", "key", "q", "keyup", "ISO_Level3_Shift"};
    expectTyped(altGrQ, "@");
    // Alt, unlike AltGr, is meta.
    expectTyped({"key", "alt+q"}, "\x1bq");
    view->feed("\x1b[=1;1u");
    expectTyped(altGrQ, "@");
    // The key labelled Z on a German keyboard reports z, with y, its key on the US layout, as base key.
    view->feed("\x1b[=13;1u");
    expectTyped({"key", "z"}, "\x1b[122::121u");
}

TEST_F(TerminalViewX11Test, HeldKeysRepeatWithoutReleases) {
    recorder->sent.clear();
    ASSERT_EQ(xdotool({"keydown", "a", "sleep", "1.5", "keyup", "a"}), 0);
    pumpFor(std::chrono::milliseconds(200));
    const std::string legacy = recorder->sent;
    if (legacy.size() < 2) GTEST_SKIP() << "the X server does not repeat held keys";
    EXPECT_EQ(legacy, std::string(legacy.size(), 'a'));

    view->feed("\x1b[=10;1u");
    recorder->sent.clear();
    ASSERT_EQ(xdotool({"keydown", "a", "sleep", "1.5", "keyup", "a"}), 0);
    pumpFor(std::chrono::milliseconds(200));
    const std::string kitty = recorder->sent;
    EXPECT_EQ(kitty.rfind("\x1b[97u", 0), 0u) << printable(kitty);
    EXPECT_GE(occurrences(kitty, "\x1b[97;1:2u"), 1u) << printable(kitty);
    EXPECT_EQ(occurrences(kitty, "\x1b[97;1:3u"), 1u) << printable(kitty);
    EXPECT_EQ(kitty.size() - kitty.rfind("\x1b[97;1:3u"), std::string("\x1b[97;1:3u").size()) << printable(kitty);
}

TEST_F(TerminalViewX11Test, TabAndControlKeysReachTheProgramNotTheShortcuts) {
    int closeFired = 0;
    int newTabFired = 0;
    auto* close = new QShortcut(QKeySequence("Ctrl+W"), window.get());
    QObject::connect(close, &QShortcut::activated, [&] { ++closeFired; });
    auto* newTab = new QShortcut(QKeySequence("Ctrl+Shift+T"), window.get());
    QObject::connect(newTab, &QShortcut::activated, [&] { ++newTabFired; });

    expectTyped({"key", "ctrl+w", "Tab", "ctrl+c", "alt+b", "shift+Tab"}, "\x17\t\x03\x1b" "b\x1b[Z");
    EXPECT_EQ(closeFired, 0);
    EXPECT_TRUE(view->hasFocus());

    expectTyped({"key", "ctrl+shift+t"}, "");
    EXPECT_EQ(newTabFired, 1);
}
