// Test labels: ui
// The small views of the tab and pane drag: where a frame reader says a widget lies in its window and when
// it says so, the half of a pane a drop covers, and the drop zone that keeps its place while hidden.

#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"

#include "Kelvary/Views/Common/DragPresentation.h"

#include <QApplication>
#include <QImage>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <vector>

using namespace Kelvary;

namespace {

const auto* const dragPresentationViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

} // namespace

TEST(WindowTopLeftFrameReader, ReportsOnlyOnScreenOnlyChangesAndOnlyTheNewestOfOneTurn)
{
    QWidget window;
    window.resize(400, 700);
    auto* holder = new QWidget(&window);
    holder->setGeometry(0, 550, 400, 150);
    auto* watched = new QWidget(holder);
    watched->setGeometry(10, 50, 120, 50);
    std::vector<QRect> reports;
    auto* reader = new WindowTopLeftFrameReader(*watched, [&](const QRect& frame) { reports.push_back(frame); });

    // Not on screen: nothing.
    reader->reportFrameIfNeeded();
    QApplication::processEvents();
    EXPECT_TRUE(reports.empty());

    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::processEvents();
    ASSERT_FALSE(reports.empty());
    // y 600 from the window's top, 50 tall: measured from the top, y downward.
    EXPECT_EQ(reports.back(), QRect(10, 600, 120, 50));
    const std::size_t settled = reports.size();

    // An unchanged layout reports nothing more.
    reader->reportFrameIfNeeded();
    QApplication::processEvents();
    EXPECT_EQ(reports.size(), settled);

    // Two frames in one turn: only the second arrives.
    watched->move(20, 50);
    watched->move(30, 40);
    EXPECT_EQ(reports.size(), settled) << "reports wait for the next turn";
    QApplication::processEvents();
    ASSERT_EQ(reports.size(), settled + 1);
    EXPECT_EQ(reports.back(), QRect(30, 590, 120, 50));

    // An ancestor that moves moves the frame too.
    holder->move(0, 500);
    QApplication::processEvents();
    EXPECT_EQ(reports.back(), QRect(30, 540, 120, 50));
}

TEST(WorkspaceSplitDropPreview, CoversTheHalfOfThePaneBelowItsHeader)
{
    const QRectF inner = WorkspaceSplitDropPreview::innerRect(QSizeF(600, 399));
    EXPECT_EQ(inner, QRectF(15, 51, 570, 333));
    EXPECT_EQ(WorkspaceSplitDropPreview::previewFrame(inner, TerminalWorkspaceDropPosition::right),
              QRectF(300, 51, 285, 333));
    EXPECT_EQ(WorkspaceSplitDropPreview::previewFrame(inner, TerminalWorkspaceDropPosition::bottom),
              QRectF(15, 217.5, 570, 166.5));
    EXPECT_EQ(WorkspaceSplitDropPreview::previewFrame(inner, TerminalWorkspaceDropPosition::left),
              QRectF(15, 51, 285, 333));
    EXPECT_EQ(WorkspaceSplitDropPreview::previewFrame(inner, TerminalWorkspaceDropPosition::top),
              QRectF(15, 51, 570, 166.5));
    // Smaller than the margins: nothing at (15, 51).
    EXPECT_EQ(WorkspaceSplitDropPreview::innerRect(QSizeF(20, 40)), QRectF(15, 51, 0, 0));

    WorkspaceSplitDropPreview preview(TerminalWorkspaceDropPosition::right, true);
    preview.resize(600, 399);
    const QImage image = preview.grab().toImage();
    const QColor inside = image.pixelColor(320, 100);
    const QColor outside = image.pixelColor(100, 100);
    EXPECT_GT(inside.green(), inside.red()) << "the right half is drawn green";
    EXPECT_NE(inside, outside);
}

TEST(WorkspaceReorderDropZone, KeepsItsPlaceAndShowsTheCapsuleOnlyWhileTargeted)
{
    WorkspaceReorderDropZone zone(3);
    EXPECT_EQ(zone.size(), QSize(7, 34));
    EXPECT_EQ(zone.insertionIndex(), 3);
    const auto centre = [&] { return zone.grab().toImage().pixelColor(3, 17); };
    const auto corner = [&] { return zone.grab().toImage().pixelColor(0, 0); };
    EXPECT_EQ(centre(), corner()) << "nothing drawn while not targeted";
    zone.setGestureTargeted(true);
    EXPECT_NE(centre(), corner());
    EXPECT_EQ(zone.size(), QSize(7, 34));
}
