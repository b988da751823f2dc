#pragma once

// The font that draws a character the view's own font lacks. Asking Qt's font matching for every drawn
// character would cost a layout each time, so answers are kept in one process-wide cache, keyed by the
// base font and the character, and emptied whole when it fills.

#include <cstddef>
#include <functional>
#include <unordered_map>

#include <QFont>
#include <QHashFunctions>
#include <QRawFont>
#include <QString>

namespace Ondrel {

struct FallbackFontKey {
    // QFont::key() of the base font: fonts are values in Qt, so two fonts that describe the same face at
    // the same size share entries.
    QString baseFont;
    // One extended grapheme cluster.
    QString character;

    friend bool operator==(const FallbackFontKey&, const FallbackFontKey&) = default;
};

struct FallbackFontKeyHash {
    size_t operator()(const FallbackFontKey& key) const noexcept {
        return qHashMulti(0, key.baseFont, key.character);
    }
};

class FallbackFontCache {
public:
    static constexpr size_t limit = 1024;

    // How a font is found on a miss; tests count look-ups through it.
    using Resolver = std::function<QRawFont(const QString& character, const QFont& base)>;

    explicit FallbackFontCache(Resolver resolver = matchedFont);

    // Cached, including when the answer is the base font itself. A miss on a full cache empties it first.
    QRawFont resolvedFont(const QString& character, const QFont& base);

    size_t size() const { return entries_.size(); }
    bool contains(const QString& character, const QFont& base) const;

    // The face Qt's font matching and fallback choose for the whole cluster, starting from `base`; the
    // base font itself when the text cannot be laid out.
    static QRawFont matchedFont(const QString& character, const QFont& base);

    // The process-wide cache; GUI thread only.
    static FallbackFontCache& shared();

private:
    Resolver resolver_;
    std::unordered_map<FallbackFontKey, QRawFont, FallbackFontKeyHash> entries_;
};

// `FallbackFontCache::shared().resolvedFont(character, base)`.
QRawFont resolvedFont(const QString& character, const QFont& base);

}  // namespace Ondrel
