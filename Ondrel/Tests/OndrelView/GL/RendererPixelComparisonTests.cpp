// Test labels: view
// A table of screens drawn by the QPainter draw pass and by the OpenGL renderer (Mesa's llvmpipe, real
// windows on a private X server), compared pixel by pixel: a pixel differs when one of its channels is more
// than 24 apart, and each screen states the share of its pixels that may differ (antialiasing, and glyphs
// one renderer scales into their slot while the other resamples them). Scrolled screens are in the table
// too: the draw pass moves the rows it already drew, and that picture must be the one a pass drawing every
// row gives, pixel for pixel. The OpenGL renderer's cell grid must give exactly the pixels of the records it
// stands for. Runs at scale 1 and, as a second entry, 2. The pictures go to the build folder.
#include "Ondrel/Cells/BufferLine.h"
#include "Ondrel/Graphics/KittyPlaceholder.h"
#include "Ondrel/Selection/SelectionService.h"
#include "Ondrel/Terminal.h"
#include "OndrelView/GL/GLTerminalRenderer.h"
#include "OndrelView/GL/GLTerminalWidget.h"
#include "OndrelView/Drawing/TerminalDrawPass.h"
#include "OndrelView/Drawing/TerminalRowRuns.h"
#include "OndrelView/View/TerminalView.h"
#include "Support/View/EventLoopWait.h"
#include "Support/FileEnvironment.h"
#include "Support/View/GLRendererHarness.h"
#include "Support/GraphicsTestImages.h"
#include "Support/View/ManualViewClock.h"
#include "Support/View/RendererEnvironment.h"
#include "Support/View/ScreenComparison.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <QTest>

using namespace Ondrel;
using OndrelViewTest::kittyCommand;
using OndrelViewTest::RendererEnvironment;
using OndrelViewTest::utf8;

namespace {

const auto* environment =
    OndrelTest::addFileEnvironment(__FILE__, new RendererEnvironment(RendererEnvironment::Platform::xcb));

constexpr int cols = 32;
constexpr int rows = 6;
constexpr int channelTolerance = 24;

// The share of pixels of which some channel differs by more than `channelTolerance`.
double differingShare(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    if (x.size() != y.size() || x.isNull()) return 1;
    int64_t differing = 0;
    for (int row = 0; row < x.height(); row++) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); col++) {
            const int d = std::max({std::abs(qRed(p[col]) - qRed(q[col])), std::abs(qGreen(p[col]) - qGreen(q[col])),
                                    std::abs(qBlue(p[col]) - qBlue(q[col]))});
            differing += d > channelTolerance;
        }
    }
    return double(differing) / double(int64_t(x.width()) * x.height());
}

std::vector<uint8_t> gradientPng(int width, int height) {
    OndrelTest::RgbaImage image;
    image.width = width;
    image.height = height;
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            image.bytes.insert(image.bytes.end(), {uint8_t(200 - y), uint8_t(40 + 3 * x), uint8_t(90 + y), 255});
        }
    }
    return OndrelTest::encodeRgbaPng(image);
}

struct ScreenCase {
    const char* name;
    // The share of pixels that may differ between the two renderers.
    double tolerance;
    std::function<void(TerminalView&)> fill;
};

// The cursor style, told to the caret view as the terminal tells it.
void setCursorStyle(TerminalView& v, CursorStyle style) {
    v.cursorStyleChanged(v.getTerminal(), style);
    v.getTerminal().options.cursorStyle = style;
}

void sgrLines(TerminalView& v, const std::vector<std::string>& lines) {
    for (size_t i = 0; i < lines.size(); i++) v.feed(lines[i] + (i + 1 < lines.size() ? "\r\n" : ""));
}

const ScreenCase screens[] = {
    {"ascii", 0.004,
     [](TerminalView& v) {
         sgrLines(v, {"The quick brown fox jumps over", "the lazy dog. 0123456789 !@#$%^&", "([{<>}]) ~`|\\/?.,:;'\"-_=+*",
                      "gjpqy ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz 42"});
     }},
    {"colours", 0.004,
     [](TerminalView& v) {
         std::string indexed;
         for (int i = 0; i < cols; i++) indexed += "\x1b[38;5;" + std::to_string(i * 7 % 256) + ";48;5;" + std::to_string(i * 8 % 256) + "mX";
         std::string truecolour;
         for (int i = 0; i < cols; i++) {
             truecolour += "\x1b[38;2;" + std::to_string(255 - i * 8) + ";" + std::to_string(i * 8) + ";120;48;2;" +
                           std::to_string(i * 8) + ";40;" + std::to_string(255 - i * 8) + "m#";
         }
         sgrLines(v, {indexed + "\x1b[0m", truecolour + "\x1b[0m", "\x1b[31mred \x1b[32mgreen \x1b[34mblue \x1b[7minverse\x1b[0m",
                      "\x1b[91mbright \x1b[45mmagenta ground\x1b[0m"});
     }},
    {"styles", 0.006,
     [](TerminalView& v) {
         sgrLines(v, {"\x1b[1mbold text here\x1b[0m plain", "\x1b[3mitalic text here\x1b[0m plain",
                      "\x1b[2mfaint text here\x1b[0m plain", "\x1b[1;3mbold italic\x1b[0m \x1b[1;2mbold faint\x1b[0m"});
     }},
    // The curly line is a stroked wave in one renderer and a staircase of pieces in the other.
    {"decorations", 0.012,
     [](TerminalView& v) {
         sgrLines(v, {"\x1b[4:1msingle underline\x1b[0m \x1b[4:2mdouble\x1b[0m", "\x1b[4:3;58;5;196mcurly underline\x1b[0m",
                      "\x1b[4:4mdotted underline here\x1b[0m", "\x1b[4:5mdashed underline here\x1b[0m",
                      "\x1b[9mstrike-through text\x1b[0m"});
     }},
    {"wide", 0.03,
     [](TerminalView& v) {
         sgrLines(v, {utf8(U"\u4E2D\u6587\u5B57\u7B26 \u65E5\u672C\u8A9E"), utf8(U"\U0001F600\U0001F680\U0001F389 emoji"),
                      "\x1b[48;5;52m" + utf8(U"\u4E16\u754C") + "\x1b[0m wide on ground"});
     }},
    {"right-to-left", 0.01,
     [](TerminalView& v) {
         sgrLines(v, {"abc " + utf8(U"\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645") + " xyz",
                      utf8(U"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD") + " hebrew"});
     }},
    {"box-and-blocks", 0.004,
     [](TerminalView& v) {
         sgrLines(v, {utf8(U"\u250C\u2500\u2500\u252C\u2500\u2500\u2510 \u2554\u2550\u2550\u2557 \u256D\u2500\u256E"),
                      utf8(U"\u2502  \u2502  \u2502 \u2551  \u2551 \u2570\u2500\u256F"),
                      utf8(U"\u2514\u2500\u2500\u2534\u2500\u2500\u2518 \u255A\u2550\u2550\u255D"),
                      utf8(U"\u2588\u2593\u2592\u2591\u2580\u2584\u258C\u2590 \u2596\u2597\u2598\u259D")});
     }},
    {"cursor-block", 0.004, [](TerminalView& v) {
         v.feed("cursor on a letter\x1b[1;8H");
         setCursorStyle(v, CursorStyle::steadyBlock);
     }},
    {"cursor-underline", 0.004, [](TerminalView& v) {
         v.feed("cursor on a letter\x1b[1;8H");
         setCursorStyle(v, CursorStyle::steadyUnderline);
     }},
    {"cursor-bar", 0.004, [](TerminalView& v) {
         v.feed("cursor on a letter\x1b[1;8H");
         setCursorStyle(v, CursorStyle::steadyBar);
     }},
    {"selection", 0.004,
     [](TerminalView& v) {
         sgrLines(v, {"select part of this line", "and all of this one", "but none of this"});
         const int64_t top = v.getTerminal().getBuffer().yBase();
         v.selection().setSelection(Position(7, top), Position(10, top + 1));
     }},
    {"kitty-image", 0.01,
     [](TerminalView& v) {
         const QSizeF cell = *v.cellDimension();
         v.feed("text before the picture\r\n");
         v.feed(kittyCommand("a=T,f=100,i=7,q=2,C=1", gradientPng(int(cell.width() * 8), int(cell.height() * 3))));
         v.feed("\x1b[3;12Hbeside it");
     }},
    {"sixel-image", 0.01,
     [](TerminalView& v) {
         v.feed("a sixel below\r\n\x1bPq#1;2;0;60;90#1!40~-!40~-!40~\x1b\\");
         v.feed("\x1b[2;12Hnext to it");
     }},
};

class RendererPixelComparison : public ::testing::TestWithParam<size_t> {
protected:
    void SetUp() override {
        ASSERT_FALSE(RendererEnvironment::display.empty()) << "Xvfb did not start: install xvfb";
        const auto previous = ViewClock::defaultClock();
        ViewClock::setDefaultClock(clock_);
        view = std::make_unique<TerminalView>(nullptr, QFont("DejaVu Sans Mono", 13));
        ViewClock::setDefaultClock(previous);
        const QSizeF cell = *view->cellDimension();
        view->resize(int(std::ceil(cell.width() * cols + view->scrollerWidth())), int(std::ceil(cell.height() * rows)));
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        view->setCaretViewTracksFocus(false);
        setCursorStyle(*view, CursorStyle::steadyBar);
    }

    QImage shot() {
        view->updateDisplay(false);
        if (view->glView()) {
            view->glView()->finishFrame();
            view->drawGLFrameNow();
            view->glView()->finishFrame();
        }
        QCoreApplication::processEvents();
        // The grid only: the scroller's strip is the view's, not a renderer's.
        const QImage whole = view->grab().toImage();
        const double scale = view->devicePixelRatioF();
        const QSizeF cell = *view->cellDimension() * scale;
        return whole.copy(0, 0, int(std::lround(cell.width() * cols)), int(std::lround(cell.height() * rows)));
    }

    void switchToGL() {
        const auto error = view->setUseGL(true);
        ASSERT_FALSE(error) << error->description() << " (" << OndrelViewTest::CurrentGLContext::missing << ")";
        ASSERT_TRUE(OndrelViewTest::pumpUntil([&] { return view->glView()->renderer(); }));
    }

    // The screen as it stands drawn by a renderer made afresh: what frames drawn over kept pixels must equal.
    QImage freshGLShot() {
        EXPECT_FALSE(view->setUseGL(false));
        switchToGL();
        return shot();
    }

    std::string suffix() const { return view->devicePixelRatioF() > 1 ? "-scale2" : ""; }
    void save(const QImage& image, const std::string& name) const {
        const auto file = std::filesystem::current_path() / ("renderers-" + name + suffix() + ".png");
        EXPECT_TRUE(image.save(QString::fromStdString(file.string())));
    }

    std::shared_ptr<OndrelViewTest::ManualViewClock> clock_ = std::make_shared<OndrelViewTest::ManualViewClock>();
    std::unique_ptr<TerminalView> view;
};

} // namespace

TEST_P(RendererPixelComparison, BothRenderersDrawTheScreen) {
    const ScreenCase& screen = screens[GetParam()];
    screen.fill(*view);
    const QImage painter = shot();
    switchToGL();
    const QImage gl = shot();
    save(painter, std::string(screen.name) + "-qpainter");
    save(gl, std::string(screen.name) + "-opengl");
    save(OndrelViewTest::differenceImage(painter, gl), std::string(screen.name) + "-difference");
    const double share = differingShare(painter, gl);
    std::printf("%s: %.3f%% of the pixels differ (at most %.3f%%)\n", screen.name, share * 100, screen.tolerance * 100);
    EXPECT_LE(share, screen.tolerance) << screen.name << ": " << share * 100 << "% of the pixels differ";
}

// The cell grid stands for the backgrounds and glyphs that fit their cells: it must give exactly the pixels
// their records give, on every screen of the table.
TEST_P(RendererPixelComparison, TheCellGridDrawsWhatItsRecordsDraw) {
    const ScreenCase& screen = screens[GetParam()];
    screen.fill(*view);
    switchToGL();
    GLTerminalRenderer& renderer = *view->glView()->renderer();
    renderer.setCellGridUse(GLTerminalRenderer::CellGridUse::always);
    view->glView()->requestFrame();
    const QImage grid = shot();
    ASSERT_TRUE(renderer.cellGridGeometry()) << "the grid's look-up does not fit this view";
    EXPECT_GT(renderer.gridGlyphsLastFrame(), 0);
    renderer.setCellGridUse(GLTerminalRenderer::CellGridUse::never);
    view->glView()->requestFrame();
    const QImage records = shot();
    EXPECT_FALSE(renderer.cellGridGeometry());
    save(grid, std::string(screen.name) + "-grid");
    save(OndrelViewTest::differenceImage(records, grid), std::string(screen.name) + "-grid-difference");
    EXPECT_EQ(grid, records) << screen.name << ": " << differingShare(grid, records) * 100 << "% of the pixels differ";
}

INSTANTIATE_TEST_SUITE_P(Screens, RendererPixelComparison, ::testing::Range(size_t(0), std::size(screens)),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             std::string name = screens[info.param].name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// A screen of mixed rows scrolled by one and by three rows: the draw pass moves what it drew and draws only
// the new rows, which must give exactly the pixels of a pass drawing every row. So must the OpenGL renderer,
// which moves the framebuffer's pixels and draws only what changed over them, against a renderer drawing
// the screen whole; and it must match the draw pass as the unscrolled screens do.
TEST_F(RendererPixelComparison, ScrolledScreensMatchScreensDrawnWhole) {
    TerminalView& v = *view;
    const auto mixedLine = [](int n) {
        switch (n % 5) {
        case 0: return "\x1b[4mline " + std::to_string(n) + " gjpqy\x1b[0m under";
        case 1: return "\x1b[48;5;" + std::to_string(20 + n) + "m colour " + std::to_string(n) + " \x1b[0m";
        case 2: return utf8(U"\u4E2D\u6587 \U0001F600 ") + std::to_string(n);
        case 3: return utf8(U"\u2502\u2500\u253C\u2588\u2592 ") + std::to_string(n);
        default: return utf8(U"\u0645\u0631\u062D\u0628\u0627 ") + std::to_string(n);
        }
    };
    int next = 0;
    for (; next < rows; next++) v.feed((next ? "\r\n" : "") + mixedLine(next));
    v.feed("\x1b[?25l");
    shot();
    const auto scroll = [&](int lines) {
        for (int i = 0; i < lines; i++) v.feed("\r\n" + mixedLine(next++));
    };
    for (int lines : {1, 3}) {
        scroll(lines);
        // The frame that shows the scroll, painted now.
        v.updateDisplay(false);
        v.repaint();
        EXPECT_GT(v.drawPass().movedRowCount(), 0) << "scrolled by " << lines;
        const QImage moved = shot();
        // The same screen drawn whole: a pass that forgot what it drew.
        v.drawPass().forgetDrawnRows();
        v.update();
        const QImage whole = shot();
        save(moved, "scrolled-" + std::to_string(lines) + "-moved");
        EXPECT_EQ(moved, whole) << "scrolled by " << lines << ": " << differingShare(moved, whole) * 100
                                << "% of the pixels differ";
    }
    switchToGL();
    shot();
    // Output scrolling by one and three rows, then the view scrolled back by two into the scrollback.
    for (int lines : {1, 3, -2}) {
        if (lines > 0) {
            scroll(lines);
        } else {
            v.scrollUp(-lines);
        }
        v.updateDisplay(false);
        v.glView()->finishFrame();
        v.drawGLFrameNow();
        EXPECT_GT(v.glView()->renderer()->rowsMovedLastFrame(), 0) << "scrolled by " << lines;
        EXPECT_TRUE(v.glView()->renderer()->pixelsMovedLastFrame()) << "scrolled by " << lines;
        const QImage moved = shot();
        // The same screen drawn whole, by a new renderer.
        const QImage whole = freshGLShot();
        save(moved, "scrolled-opengl-" + std::to_string(lines) + "-moved");
        EXPECT_EQ(moved, whole) << "scrolled by " << lines << ": " << differingShare(moved, whole) * 100
                                << "% of the pixels differ";
    }
    const QImage gl = shot();
    // The QPainter picture of the same scrolled screen.
    ASSERT_FALSE(v.setUseGL(false));
    const QImage reference = shot();
    save(gl, "scrolled-opengl");
    save(reference, "scrolled-qpainter");
    const double share = differingShare(reference, gl);
    EXPECT_LE(share, 0.03) << share * 100 << "% of the pixels differ";
}

// Rows the OpenGL renderer keeps across frames are built again when the view state their runs come from
// changes (here the selection, set and then moved while the lines stay as they are), and the picture is
// the draw pass's.
// The colour atlas starts small: a frame whose colour glyphs no longer fit grows it, and the rows built before
// it grew must not be drawn from their old texels.
TEST_F(RendererPixelComparison, AColourAtlasGrownDuringAFrameDrawsWhatAFrameAfterItDraws) {
    switchToGL();
    GLTerminalRenderer& renderer = *view->glView()->renderer();
    shot();
    const int side = renderer.colorAtlas().size();
    char32_t emoji = U'\U0001F600';
    // Screens of colour glyphs not shown before, until one of them no longer fits.
    QImage grown;
    for (int page = 0; page < 8 && renderer.colorAtlas().size() == side; page++) {
        std::vector<std::string> lines;
        for (int row = 0; row < rows; row++) {
            std::u32string line;
            for (int i = 0; i < cols / 2; i++) line += emoji++;
            lines.push_back(utf8(line));
        }
        view->feed("\x1b[2J\x1b[H");
        sgrLines(*view, lines);
        grown = shot();
    }
    ASSERT_GT(renderer.colorAtlas().size(), side) << "the colour glyphs fit the atlas as it started";
    // Every row built again, from the atlas as it now is.
    renderer.setCellGridUse(renderer.cellGridUse() == GLTerminalRenderer::CellGridUse::never
                                ? GLTerminalRenderer::CellGridUse::always
                                : GLTerminalRenderer::CellGridUse::never);
    const QImage after = shot();
    save(grown, "colour-atlas-grown");
    EXPECT_EQ(grown, after) << differingShare(grown, after) * 100 << "% of the pixels differ";
}

TEST_F(RendererPixelComparison, ASelectionMadeOverKeptRowsIsDrawn) {
    TerminalView& v = *view;
    sgrLines(v, {"first line of text", "second line of text", "third line of text"});
    switchToGL();
    shot();
    const int64_t top = v.getTerminal().getBuffer().yBase();
    for (int64_t row : {top, top + 2}) {
        v.selection().setSelection(Position(2, row), Position(12, row));
        const QImage gl = shot();
        ASSERT_FALSE(v.setUseGL(false));
        const QImage reference = shot();
        save(gl, "selection-changed-opengl");
        const double share = differingShare(reference, gl);
        EXPECT_LE(share, 0.004) << "selection on row " << row - top << ": " << share * 100 << "% of the pixels differ";
        switchToGL();
        shot();
    }
}

// A frame over kept pixels draws only the band of rows that changed, and rows whose lines did not change keep
// their records. A row whose cells stay as they are but whose picture changes all the same (its selection,
// its blinking text, the cursor leaving it, its bidirectional layout when the next line continues its
// paragraph) must be drawn again: each frame must give the pixels of a new renderer drawing the screen whole.
TEST_F(RendererPixelComparison, RowsWhoseCellsStayButWhosePictureChangesAreDrawnAgain) {
    TerminalView& v = *view;
    const std::string arabic = utf8(U"\u0645\u0631\u062D\u0628\u0627");
    // The last line ends in neutrals after right-to-left letters, filling the row: they take the line's own
    // direction until the next line continues the paragraph with right-to-left letters.
    sgrLines(v, {"first line of text", "\x1b[5mblinking\x1b[25m and steady", "third line of text",
                 "x " + arabic + std::string(cols - 7, '!')});
    setCursorStyle(v, CursorStyle::steadyBlock);
    switchToGL();
    shot();
    const int64_t top = v.getTerminal().getBuffer().yBase();
    const struct {
        const char* name;
        std::function<void()> change;
    } steps[] = {
        {"the next line continues the last one's paragraph", [&] { v.feed(utf8(U"\u0627\u0628")); }},
        {"a selection over rows drawn before", [&] { v.selection().setSelection(Position(2, top), Position(9, top)); }},
        {"the selection moved to another row",
         [&] { v.selection().setSelection(Position(3, top + 2), Position(7, top + 2)); }},
        {"the blinking text's hidden phase", [&] { clock_->advance(std::chrono::milliseconds(700)); }},
        {"the cursor leaving its row", [&] { v.feed("\x1b[1;4H"); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        const QImage kept = shot();
        EXPECT_TRUE(v.glView()->renderer()->rowsBuiltLastFrame() < rows) << "the frame drew every row again";
        const QImage whole = freshGLShot();
        save(kept, "kept-rows");
        EXPECT_EQ(kept, whole) << differingShare(kept, whole) * 100 << "% of the pixels differ";
    }
}

// A frame that redraws only the cells of a row that changed (and their neighbours) must leave the picture a
// frame drawing the whole screen would give; the edits a typist makes are drawn in a few cells, not the row.
TEST_F(RendererPixelComparison, CellsChangedWithinARowAreDrawnAsTheWholeScreenWould) {
    TerminalView& v = *view;
    sgrLines(v, {"first line of text", "\x1b[44mblue\x1b[0m ground and plain", "third line of text", "fourth line",
                 "$ "});
    setCursorStyle(v, CursorStyle::steadyBlock);
    switchToGL();
    shot();
    const struct {
        const char* name;
        std::string input;
        // Drawn in a few cells where the grid holds the rows.
        bool fewCells;
    } steps[] = {
        {"a letter typed", "x", true},
        {"another one", "y", true},
        {"the last one rubbed out", "\b\x1b[K", true},
        {"a letter inserted before others", "\x1b[1;5H\x1b[@Q", false},
        {"a cell's background", "\x1b[2;3H\x1b[41mZ\x1b[0m", true},
        {"the background taken away", "\x1b[2;2H\x1b[0ml", true},
        {"a wide letter over two narrow ones", "\x1b[3;4H" + utf8(U"\u4E2D"), true},
        {"a bold italic letter", "\x1b[3;12H\x1b[1;3mW\x1b[0m", false},
        {"a line emptied", "\x1b[4;1H\x1b[2K", false},
        {"a letter on the emptied line", "\x1b[4;6Hk", true},
        {"the cursor moved along its row", "\x1b[4;9H", true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        v.feed(step.input);
        const QImage kept = shot();
        const QRect area = v.glView()->lastFrameArea();
        if (step.fewCells && v.glView()->renderer()->cellGridGeometry()) {
            EXPECT_LT(area.width(), int(8 * v.cellDimension()->width())) << "the whole row was drawn again";
        }
        const QImage whole = freshGLShot();
        save(kept, "kept-cells");
        EXPECT_EQ(kept, whole) << differingShare(kept, whole) * 100 << "% of the pixels differ";
    }
}

// With a line highlight installed, the lines it marks are drawn with the mark and the others from their cells:
// both as the QPainter pass draws them, and a key's echo on an unmarked line in a few cells.
TEST_F(RendererPixelComparison, AHighlightMarksItsLinesAndLeavesTheOthersToTheirCells) {
    TerminalView& v = *view;
    const auto markedIn = [](QColor color) {
        return [color](Terminal&, const BufferLine& line, int64_t) -> std::optional<LineHighlight> {
            if (line.count() == 0 || line[0].code != 'E') return std::nullopt;
            return LineHighlight{{0, 5}, color};
        };
    };
    v.setDisplayLineHighlight(markedIn(QColor(200, 30, 30)));
    sgrLines(v, {"Error: something failed", "plain line after it", "$ "});
    setCursorStyle(v, CursorStyle::steadyBlock);
    const QImage painter = shot();
    // Rows the QPainter pass keeps between paints are drawn again under another highlight.
    v.setDisplayLineHighlight(markedIn(QColor(30, 30, 200)));
    EXPECT_NE(shot(), painter);
    v.setDisplayLineHighlight(markedIn(QColor(200, 30, 30)));
    EXPECT_EQ(shot(), painter);
    switchToGL();
    const QImage gl = shot();
    save(OndrelViewTest::differenceImage(painter, gl), "highlight-difference");
    EXPECT_LE(differingShare(painter, gl), 0.004) << differingShare(painter, gl) * 100 << "% of the pixels differ";
    // The mark is drawn: without the highlight the first row looks otherwise.
    v.setDisplayLineHighlight({});
    const QImage unmarked = shot();
    EXPECT_NE(unmarked, gl);

    v.setDisplayLineHighlight(markedIn(QColor(200, 30, 30)));
    shot();
    v.feed("x");
    const QImage kept = shot();
    if (v.glView()->renderer()->cellGridGeometry()) {
        EXPECT_LT(v.glView()->lastFrameArea().width(), int(8 * v.cellDimension()->width()));
    }
    EXPECT_EQ(kept, freshGLShot());
}
