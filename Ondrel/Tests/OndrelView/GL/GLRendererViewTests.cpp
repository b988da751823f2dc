// Test labels: view
// The terminal view switched to OpenGL on Mesa's software rasteriser (llvmpipe), with the widget on a
// private X server through xcb: switching on and off, a window that stays raster and bands read back, shader
// errors from Mesa's compiler, frames held on the GPU, a move to another window, the fallback when that
// fails, and what a display hands to the next frame.
#include "Ondrel/Buffer/Buffer.h"
#include "Ondrel/Terminal.h"
#include "OndrelView/Overlays/CaretView.h"
#include "OndrelView/GL/Device/GLShaderLibrary.h"
#include "OndrelView/GL/GLTerminalRenderer.h"
#include "OndrelView/GL/GLTerminalWidget.h"
#include "OndrelView/View/TerminalView.h"
#include "Support/View/EventLoopWait.h"
#include "Support/FileEnvironment.h"
#include "Support/View/GLRendererHarness.h"
#include "Support/GraphicsTestImages.h"
#include "Support/View/LogCapture.h"
#include "Support/View/ManualViewClock.h"
#include "Support/View/RecordingGLSurface.h"
#include "Support/View/RendererEnvironment.h"
#include "Support/View/ScreenComparison.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

using namespace Ondrel;
using OndrelViewTest::LogCapture;
using OndrelViewTest::pumpUntil;
using OndrelViewTest::RendererEnvironment;
using OndrelViewTest::utf8;

namespace {

const auto* environment =
    OndrelTest::addFileEnvironment(__FILE__, new RendererEnvironment(RendererEnvironment::Platform::xcb));

class GLRendererView : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(RendererEnvironment::display.empty()) << "Xvfb did not start: install xvfb";
        previousClock_ = ViewClock::defaultClock();
        ViewClock::setDefaultClock(clock);
        view = makeView();
        ViewClock::setDefaultClock(previousClock_);
    }
    void TearDown() override {
        view.reset();
        GLShaderLibrary::setResourceRoots({GLShaderLibrary::compiledInRoot});
    }

    std::unique_ptr<TerminalView> makeView(int cols = 30, int rows = 8) {
        auto made = std::make_unique<TerminalView>(nullptr, QFont("DejaVu Sans Mono", 14));
        const QSizeF cell = *made->cellDimension();
        made->resize(int(std::ceil(cell.width() * cols + made->scrollerWidth())), int(std::ceil(cell.height() * rows)));
        made->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(made.get()));
        made->setCaretViewTracksFocus(false);
        made->getTerminal().options.cursorStyle = CursorStyle::steadyBlock;
        return made;
    }

    // A frame drawn now, with the GPU done with the last one first and with this one after.
    static void drawFrame(TerminalView& v) {
        if (!v.glView()) return;
        v.glView()->finishFrame();
        v.drawGLFrameNow();
        v.glView()->finishFrame();
    }
    // The picture on screen now, after any pending frame has been drawn.
    QImage picture(TerminalView& v) {
        v.updateDisplay(false);
        drawFrame(v);
        QCoreApplication::processEvents();
        return v.grab().toImage();
    }
    QImage picture() { return picture(*view); }

    GLTerminalRenderer* renderer() { return view->glView() ? view->glView()->renderer() : nullptr; }

    void switchOn(TerminalView& v) {
        const auto error = v.setUseGL(true);
        ASSERT_FALSE(error) << error->description() << " (" << OndrelViewTest::CurrentGLContext::missing << ")";
        ASSERT_TRUE(pumpUntil([&] { return v.glView() && v.glView()->renderer(); }))
            << OndrelViewTest::CurrentGLContext::missing;
    }

    // A folder with a shader source of its own, searched before the compiled-in one.
    void useShaderSource(const std::string& source) {
        shaderFolder_ = std::make_unique<OndrelTest::TemporaryDirectory>();
        std::ofstream(shaderFolder_->file("Shaders.glsl")) << source;
        GLShaderLibrary::setResourceRoots(
            {QString::fromStdString(shaderFolder_->path()), GLShaderLibrary::compiledInRoot});
    }
    static std::string compiledInSource() {
        GLShaderLibrary::setResourceRoots({GLShaderLibrary::compiledInRoot});
        return *GLShaderLibrary::loadShaderSource();
    }

    std::shared_ptr<OndrelViewTest::ManualViewClock> clock = std::make_shared<OndrelViewTest::ManualViewClock>();
    std::unique_ptr<TerminalView> view;

private:
    std::shared_ptr<ViewClock> previousClock_;
    std::unique_ptr<OndrelTest::TemporaryDirectory> shaderFolder_;
};

int glChildren(TerminalView& v) { return int(v.findChildren<GLTerminalWidget*>().size()); }

} // namespace

TEST_F(GLRendererView, SwitchingOnAndOffKeepsOnePictureAndOneChild) {
    view->feed("\x1b[1;32mCorvane\x1b[0m \x1b[48;5;25m on OpenGL \x1b[0m\r\n" + utf8(U"\u2500\u2502\u2588 \u4E2D"));
    const QImage painter = picture();

    switchOn(*view);
    EXPECT_TRUE(view->isUsingGLRenderer());
    EXPECT_EQ(glChildren(*view), 1);
    EXPECT_TRUE(view->caretView()->isHidden()) << "the renderer draws the cursor";
    // Below the caret and the scroller; it takes no clicks and no focus.
    const QObjectList& children = view->children();
    const auto at = [&](QObject* o) { return children.indexOf(o); };
    EXPECT_LT(at(view->glView()), at(view->caretView()));
    EXPECT_LT(at(view->glView()), at(view->scroller()));
    EXPECT_TRUE(view->glView()->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(view->glView()->focusPolicy(), Qt::NoFocus);
    EXPECT_FALSE(view->setUseGL(true)) << "switching on twice does nothing";
    EXPECT_EQ(glChildren(*view), 1);

    const QImage gl = picture();
    const QSizeF cell = *view->cellDimension() * view->devicePixelRatioF();
    const auto compared = OndrelViewTest::compareScreens(painter, gl, int(cell.width()), int(cell.height()),
                                                         int(view->getTerminal().cols), int(view->getTerminal().rows));
    EXPECT_TRUE(compared.passed()) << compared.summary();

    // Off, and on and off again: the QPainter picture comes back exactly, caret and all.
    EXPECT_FALSE(view->setUseGL(false));
    EXPECT_EQ(glChildren(*view), 0);
    EXPECT_FALSE(view->caretView()->isHidden());
    EXPECT_EQ(picture(), painter);
    switchOn(*view);
    EXPECT_FALSE(view->setUseGL(false));
    EXPECT_EQ(picture(), painter);
    EXPECT_FALSE(view->setUseGL(false)) << "switching off while off does nothing";
}

// The window stays a raster window with the native window it had: a widget composed from a GPU texture would
// have Qt draw and swap the whole window through OpenGL on every frame, and replace the native window that
// window-level filters were installed on. What a frame changed is all that is read back and repainted, and
// the picture built from such bands is the picture of a frame drawn whole.
TEST_F(GLRendererView, TheWindowStaysRasterAndAOneRowChangeRepaintsOnlyItsBand) {
    const auto write = [](TerminalView& v) {
        v.feed("\x1b[1;31mfirst\x1b[0m row\r\n\x1b[44m second \x1b[0m\r\nthird " + utf8(U"\u4E2D\u2502"));
        v.feed("\x1b[5;1Hbelow");
    };
    write(*view);
    QWindow* handle = view->windowHandle();
    ASSERT_NE(handle, nullptr);
    const WId native = view->winId();
    switchOn(*view);
    picture();
    EXPECT_EQ(view->windowHandle(), handle);
    EXPECT_EQ(view->winId(), native);
    EXPECT_EQ(handle->surfaceType(), QSurface::RasterSurface);

    // A key's echo on the fourth row, where the cursor already is.
    view->feed("\x1b[4;3H");
    picture();
    view->feed("x");
    const QImage partial = picture();
    const QRect band = view->glView()->lastFrameArea();
    const double cellHeight = view->cellDimension()->height();
    EXPECT_FALSE(band.isEmpty());
    EXPECT_LE(band.top(), int(3 * cellHeight));
    EXPECT_GE(band.bottom(), int(std::ceil(4 * cellHeight)) - 1);
    EXPECT_LT(band.height(), int(3 * cellHeight)) << "a row and what reaches it, not the whole view";
    // The letter's cell, its neighbours and the cursor's: not the whole row.
    const double cellWidth = view->cellDimension()->width();
    EXPECT_LE(band.left(), int(2 * cellWidth));
    EXPECT_GE(band.right(), int(std::ceil(4 * cellWidth)) - 1);
    EXPECT_LT(band.width(), int(8 * cellWidth)) << "the cells that changed, not the whole row";

    auto whole = makeView();
    write(*whole);
    whole->feed("\x1b[4;3Hx");
    switchOn(*whole);
    EXPECT_EQ(partial, picture(*whole));
}

TEST_F(GLRendererView, ShaderErrorsComeFromTheCompilerAndChangeNothing) {
    const std::string good = compiledInSource();
    struct Case {
        std::string source;
        GLError::Kind kind;
        std::string text;
    };
    // A source without one section names all seven functions; a syntax error carries the compiler's log.
    const std::string withoutColorFragment = good.substr(0, good.find("//@ terminal_color_fragment"));
    std::string broken = good;
    broken.replace(broken.find("fragColor = v_color;"), 20, "fragColor = v_color");
    const Case cases[] = {
        {withoutColorFragment, GLError::Kind::shaderFunctionMissing,
         "OpenGL library missing required function: terminal_text_vertex, terminal_cell_text_vertex, "
         "terminal_text_fragment, terminal_text_fragment_gray, terminal_color_vertex, terminal_cell_color_vertex, "
         "terminal_color_fragment"},
        {broken, GLError::Kind::shaderCompilationFailed, "Failed to compile OpenGL shader source: terminal_color_fragment: "},
    };
    for (const Case& c : cases) {
        useShaderSource(c.source);
        const auto error = view->setUseGL(true);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind, c.kind);
        EXPECT_EQ(error->description().substr(0, c.text.size()), c.text);
        EXPECT_FALSE(view->isUsingGLRenderer());
        EXPECT_EQ(glChildren(*view), 0);
    }
    // Mesa's own words for the missing semicolon.
    useShaderSource(broken);
    EXPECT_NE(view->setUseGL(true)->payload.find("error"), std::string::npos);

    GLShaderLibrary::setResourceRoots({"/nonexistent"});
    const auto missing = view->setUseGL(true);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->description(), "Failed to load OpenGL shader source: GL/Shaders");
    EXPECT_EQ(glChildren(*view), 0);
}

TEST_F(GLRendererView, AFrameHeldOnTheGPUTurnsRequestsIntoOneLaterFrame) {
    view->feed("held");
    switchOn(*view);
    auto released = std::make_shared<bool>(true);
    view->glView()->fenceFactory = [released](std::unique_ptr<GLFence>) {
        return std::make_unique<OndrelViewTest::HeldFence>(released);
    };
    *released = false;
    view->drawGLFrameNow();
    const int64_t drawn = renderer()->framesDrawn();
    ASSERT_TRUE(renderer()->frameInFlight());
    for (int i = 0; i < 5; i++) {
        view->feed("x");
        view->updateDisplay(false);
        view->drawGLFrameNow();
    }
    EXPECT_EQ(renderer()->framesDrawn(), drawn);
    EXPECT_TRUE(renderer()->pendingRedraw());
    clock->advance(std::chrono::milliseconds(20));
    QCoreApplication::processEvents();
    EXPECT_EQ(renderer()->framesDrawn(), drawn) << "still on the GPU";
    *released = true;
    clock->advance(std::chrono::milliseconds(5));
    ASSERT_TRUE(pumpUntil([&] { return renderer()->framesDrawn() > drawn; }));
    for (int i = 0; i < 10; i++) QCoreApplication::processEvents();
    EXPECT_EQ(renderer()->framesDrawn(), drawn + 1);
    EXPECT_FALSE(renderer()->pendingRedraw());
}

TEST_F(GLRendererView, FrameRequestsWithinAFrameIntervalComeAsOne) {
    switchOn(*view);
    ASSERT_TRUE(pumpUntil([&] { return renderer()->framesDrawn() > 0; }));
    for (int i = 0; i < 10; i++) QCoreApplication::processEvents();
    const int64_t drawn = renderer()->framesDrawn();
    for (int i = 0; i < 10; i++) view->queueGLDisplay();
    EXPECT_TRUE(view->pendingGLDisplay());
    QCoreApplication::processEvents();
    EXPECT_EQ(renderer()->framesDrawn(), drawn);
    clock->advance(std::chrono::nanoseconds(16'670'000));
    EXPECT_FALSE(view->pendingGLDisplay());
    ASSERT_TRUE(pumpUntil([&] { return renderer()->framesDrawn() > drawn; }));
    for (int i = 0; i < 10; i++) QCoreApplication::processEvents();
    EXPECT_EQ(renderer()->framesDrawn(), drawn + 1);
}

TEST_F(GLRendererView, AnotherWindowGetsANewRendererAndTheSamePicture) {
    view->feed("\x1b[41m moved \x1b[0m " + utf8(U"\U0001F600"));
    switchOn(*view);
    const QImage before = picture();
    ASSERT_EQ(view->glView()->initializations(), 1);

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    const QSize size = view->size();
    layout->addWidget(view.get());
    window.resize(size);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(pumpUntil([&] { return view->glView() && view->glView()->initializations() == 2; }));
    EXPECT_TRUE(view->isUsingGLRenderer());
    EXPECT_TRUE(view->caretView()->isHidden());
    ASSERT_EQ(view->size(), size);
    EXPECT_EQ(picture(), before);
    layout->removeWidget(view.get());
    view->setParent(nullptr);
}

// A view nobody looks at keeps no pixels: what it is given while hidden is drawn, with every other row, by
// its first frame once it is shown again, in the context it had.
TEST_F(GLRendererView, AHiddenViewKeepsNoPixelsAndIsDrawnWholeWhenShownAgain) {
    const auto write = [](TerminalView& v) {
        v.feed("\x1b[1;33mshown\x1b[0m \x1b[48;5;30m before \x1b[0m\r\n" + utf8(U"\u2500\u4E2D"));
    };
    write(*view);
    switchOn(*view);
    picture();
    ASSERT_FALSE(view->glView()->framebufferSize().isEmpty());

    view->hide();
    QCoreApplication::processEvents();
    EXPECT_TRUE(view->glView()->framebufferSize().isEmpty());
    const auto whileHidden = [](TerminalView& v) { v.feed("\r\n\x1b[45m written while hidden \x1b[0m"); };
    whileHidden(*view);
    QCoreApplication::processEvents();
    EXPECT_TRUE(view->glView()->framebufferSize().isEmpty()) << "a hidden view draws nothing";

    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    const QImage shown = picture();
    EXPECT_FALSE(view->glView()->framebufferSize().isEmpty());
    EXPECT_EQ(view->glView()->initializations(), 1);

    auto whole = makeView();
    write(*whole);
    whileHidden(*whole);
    switchOn(*whole);
    EXPECT_EQ(shown, picture(*whole));
}

TEST_F(GLRendererView, ARendererThatCannotBeRebuiltFallsBackToQPainter) {
    view->feed("fallback");
    const QImage painter = picture();
    switchOn(*view);
    // The next context will not compile its shaders.
    std::string broken = compiledInSource();
    broken.replace(broken.find("fragColor = v_color;"), 20, "fragColor = v_color");
    useShaderSource(broken);
    LogCapture log("default");
    QWidget window;
    view->setParent(&window);
    window.resize(view->size());
    view->show();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(pumpUntil([&] { return !view->isUsingGLRenderer(); }));
    EXPECT_EQ(glChildren(*view), 0);
    EXPECT_FALSE(view->caretView()->isHidden());
    EXPECT_EQ(log.count(QtWarningMsg, "Ondrel: OpenGL renderer rebind failed; falling back to QPainter: Failed to "
                                      "compile OpenGL shader source: terminal_color_fragment"),
              1);
    EXPECT_EQ(picture(), painter);
    view->setParent(nullptr);
}

TEST_F(GLRendererView, DisplaysMarkRowsUntilAFrameTakesThem) {
    auto blinking = [&] {
        view->setTextBlinkApplicationActive(true);
        view->updateTextBlinkLifecycle();
    };
    view->feed("\x1b[2;1H\x1b[5mblink\x1b[0m");
    blinking();
    switchOn(*view);
    drawFrame(*view);
    GLTerminalRenderer* r = renderer();
    const int64_t blinkRow = view->getTerminal().getBuffer().yBase() + 1;
    // Glyphs of the row, as records or in the cell grid.
    const auto glyphs = [&] {
        const RowCacheEntry& entry = r->rowCache().at(blinkRow);
        return entry.data->glyphCellsGray.size() + size_t(entry.grid.glyphs);
    };
    ASSERT_GT(glyphs(), 0u);
    // The blink hides row 2's text and a display marks it; before any frame a second display marks row 5.
    ASSERT_TRUE(view->textBlinkRunning());
    clock->advance(std::chrono::milliseconds(700));
    ASSERT_FALSE(view->textBlinkVisible());
    view->updateDisplay(false);
    view->feed("\x1b[5;1Hlater");
    view->updateDisplay(false);
    drawFrame(*view);
    // Both marks reached the frame: the hidden phase shows, not the stale text.
    EXPECT_EQ(glyphs(), 0u);
    EXPECT_GE(r->rowsBuiltLastFrame(), 2);
    // Nothing changed: nothing rebuilt.
    view->updateDisplay(false);
    drawFrame(*view);
    EXPECT_EQ(r->rowsBuiltLastFrame(), 0);
    // A selection marks every visible row.
    view->selectAll();
    clock->advance(std::chrono::milliseconds(17));
    drawFrame(*view);
    EXPECT_EQ(r->rowsBuiltLastFrame(), view->getTerminal().rows);
}

TEST_F(GLRendererView, AWorkingSetLargerThanTheAtlasStillDrawsAFrame) {
    setenv("ONDREL_ATLAS_MAX", "256", 1);
    auto wide = makeView(60, 16);
    std::u32string text;
    for (char32_t c = 0x4E00; c < 0x4E00 + 400; c++) text += c;
    wide->feed(utf8(text));
    LogCapture log;
    switchOn(*wide);
    unsetenv("ONDREL_ATLAS_MAX");
    ASSERT_EQ(wide->glView()->renderer()->grayscaleAtlas().maxSize(), 256);
    ASSERT_TRUE(pumpUntil([&] { return wide->glView()->renderer()->framesDrawn() > 0; }));
    for (int i = 0; i < 10; i++) QCoreApplication::processEvents();
    // One frame that builds every row again: every row is written anew.
    log.clear();
    wide->feed("\x1b[H" + utf8(text));
    drawFrame(*wide);
    EXPECT_EQ(log.count(QtInfoMsg, "glyph atlas changed during frame build; rebuild pass"), 5);
    EXPECT_EQ(log.count(QtCriticalMsg, "glyph working set exceeds max atlas capacity"), 1);
    EXPECT_EQ(wide->glView()->renderer()->passesLastFrame(), 6);
    // A frame is drawn all the same: ink where the glyphs that fit were placed.
    const QImage shot = wide->grab().toImage();
    const QColor background = wide->viewColors().effectiveNativeBackgroundColor();
    int inked = 0;
    for (int x = 0; x < shot.width() / 2; x++) inked += shot.pixelColor(x, shot.height() / 32) != background;
    EXPECT_GT(inked, 10);
}

TEST_F(GLRendererView, AScaleOfItsOwnIsDrawnOffscreenAndScaledToTheWidget) {
    view->feed("\x1b[48;2;0;120;200m          \x1b[0m scaled");
    switchOn(*view);
    const QImage native = picture();
    view->setGLScaleFactorOverride(view->devicePixelRatioF() * 2);
    const QImage scaled = picture();
    ASSERT_EQ(scaled.size(), native.size());
    // The background block is the same colour in its interior, and text keeps its ink.
    const QSizeF cell = *view->cellDimension() * view->devicePixelRatioF();
    const QPoint inside(int(cell.width() * 5), int(cell.height() / 2));
    EXPECT_EQ(scaled.pixelColor(inside), native.pixelColor(inside));
    EXPECT_EQ(scaled.pixelColor(inside), QColor(0, 120, 200));
    view->setGLScaleFactorOverride(std::nullopt);
    EXPECT_EQ(picture(), native);
}
