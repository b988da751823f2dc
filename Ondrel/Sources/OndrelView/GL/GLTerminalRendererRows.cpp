// One buffer row turned into records: backgrounds per attribute run, custom glyphs, text glyphs on the cell
// grid, decorations, the row's pictures and the pieces of Kitty pictures that placeholder cells show.
// Double-width rows are stretched from the left edge; double-height rows are drawn twice as tall around
// their top or bottom edge and clipped to their own band.
#include "Ondrel/Buffer/Buffer.h"
#include "Ondrel/Cells/BufferLine.h"
#include "Ondrel/Cells/CharData.h"
#include "Ondrel/Graphics/KittyGraphicsState.h"
#include "Ondrel/Graphics/KittyPlaceholder.h"
#include "Ondrel/Terminal.h"
#include "OndrelView/GL/GLTerminalRenderer.h"
#include "OndrelView/GL/GLGeometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <QFontMetricsF>

#include "OndrelView/Glyphs/BoxDrawingRenderer.h"
#include "OndrelView/Images/InlineImageDecoder.h"
#include "OndrelView/Images/InlineImageStripe.h"
#include "OndrelView/Glyphs/PowerlineRenderer.h"
#include "OndrelView/Drawing/TerminalDrawPass.h"
#include "OndrelView/Drawing/TerminalRowRuns.h"
#include "OndrelView/View/TerminalView.h"

namespace Ondrel {

namespace {

// The pixel column Qt's raster engine draws an unscaled glyph at: its pen position in 1/64 pixels,
// rounded down to a whole pixel.
double pixelColumn(double x) { return std::floor(std::round(x * 64) / 64); }

using Mode = BufferLine::RenderLineMode;

// True for both halves of a double-height pair. A row that is only double-width gives false, so it
// is stretched in x but gets no pivot and no clip.
bool doubleHeight(Mode mode) { return mode == Mode::doubledTop || mode == Mode::doubledDown; }

} // namespace

// The numbers that stay the same for one row, worked out once by rowSetUp and read by the append
// methods. Names ending in Px, and pivotY and clip, are in device pixels; the other lengths are in
// points and are multiplied by scale when used. Both systems have y growing upward.
struct GLTerminalRenderer::RowSetUp {
    double scale = 1;
    double cellWidth = 1;
    double cellHeight = 1;
    // Rounded to whole pixels and at least 1. Custom glyphs step by these sizes, while backgrounds
    // and text step by the unrounded scale * cellWidth.
    double cellWidthPx = 1;
    double cellHeightPx = 1;
    double rowBottom = 0;
    double rowTop = 0;
    double rowBottomPx = 0;
    double rowTopPx = 0;
    double baseline = 0;
    // The horizontal edge, in pixels, that stays put while a double-height row is stretched: the
    // row's top for doubledTop, its bottom for doubledDown. It has no meaning in other modes.
    double pivotY = 0;
    double underlinePosition = 0; // points above the baseline (negative below)
    double underlineThickness = 1;
    double viewWidthPx = 0;
    Mode mode = Mode::single;
    // Set for double-height rows only. Without it, clipRect hands rectangles back as they are.
    std::optional<ClipRect> clip;
    QColor foreground;
    QColor background;
    QFont normalFont;
    // Where the row's backgrounds and grayscale glyphs go: the grid or the records.
    GridRowWriter* sink = nullptr;

    // The rectangle through the row's render mode, ordered.
    ClipRect transform(double x0, double y0, double x1, double y1) const {
        // Doubling happens around x = 0, so positions and widths grow together: a cell at 30 to 40
        // lands on 60 to 80.
        if (mode != Mode::single) {
            x0 *= 2;
            x1 *= 2;
        }
        // Take a band from 100 to 120. As doubledTop the pivot is 120, so the band becomes 80 to
        // 120 and the clip keeps the upper half of the picture. As doubledDown the pivot is 100,
        // the band becomes 100 to 140 and the clip keeps the lower half. The two rows together
        // show one tall line.
        if (doubleHeight(mode)) {
            y0 = pivotY + 2 * (y0 - pivotY);
            y1 = pivotY + 2 * (y1 - pivotY);
        }
        return ClipRect{float(std::min(x0, x1)), float(std::min(y0, y1)), float(std::max(x0, x1)),
                        float(std::max(y0, y1))};
    }
};

std::optional<GLTerminalRenderer::TexturedRect> GLTerminalRenderer::clipRect(const TexturedRect& rect,
                                                                             const std::optional<ClipRect>& clip) {
    if (!clip) return rect;
    const float width = rect.right - rect.left;
    const float height = rect.top - rect.bottom;
    // Both sizes are divisors below, so an empty or reversed rectangle has to leave here.
    if (width <= 0 || height <= 0) return std::nullopt;
    const float left = std::max(rect.left, clip->minX);
    const float right = std::min(rect.right, clip->maxX);
    const float bottom = std::max(rect.bottom, clip->minY);
    const float top = std::min(rect.top, clip->maxY);
    // Written as a negated comparison so that a NaN edge of the rectangle is turned away as well
    // as an empty overlap. Rectangles that merely touch the clip count as outside.
    if (!(right > left) || !(top > bottom)) return std::nullopt;
    const float du = rect.uRight - rect.uLeft;
    const float dv = rect.vTop - rect.vBottom;
    // The shares are measured against the uncut rectangle's width and height; using the clipped
    // size would stretch the picture.
    return TexturedRect{left,
                        bottom,
                        right,
                        top,
                        rect.uLeft + du * (left - rect.left) / width,
                        rect.vBottom + dv * (bottom - rect.bottom) / height,
                        rect.uLeft + du * (right - rect.left) / width,
                        rect.vBottom + dv * (top - rect.bottom) / height};
}

// The same cut for a plain rectangle. Here too a missing clip returns the input unchecked, even if
// it is empty.
std::optional<ClipRect> GLTerminalRenderer::clipRect(const ClipRect& rect, const std::optional<ClipRect>& clip) {
    if (!clip) return rect;
    const ClipRect clamped{std::max(rect.minX, clip->minX), std::max(rect.minY, clip->minY),
                           std::min(rect.maxX, clip->maxX), std::min(rect.maxY, clip->maxY)};
    if (!(clamped.maxX > clamped.minX) || !(clamped.maxY > clamped.minY)) return std::nullopt;
    return clamped;
}

namespace {

// Records hold a corner and a size, not two corners. The rectangle has to be ordered already, as
// transform leaves it, or the size turns negative.
ColorCell colorCell(const ClipRect& r, Float4 color) {
    return ColorCell{{r.minX, r.minY}, {r.maxX - r.minX, r.maxY - r.minY}, color};
}

// The texture size is a signed difference: where vTop is smaller than vBottom the v extent comes
// out negative, which keeps the picture's orientation.
TextCell textCell(const GLTerminalRenderer::TexturedRect& r, Float4 color) {
    return TextCell{{r.left, r.bottom},
                    {r.right - r.left, r.top - r.bottom},
                    {r.uLeft, r.vBottom},
                    {r.uRight - r.uLeft, r.vTop - r.vBottom},
                    color};
}

} // namespace

// Works out the row's fixed values. It uses terminalView_ without a check, so callers test it
// first, and it leaves sink null: the caller has to set that before any glyph or background is
// appended.
GLTerminalRenderer::RowSetUp GLTerminalRenderer::rowSetUp(const BufferLine& line, int64_t screenRow, double cellWidth,
                                                           double cellHeight, double yOffset, double viewWidthPx,
                                                           double scale) const {
    TerminalView& view = *terminalView_;
    RowSetUp set;
    set.scale = scale;
    set.cellWidth = cellWidth;
    set.cellHeight = cellHeight;
    // A tiny scale could round a cell to 0 pixels; the lower bound keeps custom glyph images at
    // least one pixel wide and tall.
    set.cellWidthPx = std::max(1.0, roundHalfAway(cellWidth * scale));
    set.cellHeightPx = std::max(1.0, roundHalfAway(cellHeight * scale));
    // Rows count down from the top while y grows up from the bottom. In a view 400 high with cells
    // 20 high, screen row 0 spans 380 to 400 and screen row 1 spans 360 to 380.
    set.rowBottom = double(view.height()) - cellHeight * double(screenRow + 1);
    set.rowTop = set.rowBottom + cellHeight;
    set.rowBottomPx = scale * set.rowBottom;
    set.rowTopPx = set.rowBottomPx + scale * cellHeight;
    set.baseline = set.rowBottom + yOffset;
    set.viewWidthPx = viewWidthPx;
    set.mode = line.renderMode();
    // The clip is the row's own band over the view's width. The stretched content is twice as tall
    // as the band and would otherwise spill into the neighbouring row.
    if (doubleHeight(set.mode)) {
        set.clip = ClipRect{0, float(set.rowBottomPx), float(viewWidthPx), float(set.rowTopPx)};
    }
    if (set.mode == Mode::doubledTop) set.pivotY = scale * (cellHeight + set.rowBottom);
    if (set.mode == Mode::doubledDown) set.pivotY = set.rowBottomPx;
    set.normalFont = view.cellMetrics().fontSet().normal;
    const QFontMetricsF normal(set.normalFont);
    // Qt gives the underline position as a distance below the baseline; here y grows upward, so
    // the sign is turned.
    set.underlinePosition = -normal.underlinePos();
    // The thickness is rounded in device pixels and then taken back to points, never under half a
    // point. At scale 2 a line width of 1.2 gives 2.4, rounds to 2 pixels and comes back as 1
    // point.
    set.underlineThickness = std::max(0.5, roundHalfAway(scale * normal.lineWidth()) / scale);
    set.foreground = view.viewColors().effectiveNativeForegroundColor();
    set.background = view.viewColors().effectiveNativeBackgroundColor();

    return set;
}

// Tells whether a row may go on the cell grid: only an unstretched, unclipped row can, and only
// while a grid geometry is set. The pointer refers to the member, so it holds no longer than
// gridGeometry_ keeps its value.
const CellGridGeometry* GLTerminalRenderer::gridFor(const RowSetUp& row) const {
    if (!gridGeometry_ || row.mode != Mode::single || row.clip) return nullptr;
    return &*gridGeometry_;
}

// Builds a row the general way, from an attributed string that is shaped into runs;
// buildRowFromCells is the shorter way for rows that plainCells accepts. Records come back in the
// result, and what fits the cell grid goes into the GridRow. With recordsOnly the sink is told to
// keep to records.
RowDrawData GLTerminalRenderer::buildRowDrawData(int64_t row, Buffer& buffer, int64_t yDisp, double cellWidth,
                                                 double cellHeight, double yOffset, double viewWidthPx, double scale,
                                                 const VirtualPlacements& virtualPlacementsByImageId,
                                                 const ViewLineInfo* prebuilt, GridRow* grid, bool recordsOnly) {
    RowDrawData out;
    GridRow unused;
    // A caller without a grid gets a throwaway one, so the code below needs no null checks.
    // Comparing against its address later tells that no grid was asked for.
    if (!grid) grid = &unused;
    *grid = GridRow{};
    // A row outside the buffer, or a renderer without a view, gives empty data. The caller's grid
    // row has been reset by then, so it holds nothing from an earlier build.
    if (!terminalView_ || row < 0 || row >= buffer.lines().count()) return out;
    TerminalView& view = *terminalView_;
    const BufferLine& line = *buffer.lines()[row];
    const int64_t screenRow = row - yDisp;

    // Kept at function scope because info may refer to it until the row is finished. It stays
    // empty when the caller passes a prebuilt line.
    std::optional<ViewLineInfo> built;
    if (!prebuilt) built = view.buildAttributedString(row, line, buffer.cols());
    const ViewLineInfo& info = prebuilt ? *prebuilt : *built;
    const std::vector<ShapedSegment> shaped = buildShapedSegments(info.segments, shaperCache_);

    RowSetUp set = rowSetUp(line, screenRow, cellWidth, cellHeight, yOffset, viewWidthPx, scale);
    // A row of another height or width keeps its records but still tells what they reach below.
    GridRowWriter sink(grid == &unused || !gridGeometry_ ? nullptr : &*gridGeometry_, int(screenRow),
                       grayscaleAtlas_->size(), recordsOnly || !gridFor(set), *grid, out);
    // The sink is a local that writes into out and *grid, so neither the set-up nor its sink
    // pointer may be kept after this call.
    set.sink = &sink;
    // Custom glyphs are recorded before the text glyphs. Both reach the sink as gray glyphs, so
    // this order is also their order among the records.
    appendCustomGlyphs(info, set, out);
    appendRunGeometry(shaped, set, out);
    appendImages(info, set, out);
    // appendPlaceholders divides texture sizes by the scale, so a zero, infinite or NaN scale must
    // not reach it.
    if (!virtualPlacementsByImageId.empty() && std::isfinite(scale) && scale != 0) {
        appendPlaceholders(row, line, set, virtualPlacementsByImageId, out);
    }
    return out;
}

// Keeps the row's storage for takeSpareRow and leaves the optional empty. There is one spare only:
// recycling a second row before the first is taken drops the first.
void GLTerminalRenderer::recycleRow(std::optional<RowDrawData>& data) {
    if (!data) return;
    spareRow_ = std::move(*data);
    data.reset();
}

// Hands out the recycled row with its lists emptied. Clearing a vector keeps its capacity, so
// building the next row seldom has to allocate. A list left uncleared here would carry the old
// row's records into the new one.
RowDrawData GLTerminalRenderer::takeSpareRow() {
    RowDrawData row = std::move(spareRow_);
    spareRow_ = RowDrawData{};
    row.backgroundCells.clear();
    row.powerlineJoinCells.clear();
    row.glyphCellsGray.clear();
    row.glyphCellsColor.clear();
    row.decorationCells.clear();
    row.underImageDraws.clear();
    row.placeholderImageDraws.clear();
    row.overImageDraws.clear();
    row.otherImageDraws.clear();
    return row;
}

// Moves finished records vertically without rebuilding them; dy is in the records' own pixel units
// and a positive value moves up. Texture coordinates stay, since the pictures do not change. Cells
// written to a GridRow are not part of this data and do not move with it.
void GLTerminalRenderer::translateRow(RowDrawData& data, float dy) {
    const auto moveCells = [dy](auto& cells) {
        for (auto& cell : cells) cell.position.y += dy;
    };
    moveCells(data.backgroundCells);
    moveCells(data.powerlineJoinCells);
    moveCells(data.glyphCellsGray);
    moveCells(data.glyphCellsColor);
    moveCells(data.decorationCells);
    // Pictures are stored as vertices instead of corner and size, so each vertex has to move.
    for (auto* list : {&data.underImageDraws, &data.placeholderImageDraws, &data.overImageDraws, &data.otherImageDraws}) {
        for (ImageDraw& draw : *list) {
            for (GlyphVertex& vertex : draw.vertices) vertex.position.y += dy;
        }
    }
}

// Places box drawing, block element and powerline glyphs as images from the grayscale atlas. Each
// kind has its own rule for rounding to pixels, and the image size asked for has to agree with the
// rectangle it is put in.
void GLTerminalRenderer::appendCustomGlyphs(const ViewLineInfo& info, const RowSetUp& row, RowDrawData& out) {
    if (info.boxDrawings.empty() && info.blockElements.empty() && info.powerlineGlyphs.empty()) return;
    TerminalView& view = *terminalView_;
    const double scale = row.scale;
    const int widthPx = int(row.cellWidthPx);
    const int heightPx = int(row.cellHeightPx);
    const int baseThickness =
        BoxDrawingRenderer::baseThicknessPx(scale, QFontMetricsF(row.normalFont).lineWidth());
    const bool aa = view.viewColors().antiAliasCustomBlockGlyphs();
    // Stretches, clips and records one piece. It returns the stretched rectangle before clipping,
    // because the powerline join below is worked out from the glyph's full shape.
    auto addPiece = [&](const CustomGlyphEntry& entry, const ClipRect& rect, const QColor& color) {
        const ClipRect transformed = row.transform(rect.minX, rect.minY, rect.maxX, rect.maxY);
        if (auto clipped = clipRect(texturedRect(transformed, entry.region, double(grayscaleAtlas_->size())), row.clip)) {
            row.sink->grayGlyph(textCell(*clipped, colorToSIMD(color)));
        }
        return transformed;
    };
    for (const BoxDrawingRenderItem& item : info.boxDrawings) {
        const auto entry =
            customGlyphEntry(item.codePoint, widthPx * item.columnWidth, heightPx, scale, baseThickness, false);
        // A glyph without an atlas image is skipped on its own; the rest of the row is still
        // drawn.
        if (!entry) continue;
        const double x0 = row.cellWidthPx * item.column;
        const double y0 = roundHalfAway(row.rowBottomPx);
        // With anti-aliasing on, the height is the exact row height. Cells 14 high at scale 1.25
        // give a rectangle of 17.5 pixels for an image made 18 pixels tall; without it, the
        // rectangle is the full 18.
        addPiece(*entry, ClipRect{float(x0), float(y0), float(x0 + row.cellWidthPx * item.columnWidth),
                              float(y0 + (aa ? scale * row.cellHeight : row.cellHeightPx))},
             item.foregroundColor);
    }
    for (const BlockElementRenderItem& item : info.blockElements) {
        // The anti-aliased width is rounded once for the whole item, the other one per cell. For
        // cells 7.3 wide at scale 1 and an item of two columns that is 15 (from 14.6) against 14
        // (2 * 7).
        const int width = aa ? std::max(1, int(roundHalfAway(scale * row.cellWidth * item.columnWidth)))
                             : widthPx * item.columnWidth;
        const auto entry = customGlyphEntry(item.codePoint, width, heightPx, scale, 0, aa);
        if (!entry) continue;
        double x0 = 0, x1 = 0, y0 = 0;
        // The anti-aliased block uses the same unrounded column edges as the backgrounds, and its
        // bottom edge may fall between pixels. The other branch keeps every edge on a whole pixel.
        if (aa) {
            x0 = scale * row.cellWidth * item.column;
            y0 = row.rowBottomPx;
            x1 = x0 + scale * row.cellWidth * item.columnWidth;
        } else {
            x0 = row.cellWidthPx * item.column;
            y0 = roundHalfAway(row.rowBottomPx);
            x1 = x0 + width;
        }
        addPiece(*entry, ClipRect{float(x0), float(y0), float(x1), float(y0 + row.cellHeightPx)}, item.foregroundColor);
    }
    // A powerline glyph is drawn at the size of its image, not at a size worked out from the cell,
    // so the image is not resampled in a row of single size.
    for (const PowerlineRenderItem& item : info.powerlineGlyphs) {
        const auto entry = customGlyphEntry(item.codePoint, widthPx * item.columnWidth, heightPx, scale, 0, true);
        if (!entry) continue;
        const double x0 = row.cellWidthPx * item.column;
        const double y0 = roundHalfAway(row.rowBottomPx);
        const ClipRect transformed =
            addPiece(*entry, ClipRect{float(x0), float(y0), float(x0 + entry->size.width()), float(y0 + entry->size.height())},
                 item.foregroundColor);
        // Built from the stretched rectangle, so that in doubled rows the join matches the glyph
        // as it is drawn.
        const QRectF cellRect(transformed.minX, transformed.minY, transformed.maxX - transformed.minX,
                              transformed.maxY - transformed.minY);
        // Some glyphs get an extra plain rectangle in the glyph's own colour. It needs no atlas
        // image, so it goes to a list of its own, and it is clipped separately because the
        // rectangle it comes from was not.
        if (auto join = PowerlineRenderer::devicePixelJoinRect(item.codePoint, cellRect)) {
            const ClipRect seam{float(join->left()), float(join->top()), float(join->right()), float(join->bottom())};
            if (auto clipped = clipRect(seam, row.clip)) {
                out.powerlineJoinCells.push_back(colorCell(*clipped, colorToSIMD(item.foregroundColor)));
            }
        }
    }
}

// Turns shaped runs into a background, glyphs and decorations. The grid decides where things
// stand: string indices are mapped back to columns, and the shaper's advances count only inside a
// cluster.
void GLTerminalRenderer::appendRunGeometry(const std::vector<ShapedSegment>& shaped, const RowSetUp& row,
                                           RowDrawData& out) {
    for (const ShapedSegment& shapedSegment : shaped) {
        const ViewLineSegment& segment = *shapedSegment.segment;
        for (const ShapedRun& shapedRun : shapedSegment.runs) {
            const ShaperRun& run = *shapedRun.shaperRun;
            // Also guards the front() call below, which needs at least one string index.
            if (run.glyphCount <= 0) continue;
            const TextAttributes& attributes = shapedRun.run->attributes;
            // An index counts from the start of the run, and utf16Offset moves it to the start of
            // the segment. In a segment at column 10 with cells two columns wide, the cell with
            // ordinal 3 gives 10 + 2 * 3 = 16.
            auto column = [&](int index) {
                return segment.column + segment.columnWidth * segment.cellOrdinal(shapedRun.utf16Offset + index);
            };

            // One background rectangle per attribute run.
            int lo = column(run.stringIndices.front());
            // The lowest and highest column are searched for because the shaper's order need not
            // follow the columns. The end passed on is exclusive, hence the added column width.
            int hi = lo;
            for (int index : run.stringIndices) {
                lo = std::min(lo, column(index));
                hi = std::max(hi, column(index));
            }
            appendBackground(attributes, lo, hi + segment.columnWidth, row, out);

            const Float4 fg = colorToSIMD(attributes.foreground.value_or(row.foreground));
            // One placement is shared by all glyph runs of this shaper run, so a mark taken from
            // another font face still keeps its offset from the base glyph.
            ClusterPlacement cluster;
            for (const ShaperGlyphRun& glyphRun : run.glyphRuns) {
                for (size_t i = 0; i < glyphRun.glyphs.size(); i++) {
                    appendGlyph(glyphRun.face, glyphRun.glyphs[i], glyphRun.positions[i],
                                column(glyphRun.stringIndices[i]), segment.columnWidth, fg, cluster, row, out);
                }
            }
            if (!attributes.hasDecorations()) continue;
            // A member reused as scratch space to save allocations. It has to be emptied for each
            // run, or the last run's columns would be decorated again.
            decorationEntries_.clear();
            for (size_t i = 0; i < run.positions.size(); i++) {
                decorationEntries_.push_back(DecorationEntry{column(run.stringIndices[i]), run.positions[i].y()});
            }
            appendDecorations(attributes, decorationEntries_, segment.columnWidth, row, out.decorationCells);
        }
    }
}

// A run whose background equals the view's own colour gets no rectangle, which keeps ordinary text
// from producing background records.
void GLTerminalRenderer::appendBackground(const TextAttributes& attributes, int startCol, int endCol,
                                          const RowSetUp& row, RowDrawData& out) {
    const auto background = attributes.effectiveBackground();
    if (!background || *background == row.background) return;
    appendBackgroundColor(colorToSIMD(*background), startCol, endCol, row);
}

// Covers startCol up to but not including endCol, at the row's full height. At scale 1.5 with
// cells 7 wide, columns 2 to 5 give x from 21 to 52.5, and in a doubled row 42 to 105. The sink
// decides whether it becomes grid or record.
void GLTerminalRenderer::appendBackgroundColor(Float4 color, int startCol, int endCol, const RowSetUp& row) {
    if (endCol <= startCol) return;
    const double scale = row.scale;
    const ClipRect rect =
        row.transform(scale * row.cellWidth * startCol, row.rowBottomPx, scale * row.cellWidth * endCol, row.rowTopPx);
    if (auto clipped = clipRect(rect, row.clip)) row.sink->background(colorCell(*clipped, color));
}

// Resolves an attribute's colours, decoration flag and font number once and keeps them. The
// colours depend on the view's own, so buildRowFromCells clears the cache when those change. Use
// the returned reference for the current run only, since a later lookup with the same hash may
// replace the entry.
const GLTerminalRenderer::RunStyle& GLTerminalRenderer::runStyle(const Attribute& attribute, const RowSetUp& row) {
    uint64_t key = uint64_t(attribute.hashValue());
    // The map reserves emptyKey, so a hash that happens to equal it is filed under 0.
    if (key == FlatHashMap<RunStyle>::emptyKey) key = 0;
    // Comparing the attribute itself catches two attributes that share a hash; without it one
    // would be drawn in the other's colours.
    if (const RunStyle* found = runStyles_.find(key); found && found->attribute == attribute) return *found;
    const TextAttributes& attributes = terminalView_->plainRunAttributes(attribute);
    RunStyle style;
    style.attribute = attribute;
    style.foreground = colorToSIMD(attributes.foreground.value_or(row.foreground));
    const auto background = attributes.effectiveBackground();
    style.drawsBackground = background && *background != row.background;
    if (style.drawsBackground) style.background = colorToSIMD(*background);
    style.decorated = attributes.hasDecorations();
    // The font's place in runFonts_ becomes its number. If it is not found, the distance equals
    // the current size, which is the place push_back then gives it. These numbers are part of the
    // keys of cellGlyphs_, so the list must not be reordered while that cache or the styles live.
    const auto font = std::find(runFonts_.begin(), runFonts_.end(), attributes.font);
    style.font = int(font - runFonts_.begin());
    if (font == runFonts_.end()) runFonts_.push_back(attributes.font);
    // A hash shared by two attributes keeps the last one looked up.
    return runStyles_.insert(key, std::move(style));
}

// Draws one glyph in its cell. The position is in points, measured upward from the baseline; its x
// matters only relative to the cluster's first glyph, so rounding in the shaper's advances cannot
// push text off its columns.
void GLTerminalRenderer::appendGlyph(int face, quint32 glyph, QPointF position, int column, int columnWidth,
                                     Float4 fg, ClusterPlacement& cluster, const RowSetUp& row, RowDrawData& out) {
    const GlyphEntry* found = glyphEntry(face, row.scale, glyph);
    // Glyphs without a picture, such as spaces, leave before the cluster is touched, so the next
    // visible glyph of the cell becomes its reference.
    if (!found || found->size.width() <= 0 || found->size.height() <= 0) return;
    const GlyphEntry entry = *found;
    // Further glyphs of a cell's cluster keep their offset from the first one drawn.
    double dx = 0;
    // If a base glyph sits at x = 30 and a mark of the same column at 32, dx is 2 and the mark
    // stands 2 points right of the base. The base itself goes to the cell's left edge, whatever
    // its x was.
    if (column == cluster.column) {
        dx = position.x() - cluster.x;
    } else {
        cluster.x = position.x();
    }
    cluster.column = column;
    // Only glyphs in wide cells are fitted to their slot; a narrow cell uses the default fit, with
    // no lookup.
    const GlyphSlotFit fit = columnWidth >= 2 ? slotFit(face, glyph, columnWidth) : GlyphSlotFit{};
    // The fit moves downward as its y grows; these coordinates grow upward. A glyph drawn at its own size
    // stands on the whole device pixels the QPainter path would draw it at, rather than being resampled a
    // fraction of a pixel off.
    const double scale = row.scale;
    double originX = scale * (row.cellWidth * column + dx + fit.dx);
    double originY = scale * (row.baseline + position.y() - fit.dy);
    if (fit.scale == 1) {
        // Rounding to 1/64 first matters just below a pixel edge: 41.995 becomes 2688/64 = 42 and
        // stays at 42, where a plain floor would give 41.
        originX = pixelColumn(originX);
        originY = roundHalfAway(originY);
    }
    // The bearing leads from the origin to the picture's lower left corner. Bearing and size are
    // already in device pixels, so only the fit's scale applies to them and not the row's.
    const double x0 = originX + entry.bearing.x() * fit.scale;
    const double y0 = originY + entry.bearing.y() * fit.scale;
    const double x1 = x0 + entry.size.width() * fit.scale;
    const double y1 = y0 + entry.size.height() * fit.scale;
    const ClipRect rect = row.transform(x0, y0, x1, y1);
    const auto clipped = clipRect(texturedRect(rect, entry.region, atlasSide(entry.atlasKind)), row.clip);
    if (!clipped) return;
    // White leaves a colour picture's own colours unchanged when it is multiplied in. The tint
    // depends on isColor and the destination on atlasKind; the two are tested separately.
    const Float4 tint = entry.isColor ? Float4{1, 1, 1, 1} : fg;
    if (entry.atlasKind == GlyphAtlasKind::color) {
        out.glyphCellsColor.push_back(textCell(*clipped, tint));
    } else {
        row.sink->grayGlyph(textCell(*clipped, tint));
    }
}

// Adds underlines and strikethroughs as plain rectangles. Heights are worked out in points and
// multiplied by the scale only when handed to appendUnderlineSegments, which does the stretching
// and clipping.
void GLTerminalRenderer::appendDecorations(const TextAttributes& attributes, const std::vector<DecorationEntry>& entries,
                                           int columnWidth, const RowSetUp& row, std::vector<ColorCell>& out) {
    const double scale = row.scale;
    // One piece per entry, across the entry's cell slot: a wide character is underlined over both cells.
    auto pieceSpan = [&](const DecorationEntry& entry) {
        const double x0 = scale * row.cellWidth * entry.column;
        return std::pair{x0, x0 + scale * row.cellWidth * columnWidth};
    };
    if (attributes.underlineBits && *attributes.underlineBits != 0) {
        const UnderlineStyle style = attributes.underlineStyle();
        const Float4 color = colorToSIMD(attributes.underlineColor.value_or(row.foreground));
        // A double underline is made of two single ones: this pass draws the upper line, and the
        // branch below adds the lower.
        const UnderlineStyle drawn = style == UnderlineStyle::double_ ? UnderlineStyle::single : style;
        for (const DecorationEntry& entry : entries) {
            const auto [x0, x1] = pieceSpan(entry);
            const double yc = row.underlinePosition + row.baseline + entry.y;
            appendUnderlineSegments(x0, x1, scale * yc, scale * row.underlineThickness, color, drawn, scale, row.mode,
                                    row.clip, row.pivotY, out);
            if (style == UnderlineStyle::double_) {
                // The second line's centre lies one thickness plus one point lower. With thickness
                // 1 and a centre at 20 the lines cover 19.5 to 20.5 and 17.5 to 18.5, which leaves
                // a gap of one point.
                appendUnderlineSegments(x0, x1, scale * (yc - row.underlineThickness - 1),
                                        scale * row.underlineThickness, color, UnderlineStyle::single, scale,
                                        row.mode, row.clip, row.pivotY, out);
            }
        }
    }
    if (attributes.strikethroughStyle && *attributes.strikethroughStyle != 0) {
        const int s = *attributes.strikethroughStyle;
        const Float4 color = colorToSIMD(attributes.strikethroughColor.value_or(row.foreground));
        // Measured from the run's own font, unlike the underline, which takes its position and
        // thickness from the row's normal font.
        const QFontMetricsF metrics(attributes.font);
        const double t = std::max(0.5, roundHalfAway(scale * metrics.lineWidth()) / scale);
        // The line's centre above the baseline: an x-height of 8 and a thickness of 1 give 4.5.
        const double mid = (metrics.xHeight() + t) / 2;
        // The dotted bit is tested first and wins when a dashed bit is set too. Either bit of
        // 0x600 is enough for dashes.
        const UnderlineStyle style = (s & 0x100) ? UnderlineStyle::dotted
                                   : (s & 0x600) ? UnderlineStyle::dashed
                                                 : UnderlineStyle::single;
        for (const DecorationEntry& entry : entries) {
            const auto [x0, x1] = pieceSpan(entry);
            const double yc = mid + row.baseline + entry.y;
            appendUnderlineSegments(x0, x1, scale * yc, scale * t, color, style, scale, row.mode, row.clip, row.pivotY,
                                    out);
            // Both bits of 0x9 have to be set for a second line; one alone leaves a single line.
            // The second copy lies below the first and keeps its pattern.
            if ((s & 0x9) == 0x9) {
                appendUnderlineSegments(x0, x1, scale * (yc - t - 1), scale * t, color, style, scale, row.mode,
                                        row.clip, row.pivotY, out);
            }
        }
    }
}

// Builds a row straight from its cells, with no attributed string, and reuses glyph lookups from
// earlier rows. A null result means the row cannot be built this way, whereas buildRowDrawData
// answers a bad row with empty data.
std::optional<RowDrawData> GLTerminalRenderer::buildRowFromCells(int64_t row, Buffer& buffer, int64_t yDisp,
                                                                 double cellWidth, double cellHeight, double yOffset,
                                                                 double viewWidthPx, double scale,
                                                                 const VirtualPlacements& virtualPlacementsByImageId,
                                                                 GridRow* grid, bool recordsOnly) {
    if (!terminalView_ || row < 0 || row >= buffer.lines().count()) return std::nullopt;
    TerminalView& view = *terminalView_;
    const BufferLine& line = *buffer.lines()[row];
    // Fills the member plainCells_, which the loops below index and keep references into, so
    // nothing may refill it before the row is done.
    if (!view.plainCells(row, line, buffer.cols(), plainCells_)) return std::nullopt;

    RowDrawData out = takeSpareRow();
    GridRow unused;
    if (!grid) grid = &unused;
    RowSetUp set = rowSetUp(line, row - yDisp, cellWidth, cellHeight, yOffset, viewWidthPx, scale);
    // The run styles hold colours made for the view's own: they go when those change.
    if (runStylesForeground_ != set.foreground || runStylesBackground_ != set.background) {
        runStyles_.clear();
        runStylesForeground_ = set.foreground;
        runStylesBackground_ = set.background;
    }
    GridRowWriter sink(grid == &unused || !gridGeometry_ ? nullptr : &*gridGeometry_, int(row - yDisp),
                       grayscaleAtlas_->size(), recordsOnly || !gridFor(set), *grid, out);
    set.sink = &sink;
    // Without a grid, most cells are likely to need a record, so room is made at once. With one,
    // glyphs placed on the grid need none.
    if (grid == &unused) out.glyphCellsGray.reserve(plainCells_.size());
    ClusterGlyphCache& clusters = ClusterGlyphCache::shared();
    // The whole pixel row a glyph on the baseline has its origin on (see appendGlyph).
    const int baselinePx = int(roundHalfAway(scale * set.baseline));
    // The glyphs' images are those of one scale.
    if (cellGlyphsScale_ != scale) {
        // Cached sizes, bearings and atlas places are in pixels of the old scale and would put the
        // wrong pictures on the new one.
        cellGlyphs_.clear();
        cellGlyphsScale_ = scale;
    }
    // A run is the cells of one attribute and width, as the runs of a plain row are.
    for (size_t first = 0; first < plainCells_.size();) {
        const PlainRowCell& head = plainCells_[first];
        size_t end = first + 1;
        // Runs end where the width or the attribute changes. Since end starts one past first, each
        // round takes at least one cell and the loop always moves on.
        while (end < plainCells_.size() && plainCells_[end].width == head.width &&
               plainCells_[end].cell->attribute == head.cell->attribute) {
            end++;
        }
        const RunStyle& style = runStyle(head.cell->attribute, set);
        const int endColumn = plainCells_[end - 1].column + head.width;
        // The grid is tried first. When it does not take the cells, the background becomes a
        // record, so the run is painted one way or the other.
        if (style.drawsBackground && !sink.backgroundOfCells(head.column, endColumn, style.background)) {
            appendBackgroundColor(style.background, head.column, endColumn, set);
        }
        // The run's attributes and font slot, looked up when a cell or the decorations need them.
        const TextAttributes* attributes = nullptr;
        int slot = -1;
        // A run whose glyphs are all cached and that has no decorations never pays for this
        // lookup. The null pointer shows that it has not been done yet, so calling it again costs
        // nothing.
        const auto lookUp = [&] {
            if (attributes) return;
            attributes = &view.plainRunAttributes(head.cell->attribute);
            slot = clusters.fontSlot(attributes->font);
        };
        decorationEntries_.clear();
        ClusterPlacement cluster;
        for (size_t i = first; i < end; i++) {
            const PlainRowCell& cell = plainCells_[i];
            const CellGlyph* known = nullptr;
            uint64_t key = FlatHashMap<CellGlyph>::emptyKey;
            if (cell.unitCount == 1) {
                // The font number fills the upper 32 bits and the code point the lower: font 2
                // with U+0041 gives 0x200000041. Text of more than two units keeps emptyKey and is
                // looked up each time.
                key = (uint64_t(uint32_t(style.font)) << 32) | cell.units[0];
            } else if (cell.unitCount == 2) {
                key = (uint64_t(uint32_t(style.font)) << 32) | QChar::surrogateToUcs4(cell.units[0], cell.units[1]);
            }
            if (key != FlatHashMap<CellGlyph>::emptyKey) known = cellGlyphs_.find(key);
            if (!known) {
                lookUp();
                const ShapedCluster& shaped = clusters.cluster(slot, cell.text());
                CellGlyph found;
                // The count runs over all faces, but face, glyph and position are simply those of
                // the last face that has glyphs. They are meaningful only when the count ends at
                // 1, which is tested before they are used.
                for (const ShapedGlyphs& glyphs : shaped.faces) {
                    if (glyphs.glyphs.empty()) continue;
                    found.count += int(glyphs.glyphs.size());
                    found.face = shaperCache_.faceIndex(glyphs.font);
                    found.glyph = glyphs.glyphs.front();
                    // The cluster cache measures downward from the baseline.
                    found.position = QPointF(glyphs.offsets.front().x(), -glyphs.offsets.front().y());
                }
                if (found.count == 1 && found.position.y() == 0) {
                    // Has to come before the glyph is cached: if the atlas was invalidated, the
                    // function returns at once with an unfinished row, and the entry never enters
                    // cellGlyphs_.
                    const GlyphEntry* entry = glyphEntry(found.face, scale, found.glyph);
                    // An atlas that changed throws this pass away, and with it what was looked up.
                    if (atlasInvalidatedDuringBuild_) return out;
                    if (entry && entry->atlasKind == GlyphAtlasKind::grayscale && !entry->isColor &&
                        entry->size.width() >= 1 && entry->size.height() >= 1) {
                        found.inGrayAtlas = true;
                        found.width = int(entry->size.width());
                        found.height = int(entry->size.height());
                        found.bearingX = int(entry->bearing.x());
                        found.bearingY = int(entry->bearing.y());
                        found.atlasX = entry->region.x;
                        found.atlasY = entry->region.y;
                    }
                }
                if (key != FlatHashMap<CellGlyph>::emptyKey) {
                    known = &cellGlyphs_.insert(key, found);
                } else {
                    // The scratch entry serves text without a key. It holds one cell's result and
                    // is overwritten by the next such cell, so known must not be kept beyond this
                    // round.
                    cellGlyphScratch_ = found;
                    known = &cellGlyphScratch_;
                }
            }
            if (known->count == 1) {
                // A narrow cell's lone glyph stands where the record would put it: its origin on the whole pixel
                // of the cell's left edge and of the baseline.
                if (known->inGrayAtlas && head.width == 1 && set.mode == Mode::single && !set.clip) {
                    // The same arithmetic as in appendGlyph with no offset and no fit, so a cell
                    // looks the same on either path. Any change to the rounding there has to be
                    // made here too.
                    const int x0 = int(pixelColumn(scale * (set.cellWidth * cell.column))) + known->bearingX;
                    const int y0 = baselinePx + known->bearingY;
                    if (!sink.glyphAt(x0, y0, known->width, known->height, known->atlasX, known->atlasY,
                                      style.foreground)) {
                        // The record appendGlyph makes of it.
                        const AtlasRegion region{known->atlasX, known->atlasY, known->width, known->height};
                        sink.keptGrayGlyph(textCell(texturedRect(x0, y0, x0 + known->width, y0 + known->height, region,
                                                                 double(grayscaleAtlas_->size())),
                                                    style.foreground));
                    }
                } else {
                    // The general path, for colour glyphs, raised glyphs, wide cells and doubled
                    // rows, which need fitting, stretching or the other atlas.
                    appendGlyph(known->face, known->glyph, known->position, cell.column, head.width, style.foreground,
                                cluster, set, out);
                }
                if (style.decorated) decorationEntries_.push_back(DecorationEntry{cell.column, known->position.y()});
                continue;
            }
            // A cell without glyphs draws nothing but still gets its decoration, so an underline
            // runs on through it, at the plain baseline.
            if (known->count == 0) {
                if (style.decorated) decorationEntries_.push_back(DecorationEntry{cell.column, 0});
                continue;
            }
            // CellGlyph remembers only one glyph, so a cell with several goes back to the cluster
            // cache for the full list.
            lookUp();
            const ShapedCluster& shaped = clusters.cluster(slot, cell.text());
            for (const ShapedGlyphs& glyphs : shaped.faces) {
                const int face = shaperCache_.faceIndex(glyphs.font);
                for (size_t g = 0; g < glyphs.glyphs.size(); g++) {
                    // The cluster cache measures downward, so the sign is turned here as it was
                    // for the single glyph.
                    const QPointF position(glyphs.offsets[g].x(), -glyphs.offsets[g].y());
                    appendGlyph(face, glyphs.glyphs[g], position, cell.column, head.width, style.foreground, cluster,
                                set, out);
                    if (style.decorated) decorationEntries_.push_back(DecorationEntry{cell.column, position.y()});
                }
            }
        }
        if (style.decorated) {
            // Needed even when all glyphs were cached, because attributes may still be null here.
            lookUp();
            appendDecorations(*attributes, decorationEntries_, head.width, set, out.decorationCells);
        }
        first = end;
    }
    if (!virtualPlacementsByImageId.empty() && std::isfinite(scale) && scale != 0) {
        appendPlaceholders(row, line, set, virtualPlacementsByImageId, out);
    }
    return out;
}

// Draws one stretch of line in pixels, as one rectangle or a pattern of them. The pattern is laid
// out before the row is stretched, so dots and waves in doubled rows grow with the text. It starts
// afresh at x0, hence anew in each cell slot.
void GLTerminalRenderer::appendUnderlineSegments(double x0, double x1, double yCenter, double thickness, Float4 color,
                                                 UnderlineStyle style, double patternScale, Mode mode,
                                                 const std::optional<ClipRect>& clip, double pivotY,
                                                 std::vector<ColorCell>& output) {
    auto addPiece = [&](double from, double to, double lower, double upper) {
        if (mode != Mode::single) {
            from *= 2;
            to *= 2;
        }
        if (doubleHeight(mode)) {
            lower = pivotY + 2 * (lower - pivotY);
            upper = pivotY + 2 * (upper - pivotY);
        }
        const ClipRect piece{float(std::min(from, to)), float(std::min(lower, upper)), float(std::max(from, to)),
                             float(std::max(lower, upper))};
        if (auto clipped = clipRect(piece, clip)) output.push_back(colorCell(*clipped, color));
    };
    const double lower = yCenter - thickness / 2;
    const double upper = yCenter + thickness / 2;
    switch (style) {
    case UnderlineStyle::none:
        return;
    // A double style gives one line here; appendDecorations places the second itself.
    case UnderlineStyle::single:
    case UnderlineStyle::double_:
        addPiece(x0, x1, lower, upper);
        return;
    case UnderlineStyle::dotted:
    case UnderlineStyle::dashed: {
        // The unit is the thickness, but at least patternScale, for which callers pass the row's
        // scale. With a unit of 2 over 0 to 14, dots cover 0 to 2, 6 to 8 and 12 to 14, and dashes
        // cover 0 to 4 and 8 to 12. It has to be positive, or the loop would not advance.
        const double unit = std::max(thickness, patternScale);
        const double length = style == UnderlineStyle::dotted ? unit : 2 * unit;
        const double period = style == UnderlineStyle::dotted ? 3 * unit : 4 * unit;
        // The last piece is cut at x1, so a pattern does not run into the next cell.
        for (double start = x0; start < x1; start += period) addPiece(start, std::min(start + length, x1), lower, upper);
        return;
    }
    case UnderlineStyle::curly: {
        const double step = std::max(thickness, patternScale);
        const double wavelength = 4 * step;
        // The wave is a staircase with four steps to a wavelength. With a step of 2 the lifts are
        // 0, 2, 0 and -2, after which it repeats.
        for (double s = x0; s < x1;) {
            const double e = std::min(x1, s + step);
            const double lift = step * std::sin(2 * std::numbers::pi * (s - x0) / wavelength);
            addPiece(s, e, yCenter + lift - thickness / 2, yCenter + lift + thickness / 2);
            s = e;
        }
        return;
    }
    }
}

// Sorts the row's stripes into three layers and turns each into a textured draw. The shared
// pointers in info are copied, so the line can be used again.
void GLTerminalRenderer::appendImages(const ViewLineInfo& info, const RowSetUp& row, RowDrawData& out) {
    if (!info.images) return;
    std::vector<std::shared_ptr<const InlineImageStripe>> under;
    std::vector<std::shared_ptr<const InlineImageStripe>> over;
    std::vector<std::shared_ptr<const InlineImageStripe>> other;
    for (const auto& image : *info.images) {
        auto stripe = std::dynamic_pointer_cast<const InlineImageStripe>(image);
        if (!stripe) continue;
        // Stripes that are not Kitty pictures keep the order of the list. Among Kitty pictures a
        // negative z-index means the under list; 0 already counts as over.
        if (!stripe->kittyIsKitty()) {
            other.push_back(std::move(stripe));
        } else if (stripe->kittyZIndex() < 0) {
            under.push_back(std::move(stripe));
        } else {
            over.push_back(std::move(stripe));
        }
    }
    // Lower z-index first, then lower image id, with a missing id counted as 0. The sort is
    // stable, so equal stripes stay in list order.
    auto byLayer = [](const auto& a, const auto& b) {
        if (a->kittyZIndex() != b->kittyZIndex()) return a->kittyZIndex() < b->kittyZIndex();
        return a->kittyImageId().value_or(0) < b->kittyImageId().value_or(0);
    };
    std::stable_sort(under.begin(), under.end(), byLayer);
    std::stable_sort(over.begin(), over.end(), byLayer);
    const double imageScale = terminalView_->getImageScale();
    auto place = [&](const std::vector<std::shared_ptr<const InlineImageStripe>>& list, std::vector<ImageDraw>& to) {
        for (const auto& stripe : list) {
            auto texture = this->texture(stripe);
            // A stripe whose texture is not available is left out without affecting the others.
            if (!texture) continue;
            const double width = double(stripe->pixelWidth());
            const double height = double(stripe->pixelHeight());
            // The stripe hangs from the row's top edge: with rowTop at 400 and a height of 20 the
            // rectangle starts at y = 380.
            QRectF rect(row.cellWidth * double(stripe->col()), row.rowTop - height, width, height);
            if (stripe->kittyIsKitty()) {
                // Pixel offsets move a picture right and down within its first cell.
                rect.translate(double(stripe->kittyPixelOffsetX()) / imageScale,
                               -double(stripe->kittyPixelOffsetY()) / imageScale);
            }
            // The whole texture is used; stretching and clipping for doubled rows are left to
            // imageDraw, which may return nothing to draw.
            if (auto draw = imageDraw(std::move(texture), rect, QRectF(0, 0, 1, 1), row.mode, row.clip, row.pivotY,
                                      row.scale)) {
                to.push_back(std::move(*draw));
            }
        }
    };
    place(under, out.underImageDraws);
    place(over, out.overImageDraws);
    place(other, out.otherImageDraws);
}

// Looks for placeholder cells and draws in each the piece of the picture that falls on it. Each
// cell is worked out from the whole placement, so the pieces join up even if some of the cells
// have been overwritten.
void GLTerminalRenderer::appendPlaceholders(int64_t row, const BufferLine& line, const RowSetUp& set,
                                            const VirtualPlacements& placements, RowDrawData& out) {
    TerminalView& view = *terminalView_;
    Terminal& terminal = view.getTerminal();
    const int64_t count = std::min<int64_t>(line.count(), terminal.cols);
    // The decoder is given the cell to the left and its attribute, so cells have to be visited
    // from left to right.
    std::optional<KittyPlaceholderCell> previous;
    std::optional<Attribute> previousAttribute;
    for (int64_t col = 0; col < count; col++) {
        const CharData& data = line[col];
        // An ordinary character or a cell of width 0 breaks the chain: the next placeholder must
        // not take anything over from before the gap. Cells that are not simple runes pass on to
        // the decoder, which needs their full text.
        if (data.width == 0 || (data.isSimpleRune() && data.code != int32_t(KittyPlaceholder::placeholderCharacter))) {
            previous.reset();
            previousAttribute.reset();
            continue;
        }
        const GraphemeCluster character = terminal.getCharacter(data);
        const auto cell = KittyPlaceholderDecoder::decode(character, data.attribute, row, col, previous, previousAttribute);
        // Updated before the placement is looked up, so a cell whose picture cannot be drawn still
        // serves its right neighbour.
        previous = cell;
        previousAttribute = cell ? std::optional<Attribute>(data.attribute) : std::nullopt;
        if (!cell) continue;

        const auto found = placements.find(cell->imageId);
        if (found == placements.end()) continue;
        const KittyPlacementRecord* placement = nullptr;
        for (const KittyPlacementRecord& record : found->second) {
            // A placement id of 0 in the cell accepts any record, and the first match wins. The
            // bounds test passes over records too small to contain the cell's row and column.
            if ((cell->placementId == 0 || record.placementId == cell->placementId) && record.cols > 0 &&
                record.rows > 0 && cell->placeholderCol < record.cols && cell->placeholderRow < record.rows) {
                placement = &record;
                break;
            }
        }
        if (!placement) continue;
        auto texture = kittyTexture(cell->imageId);
        if (!texture) continue;
        const double backing = view.getImageScale();
        if (!(backing > 0) || !std::isfinite(backing)) continue;

        // The placement's whole area, y growing upward; its pixel offsets move it right and down.
        const QRectF area(double(placement->pixelOffsetX) / backing + set.cellWidth * double(cell->col - cell->placeholderCol),
                          -double(placement->pixelOffsetY) / backing + set.rowBottom +
                              set.cellHeight * double(cell->placeholderRow) - set.cellHeight * double(placement->rows - 1),
                          set.cellWidth * double(placement->cols), set.cellHeight * double(placement->rows));
        // For a cell in row 1 of a placement 3 rows tall, with rowBottom 100 and cells 20 high,
        // the area starts at 100 + 20 - 40 = 80 and ends at 140, so row 1 falls on 100 to 120 as
        // it should. Written this way, the test also turns away NaN sizes.
        if (!(area.width() > 0) || !(area.height() > 0) || !std::isfinite(area.width()) || !std::isfinite(area.height())) {
            continue;
        }
        // The texture's size is taken to points first, because the area is in points. The picture
        // keeps its proportions, so it may leave part of the area free.
        const QRectF fit = kittyAspectFitRect(QSizeF(texture->width() / set.scale, texture->height() / set.scale), area);
        if (!(fit.width() > 0) || !(fit.height() > 0)) continue;
        const QRectF part = fit.intersected(QRectF(set.cellWidth * double(cell->col), set.rowBottom, set.cellWidth,
                                                   set.cellHeight));
        // A cell lying wholly in the free margin beside the fitted picture has nothing to show.
        if (part.isEmpty()) continue;
        // The cell's share of the fitted picture: with the fit starting at 10 and 40 wide, a cell
        // from 20 to 30 gives uMin 0.25 and du 0.25. Since y grows upward here, Qt's top() is the
        // lower edge, and vMin counts up from there.
        const double uMin = (part.left() - fit.left()) / fit.width();
        const double vMin = (part.top() - fit.top()) / fit.height();
        const double du = (part.right() - fit.left()) / fit.width() - uMin;
        const double dv = (part.bottom() - fit.top()) / fit.height() - vMin;
        if (auto draw = imageDraw(std::move(texture), part, QRectF(uMin, vMin, du, dv), set.mode, set.clip, set.pivotY,
                                  set.scale)) {
            out.placeholderImageDraws.push_back(std::move(*draw));
        }
    }
}

} // namespace Ondrel
