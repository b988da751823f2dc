// Both renderers side by side on one 240x70 terminal view of the mixed screen, at scale 1 and 2: OpenGL
// frames (`glFrame`) and the QPainter draw pass painting as the view paints, into an image kept from frame
// to frame (`painterFrame`). Before each frame every row changes (`frame:0`), one row changes (`frame:1`),
// or the screen scrolls by one (`frame:2`) or three rows (`frame:3`), new rows written at the bottom; only
// the frame is timed. OpenGL keeps each record layer of all rows on the GPU (`mode:0`) or copies every row
// into buffers of the frame (`mode:1`); each frame is built, encoded into a framebuffer of the view's size
// at that scale, which keeps its pixels as the widget's does, and finished with glFinish, so the wall time
// is the whole frame and the CPU time that of the GUI thread. A scroll moves the framebuffer's pixels and
// draws only what changed over them, and the band a frame changed is read back into a picture in memory
// whose ring of rows turns with the framebuffer's rows, as the widget does. The GPU is Mesa's software rasteriser
// (llvmpipe) on a private X server (Xvfb), reached through GLX from the offscreen platform. The counters split a
// frame's GUI-thread time into building (`build_ms`, with the move of the pixels), encoding the draws
// (`encode_ms`), the read-back into the picture (`readback_ms`) and waiting for the GPU (`finish_ms`).
#include "Ondrel/Buffer/Buffer.h"
#include "Ondrel/Terminal.h"
#include "OndrelView/GL/GLTerminalRenderer.h"
#include "OndrelView/GL/GLTerminalWidget.h"
#include "OndrelView/GL/Device/MemoryGLDevice.h"
#include "OndrelView/GL/Device/OpenGLDevice.h"
#include "OndrelView/GL/Device/OpenGLPipelines.h"
#include "OndrelView/GL/Device/OpenGLFramebufferRows.h"
#include "OndrelView/Drawing/TerminalDrawPass.h"
#include "OndrelView/View/TerminalView.h"
#include "ScreenContent.h"
#include "Support/XvfbServer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>

using namespace Ondrel;

namespace {

constexpr int64_t screenCols = 240;
constexpr int64_t screenRows = 70;

// This thread's CPU time in milliseconds.
double threadMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) * 1e-6;
}

// Where a frame's GUI-thread time went: building it (from the drawable's set-up to the render pass),
// encoding the draws, and the read-back with its copy into the picture.
struct FrameSplit {
    double prepared = 0;
    double passBegun = 0;
    double committing = 0;
    double committed = 0;
    double build = 0;
    double encode = 0;
    double readBack = 0;
    void add() {
        build += passBegun - prepared;
        encode += committing - passBegun;
        readBack += committed - committing;
    }
};

// A framebuffer of its own, the size of the view at the frame's scale.
class FramebufferSurface final : public GLFrameSurface {
public:
    FramebufferSurface(GLRendererStack& stack, TerminalView& view) : stack_(stack), view_(view) {}
    FrameSplit split;
    ~FramebufferSurface() override { release(); }

    bool prepareDrawable(double scale) override {
        const int width = int(std::lround(view_.width() * scale));
        const int height = int(std::lround(view_.height() * scale));
        size_ = Float2{float(width), float(height)};
        split.prepared = threadMilliseconds();
        if (framebuffer_ && width == width_ && height == height_) return true;
        release();
        QOpenGLFunctions_3_3_Core& gl = stack_.device->gl();
        width_ = width;
        height_ = height;
        return makeTextureFramebuffer(gl, width, height, texture_, framebuffer_);
    }
    Float2 drawableSize() const override { return size_; }
    GLCommandEncoder* beginPass(Float4 clear, std::optional<GLBand> only) override {
        split.passBegun = threadMilliseconds();
        QOpenGLFunctions_3_3_Core& gl = stack_.device->gl();
        gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        gl.glViewport(0, 0, width_, height_);
        changedY0_ = 0;
        changedY1_ = height_;
        changedX0_ = 0;
        changedX1_ = width_;
        if (only) {
            changedY0_ = std::clamp(int(std::floor(only->y0)), 0, height_);
            changedY1_ = std::clamp(int(std::ceil(only->y1)), changedY0_, height_);
            if (only->x1 < float(width_)) {
                changedX0_ = std::clamp(int(std::floor(only->x0)), 0, width_);
                changedX1_ = std::clamp(int(std::ceil(only->x1)), changedX0_, width_);
            }
            gl.glEnable(GL_SCISSOR_TEST);
            gl.glScissor(changedX0_, changedY0_, changedX1_ - changedX0_, changedY1_ - changedY0_);
        }
        // As the view's widget clears: a band of a few cells by writing it.
        const int cleared = (changedX1_ - changedX0_) * (changedY1_ - changedY0_);
        if (only && cleared > 0 && cleared <= GLTerminalWidget::uploadedClearPixels) {
            fillTextureArea(gl, texture_, changedX0_, changedY0_, changedX1_, changedY1_, clear.r, clear.g, clear.b,
                            clear.a, clearPixels_);
        } else {
            gl.glClearColor(clear.r, clear.g, clear.b, clear.a);
            gl.glClear(GL_COLOR_BUFFER_BIT);
        }
        return stack_.pipelines.get();
    }
    void endPass() override {
        stack_.pipelines->unbind();
        stack_.device->gl().glDisable(GL_SCISSOR_TEST);
    }
    // The framebuffer is the benchmark's own: it keeps its pixels from frame to frame.
    bool keepsPixels() const override { return framebuffer_ != 0; }
    bool movesPixels() const override { return framebuffer_ != 0; }
    bool movePixels(int dy) override {
        movedBy_ = dy;
        return moveFramebufferRows(stack_.device->gl(), framebuffer_, width_, height_, dy);
    }
    void present() override {}
    // The picture in memory follows as the widget's does: its ring of rows turns with the framebuffer's rows,
    // and the band the frame changed is read back into it by the widget's reader.
    std::unique_ptr<GLFence> commit() override {
        split.committing = threadMilliseconds();
        readBack();
        split.committed = threadMilliseconds();
        return nullptr;
    }
    void requestDisplay() override {}
    void scheduleFenceCheck() override {}

private:
    void readBack() {
        const size_t rowPixels = size_t(width_);
        picture_.resize(rowPixels * size_t(height_));
        pictureTop_ = ((pictureTop_ + movedBy_) % height_ + height_) % height_;
        // A move turned every row: they are read whole, as the widget does.
        const bool moved = movedBy_ != 0;
        movedBy_ = 0;
        if (changedY1_ <= changedY0_) return;
        reader_.read(stack_.device->gl(), framebuffer_, width_, height_, changedY0_, changedY1_,
                     reinterpret_cast<uint8_t*>(picture_.data()), rowPixels * sizeof(uint32_t), pictureTop_,
                     moved ? 0 : changedX0_, moved ? width_ : changedX1_);
        benchmark::DoNotOptimize(picture_.data());
    }
    void release() {
        QOpenGLFunctions_3_3_Core& gl = stack_.device->gl();
        if (framebuffer_) gl.glDeleteFramebuffers(1, &framebuffer_);
        if (texture_) gl.glDeleteTextures(1, &texture_);
        reader_.release(gl);
        framebuffer_ = texture_ = 0;
    }

    GLRendererStack& stack_;
    TerminalView& view_;
    Float2 size_;
    unsigned framebuffer_ = 0;
    unsigned texture_ = 0;
    int width_ = 0;
    int height_ = 0;
    int changedX0_ = 0;
    int changedX1_ = 0;
    int changedY0_ = 0;
    int changedY1_ = 0;
    int movedBy_ = 0;
    // Top row first from row `pictureTop_` on, as the widget's picture.
    std::vector<uint32_t> picture_;
    std::vector<uint32_t> clearPixels_;
    int pictureTop_ = 0;
    FramebufferReader reader_;
};

enum class Change { everyRow, oneRow, scrollOne, scrollThree };

// A shown view of the mixed screen.
std::unique_ptr<TerminalView> mixedView() {
    auto view = std::make_unique<TerminalView>(nullptr, QFont("monospace", 12));
    const QSizeF cell = *view->cellDimension();
    view->resize(int(std::ceil(cell.width() * screenCols + view->scrollerWidth())),
                 int(std::ceil(cell.height() * screenRows)));
    view->show();
    QCoreApplication::processEvents();
    Terminal& terminal = view->getTerminal();
    if (terminal.cols != screenCols || terminal.rows != screenRows) terminal.resize(screenCols, screenRows);
    OndrelBench::fillScreen(terminal, OndrelBench::ScreenContent::mixed);
    return view;
}

// The change a frame shows; returns the absolute rows it changed, as the view's display marks them.
std::pair<int64_t, int64_t> change(Terminal& terminal, Change kind, int64_t& counter) {
    Buffer& buffer = terminal.getBuffer();
    const int64_t top = buffer.yBase();
    switch (kind) {
    case Change::everyRow:
        for (int64_t row = 0; row < screenRows; row++) {
            OndrelBench::touchLine(const_cast<BufferLine&>(*buffer.lines()[top + row]));
        }
        return {top, top + screenRows - 1};
    case Change::oneRow: {
        const int64_t line = top + counter++ % screenRows;
        OndrelBench::touchLine(const_cast<BufferLine&>(*buffer.lines()[line]));
        return {line, line};
    }
    case Change::scrollOne:
    case Change::scrollThree:
        OndrelBench::scrollScreen(terminal, kind == Change::scrollOne ? 1 : 3, counter);
        return {buffer.yBase(), buffer.yBase() + screenRows - 1};
    }
    return {top, top};
}

void glFrame(benchmark::State& state) {
    const double scale = double(state.range(0));
    const auto kind = Change(state.range(1));
    const auto mode = state.range(2) != 0 ? GLBufferingMode::perFrameAggregated : GLBufferingMode::perRowPersistent;
    const bool grid = state.range(3) != 0;

    std::unique_ptr<TerminalView> shown = mixedView();
    TerminalView& view = *shown;
    Terminal& terminal = view.getTerminal();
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
        renderer.setCellGridUse(grid ? GLTerminalRenderer::CellGridUse::always
                                     : GLTerminalRenderer::CellGridUse::never);
        QOpenGLFunctions_3_3_Core& gl = stack->device->gl();
        // The first frames rasterise every glyph into the atlases; the loop measures the frames after them.
        int64_t counter = screenRows;
        for (int warm = 0; warm < 3; warm++) {
            const auto rows = change(terminal, kind, counter);
            view.addGLDirtyRows(rows.first, rows.second);
            renderer.draw(target);
            gl.glFinish();
        }
        int64_t built = 0;
        int64_t moved = 0;
        int64_t gridGlyphs = 0;
        target.split = FrameSplit();
        double finish = 0;
        for (auto _ : state) {
            state.PauseTiming();
            const auto rows = change(terminal, kind, counter);
            view.addGLDirtyRows(rows.first, rows.second);
            state.ResumeTiming();
            renderer.draw(target);
            const double drawn = threadMilliseconds();
            gl.glFinish();
            finish += threadMilliseconds() - drawn;
            target.split.add();
            built += renderer.rowsBuiltLastFrame();
            moved += renderer.rowsMovedLastFrame();
            gridGlyphs += renderer.gridGlyphsLastFrame();
        }
        state.counters["grid_glyphs"] = benchmark::Counter(double(gridGlyphs), benchmark::Counter::kAvgIterations);
        // GUI-thread milliseconds of a frame, by phase.
        state.counters["build_ms"] = benchmark::Counter(target.split.build, benchmark::Counter::kAvgIterations);
        state.counters["encode_ms"] = benchmark::Counter(target.split.encode, benchmark::Counter::kAvgIterations);
        state.counters["readback_ms"] = benchmark::Counter(target.split.readBack, benchmark::Counter::kAvgIterations);
        state.counters["finish_ms"] = benchmark::Counter(finish, benchmark::Counter::kAvgIterations);
        state.counters["rows_built"] = benchmark::Counter(double(built), benchmark::Counter::kAvgIterations);
        state.counters["rows_moved"] = benchmark::Counter(double(moved), benchmark::Counter::kAvgIterations);
    }
    context.doneCurrent();
}
BENCHMARK(glFrame)
    ->ArgNames({"scale", "frame", "mode", "grid"})
    ->Apply([](benchmark::internal::Benchmark* b) {
        for (int scale : {1, 2}) {
            for (int frame : {0, 1, 2, 3}) {
                b->Args({scale, frame, 0, 1});
                b->Args({scale, frame, 0, 0});
                b->Args({scale, frame, 1, 0});
            }
        }
    })
    ->Unit(benchmark::kMillisecond);

// Building the same frames' records and grid without drawing them, on a device that keeps everything in memory:
// the renderer's own share of a frame's GUI-thread time, apart from the driver's.
void glBuildFrame(benchmark::State& state) {
    const double scale = double(state.range(0));
    const auto kind = Change(state.range(1));
    std::unique_ptr<TerminalView> shown = mixedView();
    TerminalView& view = *shown;
    Terminal& terminal = view.getTerminal();
    MemoryGLDevice device;
    auto made = GLTerminalRenderer::make(device, view);
    if (!made.ok()) {
        state.SkipWithError(made.error().description().c_str());
        return;
    }
    GLTerminalRenderer& renderer = *made.value();
    renderer.setCellGridUse(state.range(2) != 0 ? GLTerminalRenderer::CellGridUse::always
                                                : GLTerminalRenderer::CellGridUse::never);
    int64_t counter = screenRows;
    for (int warm = 0; warm < 3; warm++) {
        const auto rows = change(terminal, kind, counter);
        view.addGLDirtyRows(rows.first, rows.second);
        benchmark::DoNotOptimize(renderer.buildDrawData(scale));
    }
    for (auto _ : state) {
        state.PauseTiming();
        const auto rows = change(terminal, kind, counter);
        view.addGLDirtyRows(rows.first, rows.second);
        state.ResumeTiming();
        benchmark::DoNotOptimize(renderer.buildDrawData(scale));
    }
}
BENCHMARK(glBuildFrame)
    ->ArgNames({"scale", "frame", "grid"})
    ->ArgsProduct({{1, 2}, {0, 1, 2, 3}, {1, 0}})
    ->Unit(benchmark::kMillisecond);

// The QPainter draw pass of the same view painting its rows as the view paints them: into an image kept
// from frame to frame, leaving rows that did not change and turning the image's ring of rows for rows that
// scrolled. Showing the image on the widget (the same copy whatever changed) is not timed.
void painterFrame(benchmark::State& state) {
    const double scale = double(state.range(0));
    const auto kind = Change(state.range(1));
    std::unique_ptr<TerminalView> shown = mixedView();
    TerminalView& view = *shown;
    Terminal& terminal = view.getTerminal();
    const QSizeF bounds(view.size());
    QImage image((bounds * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    TerminalDrawPass& pass = view.drawPass();
    pass.forgetDrawnRows();
    const auto frame = [&] {
        pass.drawTerminalContents(image, QRectF(QPointF(0, 0), bounds), bounds, terminal.getBuffer().yDisp(), scale);
        benchmark::DoNotOptimize(image.constBits());
    };
    int64_t counter = screenRows;
    for (int warm = 0; warm < 3; warm++) {
        change(terminal, kind, counter);
        frame();
    }
    int64_t reused = 0;
    int64_t moved = 0;
    for (auto _ : state) {
        state.PauseTiming();
        change(terminal, kind, counter);
        state.ResumeTiming();
        frame();
        reused += pass.reusedRowCount();
        moved += pass.movedRowCount();
    }
    state.counters["rows_reused"] = benchmark::Counter(double(reused), benchmark::Counter::kAvgIterations);
    state.counters["rows_moved"] = benchmark::Counter(double(moved), benchmark::Counter::kAvgIterations);
}
BENCHMARK(painterFrame)->ArgNames({"scale", "frame"})->ArgsProduct({{1, 2}, {0, 1, 2, 3}})->Unit(benchmark::kMillisecond);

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
