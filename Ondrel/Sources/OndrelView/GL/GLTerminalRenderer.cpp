// The renderer's set-up, the frame pass over the visible rows with its row cache and atlas retries, the
// record layers on the GPU and the colour conversion.
#include "Ondrel/Buffer/Buffer.h"
#include "Ondrel/Cells/BufferLine.h"
#include "Ondrel/Graphics/KittyGraphicsState.h"
#include "Ondrel/Terminal.h"
#include "OndrelView/GL/GLTerminalRenderer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "OndrelView/GL/Device/GLLog.h"
#include "OndrelView/Runtime/ViewClock.h"
#include "OndrelView/Bidi/TerminalBidi.h"
#include "OndrelView/View/TerminalView.h"

namespace Ondrel {

namespace {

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

void appendImageDraws(FrameDrawData& frame, const RowDrawData& row) {
    appendAll(frame.underImageDraws, row.underImageDraws);
    appendAll(frame.placeholderImageDraws, row.placeholderImageDraws);
    appendAll(frame.overImageDraws, row.overImageDraws);
    appendAll(frame.otherImageDraws, row.otherImageDraws);
}

bool hasImages(const RowDrawData& row) {
    return !row.underImageDraws.empty() || !row.placeholderImageDraws.empty() || !row.overImageDraws.empty() ||
           !row.otherImageDraws.empty();
}

bool hasRecords(const RowDrawData& row) {
    return !row.backgroundCells.empty() || !row.powerlineJoinCells.empty() || !row.glyphCellsGray.empty() ||
           !row.glyphCellsColor.empty() || !row.decorationCells.empty() || hasImages(row);
}

// The device pixel columns where a row drawn wholly from the grid can look different with cells `after`
// than with `before` (a row without grid cells has empty ones): the cells that differ and one on either
// side, where a glyph standing on their edge may reach. An empty range when none differ; absent when the
// rows are not of one width.
std::optional<std::pair<float, float>> changedColumns(const std::vector<GridCell>& before,
                                                      const std::vector<GridCell>& after,
                                                      const CellGridGeometry& geometry, int64_t screenRow) {
    const int cols = geometry.cols();
    if ((!before.empty() && int(before.size()) != cols) || (!after.empty() && int(after.size()) != cols)) {
        return std::nullopt;
    }
    static const GridCell none;
    const auto at = [](const std::vector<GridCell>& cells, int col) -> const GridCell& {
        return cells.empty() ? none : cells[size_t(col)];
    };
    int first = cols;
    int last = -1;
    for (int col = 0; col < cols; col++) {
        if (at(before, col) == at(after, col)) continue;
        first = std::min(first, col);
        last = col;
    }
    if (last < 0) return std::pair<float, float>{0, 0};
    const int row = int(screenRow);
    const ClipRect area = geometry.area(row, row, std::max(0, first - 1), std::min(cols - 1, last + 1));
    return std::pair<float, float>{std::floor(area.minX), std::ceil(area.maxX)};
}

// The device pixel rows a row's records reach, with its own band.
std::pair<float, float> extentOf(const RowDrawData& data, float bottom, float top) {
    const auto cells = [&](const auto& list) {
        for (const auto& cell : list) {
            bottom = std::min(bottom, cell.position.y);
            top = std::max(top, cell.position.y + cell.size.y);
        }
    };
    cells(data.backgroundCells);
    cells(data.powerlineJoinCells);
    cells(data.glyphCellsGray);
    cells(data.glyphCellsColor);
    cells(data.decorationCells);
    for (const auto* list : {&data.underImageDraws, &data.placeholderImageDraws, &data.overImageDraws, &data.otherImageDraws}) {
        for (const ImageDraw& draw : *list) {
            for (const GlyphVertex& vertex : draw.vertices) {
                bottom = std::min(bottom, vertex.position.y);
                top = std::max(top, vertex.position.y);
            }
        }
    }
    return {bottom, top};
}

template <class Vertex>
void widen(float& y0, float& y1, const std::vector<Vertex>& vertices) {
    for (const Vertex& vertex : vertices) {
        y0 = std::min(y0, vertex.position.y);
        y1 = std::max(y1, vertex.position.y);
    }
}

template <class Vertex>
void widenColumns(float& x0, float& x1, const std::vector<Vertex>& vertices) {
    for (const Vertex& vertex : vertices) {
        x0 = std::min(x0, vertex.position.x);
        x1 = std::max(x1, vertex.position.x);
    }
}

// Whether two builds of a row without pictures came out the same, record for record.
bool sameRecords(const RowDrawData& a, const RowDrawData& b) {
    return !hasImages(a) && !hasImages(b) && a.backgroundCells == b.backgroundCells &&
           a.powerlineJoinCells == b.powerlineJoinCells && a.glyphCellsGray == b.glyphCellsGray &&
           a.glyphCellsColor == b.glyphCellsColor && a.decorationCells == b.decorationCells;
}

// Whether the text runs of a row draw as those its records were built from. Rows with pictures are
// always built again: their textures may have been replaced under the same runs.
bool sameRuns(const RowCacheEntry& entry, const ViewLineInfo& info) {
    return entry.info && entry.data && !hasImages(*entry.data) && !info.images && entry.info->drawsLike(info);
}

} // namespace

GLResult<std::unique_ptr<GLTerminalRenderer>> GLTerminalRenderer::make(GLDevice& device, TerminalView& view) {
    auto grayscale = GlyphAtlas::make(device, atlasStartSize,
                                      GlyphAtlas::recommendedMaxSize(device, GlyphAtlasFormat::grayscale),
                                      GlyphAtlasFormat::grayscale);
    if (!grayscale) return GLError::make(GLError::Kind::atlasUnavailable);
    auto color = GlyphAtlas::make(device, colorAtlasStartSize,
                                  GlyphAtlas::recommendedMaxSize(device, GlyphAtlasFormat::bgra),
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
    // Qt spells a font's key out anew each time it is asked for it: once per font, rather than once per frame.
    if (!signatureFontKey_ || !(signatureFont_ == font)) {
        signatureFont_ = font;
        signatureFontKey_ = font.key();
    }
    const KittyGraphicsState& kitty = terminal.kittyGraphicsState();
    return CacheSignature{scale,
                          cell.width(),
                          cell.height(),
                          double(view.width()),
                          double(view.height()),
                          buffer.rows(),
                          buffer.cols(),
                          *signatureFontKey_,
                          font.pointSizeF() > 0 ? font.pointSizeF() : double(font.pixelSize()),
                          terminal.isCurrentBufferAlternate(),
                          KittyCacheStamp{int64_t(kitty.imagesById.size()), int64_t(kitty.placementsByKey.size()),
                                          kitty.nextImageId, kitty.nextPlacementId},
                          view.bidiHostPolicy,
                          view.viewColors().effectiveNativeForegroundColor().rgba(),
                          view.viewColors().effectiveNativeBackgroundColor().rgba(),
                          view.viewColors().antiAliasCustomBlockGlyphs(),
                          rasterizer_.fontSmoothing,
                          view.getImageScale(),
                          !cellGridFailed_ && view.glBufferingMode == GLBufferingMode::perRowPersistent &&
                              (cellGridUse_ == CellGridUse::always ||
                               (cellGridUse_ == CellGridUse::forSmallCells &&
                                scale * cell.width() * scale * cell.height() <= smallCellPixels))};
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
    rowsMoved_ = 0;
    gridGlyphs_ = 0;
    gridBackgrounds_ = 0;
    if (!terminalView_) return DrawData();
    pruneKittyTextureCache();
    TerminalView& view = *terminalView_;
    Terminal& terminal = view.getTerminal();
    Buffer& buffer = terminal.getBuffer();
    const QSizeF cell = view.cellDimension().value_or(QSizeF(1, 1));
    const FontMetrics& metrics = view.cellMetrics().fontMetrics();

    const int64_t lineCount = buffer.lines().count();
    const int64_t yDisp = buffer.yDisp();
    const int64_t first = yDisp;
    const int64_t last = std::min(yDisp + buffer.rows() - 1, lineCount - 1);
    // Taken in every pass, used or not.
    const auto dirty = view.takeGLDirtyRange();
    if (lineCount == 0 || last < first) return DrawData();

    const GLBufferingMode mode = view.glBufferingMode;
    if (!cacheBufferingMode_ || *cacheBufferingMode_ != mode) {
        if (mode == GLBufferingMode::perFrameAggregated) releaseLayers();
        cacheBufferingMode_ = mode;
    }

    const CacheSignature signature = cacheSignatureFor(scale);
    bool rebuildAll = false;
    if (!cacheSignature_ || !(*cacheSignature_ == signature)) {
        rowCache_.clear();
        slotFits_.clear();
        cellGlyphs_.clear();
        runFonts_.clear();
        runStyles_.clear();
        cacheSignature_ = signature;
        rebuildAll = true;
        gridGeometry_.reset();
        gridTexture_.reset();
        gridUploaded_.clear();
        if (signature.cellGrid) {
            gridGeometry_ = CellGridGeometry::make(scale, cell.width(), cell.height(), double(view.width()),
                                                   double(view.height()), int(buffer.cols()), int(buffer.rows()));
        }
        if (gridGeometry_) {
            gridTexture_ =
                device_.makeTexture(2 * gridGeometry_->cols(), gridGeometry_->rows(), GLPixelFormat::rgba32ui);
            if (!gridTexture_) {
                cellGridFailed_ = true;
                gridGeometry_.reset();
            }
            gridUploaded_.assign(size_t(buffer.rows()), 0);
        }
    }
    std::optional<std::pair<int64_t, int64_t>> clamped;
    if (dirty) {
        const int64_t lo = std::max(dirty->first, first);
        const int64_t hi = std::min(dirty->second, last);
        if (lo <= hi) clamped = std::pair{lo, hi};
    }

    VirtualPlacements virtualPlacements;
    const bool alternate = terminal.isCurrentBufferAlternate();
    for (const auto& [key, record] : terminal.kittyGraphicsState().placementsByKey) {
        if (record.isVirtual && record.isAlternateBuffer == alternate) virtualPlacements[record.imageId].push_back(record);
    }

    const double yOffset = std::ceil(metrics.descent + metrics.leading);
    const double viewWidthPx = scale * double(view.width());
    const int64_t maximumRows = terminal.options.maximumBidiParagraphRows;
    // Rows move by whole device pixels only when a row is a whole number of them high, and its records
    // come out the same a whole number of rows apart only when row edges are exact in binary (a cell
    // height in quarter points).
    const double rowPixels = scale * cell.height();
    const bool movable = std::abs(rowPixels - std::round(rowPixels)) < 1e-9 &&
                         cell.height() * 4 == std::round(cell.height() * 4);

    TerminalRowRuns::StateSnapshot runsState = view.syncedRowRuns().stateSnapshot();
    if (!runsState_ || !(runsState == *runsState_)) {
        runsEpoch_++;
        runStyles_.clear();
    }
    runsState_ = std::move(runsState);

    // Last frame's entries stay where they are when they are those of these very lines under the same keys,
    // as after a frame that changed rows in place: the rows that did not change are neither moved nor looked
    // up. Otherwise (a scroll, a trimmed history) they are taken from last frame's map by the line they were
    // built for: a line that moved keeps its records.
    bool inPlace = !rebuildAll && int64_t(rowCache_.size()) == last - first + 1;
    if (inPlace) {
        auto it = rowCache_.begin();
        for (int64_t n = first; n <= last && inPlace; n++, ++it) {
            inPlace = it->first == n && it->second.lineRef == buffer.lines()[n]->serial();
        }
    }
    std::map<int64_t, RowCacheEntry> previous;
    if (!inPlace) previous = std::exchange(rowCache_, {});
    std::optional<std::unordered_map<uint64_t, int64_t>> previousBySerial;
    // The key in `previous` of the entry built for `serial`, found at `n` first.
    const auto previousKey = [&](int64_t n, uint64_t serial) -> std::optional<int64_t> {
        if (auto found = previous.find(n); found != previous.end() && found->second.lineRef == serial) return n;
        if (!previousBySerial) {
            previousBySerial.emplace();
            for (const auto& [row, entry] : previous) previousBySerial->emplace(entry.lineRef, row);
        }
        const auto found = previousBySerial->find(serial);
        if (found == previousBySerial->end() || !previous.contains(found->second)) return std::nullopt;
        return found->second;
    };

    std::vector<const RowCacheEntry*>& rows = frameRows_;
    rows.clear();
    // Rows down to this one must keep their grayscale glyphs as records: a record of a row above reaches
    // into them and was drawn under them.
    int64_t recordsOnlyThrough = -1;
    // The glyph slots of this row that records of the row above reach.
    static const std::vector<uint8_t> noSlots;
    const std::vector<uint8_t>* above = &noSlots;
    auto inPlaceAt = rowCache_.begin();
    for (int64_t n = first; n <= last; n++) {
        const BufferLine& line = *buffer.lines()[n];
        const int64_t screenRow = n - yDisp;
        // The entry stays in its node of the map, or goes into its node of the last frame's map, sparing an
        // allocation; one whose records no longer hold is built again in it, keeping its grid row's. The
        // builders below may empty the map (an atlas change): what they build reaches the entry only after
        // that is known not to have happened.
        RowCacheEntry* stored = nullptr;
        bool found = inPlace;
        if (inPlace) {
            stored = &(inPlaceAt++)->second;
        } else {
            std::map<int64_t, RowCacheEntry>::node_type node;
            if (!rebuildAll) {
                if (const auto key = previousKey(n, line.serial())) node = previous.extract(*key);
            }
            found = !node.empty();
            if (node) {
                node.key() = n;
                stored = &rowCache_.insert(std::move(node)).position->second;
            } else {
                stored = &rowCache_.try_emplace(n).first->second;
            }
        }
        RowCacheEntry& entry = *stored;
        // A paragraph of this line alone lays out as its own cells and settings say, which its generation
        // covers: its layout is the one the entry was built under while the line and generation are.
        const bool alone = !line.isWrapped() && (n + 1 >= lineCount || !buffer.lines()[n + 1]->isWrapped());
        const bool sameLine = found && entry.lineRef == line.serial() && entry.generation == line.generation();
        const std::optional<int64_t> revision = sameLine && alone && entry.aloneInParagraph
                                                    ? entry.bidiParagraphRevision
                                                    : TerminalBidi::layoutRevision(n, buffer, maximumRows);
        const bool reusable = sameLine && entry.data && entry.bidiParagraphRevision == revision &&
                              (movable || entry.screenRow == screenRow);
        // Records wholly in the grid, where they stand: built again there, only the cells that changed
        // change pixels.
        const uint64_t priorVersion = entry.version;
        const bool priorInGridOnly = partialFrameAllowed_ && entry.data && entry.inGrid &&
                                     entry.screenRow == screenRow && !hasRecords(*entry.data);
        if (!reusable) {
            recycleRow(entry.data);
            entry.info.reset();
        }
        entry.movedFrom = 0;
        entry.movedBy = 0;
        const bool recordsOnly = !gridGeometry_ || screenRow <= recordsOnlyThrough ||
                                 line.renderMode() != BufferLine::RenderLineMode::single;
        if (entry.data && entry.inGrid && (recordsOnly || entry.grid.above != *above)) recycleRow(entry.data);
        // A row marked dirty is built again unless its runs are those its records show: known without
        // building them while its line and the view state are those they were built under (pictures
        // aside, whose textures may have been replaced).
        std::optional<ViewLineInfo> info;
        // Records built for the comparison below that are the row's new ones.
        std::optional<RowDrawData> comparedRow;
        GridRow comparedGrid;
        const bool runsKnown = entry.data && (entry.info || entry.builtFromCells) && entry.runsEpoch == runsEpoch_ &&
                               !hasImages(*entry.data) && !line.images;
        if (entry.data && !runsKnown && clamped && n >= clamped->first && n <= clamped->second) {
            if (entry.builtFromCells) {
                // Built where the records stand, to be compared: building them costs about what building runs
                // to compare would.
                GridRow rebuiltGrid;
                rebuiltGrid.above = *above;
                auto rebuilt = buildRowFromCells(n, buffer, n - entry.screenRow, cell.width(), cell.height(),
                                                 yOffset, viewWidthPx, scale, virtualPlacements, &rebuiltGrid,
                                                 !entry.inGrid);
                if (atlasInvalidatedDuringBuild_) return DrawData();
                if (rebuilt && sameRecords(*rebuilt, *entry.data) && rebuiltGrid == entry.grid) {
                    entry.runsEpoch = runsEpoch_;
                    recycleRow(rebuilt);
                } else {
                    recycleRow(entry.data);
                    // Built where the row stays and as the grid takes it now: what building it again would give.
                    if (rebuilt && entry.screenRow == screenRow && entry.inGrid == !recordsOnly) {
                        comparedRow = std::move(rebuilt);
                        comparedGrid = std::move(rebuiltGrid);
                    }
                }
            } else {
                info = view.buildAttributedString(n, line, buffer.cols());
                if (!sameRuns(entry, *info)) recycleRow(entry.data);
                entry.runsEpoch = runsEpoch_;
            }
        }
        if (entry.data && entry.screenRow != screenRow) {
            const float dy = float(double(entry.screenRow - screenRow) * std::round(rowPixels));
            translateRow(*entry.data, dy);
            entry.bottom += dy;
            entry.top += dy;
            entry.movedFrom = entry.version;
            entry.movedBy = dy;
            entry.version = nextRowVersion_++;
            rowsMoved_++;
        } else if (!entry.data) {
            GridRow grid;
            std::optional<RowDrawData> built;
            if (priorInGridOnly) priorCells_ = entry.grid.cells;
            if (comparedRow) {
                built = std::move(comparedRow);
                grid = std::move(comparedGrid);
            } else {
                grid = std::move(entry.grid);
                grid.above = *above;
                built = buildRowFromCells(n, buffer, yDisp, cell.width(), cell.height(), yOffset, viewWidthPx, scale,
                                          virtualPlacements, &grid, recordsOnly);
            }
            const bool fromCells = built.has_value();
            if (!fromCells) {
                if (!info) info = view.buildAttributedString(n, line, buffer.cols());
                built = buildRowDrawData(n, buffer, yDisp, cell.width(), cell.height(), yOffset, viewWidthPx, scale,
                                         virtualPlacements, &*info, &grid, recordsOnly);
                info->images.reset();
            }
            // An atlas change emptied the cache: this pass is thrown away, so the rest need not be built.
            if (atlasInvalidatedDuringBuild_) return DrawData();
            entry.data = std::move(built);
            entry.grid = std::move(grid);
            entry.builtFromCells = fromCells;
            entry.change = ColumnChange{};
            if (priorInGridOnly && !recordsOnly && !hasRecords(*entry.data)) {
                if (const auto columns = changedColumns(priorCells_, entry.grid.cells, *gridGeometry_, screenRow)) {
                    entry.change = ColumnChange{priorVersion, columns->first, columns->second};
                }
            }
            if (fromCells) {
                entry.info.reset();
            } else {
                entry.info = std::move(info);
            }
            rowsBuilt_++;
            entry.runsEpoch = runsEpoch_;
            entry.version = nextRowVersion_++;
            const double bandBottom = scale * (double(view.height()) - cell.height() * double(screenRow + 1));
            std::tie(entry.bottom, entry.top) =
                extentOf(*entry.data, float(bandBottom), float(bandBottom + scale * cell.height()));
            entry.inGrid = !recordsOnly;
        }
        // The next row keeps the slots these records reach as records; rows further down keep everything.
        if (entry.grid.reachesDown > 1) {
            recordsOnlyThrough = std::max(recordsOnlyThrough, screenRow + entry.grid.reachesDown);
        }
        above = &entry.grid.below;
        entry.screenRow = screenRow;
        entry.lineRef = line.serial();
        entry.generation = line.generation();
        entry.bidiParagraphRevision = revision;
        entry.aloneInParagraph = alone;
        rows.push_back(&entry);
    }

    DrawData data;
    data.cursor = buildCursorDrawData(scale, cell.width(), cell.height(), metrics.descent, metrics.leading, yDisp,
                                      first, last);
    // The cursor's glyph changed an atlas, which emptied the row cache under `rows`: this pass is thrown away.
    if (atlasInvalidatedDuringBuild_) return DrawData();
    pendingDrawnRows_.clear();
    for (const RowCacheEntry* row : rows) {
        pendingDrawnRows_.push_back(DrawnRow{row->version, row->bottom, row->top, row->change});
    }
    if (mode == GLBufferingMode::perFrameAggregated) {
        data.frame.emplace();
        for (const RowCacheEntry* row : rows) appendRow(*data.frame, *row->data);
        return data;
    }
    // Point sprites a few rows tall at most: larger ones would shade far more fragments than they keep.
    data.layers = updateLayers(rows, float(4 * scale * cell.height()));
    if (gridGeometry_) {
        data.grid = updateGrid(rows);
        if (!data.grid) {
            // Nothing of the grid could reach the GPU: this frame is built again from records only.
            cellGridFailed_ = true;
            return buildDrawDataPass(scale);
        }
    }
    for (const RowCacheEntry* row : rows) appendImageDraws(data.images, *row->data);
    if (!partialFrameAllowed_ || !drawnFrame_ || rebuildAll) {
        if (data.grid) cutGlyphAreas(*data.grid, rows, std::nullopt);
        return data;
    }
    data.damage = damageSince(*drawnFrame_, pendingDrawnRows_, data.cursor, drawnFrame_->size.y);
    // Rows that scrolled: their pixels can move with them.
    const auto scrolled = std::find_if(rows.begin(), rows.end(), [](const RowCacheEntry* row) { return row->movedBy != 0; });
    if (!data.damage && pixelMoveAllowed_ && scrolled != rows.end()) {
        const float dy = (*scrolled)->movedBy;
        data.damage = damageAfterMove(*drawnFrame_, rows, data.cursor, drawnFrame_->size.y, dy);
        if (data.damage) data.moveBy = int(std::lround(dy));
    }
    if (!data.damage) {
        if (data.grid) cutGlyphAreas(*data.grid, rows, std::nullopt);
        return data;
    }
    // The rows whose records reach the band, drawn from their first record on.
    size_t from = rows.size();
    size_t to = 0;
    for (size_t i = 0; i < rows.size(); i++) {
        if (rows[i]->top <= data.damage->y0 || rows[i]->bottom >= data.damage->y1) continue;
        from = std::min(from, i);
        to = i;
    }
    const auto restrict = [&](LayerDraw& draw, const auto& layer) {
        const auto [firstRecord, count] = from <= to ? layer.span(from, to) : std::pair<size_t, size_t>{0, 0};
        draw.first = int(firstRecord);
        draw.count = draw.buffer ? int(count) : 0;
    };
    if (data.grid) {
        // Areas outside the band are drawn nowhere.
        const auto within = [&](std::vector<ClipRect>& areas) {
            std::erase_if(areas, [&](const ClipRect& a) {
                return a.maxY <= data.damage->y0 || a.minY >= data.damage->y1;
            });
        };
        within(data.grid->backgroundAreas);
        cutGlyphAreas(*data.grid, rows, data.damage);
    }
    restrict(data.layers->backgrounds, backgroundLayer_);
    restrict(data.layers->powerlineJoins, powerlineJoinLayer_);
    restrict(data.layers->glyphsGray, glyphGrayLayer_);
    restrict(data.layers->glyphsColor, glyphColorLayer_);
    restrict(data.layers->decorations, decorationLayer_);
    return data;
}

std::optional<GLBand> GLTerminalRenderer::damageSince(const DrawnFrame& drawn, const std::vector<DrawnRow>& rows,
                                                      const CursorDrawData& cursor, float height) const {
    if (drawn.rows.size() != rows.size()) return std::nullopt;
    float y0 = std::numeric_limits<float>::max();
    float y1 = std::numeric_limits<float>::lowest();
    // The columns changed, as far as known; the whole width once a change's are not.
    float x0 = std::numeric_limits<float>::max();
    float x1 = std::numeric_limits<float>::lowest();
    bool wholeWidth = false;
    for (size_t i = 0; i < rows.size(); i++) {
        if (rows[i].version == drawn.rows[i].version) continue;
        const ColumnChange& change = rows[i].change;
        if (change.replaced == 0 || change.replaced != drawn.rows[i].version) {
            wholeWidth = true;
        } else if (change.x1 <= change.x0) {
            // Built again to the same cells: nothing of the row changed.
            continue;
        } else {
            x0 = std::min(x0, change.x0);
            x1 = std::max(x1, change.x1);
        }
        y0 = std::min({y0, rows[i].bottom, drawn.rows[i].bottom});
        y1 = std::max({y1, rows[i].top, drawn.rows[i].top});
    }
    if (!(cursor == drawn.cursor)) {
        for (const CursorDrawData* c : {&cursor, &drawn.cursor}) {
            widen(y0, y1, c->colorVertices);
            widen(y0, y1, c->glyphVerticesGray);
            widen(y0, y1, c->glyphVerticesColor);
            widenColumns(x0, x1, c->colorVertices);
            widenColumns(x0, x1, c->glyphVerticesGray);
            widenColumns(x0, x1, c->glyphVerticesColor);
        }
    }
    // Nothing changed: an empty band.
    if (y0 > y1) return GLBand{0, 0};
    const float bottom = std::max(0.0f, std::floor(y0));
    const float top = std::min(height, std::ceil(y1));
    if (top <= bottom) return GLBand{0, 0};
    // Most of the picture changed: drawing it all costs hardly more.
    if (top - bottom > height / 2) return std::nullopt;
    if (wholeWidth || x0 > x1) return GLBand{bottom, top};
    return GLBand{bottom, top, std::max(0.0f, std::floor(x0)), std::ceil(x1)};
}

std::optional<GLBand> GLTerminalRenderer::damageAfterMove(const DrawnFrame& drawn,
                                                          const std::vector<const RowCacheEntry*>& rows,
                                                          const CursorDrawData& cursor, float height, float dy) const {
    if (drawn.rows.size() != rows.size()) return std::nullopt;
    float y0 = std::numeric_limits<float>::max();
    float y1 = std::numeric_limits<float>::lowest();
    // Pixels from `bottom` to `top` must be drawn again; what lies wholly outside the drawable need not.
    const auto add = [&](float bottom, float top) {
        if (top <= 0 || bottom >= height) return;
        y0 = std::min(y0, bottom);
        y1 = std::max(y1, top);
    };
    // The drawn rows whose pixels now lie where a row moved along with them shows them.
    std::unordered_map<uint64_t, size_t> drawnByVersion;
    for (size_t k = 0; k < drawn.rows.size(); k++) drawnByVersion.emplace(drawn.rows[k].version, k);
    std::vector<bool> carried(drawn.rows.size(), false);
    for (const RowCacheEntry* row : rows) {
        auto found = row->movedBy == dy ? drawnByVersion.find(row->movedFrom) : drawnByVersion.end();
        // Ink the drawable cut off before the move is not in the pixels that moved.
        if (found != drawnByVersion.end()) {
            const DrawnRow& before = drawn.rows[found->second];
            if (before.bottom < 0 || before.top > height) found = drawnByVersion.end();
        }
        if (found != drawnByVersion.end()) {
            carried[found->second] = true;
            continue;
        }
        add(row->bottom, row->top);
    }
    // The pixels of the others went along all the same.
    for (size_t k = 0; k < drawn.rows.size(); k++) {
        if (!carried[k]) add(drawn.rows[k].bottom + dy, drawn.rows[k].top + dy);
    }
    // The old cursor where its pixels went, the new one, and the rows the move uncovered.
    for (const CursorDrawData* c : {&drawn.cursor, &cursor}) {
        float c0 = std::numeric_limits<float>::max();
        float c1 = std::numeric_limits<float>::lowest();
        widen(c0, c1, c->colorVertices);
        widen(c0, c1, c->glyphVerticesGray);
        widen(c0, c1, c->glyphVerticesColor);
        const float shift = c == &drawn.cursor ? dy : 0;
        if (c0 <= c1) add(c0 + shift, c1 + shift);
    }
    if (dy > 0) {
        add(0, dy);
    } else {
        add(height + dy, height);
    }
    const float bottom = std::max(0.0f, std::floor(y0));
    const float top = std::min(height, std::ceil(y1));
    if (top <= bottom) return GLBand{0, 0};
    // Most of the picture changed: drawing it all costs hardly more.
    if (top - bottom > height / 2) return std::nullopt;
    return GLBand{bottom, top};
}

void GLTerminalRenderer::drawAllRows(RecordLayers& layers) const {
    const auto all = [](LayerDraw& draw, const auto& layer) {
        draw.first = 0;
        draw.count = draw.buffer ? int(layer.count()) : 0;
    };
    all(layers.backgrounds, backgroundLayer_);
    all(layers.powerlineJoins, powerlineJoinLayer_);
    all(layers.glyphsGray, glyphGrayLayer_);
    all(layers.glyphsColor, glyphColorLayer_);
    all(layers.decorations, decorationLayer_);
}

RecordLayers GLTerminalRenderer::updateLayers(const std::vector<const RowCacheEntry*>& rows, float pointSideLimit) {
    const auto update = [&](auto& layer, const auto RowDrawData::* list, bool points) {
        using Layer = std::remove_reference_t<decltype(layer)>;
        layer.update(device_, rows.size(), [&](size_t i) {
            return typename Layer::Row{rows[i]->version, &((*rows[i]->data).*list)};
        });
        const float side = layer.largestSide();
        return LayerDraw{layer.buffer(), 0, layer.count(), points && side <= pointSideLimit ? side : 0};
    };
    // Decorations are lines: as squares they would leave most of their fragments to be discarded.
    RecordLayers layers;
    layers.backgrounds = update(backgroundLayer_, &RowDrawData::backgroundCells, true);
    layers.powerlineJoins = update(powerlineJoinLayer_, &RowDrawData::powerlineJoinCells, true);
    layers.glyphsGray = update(glyphGrayLayer_, &RowDrawData::glyphCellsGray, true);
    layers.glyphsColor = update(glyphColorLayer_, &RowDrawData::glyphCellsColor, true);
    layers.decorations = update(decorationLayer_, &RowDrawData::decorationCells, false);
    return layers;
}

void GLTerminalRenderer::cutGlyphAreas(CellGridDraw& grid, const std::vector<const RowCacheEntry*>& rows,
                                       const std::optional<GLBand>& band) {
    cutGlyphAreas_.clear();
    for (size_t i = 0; i < grid.glyphAreas.size() && i < glyphAreaRows_.size(); i++) {
        const ClipRect& whole = grid.glyphAreas[i];
        if (band && (whole.maxY <= band->y0 || whole.minY >= band->y1)) continue;
        const size_t row = size_t(glyphAreaRows_[i]);
        if (row < rows.size()) gridGeometry_->appendGlyphAreas(rows[row]->grid, int(row), cutGlyphAreas_);
    }
    std::swap(grid.glyphAreas, cutGlyphAreas_);
}

std::optional<CellGridDraw> GLTerminalRenderer::updateGrid(const std::vector<const RowCacheEntry*>& rows) {
    const CellGridGeometry& geometry = *gridGeometry_;
    const size_t cols = size_t(geometry.cols());
    const size_t count = size_t(geometry.rows());
    gridUploaded_.resize(count, 0);
    gridStaging_.resize(cols * count);
    gridGlyphs_ = 0;
    gridBackgrounds_ = 0;
    // The lists of the last frame's grid, handed back once it was encoded.
    std::vector<ClipRect> backgroundAreas = std::exchange(spareBackgroundAreas_, {});
    std::vector<ClipRect> glyphAreas = std::exchange(spareGlyphAreas_, {});
    backgroundAreas.clear();
    glyphAreas.clear();
    glyphAreaRows_.clear();
    // Runs of rows holding backgrounds, each one quad across the columns any of them holds one in.
    struct Run {
        int firstRow = -1;
        int firstCol = 0;
        int lastCol = -1;
    };
    Run backgroundRun;
    const auto extend = [&](Run& run, std::vector<ClipRect>& areas, int row, bool holds, int from, int to) {
        if (holds) {
            if (run.firstRow < 0) run = Run{row, from, to};
            run.firstCol = std::min(run.firstCol, from);
            run.lastCol = std::max(run.lastCol, to);
            return;
        }
        if (run.firstRow < 0) return;
        ClipRect area = geometry.area(run.firstRow, row - 1, run.firstCol, run.lastCol);
        // Out to whole pixels, it must still leave the area above it alone.
        if (!areas.empty()) area.maxY = std::min(area.maxY, areas.back().minY);
        if (area.maxY > area.minY) areas.push_back(area);
        run = Run{};
    };
    // Consecutive texture rows that must be written go in one upload.
    size_t pendingFrom = count;
    bool written = true;
    const auto flush = [&](size_t end) {
        if (pendingFrom >= end) return;
        const auto* bytes = reinterpret_cast<const uint8_t*>(&gridStaging_[pendingFrom * cols]);
        written = written && gridTexture_->replaceRegion(0, int(pendingFrom), int(2 * cols), int(end - pendingFrom),
                                                         bytes, cols * sizeof(GridCell));
        pendingFrom = count;
    };
    for (size_t i = 0; i < count; i++) {
        const RowCacheEntry* row = i < rows.size() ? rows[i] : nullptr;
        const bool holds = row && row->inGrid && !row->grid.cells.empty();
        const uint64_t version = holds ? row->version : 0;
        if (holds) {
            gridGlyphs_ += row->grid.glyphs;
            gridBackgrounds_ += row->grid.backgrounds;
        }
        extend(backgroundRun, backgroundAreas, int(i), holds && row->grid.backgrounds > 0,
               holds ? row->grid.backgroundsFrom : 0, holds ? row->grid.backgroundsTo : -1);
        if (holds && row->grid.glyphs > 0) {
            glyphAreas.push_back(geometry.glyphArea(row->grid, int(i)));
            glyphAreaRows_.push_back(int(i));
        }
        if (gridUploaded_[i] == version) {
            flush(i);
            continue;
        }
        GridCell* to = &gridStaging_[i * cols];
        if (holds) {
            std::copy(row->grid.cells.begin(), row->grid.cells.end(), to);
        } else {
            std::fill(to, to + cols, GridCell{});
        }
        gridUploaded_[i] = version;
        if (pendingFrom == count) pendingFrom = i;
    }
    flush(count);
    extend(backgroundRun, backgroundAreas, int(count), false, 0, -1);
    if (!written) return std::nullopt;
    return CellGridDraw{gridTexture_,
                        geometry.cols(),
                        geometry.rows(),
                        geometry.inverseCellWidth(),
                        geometry.inverseSlotWidth(),
                        geometry.inverseCellHeight(),
                        geometry.top(),
                        geometry.referenceCellWidth(),
                        geometry.referenceCellHeight(),
                        geometry.referenceTop(),
                        std::move(backgroundAreas),
                        std::move(glyphAreas)};
}

void GLTerminalRenderer::releaseLayers() {
    backgroundLayer_.release();
    powerlineJoinLayer_.release();
    glyphGrayLayer_.release();
    glyphColorLayer_.release();
    decorationLayer_.release();
}

size_t GLTerminalRenderer::layerRecordsWritten() const {
    return backgroundLayer_.recordsWritten() + powerlineJoinLayer_.recordsWritten() + glyphGrayLayer_.recordsWritten() +
           glyphColorLayer_.recordsWritten() + decorationLayer_.recordsWritten();
}

} // namespace Ondrel
