// Engine headers come before any Qt header: Qt defines `slots` as a macro.
#include "Ondrel/Buffer.h"
#include "Ondrel/Terminal.h"
#include "OndrelView/TerminalDrawPass.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>
#include <QTextLayout>

#include "OndrelView/BlockElementRenderer.h"
#include "OndrelView/BoxDrawingRenderer.h"
#include "OndrelView/CellMetrics.h"
#include "OndrelView/FallbackFont.h"
#include "OndrelView/PowerlineRenderer.h"
#include "OndrelView/ViewColors.h"

namespace Ondrel {

namespace {

// Halves go away from zero on both sides: 2.5 gives 3 and -2.5 gives -3, where floor(v + 0.5)
// alone would give -2.
qreal roundHalfAway(qreal v) { return v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5); }

// The font a cluster is shaped with: the face that covers it, at the requested font's size and style.
QFont shapingFont(const QString& cluster, const QFont& font) {
    const QRawFont raw = resolvedFont(cluster, font);
    // When the resolved face belongs to the family already in use, the caller's font is kept as it
    // is. An invalid face leaves it alone too, and Qt's own fallback then decides.
    if (!raw.isValid() || raw.familyName() == QFontInfo(font).family()) return font;
    QFont fallback = font;
    fallback.setFamilies({raw.familyName()});
    return fallback;
}

} // namespace

ClusterGlyphCache& ClusterGlyphCache::shared() {
    static ClusterGlyphCache cache;
    return cache;
}

// A hit returns at once; a miss shapes the cluster, shifts it to the baseline and stores the
// result, even an empty one. The reference lasts until clear() or until an insertion empties the
// full cache; a rehash does not move map elements. drawText() finishes with one cluster's runs
// before it asks for the next.
const std::vector<QGlyphRun>& ClusterGlyphCache::runs(const QString& cluster, const QFont& font) {
    Key key{font.key(), cluster};
    if (auto found = entries_.find(key); found != entries_.end()) return found->second;
    QTextLayout layout(cluster, shapingFont(cluster, font));
    QTextOption option;
    // Columns decide where clusters go, so the direction is fixed, and wrapping is off because
    // only one line is created below.
    option.setTextDirection(Qt::LeftToRight);
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    std::vector<QGlyphRun> runs;
    if (line.isValid()) {
        // Positions come relative to the line's top-left corner; move them onto the baseline.
        const qreal ascent = line.ascent();
        for (QGlyphRun run : layout.glyphRuns()) {
            QList<QPointF> positions = run.positions();
            // With an ascent of 12, a glyph at y = 12 moves to 0, so callers can pass a baseline
            // point as the drawing position.
            for (QPointF& p : positions) p.ry() -= ascent;
            run.setPositions(positions);
            runs.push_back(std::move(run));
        }
    }
    // A full cache is emptied whole, not trimmed by age: adding the 8193rd distinct key drops the
    // 8192 before it, and later passes shape what they need again.
    if (entries_.size() >= limit) entries_.clear();
    return entries_.emplace(std::move(key), std::move(runs)).first->second;
}

TerminalDrawPass::TerminalDrawPass(Terminal& terminal, TerminalRowRuns& rowRuns, const CellMetrics& metrics,
                                   ViewColors& colors)
    : terminal_(terminal), rowRuns_(rowRuns), metrics_(metrics), colors_(colors) {}

// The 1 by 1 fallback keeps the divisions by cell height defined when there is no measured cell.
QSizeF TerminalDrawPass::cell() const { return metrics_.cellDimension().value_or(QSizeF(1, 1)); }

// Clears the dirty area, gets the segments of each buffer row it touches from rowRuns_, hands them
// to drawRow(), and then fills the strip under the last whole row.
void TerminalDrawPass::drawTerminalContents(QPainter& painter, const QRectF& dirtyRect, const QSizeF& bounds,
                                            int64_t bufferOffset, qreal scale) {
    const QSizeF cellSize = cell();
    const qreal cellHeight = cellSize.height();
    painter.save();
    // Source mode replaces the pixels with transparency; ordinary blending of a transparent colour
    // would leave the old ones in place.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(dirtyRect, Qt::transparent);
    painter.restore();

    // Pixel edges are truncated to rows: with 20-pixel cells, bufferOffset 100 and a dirty area
    // from 45 to 90, rows 102 to 104 are painted. An edge exactly on a boundary, such as 80, takes
    // in the row that starts there.
    const int64_t firstRow = bufferOffset + int64_t(std::trunc(dirtyRect.top() / cellHeight));
    const int64_t lastRow = bufferOffset + int64_t(std::trunc(dirtyRect.bottom() / cellHeight));
    Buffer& buffer = terminal_.getBuffer();
    const int64_t cols = buffer.cols();
    for (int64_t row = firstRow; row <= lastRow; row++) {
        // The offset or a tall dirty area can point outside the buffer; such rows stay cleared.
        if (row < 0 || row >= buffer.lines().count()) continue;
        const BufferLine& line = *buffer.lines()[row];
        const qreal top = qreal(row - bufferOffset) * cellHeight;
        const ViewLineInfo info = rowRuns_.buildAttributedString(row, line, cols);
        drawRow(painter, info, top, scale, dirtyRect.right(), line.renderMode());
    }

    // A view 490 pixels high with 20-pixel cells has 24 whole rows and a strip of 10. It is filled
    // after the loop, so it covers the part of a further row that the loop may have drawn there.
    const qreal strip = std::fmod(bounds.height(), cellHeight);
    const QRectF stripRect(0, bounds.height() - strip, bounds.width(), strip);
    if (strip > 0 && stripRect.intersects(dirtyRect)) {
        painter.fillRect(stripRect, colors_.effectiveNativeBackgroundColor());
    }
}

// Sets the transform for the line's size mode, then paints in layers: backgrounds, custom glyphs,
// text. Each layer lies over the one before, so the order matters. The outer save and restore keep
// the scaling and the clip from reaching the next row.
void TerminalDrawPass::drawRow(QPainter& painter, const ViewLineInfo& info, qreal top, qreal scale,
                               qreal clipWidth, BufferLine::RenderLineMode mode) {
    const qreal cellHeight = cell().height();
    painter.save();
    switch (mode) {
    case BufferLine::RenderLineMode::single:
        break;
    case BufferLine::RenderLineMode::doubleWidth:
        // The drawing methods keep using ordinary columns; with 8-pixel cells, column 10 lands at
        // 160 instead of 80.
        painter.scale(2, 1);
        break;
    case BufferLine::RenderLineMode::doubledTop:
    case BufferLine::RenderLineMode::doubledDown: {
        // Both halves are the row drawn twice as large, clipped to the row; the top half pivots on the
        // row's top edge so its upper half shows, the bottom half on the bottom edge.
        painter.setClipRect(QRectF(0, top, clipWidth, cellHeight), Qt::IntersectClip);
        // For a row at 40 that is 20 high, the top half stretches 40..60 to 40..80 and the bottom
        // half stretches it to 20..60; the clip keeps 40..60 of either. The clip is set before the
        // scaling, so it is not doubled along with the glyphs.
        const qreal pivot = mode == BufferLine::RenderLineMode::doubledTop ? top : top + cellHeight;
        painter.translate(0, pivot);
        painter.scale(2, 2);
        painter.translate(0, -pivot);
        break;
    }
    }
    drawBackgrounds(painter, info, top);
    drawCustomGlyphs(painter, info, top, scale, mode);
    drawText(painter, info, top, scale);
    painter.restore();
}

void TerminalDrawPass::drawBackgrounds(QPainter& painter, const ViewLineInfo& info, qreal top) {
    const QSizeF cellSize = cell();
    const QColor defaultBackground = colors_.effectiveNativeBackgroundColor();
    painter.save();
    // Smoothed edges at fractional cell widths would leave faint seams between neighbouring fills.
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (const ViewLineSegment& segment : info.segments) {
        for (const ViewLineRun& run : segment.runs) {
            if (run.utf16Length <= 0) continue;
            const auto background = run.attributes.effectiveBackground();
            // Default-coloured runs are not painted at all, so their pixels keep what was there
            // before the row was drawn.
            if (!background || *background == defaultBackground) continue;
            // The end comes from the run's last UTF-16 unit, so units that share a cell count
            // once. In a segment at column 4 with two-column cells, ordinals 1 to 2 cover columns
            // 6 up to, but not including, 10.
            const int first = segment.cellOrdinal(run.utf16Start);
            const int last = segment.cellOrdinal(run.utf16Start + run.utf16Length - 1);
            const int startColumn = segment.column + first * segment.columnWidth;
            const int endColumn = segment.column + (last + 1) * segment.columnWidth;
            if (endColumn <= startColumn) continue;
            painter.fillRect(QRectF(cellSize.width() * startColumn, top,
                                    cellSize.width() * (endColumn - startColumn), cellSize.height()),
                             *background);
        }
    }
    painter.restore();
}

void TerminalDrawPass::drawCustomGlyphs(QPainter& painter, const ViewLineInfo& info, qreal top, qreal scale,
                                        BufferLine::RenderLineMode mode) {
    const QSizeF cellSize = cell();
    if (!info.boxDrawings.empty()) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, false);
        // One thickness from the regular face serves the whole row, so box strokes of adjoining
        // cells match whatever the style of their text.
        const int thickness =
            BoxDrawingRenderer::baseThicknessPx(scale, QFontMetricsF(metrics_.fontSet().normal).lineWidth());
        for (const BoxDrawingRenderItem& item : info.boxDrawings) {
            const auto frame =
                BoxDrawingRenderer::cellFrame(QPointF(0, top), item.column, item.columnWidth, cellSize, scale);
            BoxDrawingRenderer::draw(painter, item.codePoint, frame.origin, frame.size, scale, item.foregroundColor,
                                     thickness);
        }
        painter.restore();
    }
    for (const BlockElementRenderItem& item : info.blockElements) {
        const QRectF rect(cellSize.width() * item.column, top, cellSize.width() * item.columnWidth,
                          cellSize.height());
        BlockElementRenderer::draw(painter, item.rects, rect, scale, colors_.antiAliasCustomBlockGlyphs(),
                                   item.foregroundColor);
    }
    if (!info.powerlineGlyphs.empty()) {
        const bool doubleHeight =
            mode == BufferLine::RenderLineMode::doubledTop || mode == BufferLine::RenderLineMode::doubledDown;
        // The pixel scales must agree with the transform set in drawRow(): each mode but single
        // doubles the width, and only the two double-height halves double the height as well.
        const auto [sx, sy] =
            PowerlineRenderer::pixelScales(scale, mode != BufferLine::RenderLineMode::single, doubleHeight);
        for (const PowerlineRenderItem& item : info.powerlineGlyphs) {
            const QRectF rect(cellSize.width() * item.column, top, cellSize.width() * item.columnWidth,
                              cellSize.height());
            PowerlineRenderer::draw(painter, item.codePoint, rect, sx, sy, item.foregroundColor);
        }
    }
}

// Splits each run into cell clusters and places each at its own column, with glyphs from the
// cache. Font advances are not added up, so a face wider or narrower than the cell cannot push
// later text off the grid. The origins collected on the way tell drawDecorations() where its
// strokes start.
void TerminalDrawPass::drawText(QPainter& painter, const ViewLineInfo& info, qreal top, qreal scale) {
    const QSizeF cellSize = cell();
    // The baseline offset counts up from the bottom of the cell: top 40, height 20 and offset 5
    // give 55.
    const qreal baseline = top + cellSize.height() - metrics_.baselineOffset();
    ClusterGlyphCache& cache = ClusterGlyphCache::shared();
    painter.setRenderHint(QPainter::TextAntialiasing, fontSmoothing);
    painter.setRenderHint(QPainter::Antialiasing, fontSmoothing);
    for (const ViewLineSegment& segment : info.segments) {
        const qreal slotWidth = cellSize.width() * segment.columnWidth;
        for (const ViewLineRun& run : segment.runs) {
            if (run.utf16Length <= 0) continue;
            const QColor color = run.attributes.foreground.value_or(colors_.effectiveNativeForegroundColor());
            painter.setPen(color);
            std::vector<QPointF> cellOrigins;
            const int end = run.utf16Start + run.utf16Length;
            int index = run.utf16Start;
            while (index < end) {
                // Neighbouring UTF-16 units with the same ordinal form one cluster, such as a
                // letter with its combining mark. The run's end closes a cluster too, and each
                // takes at least one unit, so the loop advances.
                const int ordinal = segment.cellOrdinal(index);
                int clusterEnd = index + 1;
                while (clusterEnd < end && segment.cellOrdinal(clusterEnd) == ordinal) clusterEnd++;
                const QString cluster = segment.text.mid(index, clusterEnd - index);
                index = clusterEnd;
                const QPointF origin(cellSize.width() * (segment.column + ordinal * segment.columnWidth), baseline);
                // Recorded before the skip below, so spaces and fully transparent text still get
                // their decorations.
                cellOrigins.push_back(origin);
                if (cluster == QLatin1String(" ") || color.alpha() == 0) continue;
                for (const QGlyphRun& glyphs : cache.runs(cluster, run.attributes.font)) {
                    const QList<quint32> indexes = glyphs.glyphIndexes();
                    if (indexes.isEmpty()) continue;
                    GlyphSlotFit fit;
                    // Only slots two or more columns wide are fitted, judged by the run's first
                    // glyph; narrower ones keep the default fit.
                    if (segment.columnWidth >= 2) fit = metrics_.glyphSlotFit(glyphs.rawFont(), indexes.front(), 2);
                    // Some colour bitmap faces report bounds that would push the glyph out of its slot
                    // altogether; such a fit is no fit, and the glyph is drawn where it stands.
                    if (std::abs(fit.dx) > slotWidth || std::abs(fit.dy) > cellSize.height()) fit = GlyphSlotFit{};
                    const QPointF at = origin + QPointF(fit.dx, fit.dy);
                    // Without scaling the position alone is enough, which spares saving and
                    // restoring the painter.
                    if (fit.scale == 1.0) {
                        painter.drawGlyphRun(at, glyphs);
                        continue;
                    }
                    painter.save();
                    // Moving the origin first makes the scaling pivot on the glyph's baseline
                    // point; scaling first would also multiply its distance from the painter's
                    // origin.
                    painter.translate(at);
                    painter.scale(fit.scale, fit.scale);
                    painter.drawGlyphRun(QPointF(0, 0), glyphs);
                    painter.restore();
                }
            }
            // Runs after the glyphs, so a strikethrough lies over the text.
            if (run.attributes.hasDecorations()) drawDecorations(painter, run.attributes, cellOrigins, slotWidth, scale);
        }
    }
}

// Strokes are drawn per cell origin. Underlines take their position and thickness from the regular
// face, so they line up across bold and italic runs, while strikethroughs are measured with the
// run's own font.
void TerminalDrawPass::drawDecorations(QPainter& painter, const TextAttributes& attributes,
                                       const std::vector<QPointF>& cellOrigins, qreal runCellWidth, qreal scale) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    // Exactly one slot: neighbouring cells' strokes abut without reaching into a cell that has none.
    const qreal length = runCellWidth;
    if (attributes.underlineBits) {
        const QFontMetricsF fm(metrics_.fontSet().normal);
        const qreal position = fm.underlinePos();
        // Rounds to whole device pixels and converts back: a 0.8 line at scale 2 is 1.6, rounds to
        // 2 and becomes 1.0. A 0.1 line rounds to 0 and is held at 0.5.
        const qreal t = std::max(0.5, roundHalfAway(scale * fm.lineWidth()) / scale);
        UnderlineStyle style = UnderlineStyle::none;
        const int bits = *attributes.underlineBits;
        // A style that makeUnderlineStyle() accepts wins over the bit mask. In the mask, double
        // needs both bits of 0x09, and the pattern bits are tested before the plain case because
        // any non-zero mask would match that one.
        if (auto own = attributes.ondrelUnderlineStyle ? makeUnderlineStyle(uint8_t(*attributes.ondrelUnderlineStyle))
                                                       : std::nullopt) {
            style = *own;
        } else if ((bits & 0x09) == 0x09) {
            style = UnderlineStyle::double_;
        } else if (bits & 0x0100) {
            style = UnderlineStyle::dotted;
        } else if (bits & 0x0600) {
            style = UnderlineStyle::dashed;
        } else if (bits != 0) {
            style = UnderlineStyle::single;
        }
        QPen pen(attributes.underlineColor.value_or(colors_.effectiveNativeForegroundColor()), t);
        // Flat ends stop at the cell's edge; Qt's default square ends would add half a pen width
        // on each side.
        pen.setCapStyle(Qt::FlatCap);
        const qreal unit = std::max<qreal>(1, t);
        if (style == UnderlineStyle::dotted) {
            pen.setCapStyle(Qt::RoundCap);
            pen.setDashPattern({unit / t, 2 * unit / t}); // Qt counts dashes in pen widths
        } else if (style == UnderlineStyle::dashed) {
            // At t = 0.5 the dash and the gap are 2 pixels each, passed as 4 and 4 pen widths;
            // from t = 1 upwards both are two pen widths.
            pen.setDashPattern({std::max<qreal>(2, 2 * t) / t, std::max<qreal>(2, 2 * t) / t});
        }
        painter.setPen(pen);
        for (const QPointF& p : cellOrigins) {
            const qreal y = p.y() + position;
            switch (style) {
            case UnderlineStyle::none:
                break;
            case UnderlineStyle::single:
            case UnderlineStyle::dotted:
            case UnderlineStyle::dashed:
                painter.drawLine(QPointF(p.x(), y), QPointF(p.x() + length, y));
                break;
            case UnderlineStyle::double_:
                painter.drawLine(QPointF(p.x(), y), QPointF(p.x() + length, y));
                // The centres lie t + 1 apart, which leaves one logical pixel clear between the
                // strokes.
                painter.drawLine(QPointF(p.x(), y + t + 1), QPointF(p.x() + length, y + t + 1));
                break;
            case UnderlineStyle::curly: {
                QPainterPath path(QPointF(p.x(), y));
                // The phase restarts at each cell's left edge. With t = 1 a wave is 4 pixels long,
                // so an 8-pixel cell holds two and ends at the height where the next cell begins.
                const qreal wavelength = std::max<qreal>(4, 4 * t);
                for (qreal x = p.x() + unit; x <= p.x() + length; x += unit) {
                    path.lineTo(x, y + unit * std::sin(2 * std::numbers::pi * (x - p.x()) / wavelength));
                }
                // Only the curve is smoothed; the setting goes back off so that straight strokes
                // drawn later stay sharp.
                painter.setRenderHint(QPainter::Antialiasing, true);
                painter.drawPath(path);
                painter.setRenderHint(QPainter::Antialiasing, false);
                break;
            }
            }
        }
    }
    if (attributes.strikethroughStyle) {
        const int value = *attributes.strikethroughStyle;
        const QFontMetricsF fm(attributes.font);
        const qreal t = std::max(0.5, roundHalfAway(scale * fm.lineWidth()) / scale);
        const qreal offset = (fm.xHeight() + t) * 0.5;
        QPen pen(attributes.strikethroughColor.value_or(colors_.effectiveNativeForegroundColor()), t);
        pen.setCapStyle(Qt::FlatCap);
        // Dividing by the pen width keeps dashes and gaps 2 logical pixels long at any thickness.
        if (value & 0x0200) pen.setDashPattern({2.0 / t, 2.0 / t});
        painter.setPen(pen);
        for (const QPointF& p : cellOrigins) {
            const qreal y = p.y() - offset;
            painter.drawLine(QPointF(p.x(), y), QPointF(p.x() + length, y));
            // Both bits of 0x09 ask for a second line under the first; at t = 1 it lies 2 pixels
            // lower.
            if ((value & 0x09) == 0x09) painter.drawLine(QPointF(p.x(), y + t + 1), QPointF(p.x() + length, y + t + 1));
        }
    }
    painter.restore();
}

} // namespace Ondrel
