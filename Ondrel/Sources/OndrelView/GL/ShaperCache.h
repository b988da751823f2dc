#pragma once

// Styled text runs turned into glyphs once: a run's text is shaped cell cluster by cell cluster through the
// draw pass's cluster cache (Qt offers no map from glyphs back to the text), each cluster's glyphs kept
// with the UTF-16 index of the cluster's first unit and their position relative to the cluster's origin on
// the baseline (y growing upward). A cluster without ink (a space) still gets an entry without a glyph, so
// its cell keeps its background and decorations. At most 2048 runs, evicted first in, first out.

// Engine headers come before any Qt header: Qt defines `slots` as a macro.
#include "Ondrel/CharData.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <QFont>
#include <QPointF>
#include <QRawFont>
#include <QString>
#include <QStringView>

#include "OndrelView/TerminalRowRuns.h"

namespace Ondrel {

// Consecutive glyphs of one face.
struct ShaperGlyphRun {
    QRawFont font;
    std::vector<quint32> glyphs;
    std::vector<QPointF> positions;
    std::vector<int> stringIndices;
};

struct ShaperRun {
    std::vector<ShaperGlyphRun> glyphRuns;
    // Every entry of the run in order: the glyphs of every glyph run, and one for each inkless cluster.
    std::vector<QPointF> positions;
    std::vector<int> stringIndices;
    int glyphCount = 0; // entries, glyphs or not
};

struct ShaperKey {
    QString fontKey;
    double fontSize = 0;
    QString text;
    // One mark per UTF-16 unit: whether it starts a cell cluster.
    std::string clusterStarts;
    friend bool operator==(const ShaperKey&, const ShaperKey&) = default;
};

struct ShaperKeyHash {
    size_t operator()(const ShaperKey& key) const noexcept;
};

class ShaperCache {
public:
    static constexpr size_t defaultMaxEntries = 2048;
    explicit ShaperCache(size_t maxEntries = defaultMaxEntries) : maxEntries_(maxEntries) {}

    // `cellOrdinals` gives, for each UTF-16 unit of `text`, the cell it belongs to. Absent for empty text.
    std::shared_ptr<const ShaperRun> shape(QStringView text, const QFont& font, std::span<const int> cellOrdinals);
    void insert(ShaperKey key, std::shared_ptr<const ShaperRun> run);

    size_t size() const { return cache_.size(); }
    bool contains(const ShaperKey& key) const { return cache_.contains(key); }
    static ShaperKey key(QStringView text, const QFont& font, std::span<const int> cellOrdinals);

private:
    size_t maxEntries_;
    std::unordered_map<ShaperKey, std::shared_ptr<const ShaperRun>, ShaperKeyHash> cache_;
    std::deque<ShaperKey> order_;
};

// One attribute run of a segment with its glyphs.
struct ShapedRun {
    const ViewLineRun* run = nullptr;
    int utf16Offset = 0;
    std::shared_ptr<const ShaperRun> shaperRun;
};

struct ShapedSegment {
    const ViewLineSegment* segment = nullptr;
    std::vector<ShapedRun> runs;
};

// The segments of a row shaped run by run; empty segments and runs are dropped. The segments must outlive
// the result.
std::vector<ShapedSegment> buildShapedSegments(const std::vector<ViewLineSegment>& segments, ShaperCache& cache);

} // namespace Ondrel
