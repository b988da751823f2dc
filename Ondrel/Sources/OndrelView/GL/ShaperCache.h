#pragma once

// Styled text runs turned into glyphs once: a run's text is shaped cell cluster by cell cluster through the
// draw pass's cluster cache (Qt offers no map from glyphs back to the text), each cluster's glyphs kept
// with the UTF-16 index of the cluster's first unit and their position relative to the cluster's origin on
// the baseline (y growing upward). A cluster without ink (a space) still gets an entry without a glyph, so
// its cell keeps its background and decorations. At most 2048 runs, evicted first in, first out.

// Engine headers come before any Qt header: Qt defines `slots` as a macro.
#include "Ondrel/Cells/CharData.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <QFont>
#include <QPointF>
#include <QRawFont>
#include <QString>
#include <QStringView>

#include "OndrelView/Drawing/TerminalRowRuns.h"

namespace Ondrel {

// Consecutive glyphs of one face.
struct ShaperGlyphRun {
    QRawFont font;
    // The face's number in the cache's list of faces: what the glyph look-ups are keyed by.
    int face = -1;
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
    int font = -1; // the cache's number for the run's font (every attribute that shapes: face, size, style)
    QString text;
    // One mark per UTF-16 unit: whether it starts a cell cluster.
    std::string clusterStarts;
    friend bool operator==(const ShaperKey&, const ShaperKey&) = default;
};

// A key read without copying its text, for look-ups.
struct ShaperKeyView {
    int font = -1;
    QStringView text;
    std::string_view clusterStarts;
};

struct ShaperKeyHash {
    using is_transparent = void;
    size_t operator()(const ShaperKey& key) const noexcept { return (*this)(ShaperKeyView{key.font, key.text, key.clusterStarts}); }
    size_t operator()(const ShaperKeyView& key) const noexcept;
};

struct ShaperKeyEqual {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const noexcept {
        return a.font == b.font && QStringView(a.text) == QStringView(b.text) &&
               std::string_view(a.clusterStarts) == std::string_view(b.clusterStarts);
    }
};

class ShaperCache {
public:
    static constexpr size_t defaultMaxEntries = 2048;
    explicit ShaperCache(size_t maxEntries = defaultMaxEntries) : maxEntries_(maxEntries) {}

    // `cellOrdinals` gives, for each UTF-16 unit of `text`, the cell it belongs to. Absent for empty text.
    std::shared_ptr<const ShaperRun> shape(QStringView text, const QFont& font, std::span<const int> cellOrdinals);
    void insert(ShaperKey key, std::shared_ptr<const ShaperRun> run);

    size_t size() const { return cache_.size(); }
    // Every face a shaped run has used gets a number of its own, kept for the life of the cache.
    int faceIndex(const QRawFont& face);
    const QRawFont& face(int index) const { return faces_[size_t(index)]; }
    size_t faceCount() const { return faces_.size(); }
    bool contains(const ShaperKey& key) const { return cache_.contains(key); }
    ShaperKey key(QStringView text, const QFont& font, std::span<const int> cellOrdinals);

private:
    size_t maxEntries_;
    int fontIndex(const QFont& font);
    // The cluster marks of `text` into `clusterStarts_`.
    std::string_view markClusters(QStringView text, std::span<const int> cellOrdinals);

    std::unordered_map<ShaperKey, std::shared_ptr<const ShaperRun>, ShaperKeyHash, ShaperKeyEqual> cache_;
    std::deque<ShaperKey> order_;
    std::vector<QRawFont> faces_;
    std::vector<QFont> fonts_;
    std::string clusterStarts_;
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
