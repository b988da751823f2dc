// Test labels: ui
// The shortcut recorder on a private X server, beside the real main window, with real key presses from
// xdotool: Shift+A alone is refused in the sheet, Ctrl+Alt+Space is recorded, Ctrl+Backspace disables, Escape
// changes nothing, the settings key and a combination another action holds show their refusals, and what is
// typed into the main window is not recorded. A screenshot of each refusal goes to the build folder.

#include "Support/Views/MainWindowFixture.h"

#include "Support/FileEnvironment.h"
#include "Support/View/EventLoopWait.h"
#include "Support/View/X11TestEnvironment.h"

#include "Kelvary/Services/Appearance/AppAppearanceStore.h"
#include "Kelvary/Services/Appearance/TerminalMessageHighlightPreference.h"
#include "Kelvary/Services/Transfer/DataTransferCoordinator.h"
#include "Kelvary/Views/Hosts/HostLibraryView.h"
#include "Kelvary/Views/Settings/SettingsView.h"
#include "Kelvary/Views/Settings/ShortcutRecorderView.h"
#include "Views/Settings/SettingsWindowFixture.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

using namespace Kelvary;
using namespace UITest;

namespace {

using X11Environment = OndrelViewTest::X11TestEnvironment<QApplication>;
using OndrelViewTest::pumpFor;
using OndrelViewTest::pumpUntil;
using OndrelViewTest::runAndWait;
// Sends key presses to a shortcut recorder through the X server and checks what ends up in the
// shortcut table. A test opens the recorder with `record()`, which waits until it has the
// keyboard, presses combinations with `key()`, and then looks at the refusal text, at whether the
// sheet closed, and at `assigned()`. Focus has to be settled before any press, because the keys go
// to whichever window holds it. The main window and the settings window are built over the same
// stores.
const auto* const shortcutRecorderX11X11Environment = OndrelTest::addFileEnvironment(__FILE__, new X11Environment("1400x900x24"));

class ShortcutRecorderX11Test : public MainWindowTest, protected SettingsSyncTestStores {
protected:
    void SetUp() override
    {
        // `FAIL` leaves `SetUp` at once, so nothing below runs without a display. `TearDown` is
        // still called after such a failure, which is why it tests the display again.
        if (X11Environment::display.empty() || !qApp) FAIL() << "Xvfb did not start (Debian package xvfb)";
        if (runAndWait({"sh", "-c", "command -v xdotool >/dev/null"}) != 0) FAIL() << "xdotool is missing (Debian package xdotool)";
        // Fixes the layout, so that key names such as `comma` stand for the same keys whatever the
        // server started with.
        ASSERT_EQ(runAndWait({"setxkbmap", "-display", X11Environment::display, "-layout", "us"}), 0);
        MainWindowTest::SetUp();
        if (HasFatalFailure()) return;
        appearance = std::make_unique<AppAppearanceStore>(*defaults, desktop);
        highlight = std::make_unique<TerminalMessageHighlightPreference>(*defaults);
        coordinator = std::make_unique<DataTransferCoordinator>();
        windowSize = QSize(1120, 700);
        openWindow();
        window->move(0, 0);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // The sync stores have to be in place before `syncStores()` hands them to the view built
        // next.
        placeSyncStores(*defaults, *vault, keychain, *passwords, directory.path());
        settings = std::make_unique<SettingsView>(SettingsView::Stores{*store, *coordinator, *shortcuts, *appearance, *highlight},
                                                  syncStores(), files.panels());
        // At 720 × 590 the window reaches from (400, 100) to (1120, 690), which fits on the 1400 ×
        // 900 screen.
        settings->move(400, 100);
        settings->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(settings.get()));
        settings->setSelectedTab(SettingsTab::shortcuts);
    }

    void TearDown() override
    {
        // A test that broke off may leave keys held down, and a held Ctrl would change the next
        // test's presses.
        if (!X11Environment::display.empty()) runAndWait({"xdotool", "keyup", "ctrl", "shift", "alt", "space", "BackSpace"});
        // The window was built over the stores, so it goes before them. The base comes last, since
        // it owns the preferences the others were made from.
        settings.reset();
        releaseSyncStores();
        coordinator.reset();
        highlight.reset();
        appearance.reset();
        MainWindowTest::TearDown();
    }

    // The recorder for `action`, up and recording.
    ShortcutRecorderView* record(AppShortcutAction action)
    {
        settings->activateWindow();
        settings->setShortcutEditorAction(action);
        ShortcutRecorderView* recorder = settings->shortcutRecorder();
        // `ASSERT_NE` cannot be used in a function that returns a value, so the failure is
        // recorded here and null is returned for the caller to assert on.
        EXPECT_NE(recorder, nullptr);
        if (!recorder) return nullptr;
        EXPECT_TRUE(QTest::qWaitForWindowExposed(recorder));
        recorder->activateWindow();
        // Being visible is not enough. Until the key monitor is installed and bound to this
        // recorder's own window, a press could be lost or go elsewhere.
        EXPECT_TRUE(pumpUntil([&] {
            return recorder->monitorInstalled() && recorder->recordingWindow() == recorder->windowHandle();
        })) << "the recorder never had the keyboard";
        return recorder;
    }

    void key(const std::string& combination)
    {
        // `--clearmodifiers` lifts modifiers that are still held, so that only those named in the
        // combination count.
        EXPECT_EQ(runAndWait({"xdotool", "key", "--clearmodifiers", combination}), 0);
        // xdotool returns once the press is sent, not when it is handled. A refusal closes nothing
        // that could be waited for, so the event loop runs for a fixed time.
        pumpFor(std::chrono::milliseconds(200));
    }

    bool closes(QPointer<ShortcutRecorderView> recorder)
    {
        // The sheet may be hidden or already deleted, and the `QPointer` makes both cases testable
        // without touching a dead object.
        return pumpUntil([&] { return recorder.isNull() || !recorder->isVisible(); });
    }

    std::optional<std::string> assigned(AppShortcutAction action) const
    {
        const auto found = shortcuts->assignments().find(action);
        // A disabled action has no entry in the table, so an empty result means disabled.
        if (found == shortcuts->assignments().end()) return std::nullopt;
        return found->second.displayText();
    }

    FixedDesktopAppearance desktop;
    std::unique_ptr<AppAppearanceStore> appearance;
    std::unique_ptr<TerminalMessageHighlightPreference> highlight;
    std::unique_ptr<DataTransferCoordinator> coordinator;
    RecordedFilePanels files;
    std::unique_ptr<SettingsView> settings;
};

} // namespace

TEST_F(ShortcutRecorderX11Test, RealKeysAreRecordedRefusedOrDisableTheAction)
{
    QPointer<ShortcutRecorderView> recorder = record(AppShortcutAction::openHosts);
    ASSERT_TRUE(recorder);
    EXPECT_EQ(recorder->assignmentText(), text("目前已停用"));

    key("shift+a");
    // Asserted again after the press, since a recorder that had wrongly closed might be gone and
    // the next line would use it.
    ASSERT_TRUE(recorder);
    EXPECT_TRUE(recorder->isVisible());
    EXPECT_EQ(recorder->errorMessage(), text("請按下包含 Ctrl、Alt 或 Super 的快捷鍵組合。"));
    EXPECT_FALSE(assigned(AppShortcutAction::openHosts));
    screenshots(*recorder, "shortcut-recorder-x11", "no-modifier");

    key("ctrl+alt+space");
    // An accepted combination is stored and closes the sheet by itself, with no button to confirm
    // it.
    ASSERT_TRUE(closes(recorder));
    EXPECT_EQ(assigned(AppShortcutAction::openHosts), "Ctrl+Alt+Space");

    recorder = record(AppShortcutAction::openHosts);
    ASSERT_TRUE(recorder);
    EXPECT_EQ(recorder->assignmentText(), QStringLiteral("Ctrl+Alt+Space"));
    key("Escape");
    ASSERT_TRUE(closes(recorder));
    EXPECT_EQ(assigned(AppShortcutAction::openHosts), "Ctrl+Alt+Space");

    recorder = record(AppShortcutAction::openHosts);
    ASSERT_TRUE(recorder);
    // Has Ctrl, so it passes the rule that refused Shift+A and is turned down only because it is
    // reserved.
    key("ctrl+comma");
    ASSERT_TRUE(recorder);
    EXPECT_EQ(recorder->errorMessage(), text("這組快捷鍵保留給系統的「設定（Ctrl+,）」，不能覆蓋。"));
    // Sent to the same sheet, which shows that a refusal leaves the recording running. The new
    // refusal replaces the text of the one before.
    key("ctrl+shift+c");
    ASSERT_TRUE(recorder);
    EXPECT_EQ(recorder->errorMessage(), text("這組快捷鍵已用於「從終端機複製」。"));
    // A conflict changes neither side: the other action keeps its keys and this one keeps the
    // combination recorded earlier.
    EXPECT_EQ(assigned(AppShortcutAction::copyTerminal), "Ctrl+Shift+C");
    EXPECT_EQ(assigned(AppShortcutAction::openHosts), "Ctrl+Alt+Space");
    screenshots(*recorder, "shortcut-recorder-x11", "taken");

    // Though it contains Ctrl, this is not recorded as a combination but removes the entry, even
    // after two refusals in the same sheet.
    key("ctrl+BackSpace");
    ASSERT_TRUE(closes(recorder));
    EXPECT_FALSE(assigned(AppShortcutAction::openHosts));
    EXPECT_FALSE(settings->shortcutEditorAction());
}

TEST_F(ShortcutRecorderX11Test, KeysTypedIntoTheMainWindowAreNotRecorded)
{
    QPointer<ShortcutRecorderView> recorder = record(AppShortcutAction::disconnectSession);
    ASSERT_TRUE(recorder);

    // The main window takes the keyboard while the sheet stays up over the settings window.
    QLineEdit* search = window->hostLibrary()->searchField();
    ASSERT_NE(search, nullptr);
    window->activateWindow();
    search->setFocus();
    // Both conditions are needed, because a field can be its window's focus widget while another
    // window is the active one.
    ASSERT_TRUE(pumpUntil([&] { return QApplication::activeWindow() == window.get() && search->hasFocus(); }))
        << "the main window never got the keyboard";
    EXPECT_EQ(runAndWait({"xdotool", "type", "--delay", "20", "abc"}), 0);
    // The recorder would accept Ctrl+Alt+J, so only the focus being elsewhere keeps it out of the
    // table.
    key("ctrl+alt+j");
    // Proves that the keys did arrive in the main window. If they had been lost, the checks below
    // would pass without showing anything.
    EXPECT_TRUE(pumpUntil([&] { return search->text() == QStringLiteral("abc"); })) << search->text().toStdString();

    ASSERT_TRUE(recorder);
    EXPECT_TRUE(recorder->isVisible());
    // A recorder that had seen the plain letters would show the missing modifier refusal, so no
    // message means that it saw none of them.
    EXPECT_FALSE(recorder->errorMessage());
    EXPECT_FALSE(assigned(AppShortcutAction::disconnectSession));
}
