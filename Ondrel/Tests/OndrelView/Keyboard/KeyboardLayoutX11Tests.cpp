// Test labels: view
// The user's layout read from a real X server (Xvfb), before and after the layout is switched with
// setxkbmap, through the same connection the application's windows use.

#include "OndrelView/Keyboard/KeyMapping.h"
#include "Support/FileEnvironment.h"
#include "Support/View/X11TestEnvironment.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace Ondrel;

namespace {

constexpr uint32_t layoutKeyY = 29;  // xkb key code of the key labelled Y on a US keyboard

using X11Environment = OndrelViewTest::X11TestEnvironment<QGuiApplication>;
using OndrelViewTest::runAndWait;
const auto* const keyboardLayoutX11X11Environment = OndrelTest::addFileEnvironment(__FILE__, new X11Environment);

}  // namespace

TEST(KeyboardLayoutX11Tests, FollowsTheServerLayout) {
    if (X11Environment::display.empty() || !qGuiApp) FAIL() << "Xvfb did not start (package xvfb)";

    ASSERT_EQ(runAndWait({"setxkbmap", "-display", X11Environment::display, "-layout", "us"}), 0);
    auto layout = KeyMapping::currentKeyboardLayout();
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(KeyMapping::kittyUnshiftedKey(*layout, layoutKeyY), 'y');

    ASSERT_EQ(runAndWait({"setxkbmap", "-display", X11Environment::display, "-layout", "de"}), 0);
    // A keymap already compiled keeps the old layout; asking again gives the new one.
    EXPECT_EQ(KeyMapping::kittyUnshiftedKey(*layout, layoutKeyY), 'y');
    layout = KeyMapping::currentKeyboardLayout();
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(KeyMapping::kittyUnshiftedKey(*layout, layoutKeyY), 'z');
    EXPECT_EQ(KeyMapping::kittyBaseLayoutKey(layoutKeyY, 'z'), 'y');

    ASSERT_EQ(runAndWait({"setxkbmap", "-display", X11Environment::display, "-layout", "us,ru"}), 0);
    layout = KeyMapping::currentKeyboardLayout();
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->layoutCount(), 2u);
    EXPECT_EQ(KeyMapping::kittyUnshiftedKey(*layout, 38, 1), 0x444u);
}

TEST(KeyboardLayoutX11Tests, NoConnectionGivesNoLayout) {
    EXPECT_EQ(KeyboardLayout::fromX11(nullptr), nullptr);
}
