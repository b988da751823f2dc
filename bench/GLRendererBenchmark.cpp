// OpenGL frames of a 240x70 terminal view, beside drawScreen of TerminalDrawPassBenchmark (the QPainter
// pass on the same mixed screen): at scale 1 and 2, every row rebuilt (`frame:0`) or one row changed before
// each frame (`frame:1`), with the rows' GPU buffers kept per row (`mode:0`) or joined every frame
// (`mode:1`). Each frame is built, encoded into a framebuffer of the view's size at that scale and finished
// with glFinish, so the time is the whole frame. The GPU is Mesa's software rasteriser (llvmpipe) on a
// private X server (Xvfb), reached through GLX from the offscreen platform.
#include "Ondrel/Buffer.h"
#include "Ondrel/Terminal.h"
#include "OndrelView/GL/GLTerminalRenderer.h"
#include "OndrelView/GL/GLTerminalWidget.h"
#include "OndrelView/GL/OpenGLDevice.h"
#include "OndrelView/GL/OpenGLPipelines.h"
#include "OndrelView/TerminalView.h"
#include "ScreenContent.h"
#include "Support/XvfbServer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>

using namespace Ondrel;

namespace {

constexpr int64_t screenCols = 240;
constexpr int64_t screenRows = 70;

// A framebuffer of its own, the size of the view at the frame's scale.
class FramebufferSurface final : public GLFrameSurface {
public:
    FramebufferSurface(GLRendererStack& stack, TerminalView& view) : stack_(stack), view_(view) {}
    ~FramebufferSurface() override { release(); }

    bool prepareDrawable(double scale) override {
        const int width = int(std::lround(view_.width() * scale));
        const int height = int(std::lround(view_.height() * scale));
        size_ = Float2{float(width), float(height)};
        if (framebuffer_ && width == width_ && height == height_) return true;
        release();
        QOpenGLFunctions_3_3_Core& gl = stack_.device->gl();
        gl.glGenTextures(1, &texture_);
        gl.glBindTexture(GL_TEXTURE_2D, texture_);
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        gl.glGenFramebuffers(1, &framebuffer_);
        gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
        width_ = width;
        height_ = height;
        return gl.glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    Float2 drawableSize() const override { return size_; }
    GLCommandEncoder* beginPass(Float4 clear) override {
        QOpenGLFunctions_3_3_Core& gl = stack_.device->gl();
        gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        gl.glViewport(0, 0, width_, height_);
        gl.glClearColor(clear.r, clear.g, clear.b, clear.a);
        gl.glClear(GL_COLOR_BUFFER_BIT);
        return stack_.pipelines.get();
    }
    void endPass() override { stack_.pipelines->unbind(); }
    void present() override {}
    std::unique_ptr<GLFence> commit() override { return nullptr; }
    void requestDisplay() override {}
    void scheduleFenceCheck() override {}

private:
    void release() {
        QOpenGLFunctions_3_3_Core& gl = stack_.device->gl();
        if (framebuffer_) gl.glDeleteFramebuffers(1, &framebuffer_);
        if (texture_) gl.glDeleteTextures(1, &texture_);
        framebuffer_ = texture_ = 0;
    }

    GLRendererStack& stack_;
    TerminalView& view_;
    Float2 size_;
    unsigned framebuffer_ = 0;
    unsigned texture_ = 0;
    int width_ = 0;
    int height_ = 0;
};

void glFrame(benchmark::State& state) {
    const double scale = double(state.range(0));
    const bool oneRow = state.range(1) != 0;
    const auto mode = state.range(2) != 0 ? GLBufferingMode::perFrameAggregated : GLBufferingMode::perRowPersistent;

    TerminalView view(nullptr, QFont("monospace", 12));
    const QSizeF cell = *view.cellDimension();
    view.resize(int(std::ceil(cell.width() * screenCols + view.scrollerWidth())), int(std::ceil(cell.height() * screenRows)));
    view.show();
    QCoreApplication::processEvents();
    Terminal& terminal = view.getTerminal();
    if (terminal.cols != screenCols || terminal.rows != screenRows) terminal.resize(screenCols, screenRows);
    OndrelBench::fillScreen(terminal, OndrelBench::ScreenContent::mixed);
    view.setGLScaleFactorOverride(scale);
    view.glBufferingMode = mode;

    QSurfaceFormat format;
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    QOffscreenSurface surface;
    surface.setFormat(format);
    surface.create();
    QOpenGLContext context;
    context.setFormat(format);
    if (!context.create() || !context.makeCurrent(&surface)) {
        state.SkipWithError("no OpenGL 3.3 core context: install libgl1-mesa-dri and libglx-mesa0");
        return;
    }
    {
        auto made = GLRendererStack::make(view);
        if (!made.ok()) {
            state.SkipWithError(made.error().description().c_str());
            return;
        }
        std::unique_ptr<GLRendererStack> stack = std::move(made.value());
        FramebufferSurface target(*stack, view);
        GLTerminalRenderer& renderer = *stack->renderer;
        QOpenGLFunctions_3_3_Core& gl = stack->device->gl();
        Buffer& buffer = terminal.getBuffer();
        // The first frame rasterises every glyph into the atlases; the loop measures the frames after it.
        renderer.draw(target);
        gl.glFinish();
        int64_t row = 0;
        int64_t built = 0;
        for (auto _ : state) {
            if (oneRow) {
                const int64_t line = buffer.yDisp() + row++ % screenRows;
                OndrelBench::touchLine(const_cast<BufferLine&>(*buffer.lines()[line]));
                view.addGLDirtyRows(line, line);
            } else {
                view.addGLDirtyRows(buffer.yDisp(), buffer.yDisp() + screenRows - 1);
            }
            renderer.draw(target);
            gl.glFinish();
            built += renderer.rowsBuiltLastFrame();
        }
        state.counters["rows_built"] = benchmark::Counter(double(built), benchmark::Counter::kAvgIterations);
    }
    context.doneCurrent();
}
BENCHMARK(glFrame)
    ->ArgNames({"scale", "frame", "mode"})
    ->ArgsProduct({{1, 2}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    OndrelTest::XvfbServer server("2400x1600x24");
    if (server.display().empty()) {
        std::fprintf(stderr, "Xvfb did not start: install xvfb\n");
        return 1;
    }
    setenv("DISPLAY", server.display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
