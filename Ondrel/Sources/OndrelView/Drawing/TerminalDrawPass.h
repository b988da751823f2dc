#pragma once
// Paints terminal rows into any QPainter (a widget's or a QImage's): backgrounds, custom glyphs, text placed
// on the cell grid, underlines and strikethroughs. Each cell cluster is shaped once with the face that
// covers it and kept in a process-wide cache; a pass places the cached glyphs on the cell grid and draws
// each stretch of one face and one colour as a single glyph run. A pass that paints every frame into the
// same image may leave the rows it drew last time as they are when nothing they show has changed, and may
// keep that image's rows as a ring that a scroll turns instead of moving its pixels.
// The caret is not painted here. GUI thread only.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>
#include "Ondrel/Cells/BufferLine.h"
#include <QFont>
#include <QGlyphRun>
#include <QRawFont>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QTransform>
#include <QStringView>
#include "OndrelView/Drawing/TerminalRowRuns.h"

class QPainter;

namespace Ondrel {

class CellMetrics;
class Terminal;
class ViewColors;

// The glyphs of one cluster that one face draws, placed relative to the pen on the baseline (y downward).
struct ShapedGlyphs {
    QRawFont font;
    std::vector<quint32> glyphs;
    std::vector<QPointF> offsets;
    std::vector<QRectF> bounds;
    // Horizontal advance of each glyph for the slot fit of wide cells; read from the face on first use.
    std::vector<double> advances;
};

// A cell cluster shaped once: a few glyph groups, one per face. Glyphs without ink (spaces) are left out.
struct ShapedCluster {
    std::vector<ShapedGlyphs> faces;
};

// Shaping results per (cluster, font). Fonts carry every attribute that changes shaping (family, size,
// weight, slant); colours do not shape. Process-wide, GUI thread only, emptied whole when full.
class ClusterGlyphCache {
public:
    static constexpr size_t defaultLimit = 8192;
    static constexpr size_t fontLimit = 64;

    explicit ClusterGlyphCache(size_t limit = defaultLimit) : limit_(limit) {}

    // A handle on `font` for the look-ups below; stays valid until the cache is emptied.
    int fontSlot(const QFont& font);
    // Shaped on the first look-up, with the face that covers `text` (the slot's font or a fallback).
    ShapedCluster& cluster(int slot, QStringView text);

    // `font` at `pixelSize`, made once and shared by every glyph drawn at that size.
    QRawFont resized(const QRawFont& font, qreal pixelSize);

    size_t size() const { return entries_.size(); }
    void clear();
    static ClusterGlyphCache& shared();

private:
    struct Key {
        int slot;
        QString text;
    };
    struct KeyView {
        int slot;
        QStringView text;
    };
    struct KeyHash {
        using is_transparent = void;
        size_t operator()(const Key& key) const noexcept { return (*this)(KeyView{key.slot, key.text}); }
        size_t operator()(const KeyView& key) const noexcept { return qHash(key.text, size_t(key.slot)); }
    };
    struct KeyEqual {
        using is_transparent = void;
        template <typename A, typename B>
        bool operator()(const A& a, const B& b) const noexcept {
            return a.slot == b.slot && QStringView(a.text) == QStringView(b.text);
        }
    };
    struct FontEntry {
        QFont font;
        // Single-unit ASCII clusters skip the hash look-up.
        std::array<ShapedCluster*, 128> ascii{};
    };
    struct ResizedFont {
        QRawFont source;
        qreal pixelSize;
        QRawFont font;
    };
    size_t limit_;
    std::vector<FontEntry> fonts_;
    std::vector<ResizedFont> resized_;
    std::unordered_map<Key, ShapedCluster, KeyHash, KeyEqual> entries_;

    ShapedCluster shape(const QString& text, const QFont& font) const;
};

class TerminalDrawPass {
public:
    // Everything is borrowed; the view keeps them alive while it paints. `metrics` must have been measured.
    TerminalDrawPass(Terminal& terminal, TerminalRowRuns& rowRuns, const CellMetrics& metrics, ViewColors& colors);

    // Paints the rows meeting `dirtyRect` (logical pixels, top-left origin) of a view of size `bounds` whose
    // first row is buffer row `bufferOffset` (normally the buffer's yDisp). `scale` is device pixels per
    // logical pixel of the painter's device; custom glyphs snap to it. The dirty area is cleared first.
    void drawTerminalContents(QPainter& painter, const QRectF& dirtyRect, const QSizeF& bounds,
                              int64_t bufferOffset, qreal scale);
    // The same into `layer`, a 32-bit image of the view's size at `scale` that only this pass draws into,
    // kept from frame to frame (one such image per pass), clipped to `dirtyRect`. With `reuseUnchangedRows`
    // its whole bands of device pixel rows form a ring, the view's top row at a place that a scroll moves
    // (the pixels stay), so the image is shown through `presentLayer`.
    void drawTerminalContents(QImage& layer, const QRectF& dirtyRect, const QSizeF& bounds, int64_t bufferOffset,
                              qreal scale);
    // Draws `layer` as the view shows it, its top-left corner at the painter's origin.
    void presentLayer(QPainter& painter, const QImage& layer) const;

    // One row, with its top edge at `top`.
    void drawRow(QPainter& painter, const ViewLineInfo& info, qreal top, qreal scale, qreal clipWidth,
                 BufferLine::RenderLineMode mode);

    // The view's text smoothing choice; off draws text without antialiasing.
    bool fontSmoothing = true;

    // Rows drawn as they would be drawn now are left as they are instead of being cleared and drawn again.
    // Only for a painter that paints every frame into the same image, which nothing else paints into
    // between frames; call `forgetDrawnRows` when that image is made anew. A row is left only when its ink
    // stays inside its own band, so the pixels are those a full redraw gives.
    bool reuseUnchangedRows = false;
    void forgetDrawnRows();
    // Rows the last frame left as they were, and those of them it moved (for tests and benchmarks).
    int64_t reusedRowCount() const { return reusedRows_; }
    int64_t movedRowCount() const { return movedRows_; }
    // The device pixel row of the layer image that shows the view's top edge (for tests).
    int layerRingOffset() const { return ring_.offset; }
    // Whether a frame may move the rows it finds drawn a few rows higher or lower (a scroll) by moving their
    // pixels, rather than drawing them again. Off, every row that moved is drawn anew.
    bool moveScrolledRows = true;

private:
    Terminal& terminal_;
    TerminalRowRuns& rowRuns_;
    const CellMetrics& metrics_;
    ViewColors& colors_;

    // What a row of the image shows: the row as built when it was drawn, and the device pixel rows its
    // ink reached (its band, or beyond where glyphs or decorations reach into a neighbour).
    struct DrawnRow {
        // The band holds the row's drawing (with its neighbours' ink), and the row has been drawn at all.
        bool valid = false;
        bool drawn = false;
        // The buffer row object drawn, which keeps its serial when the screen scrolls, what it held then,
        // and the revision of its bidirectional layout.
        uint64_t serial = 0;
        uint64_t generation = 0;
        std::optional<int64_t> bidiRevision;
        int inkTop = 0;
        int inkBottom = 0;
        BufferLine::RenderLineMode mode = BufferLine::RenderLineMode::single;
        std::shared_ptr<const ViewLineInfo> info;
    };
    // Everything besides the row itself that changes its pixels.
    struct DrawnFrame {
        const QPaintDevice* device = nullptr;
        QSize deviceSize;
        QTransform transform;
        qreal scale = 1;
        QSizeF cell;
        qreal baselineOffset = 0;
        bool fontSmoothing = true;
        QColor foreground;
        QColor background;
        bool antiAliasBlocks = false;
        QFont font;
        qreal width = 0;
        bool operator==(const DrawnFrame&) const = default;
    };
    std::vector<DrawnRow> drawnRows_;
    std::optional<DrawnFrame> drawnFrame_;
    // The layer image's first `period` device pixel rows (whole bands) are a ring whose row `offset` shows
    // the view's top edge; the rows below it show themselves. No ring while `period` is 0.
    struct Ring {
        int period = 0;
        int offset = 0;
    };
    Ring ring_;
    // While a frame paints into the layer: its scale, and the logical area it paints (the dirty area, in
    // the image).
    struct RingFrame {
        qreal scale = 1;
        QRectF clip;
    };
    std::optional<RingFrame> ringFrame_;
    std::vector<uchar> bandScratch_;
    // Runs `paint` once for each part of the logical rows `from` ..< `to` that lies in one piece of the layer,
    // the painter moved to where that piece is and clipped to it; outside a layer frame, once as it stands.
    void paintArea(QPainter& painter, qreal from, qreal to, const std::function<void()>& paint);
    // The layer's rows put back in order, the ring's top at row 0.
    void unwindRing(QImage& layer);
    // What the rows' runs were built from when they were drawn: while it stays, an unchanged row's runs
    // are those it was drawn with and need not be built again.
    std::optional<TerminalRowRuns::StateSnapshot> drawnRunsState_;
    int64_t reusedRows_ = 0;
    int64_t movedRows_ = 0;
    // Device pixel rows the ink of the row being drawn reaches, from its extent in logical pixels: every
    // pixel row the extent enters, however little.
    int inkTop_ = 0;
    int inkBottom_ = 0;
    qreal inkScale_ = 1;
    void noteInk(qreal top, qreal bottom) {
        inkTop_ = std::min(inkTop_, int(std::floor(top * inkScale_)));
        inkBottom_ = std::max(inkBottom_, int(std::ceil(bottom * inkScale_)));
    }
    void drawRowsDirectly(QPainter& painter, const QRectF& dirtyRect, int64_t firstRow, int64_t lastRow,
                          int64_t bufferOffset, qreal scale);
    void drawRowsReusing(QPainter& painter, const QRectF& dirtyRect, const QSizeF& bounds, int64_t firstRow,
                         int64_t lastRow, int64_t bufferOffset, qreal scale);
    // A row of the frame being drawn, as the reusing pass sees it.
    struct FrameRow {
        int64_t row;
        size_t screenRow;
        qreal top;
        BufferLine::RenderLineMode mode;
        bool whole;
        bool redraw;
        uint64_t serial;
        uint64_t generation;
        std::optional<int64_t> bidiRevision;
        std::shared_ptr<const ViewLineInfo> info;
        // Device pixel rows of the band, and of the ink as last drawn (the band when not known).
        int bandTop;
        int bandBottom;
        int inkTop;
        int inkBottom;
    };
    // When the rows of the frame are drawn rows moved by one distance (the screen scrolled), moves their
    // pixels in the image and what is known of them; rows whose band could hold ink of a row that did not
    // move with it are marked to be drawn again.
    void moveDrawnRows(QPainter& painter, const std::vector<FrameRow>& rows, qreal cellHeight, qreal scale);
    // The same in the layer's ring: either the ring turns by the distance (and the few bands that stay are
    // copied to where they now lie) or the bands that moved are copied, whichever copies fewer; bands whose
    // pixels are not carried along are marked to be drawn again.
    void moveRingBands(QImage& image, const std::vector<FrameRow>& rows, const std::vector<int64_t>& shift,
                       int64_t distance, int band, std::vector<DrawnRow>& moved);

    QSizeF cell() const;
    void drawBackgrounds(QPainter& painter, const ViewLineInfo& info, qreal top);
    void drawCustomGlyphs(QPainter& painter, const ViewLineInfo& info, qreal top, qreal scale,
                          BufferLine::RenderLineMode mode);
    void drawText(QPainter& painter, const ViewLineInfo& info, qreal top, qreal scale);
    void drawDecorations(QPainter& painter, const TextAttributes& attributes, const std::vector<QPointF>& cellOrigins,
                         qreal runCellWidth, qreal scale);
};

} // namespace Ondrel
