// Test labels: view
// One busy screen drawn by QPainter and by OpenGL (Mesa's llvmpipe, the widget on a private X server):
// colours, custom glyphs, CJK, emoji, Arabic, every underline, strike-through, a selection, double-width
// and double-height rows, a sixel, Kitty pictures under and over the text, a placeholder, and each cursor
// style. Solid cells must match within ±2 per channel and cells with ink by their ink; the three pictures
// (QPainter, OpenGL, difference) go to the build folder. Runs at scale 1 and, as a second entry, 2.
#include "Ondrel/Graphics/KittyPlaceholder.h"
#include "Ondrel/Terminal.h"
#include "OndrelView/GL/GLTerminalRenderer.h"
#include "OndrelView/GL/GLTerminalWidget.h"
#include "Ondrel/Selection/SelectionService.h"
#include "OndrelView/View/TerminalView.h"
#include "Support/View/EventLoopWait.h"
#include "Support/FileEnvironment.h"
#include "Support/View/GLRendererHarness.h"
#include "Support/GraphicsTestImages.h"
#include "Support/View/ManualViewClock.h"
#include "Support/View/RendererEnvironment.h"
#include "Support/View/ScreenComparison.h"

#include <cmath>
#include <filesystem>

#include <gtest/gtest.h>

#include <QTest>

using namespace Ondrel;
using OndrelViewTest::kittyCommand;
using OndrelViewTest::RendererEnvironment;
using OndrelViewTest::utf8;

namespace {

const auto* environment =
    OndrelTest::addFileEnvironment(__FILE__, new RendererEnvironment(RendererEnvironment::Platform::xcb));

constexpr int cols = 48;
constexpr int rows = 16;

std::vector<uint8_t> rgbaPng(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
    OndrelTest::RgbaImage image;
    image.width = width;
    image.height = height;
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) image.bytes.insert(image.bytes.end(), {r, uint8_t(g + 2 * y), uint8_t(b + x), 255});
    }
    return OndrelTest::encodeRgbaPng(image);
}

std::vector<uint8_t> translucentRgba(int width, int height) {
    std::vector<uint8_t> bytes;
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) bytes.insert(bytes.end(), {230, uint8_t(20 * y), uint8_t(15 * x), 128});
    }
    return bytes;
}

class GLRendererSmoke : public ::testing::Test {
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
        fillScreen();
    }

    void fillScreen() {
        TerminalView& v = *view;
        const QSizeF cell = *v.cellDimension();
        // Colours: palette, 256-colour and true-colour foregrounds and backgrounds, bold, dim, inverse.
        v.feed("\x1b[31mred \x1b[1;32mbold \x1b[2;34mdim\x1b[0m \x1b[7minverse\x1b[0m \x1b[38;5;208;48;5;22m 256 \x1b[0m"
               "\x1b[38;2;250;250;120;48;2;90;0;140m true \x1b[0m\r\n");
        // Custom glyphs on backgrounds.
        v.feed("\x1b[48;5;24m" + utf8(U"\u250C\u2500\u2500\u252C\u2500\u2510 \u2588\u2593\u2592\u2591\u2580\u2584 ") +
               "\x1b[38;5;24;48;5;130m" + utf8(U"\uE0B0") + "\x1b[38;5;255m seg \x1b[38;5;130;48;5;0m" +
               utf8(U"\uE0B0") + "\x1b[0m " + utf8(U"\u256D\u2570") + "\r\n");
        // CJK, emoji, Arabic.
        v.feed(utf8(U"\u4E2D\u6587\u5B57 \U0001F600\U0001F680 ") + "\x1b[48;5;52m" + utf8(U"\u4E16\u754C") + "\x1b[0m\r\n");
        v.feed("abc " + utf8(U"\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645") + " xyz\r\n");
        // Underlines of every kind, coloured, and strike-through.
        v.feed("\x1b[4:1msingle\x1b[0m \x1b[4:2mdouble\x1b[0m \x1b[4:3;58;5;196mcurly\x1b[0m \x1b[4:4mdotted\x1b[0m "
               "\x1b[4:5mdashed\x1b[0m \x1b[9mstrike\x1b[0m\r\n");
        // A line to select.
        v.feed("select part of this line\r\n");
        // Double width, then both halves of double height.
        v.feed("\x1b#6wide \x1b[44mline\x1b[0m\r\n\x1b#3\x1b[33mTall\x1b[0m\r\n\x1b#4\x1b[33mTall\x1b[0m\r\n");
        // A sixel, a Kitty PNG under the text and a translucent RGBA picture over it, text across both.
        const int pictureRows = 3;
        v.feed("\x1b[11;1H\x1bPq#1;2;0;60;90#1!48~-!48~-!48~-!48~-!48~-!48~-!48~\x1b\\");
        const int width = int(cell.width() * 6), height = int(cell.height() * pictureRows);
        v.feed("\x1b[11;10H" + kittyCommand("a=T,f=100,i=11,z=-1,q=2,C=1", rgbaPng(width, height, 40, 120, 30)));
        v.feed("\x1b[11;20H" + kittyCommand("a=T,f=32,s=" + std::to_string(width) + ",v=" + std::to_string(height) +
                                             ",i=12,z=1,q=2,C=1", translucentRgba(width, height)));
        v.feed("\x1b[12;8Hover and under the pictures");
        // A virtual placement shown through placeholder cells.
        v.feed(kittyCommand("a=T,U=1,i=42,c=4,r=2,f=100,q=2",
                            rgbaPng(int(cell.width() * 4), int(cell.height() * 2), 200, 30, 30)));
        const std::u32string p(1, KittyPlaceholder::placeholderCharacter);
        const auto d = [](int n) { return std::u32string(1, KittyPlaceholder::diacritics()[size_t(n)]); };
        v.feed("\x1b[15;30H\x1b[38;5;42m" + utf8(p + d(0) + d(0) + p + p + p));
        v.feed("\x1b[16;30H" + utf8(p + d(1) + p + p + p) + "\x1b[m");
        // The cursor on a letter, and the selection (output would end it).
        v.feed("\x1b[6;3H");
        v.selection().setSelection(Position(7, v.getTerminal().getBuffer().yBase() + 5),
                                   Position(15, v.getTerminal().getBuffer().yBase() + 5));
    }

    QImage shot() {
        view->updateDisplay(false);
        if (view->glView()) {
            view->glView()->finishFrame();
            view->drawGLFrameNow();
            view->glView()->finishFrame();
        }
        QCoreApplication::processEvents();
        return view->grab().toImage();
    }

    // `cursorCell`: also compare the cursor's cell loosely (a hollow box's 1.5-point border falls on the
    // pixel grid differently in each renderer at scale 1).
    OndrelViewTest::ScreenComparison compare(const QImage& painter, const QImage& gl, bool cursorCell = false) const {
        const double scale = view->devicePixelRatioF();
        const QSizeF cell = *view->cellDimension() * scale;
        const auto loose = [&](int col, int row) {
            // The double-width row and both halves of the double-height one.
            if (row >= 6 && row <= 8) return true;
            if (cursorCell && col == 2 && row == 5) return true;
            if (scale < 2) return false;
            // Emoji scaled into their slots, and dotted, dashed and curly lines.
            return (row == 2 && col >= 7 && col <= 10) || row == 4;
        };
        return OndrelViewTest::compareScreens(painter, gl, int(std::lround(cell.width())),
                                              int(std::lround(cell.height())), cols, rows, loose);
    }

    std::string suffix() const { return view->devicePixelRatioF() > 1 ? "-scale2" : ""; }
    void save(const QImage& image, const std::string& name) const {
        EXPECT_TRUE(image.save(QString::fromStdString((std::filesystem::current_path() / (name + suffix() + ".png")).string())));
    }

    std::shared_ptr<OndrelViewTest::ManualViewClock> clock_ = std::make_shared<OndrelViewTest::ManualViewClock>();
    std::unique_ptr<TerminalView> view;
};

} // namespace

TEST_F(GLRendererSmoke, TheSameScreenThroughQPainterAndOpenGL) {
    view->getTerminal().options.cursorStyle = CursorStyle::steadyBlock;
    const QImage painter = shot();
    const auto error = view->setUseGL(true);
    ASSERT_FALSE(error) << error->description() << " (" << OndrelViewTest::CurrentGLContext::missing << ")";
    ASSERT_TRUE(OndrelViewTest::pumpUntil([&] { return view->glView()->renderer(); }));
    const QImage gl = shot();
    save(painter, "gl-smoke-qpainter");
    save(gl, "gl-smoke-opengl");
    save(OndrelViewTest::differenceImage(painter, gl), "gl-smoke-difference");
    const auto compared = compare(painter, gl);
    EXPECT_GT(compared.cellsCompared, cols * rows - 1);
    EXPECT_TRUE(compared.passed()) << compared.summary();

    // The comparison sees a row drawn one device pixel too low.
    QImage shifted = painter.convertToFormat(QImage::Format_RGB32);
    const int cellHeight = int(std::lround(view->cellDimension()->height() * view->devicePixelRatioF()));
    for (int y = 3 * cellHeight - 1; y > 2 * cellHeight; y--) {
        std::memcpy(shifted.scanLine(y), shifted.constScanLine(y - 1), size_t(shifted.bytesPerLine()));
    }
    EXPECT_FALSE(compare(painter, shifted).passed());
}

TEST_F(GLRendererSmoke, EveryCursorStyleMatchesTheCaretView) {
    const CursorStyle styles[] = {CursorStyle::steadyBlock, CursorStyle::blinkBlock, CursorStyle::steadyUnderline,
                                  CursorStyle::blinkUnderline, CursorStyle::steadyBar, CursorStyle::blinkBar};
    std::vector<QImage> painter;
    for (CursorStyle style : styles) {
        view->cursorStyleChanged(view->getTerminal(), style);
        view->getTerminal().options.cursorStyle = style;
        painter.push_back(shot());
    }
    // Unfocused: the hollow box.
    view->setCaretViewTracksFocus(true);
    view->clearFocus();
    painter.push_back(shot());
    view->setCaretViewTracksFocus(false);

    ASSERT_FALSE(view->setUseGL(true));
    ASSERT_TRUE(OndrelViewTest::pumpUntil([&] { return view->glView()->renderer(); }));
    for (size_t i = 0; i < std::size(styles); i++) {
        view->cursorStyleChanged(view->getTerminal(), styles[i]);
        view->getTerminal().options.cursorStyle = styles[i];
        const auto compared = compare(painter[i], shot());
        EXPECT_TRUE(compared.passed()) << "style " << int(styles[i]) << ": " << compared.summary();
    }
    view->setCaretViewTracksFocus(true);
    view->clearFocus();
    const QImage unfocused = shot();
    save(painter.back(), "gl-smoke-unfocused-cursor-qpainter");
    save(unfocused, "gl-smoke-unfocused-cursor-opengl");
    const auto compared = compare(painter.back(), unfocused, true);
    EXPECT_TRUE(compared.passed()) << "unfocused: " << compared.summary();
}
