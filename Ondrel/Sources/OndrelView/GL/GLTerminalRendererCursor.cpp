// The cursor as triangles drawn over the rows every frame: a block, an underline, a bar, or a hollow box
// while the view lacks focus (when the caret follows focus), and under a block the character in the caret
// text colour. It covers the cell the caret view would cover: on right-to-left rows the visual column.
#include "Ondrel/Buffer/Buffer.h"
#include "Ondrel/Cells/BufferLine.h"
#include "Ondrel/Cells/CharData.h"
#include "Ondrel/Terminal.h"
#include "Ondrel/Unicode/UnicodeUtil.h"
#include "OndrelView/GL/GLTerminalRenderer.h"
#include "OndrelView/GL/GLGeometry.h"

#include <algorithm>
#include <cmath>

#include "OndrelView/Overlays/CaretView.h"
#include "OndrelView/Drawing/TerminalDrawPass.h"
#include "OndrelView/View/TerminalView.h"

namespace Ondrel {

namespace {

// The pixel column Qt's raster engine draws an unscaled glyph at: its pen position in 1/64 pixels,
// rounded down to a whole pixel.
double pixelColumn(double x) { return std::floor(std::round(x * 64) / 64); }

// Two triangles that share the diagonal from (x1, y0) to (x0, y1). Coordinates are device pixels
// with y growing upward, so y0 is the lower edge. The texture coordinates stay zero because these
// vertices carry only a colour.
void appendRect(std::vector<ColorVertex>& out, double x0, double y0, double x1, double y1, Float4 color) {
    const auto v = [&](double x, double y) { return ColorVertex{{float(x), float(y)}, {0, 0}, color}; };
    out.insert(out.end(), {v(x0, y0), v(x1, y0), v(x0, y1), v(x1, y0), v(x1, y1), v(x0, y1)});
}

// A textured quad clamped to the cursor rectangle, its texture coordinates following the clamped edges.
void appendClampedQuad(std::vector<GlyphVertex>& out, GLTerminalRenderer::TexturedRect quad, const ClipRect& cursor,
                       Float4 color) {
    // Keeps glyph ink inside the cursor: a part reaching into a neighbouring cell would be painted
    // in the caret text colour over that cell's own text. A quad wholly outside adds no vertices.
    const auto clamped = GLTerminalRenderer::clipRect(quad, cursor);
    if (!clamped) return;
    const auto& r = *clamped;
    const auto v = [&](float x, float y, float u, float t) { return GlyphVertex{{x, y}, {u, t}, color}; };
    out.insert(out.end(), {v(r.left, r.bottom, r.uLeft, r.vBottom), v(r.right, r.bottom, r.uRight, r.vBottom),
                           v(r.left, r.top, r.uLeft, r.vTop), v(r.right, r.bottom, r.uRight, r.vBottom),
                           v(r.right, r.top, r.uRight, r.vTop), v(r.left, r.top, r.uLeft, r.vTop)});
}

bool isSolidPowerline(int32_t code) { return code == 0xE0B0 || code == 0xE0B2 || code == 0xE0B4 || code == 0xE0B6; }

} // namespace

// Works in view points and multiplies by `scale` to get device pixels. An empty result means no
// cursor is drawn this frame. The order of the checks matters: the line is read only after its row
// is known to exist, and the block is added before the character on it.
CursorDrawData GLTerminalRenderer::buildCursorDrawData(double scale, double cellWidth, double cellHeight,
                                                      double lineDescent, double lineLeading, int64_t yDisp,
                                                      int64_t firstRow, int64_t lastRow) {
    CursorDrawData out;
    if (!terminalView_) return out;
    TerminalView& view = *terminalView_;
    Terminal& terminal = view.getTerminal();
    Buffer& buffer = terminal.getBuffer();
    if (terminal.cursorHidden) return out;
    // An index into the buffer's lines, counted like `yDisp`, `firstRow` and `lastRow`, not a row
    // of the screen.
    const int64_t row = buffer.y() + buffer.yBase();
    const int64_t x = buffer.x();
    // `lastRow` is inclusive. A cursor scrolled out of the range is not drawn.
    if (row < 0 || row < firstRow || row > lastRow || row >= buffer.lines().count()) return out;
    if (x < 0 || x >= buffer.cols()) return out;
    const CursorStyle style = terminal.options.cursorStyle;
    // A view whose caret does not follow focus counts as focused here. Since the blink test below
    // needs `focused`, the hollow box stays steady whatever the blink phase.
    const bool focused = !view.caretViewTracksFocus() || view.hasFocus();
    if (focused && isBlinkingStyle(style) && !cursorBlinkOn) return out;

    const BufferLine& line = *buffer.lines()[row];
    // Screen rows count down from the top while y grows up, hence the +1 to reach the row's lower
    // edge. With height 600, cells 20 high, row 105 and `yDisp` 100, the bottom is 600 - 20 * 6 =
    // 480 points; at scale 2 the cursor spans pixels 960 to 1000.
    const double rowBottom = double(view.height()) - cellHeight * double(row - yDisp + 1);
    const double y0 = scale * rowBottom;
    const double y1 = y0 + scale * cellHeight;
    // In any mode but single a cell takes twice the width, so the column offset and the cursor's
    // width both double.
    const double factor = line.renderMode() == BufferLine::RenderLineMode::single ? 1 : 2;
    // A line without cells reads as one blank cell, as the caret view reads it.
    const CharData cell = line.count() > 0 ? line[std::min(x, line.count() - 1)] : CharData();
    // A cell of width 0 still gets a cursor one cell wide.
    const int charWidth = std::max<int>(1, cell.width);
    const int64_t column = view.caretColumn(row, line, x);
    const double x0 = scale * cellWidth * double(column) * factor;
    const double x1 = x0 + charWidth * scale * cellWidth * factor;
    const Float4 color = colorToSIMD(view.viewColors().effectiveCaretColor());

    // The side bars run only between the top and bottom ones, so no corner is covered twice, which
    // would show with a translucent caret colour. The border is 1.5 pixels at scale 1 and 3 at
    // scale 2, never under one.
    if (!focused) {
        const double b = std::max(1.0, 1.5 * scale);
        appendRect(out.colorVertices, x0, y0, x1, y0 + b, color);
        appendRect(out.colorVertices, x0, y1 - b, x1, y1, color);
        appendRect(out.colorVertices, x0, y0 + b, x0 + b, y1 - b, color);
        appendRect(out.colorVertices, x1 - b, y0 + b, x1, y1 - b, color);
        return out;
    }
    const double t = std::max(1.0, 2 * scale);
    if (isUnderlineStyle(style)) {
        appendRect(out.colorVertices, x0, y0, x1, y0 + t, color);
        return out;
    }
    if (isBarStyle(style)) {
        appendRect(out.colorVertices, x0, y0, x0 + t, y1, color);
        return out;
    }
    appendRect(out.colorVertices, x0, y0, x1, y1, color);
    // While blinking text is in its hidden phase, the block is drawn without its character.
    if (!view.textBlinkVisible() && cell.attribute.style.contains(CharacterStyle::blink)) return out;
    appendCursorGlyphs(cell, x0, y0, x1, y1, rowBottom, scale, cellWidth, cellHeight,
                       std::ceil(lineDescent + lineLeading), factor, charWidth, column, out);
    return out;
}

// Expects a live view, which the caller has checked. Solid Powerline shapes come from the custom
// glyph cache; other characters are shaped as a cluster, rasterised at `scale` and placed glyph by
// glyph.
void GLTerminalRenderer::appendCursorGlyphs(const CharData& cell, double x0, double y0, double x1, double y1,
                                            double rowBottom, double scale, double cellWidth, double cellHeight,
                                            double baselineLift, double factor, int charWidth, int64_t column,
                                            CursorDrawData& out) {
    TerminalView& view = *terminalView_;
    const ClipRect cursor{float(x0), float(y0), float(x1), float(y1)};
    const QColor textColor = view.viewColors().effectiveCaretTextColor();
    const Float4 text = colorToSIMD(textColor);
    if (view.viewColors().customBlockGlyphs() && isSolidPowerline(cell.code)) {
        const auto entry = customGlyphEntry(uint32_t(cell.code), std::max(1, int(roundHalfAway(x1 - x0))),
                                            std::max(1, int(roundHalfAway(scale * cellHeight))), scale, 0, true);
        // Without an entry the block stays bare: the return below also skips the font path.
        if (entry) {
            appendClampedQuad(out.glyphVerticesGray,
                              texturedRect(x0, y0, x0 + entry->size.width(), y0 + entry->size.height(), entry->region,
                                      double(grayscaleAtlas_->size())),
                              cursor, text);
        }
        return;
    }

    // Only the font is used from these attributes; the glyph colour is `text`.
    const TextAttributes attributes =
        view.getAttributedValue(cell.attribute, view.viewColors().effectiveCaretColor(), textColor);
    const std::u32string cluster = cell.code == 0 ? std::u32string(U" ") : view.getTerminal().getCharacter(cell);
    const std::u32string adjusted = UnicodeUtil::textPresentationAdjusted(cluster.empty() ? U" " : cluster);
    const QString string = QString::fromUcs4(adjusted.data(), qsizetype(adjusted.size()));
    ClusterGlyphCache& cache = ClusterGlyphCache::shared();
    const ShapedCluster& shaped = cache.cluster(cache.fontSlot(attributes.font), string);
    const CellMetrics& metrics = view.cellMetrics();
    // Declared outside the face loop, so marks that come from a fallback face are still measured
    // from the cluster's first glyph with ink.
    std::optional<double> firstX;
    for (const ShapedGlyphs& face : shaped.faces) {
        const QRawFont& scaled = scaledFontFor(face.font, scale);
        for (size_t i = 0; i < face.glyphs.size(); i++) {
            const auto entry = glyphEntry(scaled, face.glyphs[i]);
            if (!entry || entry->size.width() <= 0 || entry->size.height() <= 0) continue;
            // Later glyphs of the cluster (combining marks) keep their distance from the first.
            if (!firstX) firstX = face.offsets[i].x();
            const double dx = face.offsets[i].x() - *firstX;
            // Shaping offsets grow downward, the records' y upward.
            const double py = -face.offsets[i].y();
            // Takes the unscaled face, as the fit's offsets are in view points and are multiplied
            // by `scale` below.
            const GlyphSlotFit fit = metrics.glyphSlotFit(face.font, face.glyphs[i], charWidth);
            double originX = scale * (cellWidth * factor * double(column) + (fit.dx + dx) * factor);
            double originY = scale * (rowBottom + baselineLift + py - fit.dy);
            // Only glyphs drawn at their own size snap to whole pixels; a fitted one is resampled
            // anyway and keeps its fraction. In x, 61.99 becomes 3967/64 and lands in column 61,
            // while 61.995 rounds to 3968/64 and lands in 62.
            if (fit.scale == 1) {
                originX = pixelColumn(originX);
                originY = roundHalfAway(originY);
            }
            // The entry's bearing and size are already device pixels, so only the fit's factor
            // applies: an image 20 pixels wide at fit 0.5 gives a quad 10 wide.
            const double gx0 = originX + entry->bearing.x() * fit.scale;
            const double gy0 = originY + entry->bearing.y() * fit.scale;
            const double gx1 = gx0 + entry->size.width() * fit.scale;
            const double gy1 = gy0 + entry->size.height() * fit.scale;
            // The atlas decides the vertex list and the side its region is measured against;
            // `isColor` separately decides the tint, white in place of the caret text colour.
            const bool colorAtlas = entry->atlasKind == GlyphAtlasKind::color;
            appendClampedQuad(colorAtlas ? out.glyphVerticesColor : out.glyphVerticesGray,
                              texturedRect(gx0, gy0, gx1, gy1, entry->region, atlasSide(entry->atlasKind)), cursor,
                              entry->isColor ? Float4{1, 1, 1, 1} : text);
        }
    }
}

} // namespace Ondrel
