#pragma once
// Paints terminal rows into any QPainter (a widget's or a QImage's): backgrounds, custom glyphs, text placed
// on the cell grid, underlines and strikethroughs. Each cell cluster is shaped once with the face that
// covers it and the glyph runs are kept in a process-wide cache, so a pass mostly places cached runs.
// The caret is not painted here. GUI thread only.
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>
#include "Ondrel/BufferLine.h"
#include <QFont>
#include <QGlyphRun>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include "OndrelView/TerminalRowRuns.h"

class QPainter;

namespace Ondrel {

class CellMetrics;
class Terminal;
class ViewColors;

// Glyph runs of one cluster in one font, positioned with the pen at the origin on the baseline.
class ClusterGlyphCache {
public:
    static constexpr size_t limit = 8192;
    const std::vector<QGlyphRun>& runs(const QString& cluster, const QFont& font);
    size_t size() const { return entries_.size(); }
    void clear() { entries_.clear(); }
    static ClusterGlyphCache& shared();

private:
    struct Key {
        QString font;
        QString cluster;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& key) const noexcept { return qHashMulti(0, key.font, key.cluster); }
    };
    std::unordered_map<Key, std::vector<QGlyphRun>, KeyHash> entries_;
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

    // One row, with its top edge at `top`.
    void drawRow(QPainter& painter, const ViewLineInfo& info, qreal top, qreal scale, qreal clipWidth,
                 BufferLine::RenderLineMode mode);

    // The view's text smoothing choice; off draws text without antialiasing.
    bool fontSmoothing = true;

private:
    Terminal& terminal_;
    TerminalRowRuns& rowRuns_;
    const CellMetrics& metrics_;
    ViewColors& colors_;

    QSizeF cell() const;
    void drawBackgrounds(QPainter& painter, const ViewLineInfo& info, qreal top);
    void drawCustomGlyphs(QPainter& painter, const ViewLineInfo& info, qreal top, qreal scale,
                          BufferLine::RenderLineMode mode);
    void drawText(QPainter& painter, const ViewLineInfo& info, qreal top, qreal scale);
    void drawDecorations(QPainter& painter, const TextAttributes& attributes, const std::vector<QPointF>& cellOrigins,
                         qreal runCellWidth, qreal scale);
};

} // namespace Ondrel
