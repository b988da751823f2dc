// Test labels: ui peer
// Real X11 key presses into the shortcut table: xdotool types through the XTEST extension of a private
// Xvfb, the xcb platform turns them into Qt key events, and each press becomes a shortcut definition and
// goes through the table's matching walk. Covers what only a real server decides: the key code Qt reports
// for Ctrl+Shift+= and the keypad, Caps Lock, and a modifier key pressed on its own.

#include "Support/FileEnvironment.h"
#include "Support/View/EventLoopWait.h"
#include "Support/View/X11TestEnvironment.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include "Kelvary/Platform/Application/UserDefaults.h"
#include "Kelvary/Services/Shortcuts/AppShortcutStore.h"
#include "Kelvary/Views/Shortcuts/AppShortcutKeyEvent.h"
#include "Support/TemporaryDirectory.h"

using namespace Kelvary;

namespace {

using X11Environment = OndrelViewTest::X11TestEnvironment<QApplication>;
using OndrelViewTest::pumpFor;
using OndrelViewTest::pumpUntil;
using OndrelViewTest::runAndWait;
using OndrelViewTest::xdotool;
// The initialiser does the registration during static initialisation, so the X11 environment is in
// place before the tests of this file run.
const auto* const appShortcutKeyEventX11X11Environment = OndrelTest::addFileEnvironment(__FILE__, new X11Environment);

// Tells a chord's modifier presses from its main key. Super can arrive as Key_Meta or as
// Key_Super_L/R, so both forms are listed. A key left out of this list counts as an ordinary key,
// and pressed() may return it in place of the one the test meant.
bool isModifierKey(std::uint32_t key)
{
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta
        || key == Qt::Key_Super_L || key == Qt::Key_Super_R || key == Qt::Key_CapsLock || key == Qt::Key_NumLock;
}

// The key presses that reach the focused widget, as the shortcut table sees them.
class KeyRecorder : public QWidget {
public:
    // In order of arrival, modifiers included. Ctrl+Shift+C leaves three entries: Control, Shift,
    // C.
    std::vector<AppShortcutKeyEvent> presses;
    QString typed;

protected:
    // Records first and then hands the event to QWidget, so normal key handling still takes place.
    // The ShortcutOverride event that Qt sends ahead of a key press has another type and is not
    // counted as a second press.
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const auto& key = *static_cast<QKeyEvent*>(event);
            presses.push_back(appShortcutKeyEvent(key));
            typed += key.text();
        }
        return QWidget::event(event);
    }
};

// Each test gets its own defaults file, shortcut store and focused window. The X server is shared,
// so its lock keys have to be put back by hand.
class AppShortcutKeyEventX11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // FAIL returns from SetUp at once. GoogleTest then skips the test body but still calls
        // TearDown, which therefore has to cope with a missing recorder and a missing display.
        if (X11Environment::display.empty() || !qApp) FAIL() << "Xvfb did not start (package xvfb)";
        if (runAndWait({"sh", "-c", "command -v xdotool >/dev/null"}) != 0) FAIL() << "xdotool is missing (package xdotool)";
        // Pins the symbols that the tests rely on, such as Shift with = giving +. Another layout
        // could report other key codes for the same names.
        ASSERT_EQ(runAndWait({"setxkbmap", "-display", X11Environment::display, "-layout", "us"}), 0);
        defaults = std::make_unique<UserDefaults>(QString::fromStdString(directory.file("user-defaults.json")));
        store = std::make_unique<AppShortcutStore>(*defaults);
        recorder = std::make_unique<KeyRecorder>();
        recorder->setFocusPolicy(Qt::StrongFocus);
        recorder->resize(320, 200);
        recorder->show();
        recorder->activateWindow();
        recorder->setFocus();
        // Focus is granted by the X server some time after the request. Keys typed before that
        // would miss the recorder, so the wait has to end before the first xdotool call.
        ASSERT_TRUE(pumpUntil([&] { return recorder->hasFocus(); })) << "the window never got the keyboard focus";
    }

    void TearDown() override
    {
        // The window goes first, so the lock key presses below are no longer delivered to it.
        recorder.reset();
        if (X11Environment::display.empty()) return;
        // Lock state lives in the server and would carry over into the next test. Caps Lock is a
        // toggle, so a second press turns it off.
        if (capsLockOn) xdotool({"key", "Caps_Lock"});
        if (numLockOn) xdotool({"key", "Num_Lock"});
    }

    // Types `keys` and returns the first press of a key that is not a modifier (or of a modifier itself,
    // with `modifierOnly`).
    std::optional<AppShortcutKeyEvent> pressed(const std::vector<std::string>& keys, bool modifierOnly = false)
    {
        // Without clearing, a press left from an earlier call could satisfy the wait below before
        // the new one arrives.
        recorder->presses.clear();
        recorder->typed.clear();
        // EXPECT and not ASSERT, because a fatal assertion returns void and cannot be used in a
        // function with a result.
        EXPECT_EQ(xdotool(keys), 0);
        const auto wanted = [&]() -> const AppShortcutKeyEvent* {
            for (const auto& press : recorder->presses) {
                // With modifierOnly false, Ctrl+Shift+C skips Control and Shift (true against
                // false) and returns C (false against false). With modifierOnly true, the first
                // modifier press is returned instead.
                if (isModifierKey(press.keyCode) == modifierOnly) return &press;
            }
            return nullptr;
        };
        // The search is repeated on each check and again for the return, as a pointer kept while
        // events are pumped could dangle when the vector grows.
        if (!pumpUntil([&] { return wanted() != nullptr; })) return std::nullopt;
        return *wanted();
    }

    // Declared first and so destroyed last, after the store and the defaults whose file lies in
    // it.
    TestSupport::TemporaryDirectory directory;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<AppShortcutStore> store;
    std::unique_ptr<KeyRecorder> recorder;
    bool capsLockOn = false;
    bool numLockOn = false;
};

// One row of the table: the xdotool arguments, the key code expected in both event and definition,
// the display text and the action.
struct Typed {
    std::vector<std::string> keys;
    std::uint32_t keyCode;
    std::string shown;
    AppShortcutAction action;
};

} // namespace

TEST_F(AppShortcutKeyEventX11Test, DefaultCombinationsTriggerTheirActions)
{
    // Nothing is assigned beforehand, so the rows exercise the default bindings. Ctrl+Shift+= and
    // Ctrl+KP_Add both report Key_Plus and differ only in Shift, hence "Ctrl+Shift++" and
    // "Ctrl++". Next and Prior are the X names of Page Down and Page Up.
    const std::vector<Typed> table = {
        {{"key", "ctrl+shift+c"}, Qt::Key_C, "Ctrl+Shift+C", AppShortcutAction::copyTerminal},
        // Shift turns = into +; the alternate catches it.
        {{"key", "ctrl+shift+equal"}, Qt::Key_Plus, "Ctrl+Shift++", AppShortcutAction::increaseTerminalFont},
        {{"key", "ctrl+equal"}, Qt::Key_Equal, "Ctrl+=", AppShortcutAction::increaseTerminalFont},
        {{"key", "ctrl+KP_Add"}, Qt::Key_Plus, "Ctrl++", AppShortcutAction::increaseTerminalFont},
        {{"key", "ctrl+minus"}, Qt::Key_Minus, "Ctrl+-", AppShortcutAction::decreaseTerminalFont},
        {{"key", "ctrl+KP_Subtract"}, Qt::Key_Minus, "Ctrl+-", AppShortcutAction::decreaseTerminalFont},
        {{"key", "alt+1"}, Qt::Key_1, "Alt+1", AppShortcutAction::tab1},
        {{"key", "alt+9"}, Qt::Key_9, "Alt+9", AppShortcutAction::tab9},
        {{"key", "ctrl+Next"}, Qt::Key_PageDown, "Ctrl+PgDown", AppShortcutAction::nextTab},
        {{"key", "ctrl+Prior"}, Qt::Key_PageUp, "Ctrl+PgUp", AppShortcutAction::previousTab},
        {{"key", "ctrl+shift+k"}, Qt::Key_K, "Ctrl+Shift+K", AppShortcutAction::openQuickActions},
    };
    for (const auto& row : table) {
        const auto press = pressed(row.keys);
        ASSERT_TRUE(press) << row.keys.back() << ": no key press arrived";
        EXPECT_EQ(press->keyCode, row.keyCode) << row.keys.back();
        const auto definition = AppShortcutDefinition::fromEvent(*press);
        ASSERT_TRUE(definition) << row.keys.back();
        EXPECT_EQ(definition->keyCode, row.keyCode) << row.keys.back();
        EXPECT_EQ(definition->displayText(), row.shown) << row.keys.back();
        EXPECT_EQ(store->action(*press), row.action) << row.keys.back();
        // The second operand waives this check for openQuickActions alone; the other ten rows must
        // be managed defaults.
        EXPECT_TRUE(store->isManagedDefault(*press) || row.action == AppShortcutAction::openQuickActions)
            << row.keys.back();
    }
}

TEST_F(AppShortcutKeyEventX11Test, CapsLockDoesNotChangeTheCombination)
{
    ASSERT_EQ(xdotool({"key", "Caps_Lock"}), 0);
    // Set only after the key press succeeded, so TearDown undoes a toggle that really happened.
    capsLockOn = true;
    // Typed alone, the letter comes out in upper case: Caps Lock is really on.
    const auto plain = pressed({"key", "c"});
    ASSERT_TRUE(plain);
    EXPECT_EQ(recorder->typed, "C");
    EXPECT_FALSE(AppShortcutDefinition::fromEvent(*plain));

    const auto press = pressed({"key", "ctrl+shift+c"});
    ASSERT_TRUE(press);
    // The definition holds just Control and Shift: the lock leaves no trace in the modifiers or in
    // the key label.
    EXPECT_EQ(AppShortcutDefinition::fromEvent(*press),
              (AppShortcutDefinition{Qt::Key_C, "C", AppShortcutModifiers(AppShortcutModifiers::control
                                                                          | AppShortcutModifiers::shift)}));
    EXPECT_EQ(store->action(*press), AppShortcutAction::copyTerminal);
    // Caps Lock must not stand in for Shift. If it did, Ctrl+C would be taken as Ctrl+Shift+C and
    // copy.
    const auto withoutShift = pressed({"key", "ctrl+c"});
    ASSERT_TRUE(withoutShift);
    EXPECT_FALSE(store->action(*withoutShift));
}

TEST_F(AppShortcutKeyEventX11Test, KeypadZeroNeedsNoAlternate)
{
    // With Num Lock off, this keypad key means Insert and not the digit 0.
    ASSERT_EQ(xdotool({"key", "Num_Lock"}), 0);
    numLockOn = true;
    const auto press = pressed({"key", "ctrl+KP_0"});
    ASSERT_TRUE(press);
    EXPECT_EQ(press->keyCode, static_cast<std::uint32_t>(Qt::Key_0));
    EXPECT_EQ(store->action(*press), AppShortcutAction::resetTerminalFont);
}

TEST_F(AppShortcutKeyEventX11Test, ShiftAloneAndBareModifiersAreNoShortcut)
{
    // Shift with a letter is ordinary typing. The press arrives as Key_A, so it is the definition
    // that turns it down for want of another modifier.
    const auto shiftA = pressed({"key", "shift+a"});
    ASSERT_TRUE(shiftA);
    EXPECT_EQ(shiftA->keyCode, static_cast<std::uint32_t>(Qt::Key_A));
    EXPECT_FALSE(AppShortcutDefinition::fromEvent(*shiftA));
    EXPECT_FALSE(store->action(*shiftA));

    for (const std::string modifier : {"Control_L", "Alt_L", "Super_L", "Shift_R"}) {
        // Passing true makes the modifier's own press the result; with the default, the call would
        // wait in vain and return nothing.
        const auto press = pressed({"key", modifier}, true);
        ASSERT_TRUE(press) << modifier;
        EXPECT_FALSE(AppShortcutDefinition::fromEvent(*press)) << modifier;
        EXPECT_FALSE(store->action(*press)) << modifier;
        EXPECT_FALSE(store->isManagedDefault(*press)) << modifier;
    }
}

TEST_F(AppShortcutKeyEventX11Test, RecordedCombinationsMatchTheirOwnPresses)
{
    const auto press = pressed({"key", "super+alt+F5"});
    ASSERT_TRUE(press);
    const auto definition = AppShortcutDefinition::fromEvent(*press);
    ASSERT_TRUE(definition);
    // The text has its own modifier order: typed as super+alt, shown as Alt+Super.
    EXPECT_EQ(definition->displayText(), "Alt+Super+F5");
    ASSERT_TRUE(store->assign(*definition, AppShortcutAction::disconnectSession).ok());

    // Typed anew instead of reusing the first event, so the stored definition has to match a
    // separate press.
    const auto again = pressed({"key", "super+alt+F5"});
    ASSERT_TRUE(again);
    EXPECT_EQ(store->action(*again), AppShortcutAction::disconnectSession);
    // Ctrl+Alt+F5 is the X server's switch to console 5, so a superset with Shift instead.
    const auto withShift = pressed({"key", "shift+super+alt+F5"});
    ASSERT_TRUE(withShift);
    EXPECT_EQ(withShift->keyCode, static_cast<std::uint32_t>(Qt::Key_F5));
    // Modifiers must match exactly. The key code is still F5, but the extra Shift keeps the
    // assigned action from firing.
    EXPECT_FALSE(store->action(*withShift));
}
