// Engine headers come before any Qt header: Qt defines `slots` as a macro.
#include "Ondrel/Buffer/Buffer.h"
#include "Ondrel/Terminal.h"
#include "OndrelView/Drawing/TerminalDrawPass.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <unordered_map>
#include <limits>
#include <optional>

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>
#include <QTextLayout>

#include "OndrelView/Glyphs/BlockElementRenderer.h"
#include "OndrelView/Glyphs/BoxDrawingRenderer.h"
#include "OndrelView/Drawing/CellMetrics.h"
#include "OndrelView/Drawing/FallbackFont.h"
#include "OndrelView/Glyphs/PowerlineRenderer.h"
#include "OndrelView/Bidi/TerminalBidi.h"
#include "OndrelView/Drawing/ViewColors.h"

namespace Ondrel {

namespace {

// Mirrors negative values through zero so halves round the same way on both sides: 2.5 gives 3 and
// -2.5 gives -3, where floor(v + 0.5) alone would give -2.
qreal roundHalfAway(qreal v) { return v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5); }

// A null on either side counts as different, so a row without a record is drawn. The pointer
// comparison is a shortcut for rows whose runs were reused from the last paint; the field
// comparison runs just for rebuilt ones.
bool drawsAlike(const std::shared_ptr<const ViewLineInfo>& a, const std::shared_ptr<const ViewLineInfo>& b) {
    return a && b && (a == b || a->drawsLike(*b));
}

// The font a cluster is shaped with: the face that covers it, at the requested font's size and style.
QFont shapingFont(const QString& cluster, const QFont& font) {
    // QFontInfo gives the family the request really resolved to, which can differ from the name in
    // the font when that name is an alias. On a match, or when no face resolved, the font goes
    // back untouched; otherwise a copy swaps the family and keeps size, weight and slant.
    const QRawFont raw = resolvedFont(cluster, font);
    if (!raw.isValid() || raw.familyName() == QFontInfo(font).family()) return font;
    QFont fallback = font;
    fallback.setFamilies({raw.familyName()});
    return fallback;
}

} // namespace

ClusterGlyphCache& ClusterGlyphCache::shared() {
    // Never destroyed: the faces it holds must not outlive the application object that made them.
    static auto* cache = new ClusterGlyphCache;
    return *cache;
}

// The ASCII tables hold raw pointers into entries_, so both must be emptied together or the tables
// would dangle. The font list stays, which keeps slot numbers already handed out usable after a
// clear.
void ClusterGlyphCache::clear() {
    entries_.clear();
    resized_.clear();
    for (FontEntry& entry : fonts_) entry.ascii.fill(nullptr);
}

// Returns a small number that stands for the font in cache keys. When the list is full, the
// clusters go with the fonts: slot 0 will soon mean another font, and an old entry keyed with 0
// would be drawn in the wrong face. Slots obtained before such a reset are void, so callers ask
// again for each run.
int ClusterGlyphCache::fontSlot(const QFont& font) {
    for (size_t i = 0; i < fonts_.size(); i++) {
        if (fonts_[i].font == font) return int(i);
    }
    if (fonts_.size() >= fontLimit) {
        clear();
        fonts_.clear();
    }
    fonts_.push_back(FontEntry{font, {}});
    return int(fonts_.size() - 1);
}

// Looks a cluster up, shaping it on a miss. A single ASCII unit skips hashing: 'A' is read
// straight from index 65 of the slot's table, while anything longer or beyond 127 goes through the
// map. The returned reference points into the cache and holds until the next clear, so it must not
// be kept across another lookup.
ShapedCluster& ClusterGlyphCache::cluster(int slot, QStringView text) {
    const bool ascii = text.size() == 1 && text.front().unicode() < 128;
    if (ascii) {
        if (ShapedCluster* hit = fonts_[size_t(slot)].ascii[text.front().unicode()]) return *hit;
    } else if (auto found = entries_.find(KeyView{slot, text}); found != entries_.end()) {
        return found->second;
    }
    // Emptying comes before the insertion; the other way round, the entry just made and the
    // reference about to be returned would be lost.
    if (entries_.size() >= limit_) clear();
    // The lookup works on a view into the caller's text, but the stored key needs its own string
    // because it outlives that text.
    const QString owned = text.toString();
    ShapedCluster& shaped = entries_.emplace(Key{slot, owned}, shape(owned, fonts_[size_t(slot)].font)).first->second;
    if (ascii) fonts_[size_t(slot)].ascii[text.front().unicode()] = &shaped;
    return shaped;
}

// Lays the cluster out as one unwrapped line and collects its glyphs by face, since one cluster
// can need several fonts. Text that yields no line or no inked glyph gives an empty result, which
// is cached too and draws nothing.
ShapedCluster ClusterGlyphCache::shape(const QString& text, const QFont& font) const {
    QTextLayout layout(text, shapingFont(text, font));
    QTextOption option;
    // A fixed direction keeps the layout from choosing one from the cluster's own characters.
    option.setTextDirection(Qt::LeftToRight);
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    ShapedCluster shaped;
    if (!line.isValid()) return shaped;
    // Positions come relative to the line's top-left corner; move them onto the baseline.
    const qreal ascent = line.ascent();
    for (const QGlyphRun& run : layout.glyphRuns()) {
        const QRawFont face = run.rawFont();
        const QList<quint32> indexes = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        ShapedGlyphs glyphs{face, {}, {}, {}, {}};
        for (qsizetype i = 0; i < indexes.size() && i < positions.size(); i++) {
            const QRectF bounds = face.boundingRect(indexes[i]);
            // Glyphs without ink, such as a space, are dropped before any list grows, so glyphs,
            // offsets and bounds stay parallel and one index serves all three.
            if (bounds.isEmpty()) continue;
            glyphs.glyphs.push_back(indexes[i]);
            glyphs.offsets.push_back(positions[i] - QPointF(0, ascent));
            glyphs.bounds.push_back(bounds);
        }
        if (!glyphs.glyphs.empty()) shaped.faces.push_back(std::move(glyphs));
    }
    return shaped;
}

// Finds or makes a copy of a face at another pixel size, for wide glyphs that had to be shrunk: a
// 16 pixel face at scale 0.5 is stored under 8. Sizes are compared exactly. A full list is dropped
// whole, which cannot hurt callers because they receive the font by value.
QRawFont ClusterGlyphCache::resized(const QRawFont& font, qreal pixelSize) {
    for (const ResizedFont& entry : resized_) {
        if (entry.source == font && entry.pixelSize == pixelSize) return entry.font;
    }
    if (resized_.size() >= fontLimit) resized_.clear();
    QRawFont copy = font;
    copy.setPixelSize(pixelSize);
    resized_.push_back(ResizedFont{font, pixelSize, copy});
    return copy;
}

TerminalDrawPass::TerminalDrawPass(Terminal& terminal, TerminalRowRuns& rowRuns, const CellMetrics& metrics,
                                   ViewColors& colors)
    : terminal_(terminal), rowRuns_(rowRuns), metrics_(metrics), colors_(colors) {}

// The 1 by 1 fallback, used while no cell dimension is known, keeps the divisions by cell height
// below from dividing by zero.
QSizeF TerminalDrawPass::cell() const { return metrics_.cellDimension().value_or(QSizeF(1, 1)); }

// Makes the next reusing paint treat every row as new. The ring's offset is dropped without
// turning any pixels back, so whatever the layer held counts for nothing afterwards and has to be
// painted over.
void TerminalDrawPass::forgetDrawnRows() {
    drawnRows_.clear();
    drawnFrame_.reset();
    drawnRunsState_.reset();
    ring_ = Ring{};
}

// Maps the dirty rectangle to buffer rows, draws them, then fills the strip under the grid. With a
// cell height of 20, a rectangle from 45 to 110 and an offset of 100, rows 102 to 105 are drawn.
// Rows beyond the buffer may be in that range; both row loops skip them.
void TerminalDrawPass::drawTerminalContents(QPainter& painter, const QRectF& dirtyRect, const QSizeF& bounds,
                                            int64_t bufferOffset, qreal scale) {
    const qreal cellHeight = cell().height();
    const int64_t firstRow = bufferOffset + int64_t(std::trunc(dirtyRect.top() / cellHeight));
    const int64_t lastRow = bufferOffset + int64_t(std::trunc(dirtyRect.bottom() / cellHeight));
    reusedRows_ = 0;
    if (reuseUnchangedRows) {
        drawRowsReusing(painter, dirtyRect, bounds, firstRow, lastRow, bufferOffset, scale);
    } else {
        painter.save();
        // Source mode replaces the pixels; painting transparent in the default mode would leave
        // the old ones standing.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(dirtyRect, Qt::transparent);
        painter.restore();
        drawRowsDirectly(painter, dirtyRect, firstRow, lastRow, bufferOffset, scale);
    }

    // What remains under the last whole row: a view 410 high with cells of 20 leaves 10, starting
    // at 400. It is filled after the rows, so the background goes over any ink that hung into it.
    const qreal strip = std::fmod(bounds.height(), cellHeight);
    const QRectF stripRect(0, bounds.height() - strip, bounds.width(), strip);
    if (strip > 0 && stripRect.intersects(dirtyRect)) {
        paintArea(painter, stripRect.top(), stripRect.bottom(),
                  [&] { painter.fillRect(stripRect, colors_.effectiveNativeBackgroundColor()); });
    }
}

// Draws into an image whose whole bands form a ring, so scrolling can turn the ring's start
// instead of copying all pixels. With a cell height of 20 at scale 1.5 a band is 30 pixel rows; a
// layer of 1000 rows holds 33 bands, giving a period of 990 with 10 fixed rows below. A period of
// 0 means plain order. The layer then has to be shown through presentLayer, which knows the
// offset.
void TerminalDrawPass::drawTerminalContents(QImage& layer, const QRectF& dirtyRect, const QSizeF& bounds,
                                            int64_t bufferOffset, qreal scale) {
    // Bands of a whole number of device pixel rows, drawn alike a whole number of bands apart (see
    // `moveDrawnRows`), can change places.
    const qreal cellHeight = cell().height();
    const int band = int(std::lround(cellHeight * scale));
    const bool movable = reuseUnchangedRows && moveScrolledRows && layer.depth() == 32 && band > 0 &&
                         std::abs(cellHeight * scale - band) <= 1e-6 && cellHeight * 4 == std::round(cellHeight * 4);
    const int period = movable ? band * (layer.height() / band) : 0;
    // The stored offset has meaning only with the period it was made for, so the rows are put back
    // in plain order before the period changes. This happens before the painter opens because it
    // writes the pixels directly.
    if (period != ring_.period) unwindRing(layer);
    ring_.period = period;
    QPainter painter(&layer);
    if (period == 0) {
        // In plain order one clip suffices. With the ring, the dirty area may lie in separate
        // places of the image, so paintArea sets a clip for each piece instead.
        painter.setClipRect(dirtyRect);
        drawTerminalContents(painter, dirtyRect, bounds, bufferOffset, scale);
        return;
    }
    const QRectF image(0, 0, qreal(layer.width()) / scale, qreal(layer.height()) / scale);
    // Kept in logical pixels of the view, not of the turned image. While it is set, paintArea
    // redirects drawing into the ring; the reset after drawing ends that redirection.
    ringFrame_ = RingFrame{scale, dirtyRect.intersected(image)};
    drawTerminalContents(painter, dirtyRect, bounds, bufferOffset, scale);
    ringFrame_.reset();
}

// Undoes the ring on the way to the screen. With a period of 990, an offset of 60 and 1000 rows,
// layer rows 60 to 990 go to the top, rows 0 to 60 follow at 930, and rows 990 to 1000 stay at the
// bottom. Source rectangles are in image pixels, targets in logical ones, hence the division by
// the scale.
void TerminalDrawPass::presentLayer(QPainter& painter, const QImage& layer) const {
    // A period larger than the layer cannot describe this image, so it is then shown in plain
    // order.
    const int period = ring_.period <= layer.height() ? ring_.period : 0;
    const int offset = period > 0 ? ring_.offset : 0;
    if (offset == 0) {
        painter.drawImage(QPointF(0, 0), layer);
        return;
    }
    const qreal scale = layer.devicePixelRatio();
    const qreal width = layer.width();
    const auto part = [&](int from, int to, int at) {
        if (to <= from) return;
        painter.drawImage(QRectF(0, at / scale, width / scale, (to - from) / scale), layer,
                          QRectF(0, from, width, to - from));
    };
    part(offset, period, 0);
    part(0, offset, period - offset);
    part(period, layer.height(), period);
}

// Turns the pixel rows back so that the row at the offset comes first again, leaving those below
// the period alone. Whole strides are rotated, padding included, so each pixel row stays intact.
void TerminalDrawPass::unwindRing(QImage& layer) {
    if (ring_.offset != 0 && ring_.period > 0 && ring_.period <= layer.height()) {
        uchar* bits = layer.bits();
        const qsizetype stride = layer.bytesPerLine();
        std::rotate(bits, bits + ring_.offset * stride, bits + ring_.period * stride);
    }
    ring_ = Ring{};
}

// Runs the callback in view coordinates for the area between two heights. With a ring it runs once
// for each of up to three pieces that the area meets, shifted and clipped to that piece, and not
// at all if it meets none. Callbacks must therefore give the same result when repeated. At period
// 990, offset 60 and scale 1.5 the seam is at 620: content above it moves down by 40, content from
// there to 660 moves up by 620.
void TerminalDrawPass::paintArea(QPainter& painter, qreal from, qreal to, const std::function<void()>& paint) {
    if (!ringFrame_) {
        paint();
        return;
    }
    const QRectF& clip = ringFrame_->clip;
    from = std::max(from, clip.top());
    to = std::min(to, clip.bottom());
    const qreal scale = ringFrame_->scale;
    // The ring's rows from the view's top down to the seam lie from the ring's offset on; those after the
    // seam at its start; the rows below the ring where they are.
    const qreal seam = qreal(ring_.period - ring_.offset) / scale;
    const qreal end = qreal(ring_.period) / scale;
    const struct {
        qreal top, bottom, dy;
    } pieces[] = {{0, seam, qreal(ring_.offset) / scale},
                  {seam, end, qreal(ring_.offset - ring_.period) / scale},
                  {end, clip.bottom(), 0}};
    for (const auto& piece : pieces) {
        const qreal top = std::max(from, piece.top);
        const qreal bottom = std::min(to, piece.bottom);
        if (!(bottom > top)) continue;
        painter.save();
        painter.translate(0, piece.dy);
        // Set after the translation, so the rectangle is given in view coordinates and lands on
        // the shifted piece. Intersecting keeps a clip the painter already had.
        painter.setClipRect(QRectF(clip.left(), top, clip.width(), bottom - top), Qt::IntersectClip);
        paint();
        painter.restore();
    }
}

// Draws every row in the range from fresh runs, without clearing first and without recording
// anything; the caller has already made the area transparent.
void TerminalDrawPass::drawRowsDirectly(QPainter& painter, const QRectF& dirtyRect, int64_t firstRow,
                                        int64_t lastRow, int64_t bufferOffset, qreal scale) {
    const qreal cellHeight = cell().height();
    Buffer& buffer = terminal_.getBuffer();
    const int64_t cols = buffer.cols();
    for (int64_t row = firstRow; row <= lastRow; row++) {
        if (row < 0 || row >= buffer.lines().count()) continue;
        const BufferLine& line = *buffer.lines()[row];
        const qreal top = qreal(row - bufferOffset) * cellHeight;
        const ViewLineInfo info = rowRuns_.buildAttributedString(row, line, cols);
        drawRow(painter, info, top, scale, dirtyRect.right(), line.renderMode());
    }
}

// Repaints what changed since the last paint. Runs are collected for each row, scrolled pixels are
// moved, each row is compared with the record of its screen position, and the bands touched by old
// or new ink of changed rows are painted again. The records are updated last, since all earlier
// steps compare against the previous paint.
void TerminalDrawPass::drawRowsReusing(QPainter& painter, const QRectF& dirtyRect, const QSizeF& bounds,
                                       int64_t firstRow, int64_t lastRow, int64_t bufferOffset, qreal scale) {
    const qreal cellHeight = cell().height();
    // Everything outside the rows themselves that affects their pixels. One difference, such as
    // another colour or view width, discards all records. The device's size is compared beside its
    // address because a new image can turn up at the old address.
    const DrawnFrame frame{painter.device(),
                           painter.device() ? QSize(painter.device()->width(), painter.device()->height()) : QSize(),
                           painter.deviceTransform(),
                           scale,
                           cell(),
                           metrics_.baselineOffset(),
                           fontSmoothing,
                           colors_.effectiveNativeForegroundColor(),
                           colors_.effectiveNativeBackgroundColor(),
                           colors_.antiAliasCustomBlockGlyphs(),
                           metrics_.fontSet().normal,
                           bounds.width()};
    if (!drawnFrame_ || *drawnFrame_ != frame) {
        drawnRows_.clear();
        drawnFrame_ = frame;
    }

    std::vector<FrameRow> rows;
    Buffer& buffer = terminal_.getBuffer();
    const int64_t cols = buffer.cols();
    const bool clipIsRect = painter.hasClipping() && painter.clipRegion().rectCount() <= 1;
    const QRectF clipBounds = painter.hasClipping() ? painter.clipBoundingRect() : QRectF();
    // A row drawn from the same buffer row, holding what it held then, under the same view state, has the
    // runs it was drawn with, wherever it was drawn.
    TerminalRowRuns::StateSnapshot runsState = rowRuns_.stateSnapshot();
    // Has to be settled before drawnRunsState_ is overwritten below. If it is false, no runs are
    // taken over and each row is built again, though a row that comes out alike can still keep its
    // pixels.
    const bool runsStateKept = drawnRunsState_ && runsState == *drawnRunsState_;
    // The first row drawn last time from buffer row `serial`. A scan of the few rows on screen: a map of them
    // built for every paint cost a key's echo more than the scan, most of it in the allocator.
    const auto drawnAt = [&](uint64_t serial) -> const DrawnRow* {
        if (!runsStateKept) return nullptr;
        for (const DrawnRow& drawn : drawnRows_) {
            if (drawn.drawn && drawn.info && drawn.serial == serial) return &drawn;
        }
        return nullptr;
    };
    const int64_t maximumBidiRows = terminal_.options.maximumBidiParagraphRows;
    for (int64_t row = firstRow; row <= lastRow; row++) {
        // Rows above the view are left out as well, because the screen row is unsigned and a
        // negative difference would wrap to a huge index.
        if (row < 0 || row >= buffer.lines().count() || row < bufferOffset) continue;
        const BufferLine& line = *buffer.lines()[row];
        const auto screenRow = size_t(row - bufferOffset);
        const qreal top = qreal(screenRow) * cellHeight;
        // Only a row drawn over its whole band, from one side of the view to the other, is known pixel by
        // pixel afterwards.
        const QRectF band = QRectF(0, top, bounds.width(), cellHeight).adjusted(1e-6, 1e-6, -1e-6, -1e-6);
        // A dirty rectangle around one cell leaves the row's other pixels unchecked, so such a row
        // is not whole. A clip made of several rectangles is refused too: its bounding box can
        // cover the band while the clip itself has holes.
        bool whole = dirtyRect.contains(band);
        if (whole && painter.hasClipping()) whole = clipIsRect && clipBounds.contains(band);
        // Device pixel edges of the band. Both edges are rounded from the row's position, not from
        // a rounded height, so neighbours meet: with a height of 17 at scale 1.25, row 0 covers 0
        // to 21 and row 1 covers 21 to 43, though each is 21.25 high.
        const int bandTop = int(std::lround(top * scale));
        const int bandBottom = int(std::lround((top + cellHeight) * scale));
        const std::optional<int64_t> bidiRevision = TerminalBidi::layoutRevision(row, buffer, maximumBidiRows);
        std::shared_ptr<const ViewLineInfo> info;
        if (const DrawnRow* drawn = drawnAt(line.serial())) {
            if (drawn->generation == line.generation() && drawn->bidiRevision == bidiRevision) info = drawn->info;
        }
        if (!info) {
            ViewLineInfo built = rowRuns_.buildAttributedString(row, line, cols);
            // The pictures are the view's to draw; a kept reference would keep them alive.
            built.images.reset();
            info = std::make_shared<const ViewLineInfo>(std::move(built));
        }
        rows.push_back(FrameRow{row, screenRow, top, line.renderMode(), whole, true, line.serial(), line.generation(),
                                bidiRevision, std::move(info), bandTop, bandBottom, bandTop, bandBottom});
    }
    drawnRunsState_ = std::move(runsState);
    movedRows_ = 0;
    // Moving comes before the comparison below because it rewrites the records to say what each
    // band shows after the move.
    if (moveScrolledRows) moveDrawnRows(painter, rows, cellHeight, scale);
    for (FrameRow& entry : rows) {
        // A position without a record keeps the values it was created with: redraw set, and ink
        // equal to its own band.
        if (entry.screenRow >= drawnRows_.size() || !drawnRows_[entry.screenRow].drawn) continue;
        // Where its ink went last time, also when the band has since lost it.
        const DrawnRow& drawn = drawnRows_[entry.screenRow];
        entry.inkTop = drawn.inkTop;
        entry.inkBottom = drawn.inkBottom;
        // Equal runs are not enough: the record must also be valid, meaning the band still shows
        // that row's pixels and nothing foreign, and this paint must cover the whole band.
        entry.redraw = !(entry.whole && drawn.valid && drawn.mode == entry.mode && drawsAlike(drawn.info, entry.info));
    }
    // Both ranges exclude their end: ink from 40 to 60 leaves a band starting at 60 alone, ink to
    // 61 touches it.
    const auto touches = [](const FrameRow& inked, int bandTop, int bandBottom) {
        return inked.inkTop < bandBottom && inked.inkBottom > bandTop;
    };
    const size_t count = rows.size();
    // Draws one row and measures its ink. The range starts as the row's own band, so even a blank
    // row has one, and drawRow's parts widen it through noteInk.
    const auto draw = [&](FrameRow& entry) {
        inkTop_ = entry.bandTop;
        inkBottom_ = entry.bandBottom;
        drawRow(painter, *entry.info, entry.top, scale, dirtyRect.right(), entry.mode);
        // Doubled rows are clipped to their band.
        const bool clipped = entry.mode == BufferLine::RenderLineMode::doubledTop ||
                             entry.mode == BufferLine::RenderLineMode::doubledDown;
        entry.inkTop = clipped ? entry.bandTop : inkTop_;
        entry.inkBottom = clipped ? entry.bandBottom : inkBottom_;
    };
    const auto clearArea = [&](qreal from, qreal to) {
        if (to <= from) return;
        painter.save();
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(QRectF(dirtyRect.left(), from, dirtyRect.width(), to - from), Qt::transparent);
        painter.restore();
    };

    // The pixels of a band are those of every row whose ink reaches it, drawn in order. A band is painted
    // again by clearing it and drawing those rows clipped to it; the first and last band of the area also
    // take the ink that leaves the area, as a full redraw does.
    std::vector<bool> painted(count, false);
    // Adjoining bands are painted as one run: flags 0 1 1 0 1 give one run of bands 1 and 2 and
    // another of band 4. Unchanged neighbours are drawn as well when their ink hangs into the run,
    // since clearing removed that ink, but the clip keeps them from being drawn twice anywhere
    // else.
    const auto paintBands = [&](const std::vector<bool>& bands) {
        constexpr qreal far = 1e7;
        for (size_t first = 0; first < count;) {
            if (!bands[first]) {
                first++;
                continue;
            }
            size_t last = first;
            while (last + 1 < count && bands[last + 1]) last++;
            // The first and last runs stretch to the edges of the dirty area, so pixels above the
            // first row or below the last are cleared with them.
            const qreal top = first == 0 ? std::min(dirtyRect.top(), rows[first].top) : rows[first].top;
            const qreal bottom =
                last + 1 == count ? std::max(dirtyRect.bottom(), rows[last].top + cellHeight) : rows[last].top + cellHeight;
            const qreal clipTop = first == 0 ? -far : top;
            const qreal clipBottom = last + 1 == count ? far : bottom;
            paintArea(painter, clipTop, clipBottom, [&] {
                clearArea(top, bottom);
                painter.save();
                painter.setClipRect(QRectF(-far, clipTop, 2 * far, clipBottom - clipTop), Qt::IntersectClip);
                // Walking the rows from top to bottom, with no regard to which ones changed, keeps
                // overlapping ink stacked as a full redraw would stack it.
                for (size_t k = 0; k < count; k++) {
                    if ((k >= first && k <= last) || touches(rows[k], rows[first].bandTop, rows[last].bandBottom)) {
                        draw(rows[k]);
                    }
                }
                painter.restore();
            });
            for (size_t k = first; k <= last; k++) painted[k] = true;
            first = last + 1;
        }
    };

    // One partly covered row is enough to give up reuse for this paint. An empty list takes the
    // same path, which also keeps rows.back() below from being called on nothing.
    bool allWhole = true;
    for (const FrameRow& entry : rows) allWhole = allWhole && entry.whole;
    if (!allWhole || count == 0) {
        // Part of a row is dirty: the area is drawn as a full redraw draws it.
        for (FrameRow& entry : rows) entry.redraw = true;
        paintArea(painter, dirtyRect.top(), dirtyRect.bottom(), [&] {
            clearArea(dirtyRect.top(), dirtyRect.bottom());
            for (FrameRow& entry : rows) draw(entry);
        });
        std::fill(painted.begin(), painted.end(), true);
    } else {
        // The changed rows' bands, and those their ink reached when they were drawn last.
        std::vector<bool> bands(count, false);
        // The ink used here is still that of the last paint. If row 5 changed and its old glyph
        // hung into band 4, bands 4 and 5 are both cleared, or a remnant would stay in band 4.
        for (size_t i = 0; i < count; i++) {
            if (!rows[i].redraw) continue;
            for (size_t j = 0; j < count; j++) {
                if (j == i || touches(rows[i], rows[j].bandTop, rows[j].bandBottom)) bands[j] = true;
            }
        }
        // Below the last row (the strip under the grid) nothing is kept: ink the last row put there is
        // drawn again with it.
        const qreal below = rows.back().top + cellHeight;
        paintArea(painter, below, dirtyRect.bottom(), [&] { clearArea(below, dirtyRect.bottom()); });
        if (rows.back().inkBottom > rows.back().bandBottom) bands.back() = true;
        paintBands(bands);
        // Now that the changed rows are drawn, their ink is known: the bands it reaches beyond those
        // painted are painted too.
        std::vector<bool> reached(count, false);
        // If row 5 now has a taller glyph that reaches into band 6, band 6 is painted with both
        // rows. One such round is enough: the rows it adds are unchanged, and their ink was
        // already on record.
        bool more = false;
        for (size_t i = 0; i < count; i++) {
            if (!rows[i].redraw) continue;
            for (size_t j = 0; j < count; j++) {
                if (!painted[j] && touches(rows[i], rows[j].bandTop, rows[j].bandBottom)) reached[j] = more = true;
            }
        }
        if (more) paintBands(reached);
    }

    // Starting from reversed limits lets the first row set both ends; the result is used further
    // down only if there are rows.
    int spillTop = std::numeric_limits<int>::max();
    int spillBottom = std::numeric_limits<int>::min();
    for (FrameRow& entry : rows) {
        spillTop = std::min(spillTop, entry.inkTop);
        spillBottom = std::max(spillBottom, entry.inkBottom);
        // A band painted just because of a neighbour does not count as reused, yet its record
        // stays as it is, because the row itself did not change.
        if (!painted[&entry - rows.data()]) reusedRows_++;
        if (!entry.redraw) continue;
        // Growing the list may leave gaps for positions not drawn yet; those records start out as
        // not drawn.
        if (entry.screenRow >= drawnRows_.size()) drawnRows_.resize(entry.screenRow + 1);
        DrawnRow& drawn = drawnRows_[entry.screenRow];
        drawn.valid = entry.whole;
        drawn.drawn = true;
        drawn.mode = entry.mode;
        drawn.serial = entry.serial;
        drawn.generation = entry.generation;
        drawn.bidiRevision = entry.bidiRevision;
        drawn.inkTop = entry.inkTop;
        drawn.inkBottom = entry.inkBottom;
        drawn.info = std::move(entry.info);
    }
    // Rows outside the area that the area's ink reached are no longer their own drawing.
    if (!rows.empty()) {
        // With bands of 20, rows 5 to 7 drawn with ink from 98 to 161 reach band 4 (80 to 100) and
        // band 8 (160 to 180). Both lose their valid mark and are redrawn when they next belong to
        // a paint.
        for (size_t i = 0; i < drawnRows_.size(); i++) {
            if (i >= rows.front().screenRow && i <= rows.back().screenRow) continue;
            const int bandTop = int(std::lround(qreal(i) * cellHeight * scale));
            const int bandBottom = int(std::lround(qreal(i + 1) * cellHeight * scale));
            if (spillTop < bandBottom && spillBottom > bandTop) drawnRows_[i].valid = false;
        }
    }
}

// Saves repainting after a scroll by moving pixels already drawn. It finds the distance shared by
// the most rows, works out what each band will show, marks bands holding foreign ink as invalid,
// then moves the pixels. Each early return leaves pixels and records alone, so the caller simply
// redraws what differs.
void TerminalDrawPass::moveDrawnRows(QPainter& painter, const std::vector<FrameRow>& rows, qreal cellHeight,
                                     qreal scale) {
    // Every row of the view is in the frame, drawn over its whole band.
    if (rows.empty() || drawnRows_.empty() || rows.front().screenRow != 0) return;
    // Records below the frame would be neither moved nor compared, so they would stop matching the
    // image.
    if (rows.back().screenRow + 1 < drawnRows_.size()) return;
    for (const FrameRow& entry : rows) {
        if (!entry.whole) return;
    }
    // Bands of a whole number of device pixel rows, in an image only this painter writes.
    QPaintDevice* device = painter.device();
    // This check has to precede the cast, since the painter may be drawing on something other than
    // an image.
    if (!device || device->devType() != QInternal::Image) return;
    QImage& image = *static_cast<QImage*>(device);
    // Writing to a shared image would first copy its pixels elsewhere while the painter is still
    // open on it. The depth check goes with the ring's condition of 32 bits a pixel.
    if (image.depth() != 32 || !image.isDetached()) return;
    // Rows whose top edges are exact in binary (a cell height in quarter pixels) are drawn alike a whole
    // number of bands apart; at other heights rounding may place a row's glyphs a pixel differently.
    const int band = int(std::lround(cellHeight * scale));
    if (band <= 0 || std::abs(cellHeight * scale - band) > 1e-6) return;
    if (cellHeight * 4 != std::round(cellHeight * 4)) return;

    // The distance most rows moved, counting only rows drawn as they are to be drawn now.
    std::unordered_map<uint64_t, size_t> drawnAt;
    for (size_t j = 0; j < drawnRows_.size(); j++) {
        // A serial of 0 identifies no row here. If a serial occurs twice, emplace keeps the first
        // position.
        if (drawnRows_[j].drawn && drawnRows_[j].serial != 0) drawnAt.emplace(drawnRows_[j].serial, j);
    }
    std::vector<int64_t> from(rows.size(), -1);
    std::unordered_map<int64_t, int> votes;
    // Each row found at another position votes for its distance, counted as old position minus
    // new: scrolling up by one line puts old row 6 at position 5, a vote for 1. Rows that stayed
    // put, or whose pixels are out of date, have no vote.
    for (size_t n = 0; n < rows.size(); n++) {
        const FrameRow& entry = rows[n];
        const auto found = drawnAt.find(entry.serial);
        if (found == drawnAt.end() || found->second == entry.screenRow) continue;
        const DrawnRow& drawn = drawnRows_[found->second];
        if (!drawn.valid || drawn.mode != entry.mode || !drawsAlike(drawn.info, entry.info)) continue;
        from[n] = int64_t(found->second);
        votes[int64_t(found->second) - int64_t(entry.screenRow)]++;
    }
    if (votes.empty()) return;
    // Equal counts fall to whichever distance the map lists first; rows that moved by another one
    // are redrawn.
    const int64_t distance =
        std::max_element(votes.begin(), votes.end(), [](const auto& a, const auto& b) { return a.second < b.second; })
            ->first;

    // Band i shows the old band i + shift(i) afterwards.
    const size_t count = rows.back().screenRow + 1;
    std::vector<int64_t> shift(count, 0);
    for (size_t n = 0; n < rows.size(); n++) {
        if (from[n] >= 0 && from[n] - int64_t(rows[n].screenRow) == distance) shift[rows[n].screenRow] = distance;
    }
    // The new records are made in a copy while the old ones are read, because a band's source may
    // itself be a target. Ink moves with its row: at distance 1 and a band of 20, ink from 118 to
    // 141 becomes 98 to 121.
    std::vector<DrawnRow> moved = drawnRows_;
    moved.resize(count);
    for (size_t i = 0; i < count; i++) {
        if (shift[i] == 0) continue;
        moved[i] = drawnRows_[size_t(int64_t(i) + shift[i])];
        moved[i].inkTop -= int(shift[i]) * band;
        moved[i].inkBottom -= int(shift[i]) * band;
        movedRows_++;
    }
    // A band's pixels are its rows' only while every row whose ink reached its old place moved with it, and
    // every row whose ink reaches its new place did too.
    const auto reaches = [band](const DrawnRow& row, int64_t at) {
        return row.drawn && row.inkTop < (at + 1) * band && row.inkBottom > at * band;
    };
    // The first loop asks whether ink in the source band came from a row that did not move along,
    // the second whether a row landing elsewhere should have ink here. For example, if row 9 hangs
    // into band 8 and just row 8 moves, the moved pixels carry a piece of row 9, and the band must
    // be redrawn. In a 24 row view scrolled by one, band 23 keeps its old record, which no longer
    // matches the new bottom row.
    for (size_t i = 0; i < count; i++) {
        const int64_t source = int64_t(i) + shift[i];
        bool own = true;
        for (size_t r = 0; r < drawnRows_.size() && own; r++) {
            if (!reaches(drawnRows_[r], source)) continue;
            const int64_t now = int64_t(r) - shift[i];
            own = now >= 0 && now < int64_t(count) && shift[size_t(now)] == shift[i];
        }
        for (size_t v = 0; v < count && own; v++) own = !reaches(moved[v], int64_t(i)) || shift[v] == shift[i];
        if (!own) moved[i].valid = false;
    }

    if (ringFrame_ && ring_.period > 0) {
        moveRingBands(image, rows, shift, distance, band, moved);
        drawnRows_ = std::move(moved);
        return;
    }
    // Runs of moved bands, each one block of pixel rows; in the order that reads every block before it is
    // written over.
    const qsizetype stride = image.bytesPerLine();
    // Source and target overlap when a run is taller than the distance, hence memmove. Moving
    // bands 0 to 22 by 1 with bands of 20 copies pixel rows 20 to 480 onto 0 to 460 in one go.
    const auto moveRun = [&](size_t first, size_t last) {
        const int64_t to = int64_t(first) * band;
        const int64_t fromRow = to + distance * band;
        const int64_t height = int64_t(last - first + 1) * band;
        if (to < 0 || fromRow < 0 || std::max(to, fromRow) + height > image.height()) return;
        std::memmove(image.scanLine(int(to)), image.constScanLine(int(fromRow)), size_t(height) * size_t(stride));
    };
    std::vector<std::pair<size_t, size_t>> runs;
    for (size_t i = 0; i < count;) {
        if (shift[i] == 0) {
            i++;
            continue;
        }
        size_t last = i;
        while (last + 1 < count && shift[last + 1] != 0) last++;
        runs.emplace_back(i, last);
        i = last + 1;
    }
    // Content moving down must be copied from the bottom up. At distance -3 with runs 3 to 4 and 6
    // to 7, the second run reads bands 3 and 4, which the first would already have overwritten.
    if (distance < 0) std::reverse(runs.begin(), runs.end());
    for (const auto& [first, last] : runs) moveRun(first, last);
    drawnRows_ = std::move(moved);
}

// Carries out the move inside the ring, where two ways lead to the same view: turn the start and
// copy back the bands that should stay, or keep the start and copy the bands that move. Turning
// works because view band i lies at i * band + offset: at distance 1 and a band of 20, raising the
// offset from 0 to 20 makes band i show what band i + 1 showed.
void TerminalDrawPass::moveRingBands(QImage& image, const std::vector<FrameRow>& rows,
                                     const std::vector<int64_t>& shift, int64_t distance, int band,
                                     std::vector<DrawnRow>& moved) {
    const int64_t ringBands = ring_.period / band;
    // The remainder of a negative number is negative in C++, so the period is added before the
    // second remainder: with a period of 480, -20 becomes 460.
    const auto wrap = [&](int64_t row) { return int((row % ring_.period + ring_.period) % ring_.period); };
    // Bands whose pixels move with them, and bands that stay and show the same row as before.
    std::vector<size_t> moving;
    std::vector<size_t> staying;
    for (size_t i = 0; i < shift.size(); i++) {
        const int64_t source = int64_t(i) + shift[i];
        if (int64_t(i) >= ringBands || source >= ringBands) {
            // Below the ring: not carried along.
            if (shift[i] != 0) moved[i].valid = false;
            continue;
        }
        if (shift[i] != 0) {
            // Copying pays just for a band whose record is valid and whose row is still the same;
            // one that now shows another row is painted again anyway.
            moving.push_back(i);
        } else if (moved[i].drawn && moved[i].valid && i < rows.size() && rows[i].serial == moved[i].serial) {
            staying.push_back(i);
        }
    }
    // Picks the way with fewer copies. A plain scroll with one fixed line at the bottom turns the
    // ring and copies a single band.
    const bool turn = staying.size() <= moving.size();
    const int offset = ring_.offset;
    const int turned = turn ? wrap(int64_t(offset) + distance * band) : offset;
    // (from, to) ring rows of each band copied; all are read before any is written.
    std::vector<std::pair<int, int>> copies;
    if (turn) {
        // In a ring of 24 bands of 20 turned from 0 to 20, fixed band 23 is read at 460 and
        // written to 0, because 480 wraps round.
        for (size_t i : staying) copies.emplace_back(wrap(int64_t(i) * band + offset), wrap(int64_t(i) * band + turned));
        // The other bands that stay now show another band's pixels.
        for (size_t i = 0; i < shift.size() && int64_t(i) < ringBands; i++) {
            if (shift[i] == 0 && std::find(staying.begin(), staying.end(), i) == staying.end()) moved[i].valid = false;
        }
    } else {
        for (size_t i : moving) {
            copies.emplace_back(wrap((int64_t(i) + shift[i]) * band + offset), wrap(int64_t(i) * band + offset));
        }
    }
    ring_.offset = turned;
    if (copies.empty()) return;
    // Offsets and period are multiples of the band, so a band never straddles the ring's end and
    // can be copied as one block.
    const size_t bandBytes = size_t(band) * size_t(image.bytesPerLine());
    // One copy's target can be another's source, so all bands are gathered here before the first
    // is written back. The buffer is a member, so later scrolls can use its memory again.
    bandScratch_.resize(copies.size() * bandBytes);
    for (size_t k = 0; k < copies.size(); k++) {
        std::memcpy(bandScratch_.data() + k * bandBytes, image.constScanLine(copies[k].first), bandBytes);
    }
    for (size_t k = 0; k < copies.size(); k++) {
        std::memcpy(image.scanLine(copies[k].second), bandScratch_.data() + k * bandBytes, bandBytes);
    }
}

// Draws backgrounds, then the custom glyphs, then text, so that later layers lie on top. All three
// work in ordinary cell coordinates; double width and double height come from the painter's
// transform alone, which is undone at the end.
void TerminalDrawPass::drawRow(QPainter& painter, const ViewLineInfo& info, qreal top, qreal scale,
                               qreal clipWidth, BufferLine::RenderLineMode mode) {
    const qreal cellHeight = cell().height();
    painter.save();
    switch (mode) {
    case BufferLine::RenderLineMode::single:
        break;
    case BufferLine::RenderLineMode::doubleWidth:
        painter.scale(2, 1);
        break;
    case BufferLine::RenderLineMode::doubledTop:
    case BufferLine::RenderLineMode::doubledDown: {
        // Both halves are the row drawn twice as large, clipped to the row; the top half pivots on the
        // row's top edge so its upper half shows, the bottom half on the bottom edge.
        painter.setClipRect(QRectF(0, top, clipWidth, cellHeight), Qt::IntersectClip);
        // For a row at 40 with height 20, the top half maps 40 to 60 onto 40 to 80 and the clip
        // keeps the upper part; the bottom half maps it onto 20 to 60 and the clip keeps the lower
        // part.
        const qreal pivot = mode == BufferLine::RenderLineMode::doubledTop ? top : top + cellHeight;
        painter.translate(0, pivot);
        painter.scale(2, 2);
        painter.translate(0, -pivot);
        break;
    }
    }
    inkScale_ = scale;
    drawBackgrounds(painter, info, top);
    drawCustomGlyphs(painter, info, top, scale, mode);
    drawText(painter, info, top, scale);
    painter.restore();
}

// Fills one rectangle per run instead of one per cell. Antialiasing is off because blended edges
// would show as seams between neighbouring runs.
void TerminalDrawPass::drawBackgrounds(QPainter& painter, const ViewLineInfo& info, qreal top) {
    const QSizeF cellSize = cell();
    const QColor defaultBackground = colors_.effectiveNativeBackgroundColor();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (const ViewLineSegment& segment : info.segments) {
        for (const ViewLineRun& run : segment.runs) {
            if (run.utf16Length <= 0) continue;
            const auto background = run.attributes.effectiveBackground();
            // Runs in the default background are left transparent, not filled.
            if (!background || *background == defaultBackground) continue;
            // Text positions become cells through the first and last UTF-16 unit, so a pair of
            // units sharing one cell is not counted twice. In a segment at column 4 with cells two
            // columns wide, ordinals 1 to 2 cover columns 6 up to 10.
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

// Draws box lines, blocks and powerline shapes from geometry instead of the font, and reports
// their extent as ink because snapping to pixels may carry them past the row's band.
void TerminalDrawPass::drawCustomGlyphs(QPainter& painter, const ViewLineInfo& info, qreal top, qreal scale,
                                        BufferLine::RenderLineMode mode) {
    const QSizeF cellSize = cell();
    if (!info.boxDrawings.empty()) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, false);
        // Worked out once from the normal face, so lines in differently styled cells join at equal
        // thickness.
        const int thickness =
            BoxDrawingRenderer::baseThicknessPx(scale, QFontMetricsF(metrics_.fontSet().normal).lineWidth());
        for (const BoxDrawingRenderItem& item : info.boxDrawings) {
            const auto frame =
                BoxDrawingRenderer::cellFrame(QPointF(0, top), item.column, item.columnWidth, cellSize, scale);
            noteInk(frame.origin.y(), frame.origin.y() + frame.size.height());
            BoxDrawingRenderer::draw(painter, item.codePoint, frame.origin, frame.size, scale, item.foregroundColor,
                                     thickness);
        }
        painter.restore();
    }
    for (const BlockElementRenderItem& item : info.blockElements) {
        const QRectF rect(cellSize.width() * item.column, top, cellSize.width() * item.columnWidth,
                          cellSize.height());
        // Blocks grow outward to whole device pixels.
        noteInk(rect.top(), rect.bottom());
        BlockElementRenderer::draw(painter, item.rects, rect, scale, colors_.antiAliasCustomBlockGlyphs(),
                                   item.foregroundColor);
    }
    if (!info.powerlineGlyphs.empty()) {
        // Mirrors the transform set in drawRow: every mode but single is stretched sideways, and
        // just the two doubled halves are stretched in height as well.
        const bool doubleHeight =
            mode == BufferLine::RenderLineMode::doubledTop || mode == BufferLine::RenderLineMode::doubledDown;
        const auto [sx, sy] =
            PowerlineRenderer::pixelScales(scale, mode != BufferLine::RenderLineMode::single, doubleHeight);
        for (const PowerlineRenderItem& item : info.powerlineGlyphs) {
            const QRectF rect(cellSize.width() * item.column, top, cellSize.width() * item.columnWidth,
                              cellSize.height());
            noteInk(rect.top(), rect.bottom());
            PowerlineRenderer::draw(painter, item.codePoint, rect, sx, sy, item.foregroundColor);
        }
    }
}

namespace {

// Consecutive glyphs of one face and one colour, drawn with one call.
class GlyphBatch {
public:
    explicit GlyphBatch(QPainter& painter) : painter_(painter) {}
    // The last glyphs are drawn when the batch goes out of scope, which in drawText is before
    // drawRow restores the painter and its transform.
    ~GlyphBatch() { flush(); }

    void add(const QRawFont& font, const QColor& color, quint32 glyph, QPointF position) {
        // A change of face or colour first draws what has gathered, so glyphs reach the painter in
        // the order they were added.
        if (!glyphs_.isEmpty() && (color != color_ || font != font_)) flush();
        if (glyphs_.isEmpty()) {
            font_ = font;
            color_ = color;
        }
        glyphs_.append(glyph);
        positions_.append(position);
    }

    void flush() {
        if (glyphs_.isEmpty()) return;
        if (!penColor_ || *penColor_ != color_) {
            painter_.setPen(color_);
            penColor_ = color_;
        }
        {
            // The run shares both lists, so it ends before they are cleared; an unshared list can
            // keep its memory for the next batch.
            QGlyphRun run;
            run.setRawFont(font_);
            run.setGlyphIndexes(glyphs_);
            run.setPositions(positions_);
            painter_.drawGlyphRun(QPointF(0, 0), run);
        }
        glyphs_.clear();
        positions_.clear();
    }

    // Decorations change the pen; the next batch sets its own.
    void forgetPen() { penColor_.reset(); }

private:
    QPainter& painter_;
    QRawFont font_;
    QColor color_;
    std::optional<QColor> penColor_;
    QList<quint32> glyphs_;
    QList<QPointF> positions_;
};

} // namespace

// Draws the text cluster by cluster, each placed at its own cell, so differences in glyph advance
// cannot add up along the row. Shaped glyphs come from the shared cache, are gathered in a batch,
// and have their ink reported even when culled.
void TerminalDrawPass::drawText(QPainter& painter, const ViewLineInfo& info, qreal top, qreal scale) {
    const QSizeF cellSize = cell();
    const qreal baselineOffset = metrics_.baselineOffset();
    // The offset counts up from the cell's bottom: a row at 40 with height 20 and an offset of 5
    // has its baseline at 55.
    const qreal baseline = top + cellSize.height() - baselineOffset;
    ClusterGlyphCache& cache = ClusterGlyphCache::shared();
    painter.setRenderHint(QPainter::TextAntialiasing, fontSmoothing);
    painter.setRenderHint(QPainter::Antialiasing, fontSmoothing);
    GlyphBatch batch(painter);
    std::vector<QPointF> cellOrigins;
    // Rounding of the baseline and hinting may move a glyph's ink up to a device pixel off its outline.
    const qreal inkMargin = 1 / std::max<qreal>(scale, 0.25);
    // A glyph wholly beside the clip (a key's echo repaints a few cells of a row) draws nothing: it is left
    // out, its ink still noted. Antialiasing reaches another device pixel past the rounded outline.
    const bool clipped = painter.hasClipping();
    const QRectF clip = clipped ? painter.clipBoundingRect() : QRectF();
    const qreal cullMargin = 2 * inkMargin;
    const auto besideClip = [&](qreal left, qreal right) {
        return clipped && (right + cullMargin < clip.left() || left - cullMargin > clip.right());
    };
    for (const ViewLineSegment& segment : info.segments) {
        const qreal slotWidth = cellSize.width() * segment.columnWidth;
        for (const ViewLineRun& run : segment.runs) {
            if (run.utf16Length <= 0) continue;
            const QColor color = run.attributes.foreground.value_or(colors_.effectiveNativeForegroundColor());
            const bool visible = color.alpha() != 0;
            const bool decorated = run.attributes.hasDecorations();
            // Requested for each run, because adding a font to a full cache renumbers all slots.
            const int slot = cache.fontSlot(run.attributes.font);
            cellOrigins.clear();
            const int end = run.utf16Start + run.utf16Length;
            int index = run.utf16Start;
            while (index < end) {
                const int ordinal = segment.cellOrdinal(index);
                // Units that share a cell ordinal, such as a letter with a combining accent, form
                // one cluster. Where every unit is its own cell, the search is skipped.
                int clusterEnd = index + 1;
                if (!segment.utf16IsCellIdentity) {
                    while (clusterEnd < end && segment.cellOrdinal(clusterEnd) == ordinal) clusterEnd++;
                }
                const QStringView text = QStringView(segment.text).mid(index, clusterEnd - index);
                index = clusterEnd;
                const QPointF origin(cellSize.width() * (segment.column + ordinal * segment.columnWidth), baseline);
                // Recorded before the skip below, so an underline also runs beneath spaces and
                // invisible text.
                if (decorated) cellOrigins.push_back(origin);
                if (!visible || (text.size() == 1 && text.front() == QLatin1Char(' '))) continue;
                ShapedCluster& shaped = cache.cluster(slot, text);
                for (ShapedGlyphs& face : shaped.faces) {
                    for (size_t i = 0; i < face.glyphs.size(); i++) {
                        const QPointF at = origin + face.offsets[i];
                        if (segment.columnWidth < 2) {
                            // Noted before the culling, so a repaint of a few cells still records
                            // how far the row's glyphs reach, just as a full one would.
                            noteInk(at.y() + face.bounds[i].top() - inkMargin, at.y() + face.bounds[i].bottom() + inkMargin);
                            if (besideClip(at.x() + face.bounds[i].left(), at.x() + face.bounds[i].right())) continue;
                            batch.add(face.font, color, face.glyphs[i], at);
                            continue;
                        }
                        // Advances are needed for wide cells alone, so they are computed at first
                        // use and kept in the cache entry, which is why the entry is not const
                        // here.
                        if (face.advances.empty()) {
                            for (quint32 glyph : face.glyphs) {
                                face.advances.push_back(FontMetrics::glyphAdvance(face.font, glyph));
                            }
                        }
                        // In a slot of 20 by 20, a glyph that fits and has an advance of 16 moves
                        // right by 2 at scale 1; one with bounds 25 wide and 20 high is shrunk to
                        // 0.8.
                        const GlyphSlotFit fit = glyphSlotFit(face.advances[i], face.bounds[i], cellSize,
                                                              segment.columnWidth, baselineOffset);
                        const QPointF fitted = at + QPointF(fit.dx, fit.dy);
                        noteInk(fitted.y() + face.bounds[i].top() * fit.scale - inkMargin,
                                fitted.y() + face.bounds[i].bottom() * fit.scale + inkMargin);
                        // Exact comparison works because an unscaled fit returns 1 itself; it
                        // avoids looking up a resized copy of a face that already has the right
                        // size.
                        if (fit.scale == 1.0) {
                            batch.add(face.font, color, face.glyphs[i], fitted);
                        } else {
                            batch.add(cache.resized(face.font, face.font.pixelSize() * fit.scale), color,
                                      face.glyphs[i], fitted);
                        }
                    }
                }
            }
            if (decorated) {
                // Pending glyphs go out first, so the run's decorations lie over its text.
                batch.flush();
                drawDecorations(painter, run.attributes, cellOrigins, slotWidth, scale);
                batch.forgetPen();
            }
        }
    }
}

// Draws underline and strikethrough cell by cell, so dashes and waves start afresh in each cell
// and a cell repainted alone matches its neighbours.
void TerminalDrawPass::drawDecorations(QPainter& painter, const TextAttributes& attributes,
                                       const std::vector<QPointF>& cellOrigins, qreal runCellWidth, qreal scale) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    // Exactly one slot: neighbouring cells' strokes abut without reaching into a cell that has none.
    const qreal length = runCellWidth;
    if (attributes.underlineBits) {
        const QFontMetricsF fm(metrics_.fontSet().normal);
        const qreal position = fm.underlinePos();
        // Thickness is rounded to whole device pixels but kept at half a logical pixel or more: at
        // scale 2 a line width of 0.8 becomes 1, and at scale 1 a width of 0.3 becomes 0.5 instead
        // of vanishing.
        const qreal t = std::max(0.5, roundHalfAway(scale * fm.lineWidth()) / scale);
        const UnderlineStyle style = attributes.underlineStyle();
        QPen pen(attributes.underlineColor.value_or(colors_.effectiveNativeForegroundColor()), t);
        pen.setCapStyle(Qt::FlatCap);
        const qreal unit = std::max<qreal>(1, t);
        if (style == UnderlineStyle::dotted) {
            pen.setCapStyle(Qt::RoundCap);
            // At thickness 2 the pattern is 1 and 2 pen widths, so 2 pixels on and 4 off; at 0.5
            // it is 2 and 4 widths, so 1 on and 2 off.
            pen.setDashPattern({unit / t, 2 * unit / t}); // Qt counts dashes in pen widths
        } else if (style == UnderlineStyle::dashed) {
            pen.setDashPattern({std::max<qreal>(2, 2 * t) / t, std::max<qreal>(2, 2 * t) / t});
        }
        painter.setPen(pen);
        // All cells of a run share a baseline, so one note covers them; the margins take in the
        // wave's height and the second line of a double underline.
        if (!cellOrigins.empty()) {
            const qreal y = cellOrigins.front().y() + position;
            noteInk(y - unit - 2 * t - 1, y + 2 * t + 2 + unit);
        }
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
                // Strokes t thick with centres t + 1 apart leave a gap of one logical pixel.
                painter.drawLine(QPointF(p.x(), y + t + 1), QPointF(p.x() + length, y + t + 1));
                break;
            case UnderlineStyle::curly: {
                QPainterPath path(QPointF(p.x(), y));
                // The wavelength is four steps of unit, so the curve is sampled at its quarters:
                // at thickness 1 the points lie 1, 0, -1 and 0 from the line, joined by straight
                // pieces. These slanted pieces are why antialiasing is switched on just here.
                const qreal wavelength = std::max<qreal>(4, 4 * t);
                for (qreal x = p.x() + unit; x <= p.x() + length; x += unit) {
                    path.lineTo(x, y + unit * std::sin(2 * std::numbers::pi * (x - p.x()) / wavelength));
                }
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
        // Measured in the run's own font, while the underline uses the normal face.
        const QFontMetricsF fm(attributes.font);
        const qreal t = std::max(0.5, roundHalfAway(scale * fm.lineWidth()) / scale);
        // Puts the stroke near the middle of the lowercase letters: an x-height of 8 and a
        // thickness of 1 place it 4.5 above the baseline.
        const qreal offset = (fm.xHeight() + t) * 0.5;
        QPen pen(attributes.strikethroughColor.value_or(colors_.effectiveNativeForegroundColor()), t);
        pen.setCapStyle(Qt::FlatCap);
        if (value & 0x0200) pen.setDashPattern({2.0 / t, 2.0 / t});
        painter.setPen(pen);
        if (!cellOrigins.empty()) {
            const qreal y = cellOrigins.front().y() - offset;
            noteInk(y - t - 1, y + 2 * t + 2);
        }
        for (const QPointF& p : cellOrigins) {
            const qreal y = p.y() - offset;
            painter.drawLine(QPointF(p.x(), y), QPointF(p.x() + length, y));
            // Both bits of the mask must be set for a second line; either one alone gives a single
            // stroke.
            if ((value & 0x09) == 0x09) painter.drawLine(QPointF(p.x(), y + t + 1), QPointF(p.x() + length, y + t + 1));
        }
    }
    painter.restore();
}

} // namespace Ondrel
