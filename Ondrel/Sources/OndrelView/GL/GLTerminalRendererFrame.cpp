// One frame: admitted only when the previous one has left the GPU, sized, built from the rows and the
// cursor, encoded layer by layer with one draw per record layer (the grid's backgrounds, backgrounds, images
// under the text, powerline seams, the grid's glyphs, glyphs of both atlases, decorations, placeholder
// pieces, images over the text, other images, the cursor), and committed with a fence that hands its pooled
// buffers back when it signals.
#include "Ondrel/Parser/ParserProfile.h"
#include "Ondrel/Terminal.h"
#include "OndrelView/GL/GLTerminalRenderer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "OndrelView/Overlays/CaretView.h"
#include "OndrelView/View/TerminalView.h"
#include "OndrelView/Runtime/ViewClock.h"

namespace Ondrel {

namespace {

constexpr std::chrono::nanoseconds cursorBlinkInterval{700'000'000};

// One named interval of the frame, reported only while profiling is on.
class ProfileInterval {
public:
    explicit ProfileInterval(const char* name) {
        if (ParserProfile::enabled()) interval_ = ParserProfile::begin(name, "GLProfile");
    }
    ~ProfileInterval() { end(); }
    void end() {
        if (interval_) ParserProfile::end(*interval_);
        interval_.reset();
    }

private:
    std::optional<ParserProfile::Interval> interval_;
};

// Whether triangles of `vertices` can reach a pixel of `band` (a frame without one draws everything): a frame
// that changed a band draws only there, and a draw that cannot reach it costs the driver all the same.
template <class Vertex>
bool reachesBand(const std::vector<Vertex>& vertices, const std::optional<GLBand>& band) {
    if (!band) return true;
    float low = std::numeric_limits<float>::max();
    float high = std::numeric_limits<float>::lowest();
    for (const Vertex& vertex : vertices) {
        low = std::min(low, vertex.position.y);
        high = std::max(high, vertex.position.y);
    }
    // The pixel rows the band's scissor keeps: triangles wholly above or below them shade none of their centres.
    return low < std::ceil(band->y1) && high > std::floor(band->y0);
}

template <class Record>
void drawRecords(BufferPool& pool, const std::vector<Record>& records, GLPipeline pipeline, const GLTexture* texture,
                 GLCommandEncoder& encoder, Float2 viewport) {
    if (records.empty()) return;
    auto buffer = pool.makeBuffer(records);
    if (!buffer) return;
    encoder.setPipeline(pipeline);
    encoder.setVertexBuffer(*buffer);
    encoder.setViewport(viewport);
    if (texture) {
        encoder.setFragmentTexture(*texture);
        encoder.setSampler();
    }
    encoder.drawTriangles(int(records.size()) * (isCellPipeline(pipeline) ? 6 : 1));
}

} // namespace

bool GLTerminalRenderer::cursorBlinkTimerRunning() const { return cursorBlinkTimer_ && cursorBlinkTimer_->isActive(); }

void GLTerminalRenderer::updateCursorBlinkTimer(bool shouldBlink) {
    if (shouldBlink && !cursorBlinkTimerRunning()) {
        if (!terminalView_) return;
        cursorBlinkOn = true;
        cursorBlinkTimer_ = terminalView_->viewClock()->makeTimer(true, [this] {
            cursorBlinkOn = !cursorBlinkOn;
            if (onDisplayRequest) onDisplayRequest();
        });
        cursorBlinkTimer_->start(cursorBlinkInterval);
    } else if (!shouldBlink && cursorBlinkTimer_) {
        cursorBlinkTimer_.reset();
        cursorBlinkOn = true;
    }
}

void GLTerminalRenderer::releaseInFlightFrame() {
    inFlight_.reset();
    bufferPool_.recycle(std::exchange(inFlightBuffers_, {}));
}

void GLTerminalRenderer::completeFrame(GLFrameSurface& surface) {
    releaseInFlightFrame();
    if (pendingRedraw_) {
        pendingRedraw_ = false;
        surface.requestDisplay();
    }
}

bool GLTerminalRenderer::pollFrameCompletion(GLFrameSurface& surface) {
    if (!inFlight_) return true;
    if (!inFlight_->isSignalled()) return false;
    completeFrame(surface);
    return true;
}

void GLTerminalRenderer::draw(GLFrameSurface& surface) {
    ProfileInterval whole("GL.Draw");
    if (inFlight_) {
        if (!inFlight_->isSignalled()) {
            pendingRedraw_ = true;
            surface.scheduleFenceCheck();
            return;
        }
        // Completed: its buffers come back; a remembered request is this very frame.
        releaseInFlightFrame();
        pendingRedraw_ = false;
    }
    if (!terminalView_) return;
    TerminalView& view = *terminalView_;
    Terminal& terminal = view.getTerminal();
    rasterizer_.fontSmoothing = view.cellMetrics().fontSmoothing();
    const double scale = view.glRenderingScaleFactor();
    const bool focused = !view.caretViewTracksFocus() || view.hasFocus();
    updateCursorBlinkTimer(isBlinkingStyle(terminal.options.cursorStyle) && !terminal.cursorHidden && focused);

    bool drawable = false;
    {
        ProfileInterval phase("GL.CurrentDrawable");
        drawable = surface.prepareDrawable(scale);
    }
    if (!drawable) {
        pendingRedraw_ = true;
        return;
    }
    const QColor& clear = terminal.reverseColors ? view.viewColors().effectiveNativeForegroundColor()
                                                 : view.viewColors().effectiveNativeBackgroundColor();
    const Float4 clearColor = colorToSIMD(clear);
    // Only what changed is drawn while the drawable keeps the last frame, of the same size and background.
    partialFrameAllowed_ = surface.keepsPixels() && drawnFrame_ && drawnFrame_->size == surface.drawableSize() &&
                           drawnFrame_->clear == clearColor;
    pixelMoveAllowed_ = partialFrameAllowed_ && surface.movesPixels();
    DrawData data;
    {
        ProfileInterval phase("GL.BuildDrawData");
        data = buildDrawData(scale);
    }
    partialFrameAllowed_ = false;
    pixelMoveAllowed_ = false;
    pixelsMoved_ = false;
    if (data.moveBy) {
        ProfileInterval phase("GL.MovePixels");
        pixelsMoved_ = surface.movePixels(*data.moveBy);
        // Pixels that did not move: the whole frame is drawn.
        if (!pixelsMoved_) {
            data.damage.reset();
            if (data.layers) drawAllRows(*data.layers);
        }
    }
    GLCommandEncoder* encoder = nullptr;
    {
        ProfileInterval phase("GL.RenderPass");
        encoder = surface.beginPass(clearColor, data.damage);
    }
    if (!encoder) {
        drawnFrame_.reset();
        return;
    }
    ProfileInterval encoding("GL.Encode");
    bufferPool_.beginFrame();
    encodeFrame(data, *encoder, surface.drawableSize());
    surface.endPass();
    if (data.grid) {
        spareBackgroundAreas_ = std::move(data.grid->backgroundAreas);
        spareGlyphAreas_ = std::move(data.grid->glyphAreas);
    }
    encoding.end();
    ProfileInterval commit("GL.Commit");
    surface.present();
    inFlightBuffers_ = bufferPool_.takeFrameBuffers();
    inFlight_ = surface.commit();
    framesDrawn_++;
    // The lists of the frame drawn before it take this frame's next: a frame allocates nothing sized by the screen.
    if (!drawnFrame_) drawnFrame_.emplace();
    drawnFrame_->size = surface.drawableSize();
    drawnFrame_->clear = clearColor;
    std::swap(drawnFrame_->rows, pendingDrawnRows_);
    drawnFrame_->cursor = std::move(data.cursor);
}

void GLTerminalRenderer::encodeFrame(const DrawData& data, GLCommandEncoder& encoder, Float2 viewport) {
    const GLTexture& gray = grayscaleAtlas_->texture();
    const GLTexture& color = colorAtlas_->texture();
    if (data.frame) {
        const FrameDrawData& f = *data.frame;
        drawRecords(bufferPool_, f.backgroundCells, GLPipeline::cellColor, nullptr, encoder, viewport);
        drawImageBatches(f.underImageDraws, encoder, viewport);
        drawRecords(bufferPool_, f.powerlineJoinCells, GLPipeline::cellColor, nullptr, encoder, viewport);
        drawRecords(bufferPool_, f.glyphCellsGray, GLPipeline::cellTextGray, &gray, encoder, viewport);
        drawRecords(bufferPool_, f.glyphCellsColor, GLPipeline::cellText, &color, encoder, viewport);
        drawRecords(bufferPool_, f.decorationCells, GLPipeline::cellColor, nullptr, encoder, viewport);
        drawImageBatches(f.placeholderImageDraws, encoder, viewport);
        drawImageBatches(f.overImageDraws, encoder, viewport);
        drawImageBatches(f.otherImageDraws, encoder, viewport);
    } else if (data.layers) {
        const RecordLayers& layers = *data.layers;
        const auto layer = [&](const LayerDraw& draw, GLPipeline pipeline, const GLTexture* texture) {
            if (!draw.buffer || draw.count <= 0) return;
            encoder.setPipeline(pipeline);
            encoder.setVertexBuffer(*draw.buffer);
            encoder.setViewport(viewport);
            if (texture) {
                encoder.setFragmentTexture(*texture);
                encoder.setSampler();
            }
            encoder.drawRecords(draw.count, draw.first, draw.pointSide);
        };
        const FrameDrawData& images = data.images;
        // The grid's backgrounds and glyphs stand where their records would: the records left in a layer
        // are drawn over them in the order they had.
        const auto grid = [&](CellGridPass pass) {
            if (!data.grid) return;
            if (pass == CellGridPass::backgrounds ? !data.grid->drawsBackgrounds() : !data.grid->drawsGlyphs()) return;
            encoder.setViewport(viewport);
            encoder.drawCellGrid(*data.grid, pass, pass == CellGridPass::glyphs ? &gray : nullptr);
        };
        grid(CellGridPass::backgrounds);
        layer(layers.backgrounds, GLPipeline::cellColor, nullptr);
        drawImageBatches(images.underImageDraws, encoder, viewport, data.damage);
        layer(layers.powerlineJoins, GLPipeline::cellColor, nullptr);
        grid(CellGridPass::glyphs);
        layer(layers.glyphsGray, GLPipeline::cellTextGray, &gray);
        layer(layers.glyphsColor, GLPipeline::cellText, &color);
        layer(layers.decorations, GLPipeline::cellColor, nullptr);
        drawImageBatches(images.placeholderImageDraws, encoder, viewport, data.damage);
        drawImageBatches(images.overImageDraws, encoder, viewport, data.damage);
        drawImageBatches(images.otherImageDraws, encoder, viewport, data.damage);
    }
    // The cursor's vertex lists are left out where they cannot reach the band the frame changed.
    const auto cursor = [&](const auto& vertices, GLPipeline pipeline, const GLTexture* texture) {
        if (reachesBand(vertices, data.damage)) drawRecords(bufferPool_, vertices, pipeline, texture, encoder, viewport);
    };
    cursor(data.cursor.colorVertices, GLPipeline::color, nullptr);
    cursor(data.cursor.glyphVerticesGray, GLPipeline::textGray, &gray);
    cursor(data.cursor.glyphVerticesColor, GLPipeline::text, &color);
}

void GLTerminalRenderer::drawImageBatches(const std::vector<ImageDraw>& draws, GLCommandEncoder& encoder,
                                          Float2 viewport, const std::optional<GLBand>& band) {
    const auto reaches = [&](const ImageDraw& draw) { return reachesBand(draw.vertices, band); };
    if (std::none_of(draws.begin(), draws.end(), reaches)) return;
    encoder.setPipeline(GLPipeline::text);
    encoder.setSampler();
    encoder.setViewport(viewport);
    for (const ImageDraw& draw : draws) {
        if (draw.vertices.empty() || !draw.texture || !reachesBand(draw.vertices, band)) continue;
        auto buffer = bufferPool_.makeBuffer(draw.vertices);
        if (!buffer) continue;
        encoder.setVertexBuffer(*buffer);
        encoder.setFragmentTexture(*draw.texture);
        encoder.drawTriangles(int(draw.vertices.size()));
    }
}

} // namespace Ondrel
