// Test labels: view
// Frames of the GPU renderer on an in-memory device with a surface that records: admission while a frame
// is on the GPU, the layer order and binding of every draw in both buffering modes, the buffer pool, the
// scale frames are drawn at, the cursor blink, and the profiling intervals.
#include "Ondrel/Parser/ParserProfile.h"
#include "Ondrel/Terminal.h"
#include "OndrelView/GL/Device/BufferPool.h"
#include "OndrelView/GL/GLTerminalRenderer.h"
#include "Support/FileEnvironment.h"
#include "Support/View/GLRendererHarness.h"
#include "Support/View/ManualViewClock.h"
#include "Support/View/RecordingGLSurface.h"
#include "Support/View/RendererEnvironment.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

using namespace Ondrel;
using OndrelViewTest::GLRendererHarness;
using OndrelViewTest::kittyCommand;
using OndrelViewTest::RecordingEncoder;
using OndrelViewTest::RecordingSurface;
using OndrelViewTest::utf8;
using Kind = RecordingEncoder::Call::Kind;

namespace {

// Profiling is read once per process, so it is switched on before anything asks.
class ProfiledEnvironment : public OndrelViewTest::RendererEnvironment {
public:
    void SetUp() override {
        setenv("ONDREL_PROFILE", "1", 1);
        OndrelViewTest::RendererEnvironment::SetUp();
    }
};

const auto* gLFrameAssemblyEnvironment = OndrelTest::addFileEnvironment(__FILE__, new ProfiledEnvironment);

std::vector<uint8_t> solidRgba(int side, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < side * side; i++) bytes.insert(bytes.end(), {r, g, b, 255});
    return bytes;
}

// A screen with something in every layer.
void fillEveryLayer(GLRendererHarness& h) {
    h.feed(kittyCommand("a=T,f=32,s=4,v=4,c=2,r=1,z=-1,i=1,q=2,C=1", solidRgba(4, 255, 0, 0)));
    h.feed("\x1b[48;2;10;20;30m" + utf8(U"\uE0B0") + "ab\x1b[4mcd\x1b[0m" + utf8(U"\U0001F600") + "\r\n");
    h.feed(kittyCommand("a=T,f=32,s=4,v=4,c=2,r=1,z=3,i=2,q=2,C=1", solidRgba(4, 0, 255, 0)));
    h.feed("xy\x1bPq#1;2;100;0;0#1!12~\x1b\\\r\n");
    // The cursor over a letter, so a block draws it.
    h.feed("\x1b[1;2H");
}

std::vector<GLPipeline> drawnPipelines(const RecordingEncoder& e) {
    std::vector<GLPipeline> out;
    for (const auto& call : e.draws()) {
        if (out.empty() || out.back() != call.pipeline) out.push_back(call.pipeline);
    }
    return out;
}

} // namespace

TEST(GLFrameAssemblyTests, LayersAreDrawnInOrderAndBothModesDrawTheSame) {
    GLRendererHarness h(20, 4);
    fillEveryLayer(h);
    h.view().setCaretViewTracksFocus(false);
    GLTerminalRenderer& r = h.renderer();
    RecordingSurface surface;

    r.draw(surface);
    ASSERT_EQ(surface.passes, 1);
    const RecordingEncoder persistent = surface.encoder;
    // Backgrounds, images under the text, seams, gray glyphs, colour glyphs, decorations, placeholder pieces
    // (none here), images over the text, other images, then the cursor.
    const std::vector<GLPipeline> layers{GLPipeline::cellColor, GLPipeline::text,     GLPipeline::cellColor,
                                         GLPipeline::cellTextGray, GLPipeline::cellText, GLPipeline::cellColor,
                                         GLPipeline::text,      GLPipeline::color,    GLPipeline::textGray};
    EXPECT_EQ(drawnPipelines(persistent), layers);
    // Cell pipelines draw six vertices per record; every draw sets the viewport of the drawable.
    for (const auto& call : persistent.draws()) {
        if (isCellPipeline(call.pipeline)) {
            EXPECT_EQ(call.vertexCount % 6, 0);
            EXPECT_EQ(call.bytes.size(), size_t(call.vertexCount / 6) * (call.pipeline == GLPipeline::cellColor ? 32 : 48));
        }
    }
    for (const auto& call : persistent.calls) {
        if (call.kind == Kind::viewport) {
            EXPECT_EQ(call.viewport, surface.size);
        }
    }
    // Glyph passes bind their atlas and the sampler.
    bool grayBound = false;
    for (size_t i = 0; i < persistent.calls.size(); i++) {
        const auto& call = persistent.calls[i];
        if (call.kind == Kind::texture && call.pipeline == GLPipeline::cellTextGray) {
            grayBound = call.texture == &r.grayscaleAtlas().texture();
        }
    }
    EXPECT_TRUE(grayBound);

    // The same picture, layer for layer, from one set of arrays per frame.
    h.view().glBufferingMode = GLBufferingMode::perFrameAggregated;
    r.draw(surface);
    ASSERT_EQ(surface.passes, 2);
    const RecordingEncoder aggregated = surface.encoder;
    EXPECT_EQ(drawnPipelines(aggregated), layers);
    auto bytesByLayer = [](const RecordingEncoder& e) {
        std::vector<std::pair<GLPipeline, std::vector<uint8_t>>> out;
        for (const auto& call : e.draws()) {
            if (!out.empty() && out.back().first == call.pipeline && call.pipeline != GLPipeline::text) {
                out.back().second.insert(out.back().second.end(), call.bytes.begin(), call.bytes.end());
            } else {
                out.emplace_back(call.pipeline, call.bytes);
            }
        }
        return out;
    };
    EXPECT_EQ(bytesByLayer(persistent), bytesByLayer(aggregated));
    // One draw per record layer in both modes, whatever the number of rows.
    int cellDraws = 0;
    for (const auto& call : persistent.draws()) cellDraws += isCellPipeline(call.pipeline);
    EXPECT_EQ(cellDraws, 5);
    EXPECT_EQ(aggregated.draws().size(), persistent.draws().size());
}

TEST(GLFrameAssemblyTests, PassesWithoutRecordsSetNothing) {
    GLTerminalRenderer::VirtualPlacements none;
    GLRendererHarness h(10, 2);
    h.feed("ab");
    RecordingEncoder encoder;
    DrawData data;
    // A background buffer that holds no records is not drawn.
    data.layers.emplace();
    data.layers->backgrounds = LayerDraw{h.device().makeBuffer(32), 0, 0};
    h.renderer().encodeFrame(data, encoder, Float2{10, 10});
    EXPECT_TRUE(encoder.calls.empty());

    // Text without backgrounds: the background pass sets no pipeline at all.
    const DrawData frame = h.frame();
    RecordingEncoder text;
    h.renderer().encodeFrame(frame, text, Float2{10, 10});
    ASSERT_FALSE(text.calls.empty());
    EXPECT_EQ(text.calls.front().kind, Kind::pipeline);
    EXPECT_EQ(text.calls.front().pipeline, GLPipeline::cellTextGray);
}

TEST(GLFrameAssemblyTests, AFrameRequestedWhileOneIsOnTheGPUComesOnceLater) {
    GLRendererHarness h(10, 3);
    h.feed("abc");
    GLTerminalRenderer& r = h.renderer();
    RecordingSurface surface;
    surface.holdFences = true;
    r.draw(surface);
    EXPECT_EQ(r.framesDrawn(), 1);
    EXPECT_TRUE(r.frameInFlight());
    const auto held = surface.released;
    for (int i = 0; i < 3; i++) r.draw(surface);
    EXPECT_EQ(r.framesDrawn(), 1);
    EXPECT_TRUE(r.pendingRedraw());
    EXPECT_GT(surface.fenceChecks, 0);
    EXPECT_FALSE(r.pollFrameCompletion(surface));
    EXPECT_EQ(surface.displayRequests, 0);
    // The GPU finishes: one display request, and the pooled buffers become spare.
    *held = true;
    EXPECT_TRUE(r.pollFrameCompletion(surface));
    EXPECT_EQ(surface.displayRequests, 1);
    EXPECT_FALSE(r.pendingRedraw());
    EXPECT_TRUE(r.pollFrameCompletion(surface));
    EXPECT_EQ(surface.displayRequests, 1);
    EXPECT_GT(r.bufferPool().spareCount(4096), 0u);
    surface.holdFences = false;
    r.draw(surface);
    EXPECT_EQ(r.framesDrawn(), 2);

    // No drawable: nothing drawn, the request remembered, the GPU not waited for.
    surface.hasDrawable = false;
    r.draw(surface);
    EXPECT_EQ(r.framesDrawn(), 2);
    EXPECT_TRUE(r.pendingRedraw());
    EXPECT_FALSE(r.frameInFlight());
}

TEST(GLFrameAssemblyTests, PooledBuffersComeInPowerOfTwoSizes) {
    EXPECT_EQ(BufferPool::bucketSize(20 * 32), 4096u);
    EXPECT_EQ(BufferPool::bucketSize(129 * 48), 8192u);
    EXPECT_EQ(BufferPool::bucketSize(4096), 4096u);
    EXPECT_EQ(BufferPool::bucketSize(4097), 8192u);
    EXPECT_EQ(BufferPool::bucketSize(16385), 32768u);
    MemoryGLDevice device;
    BufferPool pool(device);
    const std::vector<ColorCell> cells(20);
    std::vector<std::shared_ptr<GLBuffer>> taken;
    for (int i = 0; i < 5; i++) taken.push_back(pool.makeBuffer(cells));
    EXPECT_EQ(taken[0]->length(), 4096u);
    EXPECT_EQ(pool.takeFrameBuffers().size(), 5u);
    pool.recycle(taken);
    EXPECT_EQ(pool.spareCount(4096), 4u) << "a fifth spare buffer of one size is not kept";
    const size_t made = device.buffersMade;
    pool.makeBuffer(cells);
    EXPECT_EQ(device.buffersMade, made) << "a spare buffer is used before a new one is made";
    EXPECT_FALSE(pool.makeBuffer(std::vector<ColorCell>{}));
}

TEST(GLFrameAssemblyTests, ScaleIsTheOverrideOrTheBackingScaleButNeverBelowOne) {
    GLRendererHarness h(10, 2);
    TerminalView& view = h.view();
    EXPECT_EQ(view.glRenderingScaleFactor(), std::max(1.0, view.backingScale()));
    const struct {
        std::optional<double> override;
        double expected;
    } cases[] = {{0.5, 1}, {2, 2}, {1.5, 1.5}, {std::numeric_limits<double>::quiet_NaN(), 1}, {-3, 1}};
    for (const auto& c : cases) {
        view.setGLScaleFactorOverride(c.override);
        EXPECT_EQ(view.glRenderingScaleFactor(), c.expected);
    }
    view.setGLScaleFactorOverride(std::nullopt);
    EXPECT_FALSE(view.glScaleFactorOverride());
    RecordingSurface surface;
    view.setGLScaleFactorOverride(3);
    h.renderer().draw(surface);
    EXPECT_EQ(surface.preparedScale, 3);
}

TEST(GLFrameAssemblyTests, ABlinkingCursorBlinksOnTheViewsClock) {
    auto clock = std::make_shared<OndrelViewTest::ManualViewClock>();
    const auto previous = ViewClock::defaultClock();
    ViewClock::setDefaultClock(clock);
    GLRendererHarness h(10, 2);
    ViewClock::setDefaultClock(previous);
    GLTerminalRenderer& r = h.renderer();
    int requests = 0;
    r.onDisplayRequest = [&] { requests++; };
    RecordingSurface surface;
    h.view().setCaretViewTracksFocus(false);
    h.terminal().options.cursorStyle = CursorStyle::blinkBar;
    r.draw(surface);
    ASSERT_TRUE(r.cursorBlinkTimerRunning());
    EXPECT_TRUE(r.cursorBlinkOn);
    clock->advance(std::chrono::milliseconds(700));
    EXPECT_FALSE(r.cursorBlinkOn);
    EXPECT_EQ(requests, 1);
    clock->advance(std::chrono::milliseconds(700));
    EXPECT_TRUE(r.cursorBlinkOn);
    EXPECT_EQ(requests, 2);
    clock->advance(std::chrono::milliseconds(700));
    ASSERT_FALSE(r.cursorBlinkOn);
    // A steady style, a hidden cursor or an unfocused view that tracks focus: no timer, the cursor shown.
    for (int change = 0; change < 3; change++) {
        h.terminal().options.cursorStyle = change == 0 ? CursorStyle::steadyBar : CursorStyle::blinkBar;
        h.feed(change == 1 ? "\x1b[?25l" : "\x1b[?25h");
        h.view().setCaretViewTracksFocus(change == 2);
        if (change == 2) h.view().clearFocus();
        r.updateCursorBlinkTimer(true);
        r.draw(surface);
        EXPECT_FALSE(r.cursorBlinkTimerRunning()) << change;
        EXPECT_TRUE(r.cursorBlinkOn) << change;
    }
}

TEST(GLFrameAssemblyTests, ProfilingReportsEachPhaseOfAFrame) {
    ASSERT_TRUE(ParserProfile::enabled());
    std::mutex lock;
    std::vector<std::string> ended;
    ParserProfile::setSink([&](ParserProfile::Phase phase, const ParserProfile::Interval& interval) {
        if (phase != ParserProfile::Phase::end || std::string(interval.category) != "GLProfile") return;
        std::lock_guard guard(lock);
        ended.emplace_back(interval.name);
    });
    GLRendererHarness h(10, 2);
    h.feed("ab");
    RecordingSurface surface;
    h.renderer().draw(surface);
    ParserProfile::setSink({});
    const std::set<std::string> names(ended.begin(), ended.end());
    EXPECT_EQ(names, (std::set<std::string>{"GL.Draw", "GL.CurrentDrawable", "GL.RenderPass", "GL.BuildDrawData",
                                            "GL.Encode", "GL.Commit"}));
    EXPECT_EQ(ended.back(), "GL.Draw");
}

TEST(GLFrameAssemblyTests, ASurfaceThatKeepsItsPixelsGetsOnlyTheBandThatChanged) {
    GLRendererHarness h(20, 6);
    for (int i = 0; i < 6; i++) h.feed("row " + std::to_string(i) + (i < 5 ? "\r\n" : ""));
    h.feed("\x1b[?25l");
    GLTerminalRenderer& r = h.renderer();
    RecordingSurface surface;
    surface.keepPixels = true;
    const auto cellRecords = [&] {
        int records = 0;
        for (const auto& call : surface.encoder.draws()) {
            if (isCellPipeline(call.pipeline)) records += call.vertexCount / 6;
        }
        return records;
    };
    // The first frame draws everything.
    r.draw(surface);
    EXPECT_FALSE(surface.band);
    const int everything = cellRecords();
    ASSERT_GT(everything, 0);
    // Nothing changed: an empty band, no records.
    r.draw(surface);
    ASSERT_TRUE(surface.band);
    EXPECT_EQ(surface.band->y1 - surface.band->y0, 0);
    EXPECT_EQ(cellRecords(), 0);
    // One row changed: its band (and the rows whose records reach into it), from that row's first record.
    Buffer& buffer = h.buffer();
    h.feed("\x1b[3;1HROW");
    h.view().addGLDirtyRows(buffer.yBase() + 2, buffer.yBase() + 2);
    r.draw(surface);
    ASSERT_TRUE(surface.band);
    const double scale = h.scale();
    EXPECT_LE(surface.band->y0, h.rowBottomPx(2, scale) + 0.5);
    EXPECT_GE(surface.band->y1, h.rowBottomPx(2, scale) + scale * h.cell().height() - 0.5);
    EXPECT_LT(surface.band->y1 - surface.band->y0, 4 * scale * h.cell().height());
    EXPECT_GT(cellRecords(), 0);
    EXPECT_LT(cellRecords(), everything);
    bool fromLaterRecord = false;
    for (const auto& call : surface.encoder.draws()) fromLaterRecord = fromLaterRecord || call.firstVertex > 0;
    EXPECT_TRUE(fromLaterRecord);
    // A surface that lost its pixels, or a frame of another size, draws everything again.
    surface.keepPixels = false;
    h.feed("\x1b[4;1HX");
    h.view().addGLDirtyRows(buffer.yBase() + 3, buffer.yBase() + 3);
    r.draw(surface);
    EXPECT_FALSE(surface.band);
    surface.keepPixels = true;
    surface.size = Float2{640, 480};
    r.draw(surface);
    EXPECT_FALSE(surface.band);
    EXPECT_EQ(cellRecords(), everything);
}
