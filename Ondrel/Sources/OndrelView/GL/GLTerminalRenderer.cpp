// The renderer's set-up, the frame pass over the visible rows with its row cache and atlas retries, the
// rows' GPU buffers and the colour conversion.
#include "Ondrel/Buffer.h"
#include "Ondrel/BufferLine.h"
#include "Ondrel/KittyGraphicsState.h"
#include "Ondrel/Terminal.h"
#include "OndrelView/GL/GLTerminalRenderer.h"

#include <algorithm>
#include <cmath>

#include "OndrelView/GL/GLLog.h"
#include "OndrelView/ViewClock.h"
#include "OndrelView/TerminalBidi.h"
#include "OndrelView/TerminalView.h"

namespace Ondrel {

namespace {

template <class Record>
std::shared_ptr<GLBuffer> recordBuffer(GLDevice& device, const std::vector<Record>& records, int& count) {
    count = 0;
    if (records.empty()) return nullptr;
    auto buffer = device.makeBuffer(records.size() * sizeof(Record));
    if (!buffer) return nullptr;
    buffer->write(records.data(), records.size() * sizeof(Record));
    count = int(records.size());
    return buffer;
}

template <class List>
void appendAll(List& to, const List& from) {
    to.insert(to.end(), from.begin(), from.end());
}

void appendRow(FrameDrawData& frame, const RowDrawData& row) {
    appendAll(frame.backgroundCells, row.backgroundCells);
    appendAll(frame.powerlineJoinCells, row.powerlineJoinCells);
    appendAll(frame.glyphCellsGray, row.glyphCellsGray);
    appendAll(frame.glyphCellsColor, row.glyphCellsColor);
    appendAll(frame.decorationCells, row.decorationCells);
    appendAll(frame.underImageDraws, row.underImageDraws);
    appendAll(frame.placeholderImageDraws, row.placeholderImageDraws);
    appendAll(frame.overImageDraws, row.overImageDraws);
    appendAll(frame.otherImageDraws, row.otherImageDraws);
}

std::vector<ImageDrawBuffer> makeImageDrawBuffers(GLDevice& device, const std::vector<ImageDraw>& draws) {
    std::vector<ImageDrawBuffer> buffers;
    for (const ImageDraw& draw : draws) {
        if (draw.vertices.empty()) continue;
        int count = 0;
        auto buffer = recordBuffer(device, draw.vertices, count);
        if (!buffer) continue;
        buffers.push_back(ImageDrawBuffer{draw.texture, std::move(buffer), count});
    }
    return buffers;
}

} // namespace

GLResult<std::unique_ptr<GLTerminalRenderer>> GLTerminalRenderer::make(GLDevice& device, TerminalView& view) {
    auto grayscale = GlyphAtlas::make(device, atlasStartSize,
                                      GlyphAtlas::recommendedMaxSize(device, GlyphAtlasFormat::grayscale),
                                      GlyphAtlasFormat::grayscale);
    if (!grayscale) return GLError::make(GLError::Kind::atlasUnavailable);
    auto color = GlyphAtlas::make(device, atlasStartSize, GlyphAtlas::recommendedMaxSize(device, GlyphAtlasFormat::bgra),
                                  GlyphAtlasFormat::bgra);
    if (!color) return GLError::make(GLError::Kind::atlasUnavailable);
    return std::unique_ptr<GLTerminalRenderer>(
        new GLTerminalRenderer(device, view, std::move(grayscale), std::move(color)));
}

GLTerminalRenderer::GLTerminalRenderer(GLDevice& device, TerminalView& view, std::unique_ptr<GlyphAtlas> grayscale,
                                       std::unique_ptr<GlyphAtlas> color)
    : device_(device), terminalView_(&view), grayscaleAtlas_(std::move(grayscale)), colorAtlas_(std::move(color)),
      bufferPool_(device) {}

GLTerminalRenderer::~GLTerminalRenderer() = default;

Float4 GLTerminalRenderer::colorToSIMD(const QColor& color) {
    const QColor rgb = color.toRgb();
    return Float4{float(rgb.redF()), float(rgb.greenF()), float(rgb.blueF()), float(rgb.alphaF())};
}

double GLTerminalRenderer::atlasSide(GlyphAtlasKind kind) const {
    return double(kind == GlyphAtlasKind::color ? colorAtlas_->size() : grayscaleAtlas_->size());
}

CacheSignature GLTerminalRenderer::cacheSignatureFor(double scale) const {
    TerminalView& view = *terminalView_;
    Terminal& terminal = view.getTerminal();
    Buffer& buffer = terminal.getBuffer();
    const QSizeF cell = view.cellDimension().value_or(QSizeF(1, 1));
    const QFont& font = view.cellMetrics().fontSet().normal;
    const KittyGraphicsState& kitty = terminal.kittyGraphicsState();
    return CacheSignature{scale,
                          cell.width(),
                          cell.height(),
                          double(view.width()),
                          double(view.height()),
                          buffer.yDisp(),
                          buffer.rows(),
                          buffer.cols(),
                          font.key(),
                          font.pointSizeF() > 0 ? font.pointSizeF() : double(font.pixelSize()),
                          terminal.isCurrentBufferAlternate(),
                          KittyCacheStamp{int64_t(kitty.imagesById.size()), int64_t(kitty.placementsByKey.size()),
                                          kitty.nextImageId, kitty.nextPlacementId},
                          view.bidiHostPolicy};
}

DrawData GLTerminalRenderer::buildDrawData(double scale) {
    int attempt = 0;
    DrawData data;
    while (true) {
        if (attempt == frameRetryLimit) {
            qCCritical(glAtlasLog(),
                       "glyph working set exceeds max atlas capacity; some glyphs will be skipped this frame");
            grayscaleAtlas_->frozen = true;
            colorAtlas_->frozen = true;
        }
        atlasInvalidatedDuringBuild_ = false;
        data = buildDrawDataPass(scale);
        passes_ = attempt + 1;
        if (!atlasInvalidatedDuringBuild_ || attempt >= frameRetryLimit) break;
        data = DrawData();
        rowCache_.clear();
        attempt++;
        qCInfo(glAtlasLog(), "glyph atlas changed during frame build; rebuild pass %ld/%ld", long(attempt),
               long(frameRetryLimit));
    }
    grayscaleAtlas_->frozen = false;
    colorAtlas_->frozen = false;
    return data;
}

DrawData GLTerminalRenderer::buildDrawDataPass(double scale) {
    rowsBuilt_ = 0;
    if (!terminalView_) return DrawData();
    pruneKittyTextureCache();
    TerminalView& view = *terminalView_;
    Terminal& terminal = view.getTerminal();
    Buffer& buffer = terminal.getBuffer();
    const QSizeF cell = view.cellDimension().value_or(QSizeF(1, 1));
    const FontMetrics& metrics = view.cellMetrics().fontMetrics();

    const int64_t lineCount = buffer.lines().count();
    const int64_t first = buffer.yDisp();
    const int64_t last = std::min(buffer.yDisp() + buffer.rows() - 1, lineCount - 1);
    // Taken in every pass, used or not.
    const auto dirty = view.takeGLDirtyRange();
    if (lineCount == 0 || last < first) return DrawData();

    const GLBufferingMode mode = view.glBufferingMode;
    if (!cacheBufferingMode_ || *cacheBufferingMode_ != mode) {
        if (mode == GLBufferingMode::perFrameAggregated) {
            for (auto& [row, entry] : rowCache_) entry.buffers.reset();
        }
        cacheBufferingMode_ = mode;
    }

    const CacheSignature signature = cacheSignatureFor(scale);
    bool rebuildAll = false;
    if (!cacheSignature_ || !(*cacheSignature_ == signature)) {
        rowCache_.clear();
        cacheSignature_ = signature;
        rebuildAll = true;
    }
    for (auto it = rowCache_.begin(); it != rowCache_.end();) {
        it = it->first < first || it->first > last ? rowCache_.erase(it) : std::next(it);
    }
    std::optional<std::pair<int64_t, int64_t>> clamped;
    if (!rebuildAll && !rowCache_.empty()) {
        if (dirty) {
            const int64_t lo = std::max(dirty->first, first);
            const int64_t hi = std::min(dirty->second, last);
            if (lo <= hi) clamped = std::pair{lo, hi};
        }
    } else {
        rebuildAll = true;
    }

    VirtualPlacements virtualPlacements;
    const bool alternate = terminal.isCurrentBufferAlternate();
    for (const auto& [key, record] : terminal.kittyGraphicsState().placementsByKey) {
        if (record.isVirtual && record.isAlternateBuffer == alternate) virtualPlacements[record.imageId].push_back(record);
    }

    const double yOffset = std::ceil(metrics.descent + metrics.leading);
    const double viewWidthPx = scale * double(view.width());
    const int64_t maximumRows = terminal.options.maximumBidiParagraphRows;
    DrawData data;
    if (mode == GLBufferingMode::perFrameAggregated) data.frame.emplace();
    for (int64_t n = first; n <= last; n++) {
        const BufferLine& line = *buffer.lines()[n];
        const std::optional<int64_t> revision = TerminalBidi::layoutRevision(n, buffer, maximumRows);
        auto found = rowCache_.find(n);
        const bool valid = found != rowCache_.end() && found->second.lineRef == line.serial() &&
                           found->second.generation == line.generation() &&
                           found->second.bidiParagraphRevision == revision;
        const bool inDirty = clamped && n >= clamped->first && n <= clamped->second;
        RowCacheEntry entry;
        if (valid && !rebuildAll && !inDirty) entry = std::move(found->second);
        if (!entry.data) {
            entry.data = buildRowDrawData(n, buffer, buffer.yDisp(), cell.width(), cell.height(), yOffset, viewWidthPx,
                                          scale, virtualPlacements);
            entry.buffers.reset();
            rowsBuilt_++;
            // An atlas change emptied the cache: this pass is thrown away, so the rest need not be built.
            if (atlasInvalidatedDuringBuild_) return DrawData();
        }
        if (mode == GLBufferingMode::perFrameAggregated) {
            entry.buffers.reset();
            appendRow(*data.frame, *entry.data);
        } else {
            if (!entry.buffers) entry.buffers = std::make_shared<const RowDrawBuffers>(makeRowBuffers(*entry.data));
            data.rows.push_back(entry.buffers);
        }
        entry.lineRef = line.serial();
        entry.generation = line.generation();
        entry.bidiParagraphRevision = revision;
        rowCache_.insert_or_assign(n, std::move(entry));
    }
    data.cursor = buildCursorDrawData(scale, cell.width(), cell.height(), metrics.descent, metrics.leading,
                                      buffer.yDisp(), first, last);
    return data;
}

RowDrawBuffers GLTerminalRenderer::makeRowBuffers(const RowDrawData& data) {
    RowDrawBuffers buffers;
    buffers.backgroundBuffer = recordBuffer(device_, data.backgroundCells, buffers.backgroundCount);
    buffers.powerlineJoinBuffer = recordBuffer(device_, data.powerlineJoinCells, buffers.powerlineJoinCount);
    buffers.glyphGrayBuffer = recordBuffer(device_, data.glyphCellsGray, buffers.glyphGrayCount);
    buffers.glyphColorBuffer = recordBuffer(device_, data.glyphCellsColor, buffers.glyphColorCount);
    buffers.decorationBuffer = recordBuffer(device_, data.decorationCells, buffers.decorationCount);
    buffers.underImageBuffers = makeImageDrawBuffers(device_, data.underImageDraws);
    buffers.placeholderImageBuffers = makeImageDrawBuffers(device_, data.placeholderImageDraws);
    buffers.overImageBuffers = makeImageDrawBuffers(device_, data.overImageDraws);
    buffers.otherImageBuffers = makeImageDrawBuffers(device_, data.otherImageDraws);
    return buffers;
}

} // namespace Ondrel
