// Test labels: view
// The cursor the GPU renderer draws, against the caret view the QPainter path places: the same cell in every
// style, focus state, line mode, character width and direction, with the character under a block cursor,
// blinking, and the cases that draw nothing.
#include "Ondrel/Buffer/Buffer.h"
#include "Ondrel/Cells/BufferLine.h"
#include "Ondrel/Terminal.h"
#include "OndrelView/Overlays/CaretView.h"
#include "OndrelView/GL/GLTerminalRenderer.h"
#include "Support/FileEnvironment.h"
#include "Support/View/GLRendererHarness.h"
#include "Support/View/ManualViewClock.h"
#include "Support/View/RendererEnvironment.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

using namespace Ondrel;
using OndrelViewTest::GLRendererHarness;
using OndrelViewTest::quadRect;
using OndrelViewTest::utf8;

namespace {

// Checks the cursor's vertex lists without looking at pixels. A test feeds text and escape
// sequences to a harness, and cursorOf then has the renderer build the cursor for the terminal's
// present state. In the style test caretRect gives the expected rectangle, brought into the same
// space as the vertices: device pixels with y up. A quad is six vertices, so 6 stands for a filled
// block, underline or bar, 24 for the hollow box of an unfocused cursor, and an empty list for no
// cursor. Options, focus tracking and blink flags persist in a harness, so the order of steps
// within a test matters.
const auto* gLCursorGeometryEnvironment = OndrelTest::addFileEnvironment(__FILE__, new OndrelViewTest::RendererEnvironment);

// Passes the lines now on screen, from yDisp to last. The minimum keeps last on an existing line
// when the buffer holds fewer lines than the screen has rows. The view must still exist, since its
// font metrics are read here.
CursorDrawData cursorOf(GLRendererHarness& h, double scale) {
    Buffer& b = h.buffer();
    const auto& m = h.view().cellMetrics().fontMetrics();
    const int64_t last = std::min(b.yDisp() + b.rows() - 1, b.lines().count() - 1);
    return h.renderer().buildCursorDrawData(scale, h.cell().width(), h.cell().height(), m.descent, m.leading,
                                            b.yDisp(), b.yDisp(), last);
}

// The caret view's frame in device pixels, y up.
QRectF caretRect(GLRendererHarness& h, double scale) {
    // The frame is stored in the view, so it has to be brought up to date with what was fed before
    // it is read.
    h.view().updateCursorPosition();
    const QRectF f = h.view().caretFrame();
    // The view's y runs down, so the frame's bottom edge becomes the rectangle's smaller y: with a
    // view 60 high, a frame from 20 to 50 at scale 2 gives y from 20 to 80. In the result, top()
    // is therefore the edge that is lower on screen.
    return QRectF(scale * f.left(), scale * (h.viewHeight() - f.bottom()), scale * f.width(), scale * f.height());
}

// Uniting with the initial null rectangle yields the first quad itself, so the origin is not drawn
// into the bounds. An empty list gives a null rectangle, and fewer than six trailing vertices are
// ignored.
QRectF bounds(const std::vector<ColorVertex>& vertices) {
    QRectF all;
    for (size_t i = 0; i + 6 <= vertices.size(); i += 6) all = all.united(quadRect(vertices, i));
    return all;
}

// Compares the four edges, so a shift and a wrong size both show. The tolerance absorbs rounding
// between computed coordinates.
void expectRect(const QRectF& actual, const QRectF& expected, const std::string& where) {
    EXPECT_NEAR(actual.left(), expected.left(), 1e-3) << where;
    EXPECT_NEAR(actual.right(), expected.right(), 1e-3) << where;
    EXPECT_NEAR(actual.top(), expected.top(), 1e-3) << where;
    EXPECT_NEAR(actual.bottom(), expected.bottom(), 1e-3) << where;
}

} // namespace

TEST(GLCursorGeometryTests, CoversTheCellTheCaretViewCoversInEveryStyle) {
    const CursorStyle styles[] = {CursorStyle::steadyBlock, CursorStyle::blinkBlock, CursorStyle::steadyUnderline,
                                  CursorStyle::blinkBar};
    for (bool rtl : {false, true}) {
        for (bool wide : {false, true}) {
            for (bool doubleWidth : {false, true}) {
                GLRendererHarness h(24, 4);
                // ESC # 6 makes the line double width: every column then takes two cell widths,
                // which the expected positions and widths below account for.
                std::string line = doubleWidth ? "\x1b#6" : "";
                if (rtl) line += utf8(U"\u0645\u0631\u062D\u0628\u0627 ");
                line += wide ? utf8(U"\u4E2D\u6587") : std::string("xy");
                h.feed(line);
                // The cursor on the first wide character, or the first Latin letter.
                h.feed("\x1b[1;" + std::to_string(rtl ? 7 : 1) + "H");
                for (double scale : {h.scale(), 2.0}) {
                    for (bool focused : {true, false}) {
                        // The view never has focus here. With tracking off the cursor is drawn as
                        // if focused; with tracking on the missing focus counts and gives the
                        // hollow box.
                        h.view().setCaretViewTracksFocus(!focused);
                        h.view().clearFocus();
                        ASSERT_FALSE(h.view().hasFocus());
                        for (CursorStyle style : styles) {
                            h.terminal().options.cursorStyle = style;
                            const std::string where = "rtl " + std::to_string(rtl) + " wide " + std::to_string(wide) +
                                                      " double " + std::to_string(doubleWidth) + " scale " +
                                                      std::to_string(scale) + " focused " + std::to_string(focused) +
                                                      " style " + std::to_string(int(style));
                            const QRectF cell = caretRect(h, scale);
                            ASSERT_GT(cell.width(), 0) << where;
                            // Right to left, the caret stands elsewhere than the logical column.
                            const double logicalX = scale * h.cell().width() * 6 * (doubleWidth ? 2 : 1);
                            if (rtl) {
                                // Without this, a renderer and a caret view that both ignored the
                                // reordering would agree and the comparison would still pass.
                                EXPECT_GT(std::abs(cell.left() - logicalX), 1) << where;
                            }
                            // A wide character on a double-width line covers 2 * 2 = 4 cell
                            // widths.
                            EXPECT_NEAR(cell.width(), scale * h.cell().width() * (wide ? 2 : 1) * (doubleWidth ? 2 : 1),
                                        1e-3)
                                << where;
                            const CursorDrawData cursor = cursorOf(h, scale);
                            const auto& v = cursor.colorVertices;
                            // Thickness of underline and bar: 2 pixels at scale 1, 4 at scale 2,
                            // and never below one pixel.
                            const double t = std::max(1.0, 2 * scale);
                            if (!focused) {
                                // A hollow box: four bands, border 1.5 points.
                                ASSERT_EQ(v.size(), 24u) << where;
                                // The bands together must span exactly the cell, so the border
                                // lies inside it and not around it.
                                expectRect(bounds(v), cell, where);
                                const double b = std::max(1.0, 1.5 * scale);
                                // The quad at vertex 0 is a horizontal band and the one at vertex
                                // 12 a vertical one, hence height for the first and width for the
                                // second.
                                EXPECT_NEAR(quadRect(v, 0).height(), b, 1e-3) << where;
                                EXPECT_NEAR(quadRect(v, 12).width(), b, 1e-3) << where;
                                continue;
                            }
                            if (isUnderlineStyle(style)) {
                                ASSERT_EQ(v.size(), 6u) << where;
                                // With y up, top() is the cell's lower edge, where the underline
                                // sits.
                                expectRect(quadRect(v), QRectF(cell.left(), cell.top(), cell.width(), t), where);
                            } else if (isBarStyle(style)) {
                                ASSERT_EQ(v.size(), 6u) << where;
                                expectRect(quadRect(v), QRectF(cell.left(), cell.top(), t, cell.height()), where);
                            } else {
                                ASSERT_EQ(v.size(), 6u) << where;
                                expectRect(quadRect(v), cell, where);
                                // The character under the block, inside the block.
                                ASSERT_FALSE(cursor.glyphVerticesGray.empty()) << where;
                                const QRectF glyph = quadRect(cursor.glyphVerticesGray);
                                EXPECT_TRUE(cell.adjusted(-1e-3, -1e-3, 1e-3, 1e-3).contains(glyph)) << where;
                            }
                            EXPECT_EQ(v[0].color, GLTerminalRenderer::colorToSIMD(
                                                      h.view().viewColors().effectiveCaretColor()));
                        }
                    }
                }
            }
        }
    }
}

TEST(GLCursorGeometryTests, BlinkingHidesOnlyAFocusedCursor) {
    GLRendererHarness h(10, 3);
    h.terminal().options.cursorStyle = CursorStyle::blinkBlock;
    h.view().setCaretViewTracksFocus(false);
    EXPECT_EQ(cursorOf(h, 1).colorVertices.size(), 6u);
    // Sets the off phase by hand. It stays set for the rest of the test, so the hollow box and the
    // steady bar below are both checked in that phase.
    h.renderer().cursorBlinkOn = false;
    EXPECT_TRUE(cursorOf(h, 1).colorVertices.empty());
    // Unfocused, a blinking cursor shows its hollow box even in the off phase.
    h.view().setCaretViewTracksFocus(true);
    h.view().clearFocus();
    ASSERT_FALSE(h.view().hasFocus());
    EXPECT_EQ(cursorOf(h, 1).colorVertices.size(), 24u);
    // A steady style ignores the phase.
    h.view().setCaretViewTracksFocus(false);
    h.terminal().options.cursorStyle = CursorStyle::steadyBar;
    EXPECT_EQ(cursorOf(h, 1).colorVertices.size(), 6u);
}

TEST(GLCursorGeometryTests, TheCharacterUnderABlockKeepsItsKind) {
    auto clock = std::make_shared<OndrelViewTest::ManualViewClock>();
    const auto previous = ViewClock::defaultClock();
    // The manual clock is the default only while the harness is built, and the previous one
    // returns before any assertion can leave the test early. Advancing the manual clock later
    // still drives this view's text blinking.
    ViewClock::setDefaultClock(clock);
    GLRendererHarness h(12, 3);
    ViewClock::setDefaultClock(previous);
    h.terminal().options.cursorStyle = CursorStyle::steadyBlock;
    h.view().setCaretViewTracksFocus(false);
    const QColor caretText = h.view().viewColors().effectiveCaretTextColor();

    // A colour emoji keeps its own colours.
    h.feed(utf8(U"\U0001F600") + "\x1b[1;1H");
    // Printing moved the cursor past the emoji, so the sequence fed above puts it back on the
    // first cell; the later cases do the same.
    CursorDrawData cursor = cursorOf(h, 1);
    ASSERT_EQ(cursor.glyphVerticesColor.size(), 6u);
    EXPECT_TRUE(cursor.glyphVerticesGray.empty());
    EXPECT_EQ(cursor.glyphVerticesColor[0].color, (Float4{1, 1, 1, 1}));
    EXPECT_NEAR(quadRect(cursor.colorVertices).width(), 2 * h.cell().width(), 1e-3);

    // A letter in the caret's text colour.
    h.feed("\x1b[2;1HA\x1b[2;1H");
    cursor = cursorOf(h, 1);
    ASSERT_EQ(cursor.glyphVerticesGray.size(), 6u);
    EXPECT_EQ(cursor.glyphVerticesGray[0].color, GLTerminalRenderer::colorToSIMD(caretText));

    // A powerline arrow comes from its custom shape: one quad exactly the cursor's size from the gray atlas.
    h.feed("\x1b[3;1H" + utf8(U"\uE0B0") + "\x1b[3;1H");
    cursor = cursorOf(h, 1);
    ASSERT_EQ(cursor.glyphVerticesGray.size(), 6u);
    expectRect(quadRect(cursor.glyphVerticesGray), quadRect(cursor.colorVertices), "powerline");

    // A blinking cell in its hidden phase: only the block.
    h.feed("\x1b[2;3H\x1b[5mB\x1b[0m\x1b[2;3H");
    h.view().setTextBlinkApplicationActive(true);
    h.view().updateTextBlinkLifecycle();
    ASSERT_TRUE(h.view().textBlinkRunning());
    // The visible phase is checked first, so that the missing glyph after the clock moves can only
    // come from the blinking.
    EXPECT_EQ(cursorOf(h, 1).glyphVerticesGray.size(), 6u);
    clock->advance(std::chrono::milliseconds(700));
    ASSERT_FALSE(h.view().textBlinkVisible());
    cursor = cursorOf(h, 1);
    // The cursor style is steady, so the text's hidden phase removes the letter but leaves the
    // block.
    EXPECT_EQ(cursor.colorVertices.size(), 6u);
    EXPECT_TRUE(cursor.glyphVerticesGray.empty());
}

TEST(GLCursorGeometryTests, NothingIsDrawnForAHiddenOrScrolledAwayCursor) {
    GLRendererHarness h(10, 3);
    for (int i = 0; i < 10; i++) h.feed("row\r\n");
    EXPECT_FALSE(cursorOf(h, 1).colorVertices.empty());
    h.feed("\x1b[?25l");
    EXPECT_TRUE(cursorOf(h, 1).colorVertices.empty());
    h.feed("\x1b[?25h");
    h.view().scrollUp(5);
    EXPECT_TRUE(cursorOf(h, 1).colorVertices.empty());
    h.view().scrollDown(5);
    EXPECT_FALSE(cursorOf(h, 1).colorVertices.empty());
    // A frame that has nothing to show draws no cursor either.
    h.destroyView();
    // Goes through a whole frame because cursorOf needs the view that was just destroyed.
    EXPECT_TRUE(h.frame(1).cursor.colorVertices.empty());
}

TEST(GLCursorGeometryTests, ALineWithoutCellsReadsAsOneBlankCell) {
    GLRendererHarness h(10, 3);
    h.terminal().options.cursorStyle = CursorStyle::steadyBlock;
    h.view().setCaretViewTracksFocus(false);
    Buffer& b = h.buffer();
    h.feed("\x1b[2;4H");
    // Replaces the line under the cursor, screen row 1 counted from 0, with one of no cells. The
    // cursor's column 3 is then past the line's end, and the block must still be one cell wide at
    // 3 cell widths, with no glyph.
    b.lines().set(b.yBase() + 1, BufferLine::make(0));
    const CursorDrawData cursor = cursorOf(h, 1);
    ASSERT_EQ(cursor.colorVertices.size(), 6u);
    const QRectF rect = quadRect(cursor.colorVertices);
    EXPECT_NEAR(rect.left(), 3 * h.cell().width(), 1e-3);
    EXPECT_NEAR(rect.width(), h.cell().width(), 1e-3);
    EXPECT_TRUE(cursor.glyphVerticesGray.empty());
}
