/*
 * Turns text runs into positioned glyphs and keeps the results by font number, text and cluster
 * marks. buildShapedSegments walks a row and calls shape for its runs; shape looks up a view key
 * and, on a miss, gathers the glyphs cluster by cluster and inserts the new run. The marks are
 * built in one member string that the next markClusters call overwrites, so a view of them must be
 * copied before then. Font and face numbers are positions in lists that only grow, so they outlast
 * evicted runs.
 */
#include "OndrelView/GL/ShaperCache.h"

#include <QHashFunctions>

#include "OndrelView/Drawing/TerminalDrawPass.h"

namespace Ondrel {

// The overload for ShaperKey forwards here, so a stored key and a view with equal contents hash
// alike, which the lookup by view depends on.
size_t ShaperKeyHash::operator()(const ShaperKeyView& key) const noexcept {
    return qHashMulti(0, key.font, key.text,
                      QByteArrayView(key.clusterStarts.data(), qsizetype(key.clusterStarts.size())));
}

int ShaperCache::fontIndex(const QFont& font) {
    for (size_t i = 0; i < fonts_.size(); i++) {
        if (fonts_[i] == font) return int(i);
    }
    fonts_.push_back(font);
    return int(fonts_.size() - 1);
}

// A unit continues a cluster when its ordinal equals the previous one; units past the end of the
// ordinals start their own. Four units with ordinals {5, 5, 6} give "1011".
std::string_view ShaperCache::markClusters(QStringView text, std::span<const int> cellOrdinals) {
    clusterStarts_.assign(size_t(text.size()), '1');
    for (qsizetype i = 1; i < text.size(); i++) {
        const bool sameCell = size_t(i) < cellOrdinals.size() && cellOrdinals[size_t(i)] == cellOrdinals[size_t(i - 1)];
        clusterStarts_[size_t(i)] = sameCell ? '0' : '1';
    }
    return clusterStarts_;
}

ShaperKey ShaperCache::key(QStringView text, const QFont& font, std::span<const int> cellOrdinals) {
    return ShaperKey{fontIndex(font), text.toString(), std::string(markClusters(text, cellOrdinals))};
}

std::shared_ptr<const ShaperRun> ShaperCache::shape(QStringView text, const QFont& font, std::span<const int> cellOrdinals) {
    if (text.isEmpty()) return nullptr;
    const ShaperKeyView view{fontIndex(font), text, markClusters(text, cellOrdinals)};
    if (auto found = cache_.find(view); found != cache_.end()) return found->second;
    // The view refers to the caller's text and the shared mark string, so the stored key needs its
    // own copies.
    ShaperKey key{view.font, text.toString(), std::string(view.clusterStarts)};

    ClusterGlyphCache& clusters = ClusterGlyphCache::shared();
    const int slot = clusters.fontSlot(font);
    ShaperRun run;
    qsizetype index = 0;
    while (index < text.size()) {
        qsizetype end = index + 1;
        while (end < text.size() && key.clusterStarts[size_t(end)] == '0') end++;
        const ShapedCluster& shaped = clusters.cluster(slot, text.mid(index, end - index));
        bool inked = false;
        for (const ShapedGlyphs& face : shaped.faces) {
            for (size_t i = 0; i < face.glyphs.size(); i++) {
                // Only the last glyph run is compared, so a face that returns after another one
                // opens a new run and the glyph order is kept.
                if (run.glyphRuns.empty() || run.glyphRuns.back().font != face.font) {
                    run.glyphRuns.push_back(ShaperGlyphRun{face.font, faceIndex(face.font), {}, {}, {}});
                }
                ShaperGlyphRun& glyphRun = run.glyphRuns.back();
                // The cluster cache measures downward from the baseline.
                const QPointF position(face.offsets[i].x(), -face.offsets[i].y());
                glyphRun.glyphs.push_back(face.glyphs[i]);
                glyphRun.positions.push_back(position);
                glyphRun.stringIndices.push_back(int(index));
                run.positions.push_back(position);
                run.stringIndices.push_back(int(index));
                inked = true;
            }
        }
        // For "A A" with one glyph per letter and none for the space, the run has three entries
        // with string indices 0, 1 and 2, while its glyph run holds two glyphs with indices 0 and
        // 2.
        if (!inked) {
            run.positions.emplace_back(0, 0);
            run.stringIndices.push_back(int(index));
        }
        index = end;
    }
    run.glyphCount = int(run.positions.size());
    auto shapedRun = std::make_shared<const ShaperRun>(std::move(run));
    insert(std::move(key), shapedRun);
    return shapedRun;
}

// Adding a face can move the list's storage, so a reference obtained from face() should not be
// held across this call.
int ShaperCache::faceIndex(const QRawFont& face) {
    for (size_t i = 0; i < faces_.size(); i++) {
        if (faces_[i] == face) return int(i);
    }
    faces_.push_back(face);
    return int(faces_.size() - 1);
}

void ShaperCache::insert(ShaperKey key, std::shared_ptr<const ShaperRun> run) {
    // The map gets a copy because the key is moved into order_ afterwards. Replacing an existing
    // key does not queue it again, so it keeps its age and order_ lists each cached key once.
    // Eviction drops the cache's share of a run; holders of the pointer keep it alive.
    auto [it, inserted] = cache_.insert_or_assign(key, std::move(run));
    if (inserted) order_.push_back(std::move(key));
    while (order_.size() > maxEntries_) {
        cache_.erase(order_.front());
        order_.pop_front();
    }
}

std::vector<ShapedSegment> buildShapedSegments(const std::vector<ViewLineSegment>& segments, ShaperCache& cache) {
    std::vector<ShapedSegment> shaped;
    for (const ViewLineSegment& segment : segments) {
        if (segment.text.isEmpty()) continue;
        ShapedSegment out{&segment, {}};
        for (const ViewLineRun& run : segment.runs) {
            if (run.utf16Length <= 0) continue;
            const QStringView text = QStringView(segment.text).mid(run.utf16Start, run.utf16Length);
            std::span<const int> ordinals;
            // The ordinal map may be shorter than the text: a run at 4 of length 6 with a map of 8
            // gets 4 ordinals, and a run starting beyond the map gets none. markClusters accepts
            // both.
            if (size_t(run.utf16Start) < segment.utf16ToCellOrdinal.size()) {
                ordinals = std::span<const int>(segment.utf16ToCellOrdinal)
                               .subspan(size_t(run.utf16Start),
                                        std::min(size_t(run.utf16Length),
                                                 segment.utf16ToCellOrdinal.size() - size_t(run.utf16Start)));
            }
            if (auto shapedRun = cache.shape(text, run.attributes.font, ordinals)) {
                out.runs.push_back(ShapedRun{&run, run.utf16Start, std::move(shapedRun)});
            }
        }
        if (!out.runs.empty()) shaped.push_back(std::move(out));
    }
    return shaped;
}

} // namespace Ondrel
