// Test labels: ui sync cloud peer
// The recovery key of a real vault creation on a private X server (Xvfb), over the real stores and peers (the
// Firebase Auth emulator and the Cloud Firestore emulator): selected with the mouse (xdotool), the key never
// reaches the PRIMARY selection, which xclip reads as any other client would, while an ordinary selectable
// label beside it does (so the check can see the fault it guards against); a double or a triple click selects
// the whole key; the key's context menu "複製" and Ctrl+C put exactly the key on the clipboard, with the
// password managers' secret hint among its targets.

#include "Support/FileEnvironment.h"
#include "Support/Desktop/X11Clients.h"
#include "Views/Settings/AccountSyncPeerFixture.h"
#include "Support/View/EventLoopWait.h"
#include "Support/View/X11TestEnvironment.h"

#include "Kelvary/Platform/Desktop/SensitivePasteboard.h"
#include "Kelvary/Views/Settings/AccountSyncSettingsPage.h"
#include "Kelvary/Views/Settings/RecoveryKeyView.h"
#include "Kelvary/Views/Settings/UnifiedSyncActivationView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QStyleHints>
#include <QTest>

#include <string>
#include <vector>

using namespace Kelvary;
using namespace UITest;
namespace States = UnifiedSyncSetupStates;

namespace {

using X11Environment = OndrelViewTest::X11TestEnvironment<QApplication>;
using OndrelViewTest::pumpFor;
using OndrelViewTest::pumpUntil;
using OndrelViewTest::runAndWait;
using TestSupport::readX11Selection;
using TestSupport::X11ClientResult;
const auto* const recoveryKeyX11X11Environment = OndrelTest::addFileEnvironment(__FILE__, new X11Environment("1280x900x24"));

// A press at `from`, a drag to `to` and the release, each given to the server by xdotool; the application
// reads them from its event loop.
void dragWithMouse(QPoint from, QPoint to)
{
    const auto at = [](QPoint point) { return std::vector<std::string>{std::to_string(point.x()), std::to_string(point.y())}; };
    std::vector<std::string> move = {"mousemove", "--sync"};
    for (const auto& part : at(from)) move.push_back(part);
    EXPECT_EQ(OndrelViewTest::xdotool(move), 0);
    pumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(OndrelViewTest::xdotool({"mousedown", "1"}), 0);
    pumpFor(std::chrono::milliseconds(100));
    for (int step = 1; step <= 4; ++step) {
        const QPoint point = from + (to - from) * step / 4;
        std::vector<std::string> drag = {"mousemove", "--sync"};
        for (const auto& part : at(point)) drag.push_back(part);
        EXPECT_EQ(OndrelViewTest::xdotool(drag), 0);
        pumpFor(std::chrono::milliseconds(60));
    }
    EXPECT_EQ(OndrelViewTest::xdotool({"mouseup", "1"}), 0);
    pumpFor(std::chrono::milliseconds(200));
}

class RecoveryKeyX11Test : public AccountSyncPeerTest {
protected:
    void SetUp() override
    {
        if (X11Environment::display.empty() || !qApp) FAIL() << "Xvfb did not start (Debian package xvfb)";
        if (runAndWait({"sh", "-c", "command -v xdotool >/dev/null"}) != 0) FAIL() << "xdotool is missing (Debian package xdotool)";
        if (runAndWait({"sh", "-c", "command -v xclip >/dev/null"}) != 0) FAIL() << "xclip is missing (Debian package xclip)";
        AccountSyncPeerTest::SetUp();
        if (HasFatalFailure()) return;
        makeConfiguredStores();
        ASSERT_NO_FATAL_FAILURE(signIn());
    }
};

} // namespace

TEST_F(RecoveryKeyX11Test, AMouseSelectionOfTheKeyNeverReachesPrimaryAndCtrlCCopiesItAsASecret)
{
    SettingsView& view = openSettings();
    view.move(0, 0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.setSelectedTab(SettingsTab::accountAndSync);
    view.accountPage()->syncSwitch()->click();
    UnifiedSyncActivationView* sheet = view.unifiedSyncActivation();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return sheet->passphraseField() != nullptr; }, std::chrono::seconds(60)));
    const QString passphrase = QStringLiteral("twelve or more characters");
    sheet->passphraseField()->setText(passphrase);
    sheet->confirmationField()->setText(passphrase);
    sheet->footerButton(QString::fromUtf8("啟用同步"))->click();
    ASSERT_TRUE(pumpUntil([&] { return std::holds_alternative<States::Completed>(unifiedSetup->state()); },
                          std::chrono::seconds(120)));
    RecoveryKeyView* key = sheet->recoveryKey();
    ASSERT_NE(key, nullptr);
    // A copy of its own, so that whatever happens to the view's text cannot change it.
    const QString keyText(key->shownText().constData(), key->shownText().size());
    ASSERT_TRUE(keyText.startsWith(QStringLiteral("CORVANE-R1-")));

    // An ordinary selectable label next to the key, as a control.
    QLabel control(QStringLiteral("control-text-for-primary"));
    control.setTextInteractionFlags(Qt::TextSelectableByMouse);
    control.setFont(key->font());
    control.move(700, 600);
    control.show();
    sheet->move(40, 40);
    sheet->raise();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&control));
    pumpFor(std::chrono::milliseconds(300));

    // Across the whole key with the mouse: selected on screen, and nothing in PRIMARY.
    const QRect keyArea(key->mapToGlobal(QPoint(0, 0)), key->size());
    dragWithMouse(QPoint(keyArea.left() + 4, keyArea.center().y()), QPoint(keyArea.right() - 2, keyArea.center().y()));
    ASSERT_TRUE(key->hasSelection()) << "the drag reached the key";
    EXPECT_EQ(key->selectedText(), keyText);
    const X11ClientResult afterKey = readX11Selection("primary");
    EXPECT_EQ(afterKey.output.find(keyText.toStdString()), std::string::npos) << afterKey.output;
    EXPECT_EQ(afterKey.output.find("CORVANE-R1-"), std::string::npos) << afterKey.output;

    // The same drag over a selectable label does fill PRIMARY: the check above would have seen a leak.
    const QRect controlArea(control.mapToGlobal(QPoint(0, 0)), control.size());
    dragWithMouse(QPoint(controlArea.left() + 1, controlArea.center().y()),
                  QPoint(controlArea.right() - 1, controlArea.center().y()));
    EXPECT_EQ(readX11Selection("primary").output, "control-text-for-primary");
    // A double click on the key selects it whole, still without PRIMARY.
    const QPoint middle = keyArea.center();
    EXPECT_EQ(OndrelViewTest::xdotool({"mousemove", "--sync", std::to_string(middle.x()), std::to_string(middle.y())}), 0);
    EXPECT_EQ(OndrelViewTest::xdotool({"click", "--repeat", "2", "--delay", "80", "1"}), 0);
    pumpFor(std::chrono::milliseconds(300));
    EXPECT_EQ(key->selectedText(), keyText);
    EXPECT_EQ(readX11Selection("primary").output, "control-text-for-primary");
    // Past the double-click interval, one click empties the selection; a triple click selects the key whole.
    pumpFor(std::chrono::milliseconds(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 200));
    EXPECT_EQ(OndrelViewTest::xdotool({"click", "1"}), 0);
    pumpFor(std::chrono::milliseconds(300));
    EXPECT_FALSE(key->hasSelection());
    EXPECT_EQ(OndrelViewTest::xdotool({"click", "--repeat", "3", "--delay", "80", "1"}), 0);
    pumpFor(std::chrono::milliseconds(300));
    EXPECT_EQ(key->selectedText(), keyText) << "a triple click selects the whole key";
    EXPECT_EQ(readX11Selection("primary").output, "control-text-for-primary");

    // The key's own context menu copies it to the clipboard alone, as a secret.
    QApplication::clipboard()->setText(QStringLiteral("before-the-menu"));
    ASSERT_TRUE(pumpUntil([&] { return readX11Selection("clipboard").output == "before-the-menu"; }, std::chrono::seconds(10)));
    EXPECT_EQ(OndrelViewTest::xdotool({"click", "3"}), 0);
    ASSERT_TRUE(pumpUntil([&] { return key->contextMenu() && key->contextMenu()->isVisible(); }, std::chrono::seconds(5)))
        << "no context menu on the key";
    QMenu* menu = key->contextMenu();
    pumpFor(std::chrono::milliseconds(200));
    QAction* copy = nullptr;
    for (QAction* action : menu->actions()) {
        if (action->text() == QString::fromUtf8("複製")) copy = action;
    }
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->isEnabled());
    QGuiApplication::primaryScreen()->grabWindow(0).save(QCoreApplication::applicationDirPath() +
                                                         QStringLiteral("/recovery-key-x11-menu.png"));
    const QPoint copyPoint = menu->mapToGlobal(menu->actionGeometry(copy).center());
    EXPECT_EQ(OndrelViewTest::xdotool({"mousemove", "--sync", std::to_string(copyPoint.x()), std::to_string(copyPoint.y())}), 0);
    pumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(OndrelViewTest::xdotool({"click", "1"}), 0);
    ASSERT_TRUE(pumpUntil([&] { return readX11Selection("clipboard").output == keyText.toStdString(); },
                          std::chrono::seconds(10)))
        << "the menu's 複製 did not copy the key";
    EXPECT_NE(readX11Selection("clipboard", "TARGETS").output.find(SystemSensitivePasteboard::passwordManagerHintType),
              std::string::npos);
    EXPECT_EQ(readX11Selection("primary").output, "control-text-for-primary");
    QApplication::clipboard()->setText(QStringLiteral("before-the-key"));
    ASSERT_TRUE(pumpUntil([&] { return readX11Selection("clipboard").output == "before-the-key"; }, std::chrono::seconds(10)));

    // Ctrl+C in the key: exactly the key on the clipboard, with the secret hint; PRIMARY as it was.
    control.close();
    sheet->activateWindow();
    ASSERT_TRUE(pumpUntil([&] { return QApplication::activeWindow() == sheet; }, std::chrono::seconds(5)))
        << "the sheet never had the keyboard";
    key->setFocus();
    ASSERT_TRUE(pumpUntil([&] { return key->hasFocus(); }, std::chrono::seconds(5)));
    EXPECT_EQ(OndrelViewTest::xdotool({"key", "--clearmodifiers", "ctrl+c"}), 0);
    pumpFor(std::chrono::milliseconds(500));
    ASSERT_TRUE(pumpUntil([&] { return readX11Selection("clipboard").output == keyText.toStdString(); },
                          std::chrono::seconds(10)));
    const X11ClientResult targets = readX11Selection("clipboard", "TARGETS");
    EXPECT_NE(targets.output.find(SystemSensitivePasteboard::passwordManagerHintType), std::string::npos) << targets.output;
    EXPECT_EQ(readX11Selection("primary").output, "control-text-for-primary");
    EXPECT_EQ(key->shownText(), keyText) << "copying leaves the key on screen as it was";
}
