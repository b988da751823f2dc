// Test labels: view
// The desktop's primary selection on a real X server (Xvfb): a selection made with the pointer becomes
// the primary selection, a middle click pastes it into the program, and a plain click that selects
// nothing leaves it alone. Shortcuts and the clipboard stay separate.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>

#include "Support/FileEnvironment.h"
#include "Support/View/ViewTestHarness.h"
#include "Support/View/X11TestEnvironment.h"

namespace {

using OndrelViewTest::ViewTestHarness;

using X11Environment = OndrelViewTest::X11TestEnvironment<QApplication>;
using OndrelViewTest::runAndWait;
const auto* const terminalViewPrimarySelectionX11X11Environment = OndrelTest::addFileEnvironment(__FILE__, new X11Environment);

TEST(TerminalViewPrimarySelection, APointerSelectionIsThePrimarySelectionAndAMiddleClickPastesIt) {
    if (!qApp || !QGuiApplication::clipboard()->supportsSelection()) FAIL() << "Xvfb did not start (package xvfb)";
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("on the clipboard"), QClipboard::Clipboard);

    ViewTestHarness source(40, 6);
    source.view().feed("take these words");
    source.press(source.cellPoint(5, 0));
    source.move(source.cellPoint(16, 0));
    source.release(source.cellPoint(16, 0));
    EXPECT_EQ(clipboard->text(QClipboard::Selection).toStdString(), "these words");
    EXPECT_EQ(clipboard->text(QClipboard::Clipboard).toStdString(), "on the clipboard");

    source.wait(1000);
    source.click(source.cellPoint(1, 0));
    EXPECT_EQ(clipboard->text(QClipboard::Selection).toStdString(), "these words") << "a plain click keeps it";

    ViewTestHarness target(40, 6);
    target.view().feed("\x1b[?2004h");
    target.click(target.cellPoint(2, 2), Qt::MiddleButton);
    EXPECT_EQ(target.recorder().take(), "\x1b[200~these words\x1b[201~");

    // A double click is a finished selection too; with the program holding the mouse nothing is taken.
    target.view().feed("\r\nsecond word here");
    target.wait(1000);
    target.click(target.cellPoint(8, 1));
    target.click(target.cellPoint(8, 1));
    EXPECT_EQ(clipboard->text(QClipboard::Selection).toStdString(), "word");
    target.view().feed("\x1b[?1000h");
    target.recorder().take();
    target.click(target.cellPoint(2, 2), Qt::MiddleButton);
    EXPECT_EQ(target.recorder().take(), "\x1b[M!##\x1b[M###");
}

}  // namespace
