/*
 * Finds the font for a character by laying the text out with Qt, then answers repeats from a map.
 * A lookup keys on the base font and the text and runs the resolver on a miss; the free function
 * does this on the shared instance.
 */
#include "OndrelView/Drawing/FallbackFont.h"

#include <QGlyphRun>
#include <QTextLayout>

namespace Ondrel {

FallbackFontCache::FallbackFontCache(Resolver resolver) : resolver_(std::move(resolver)) {}

QRawFont FallbackFontCache::resolvedFont(const QString& character, const QFont& base) {
    FallbackFontKey key{base.key(), character};
    if (const auto found = entries_.find(key); found != entries_.end()) return found->second;
    // Emptying before the insert keeps the map from ever exceeding `limit` entries.
    if (entries_.size() >= limit) entries_.clear();
    QRawFont font = resolver_(character, base);
    entries_.emplace(std::move(key), font);
    return font;
}

bool FallbackFontCache::contains(const QString& character, const QFont& base) const {
    return entries_.contains(FallbackFontKey{base.key(), character});
}

QRawFont FallbackFontCache::matchedFont(const QString& character, const QFont& base) {
    QTextLayout layout(character, base);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    if (line.isValid()) {
        const QList<QGlyphRun> runs = layout.glyphRuns();
        // Layout may split the text into several runs; the first run's font answers for all of it.
        if (!runs.isEmpty() && runs.front().rawFont().isValid()) return runs.front().rawFont();
    }
    return QRawFont::fromFont(base);
}

FallbackFontCache& FallbackFontCache::shared() {
    // Never destroyed: the fonts it holds must not outlive the application object that made them.
    static auto* cache = new FallbackFontCache;
    return *cache;
}

QRawFont resolvedFont(const QString& character, const QFont& base) {
    return FallbackFontCache::shared().resolvedFont(character, base);
}

}  // namespace Ondrel
