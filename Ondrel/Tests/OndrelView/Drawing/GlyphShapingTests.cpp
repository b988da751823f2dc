// Test labels: view
// Glyph images and shaped runs for the GPU renderer, with real faces: the rasteriser's bitmaps (gray
// coverage, colour emoji, nothing for a space), the shaping cache (clusters, inkless cells, eviction), and
// glyph entries in their atlases with the row cache emptied when an atlas moves under it.
#include "Ondrel/Buffer/Buffer.h"
#include "Ondrel/Terminal.h"
#include "OndrelView/GL/GLTerminalRenderer.h"
#include "OndrelView/GL/GlyphRasterizer.h"
#include "OndrelView/GL/ShaperCache.h"
#include "Support/FileEnvironment.h"
#include "Support/View/GLRendererHarness.h"
#include "Support/View/RendererEnvironment.h"

#include <cstring>
#include <set>

#include <gtest/gtest.h>

#include <QRawFont>

using namespace Ondrel;
using OndrelViewTest::GLRendererHarness;
using OndrelViewTest::utf8;

namespace {

const auto* glyphShapingEnvironment = OndrelTest::addFileEnvironment(__FILE__, new OndrelViewTest::RendererEnvironment);

QRawFont faceFor(const QString& family, double pixelSize) {
    QFont font(family);
    font.setPixelSize(int(pixelSize));
    return QRawFont::fromFont(font);
}

quint32 glyphOf(const QRawFont& font, const QString& text) {
    const auto glyphs = font.glyphIndexesForString(text);
    return glyphs.isEmpty() ? 0 : glyphs.front();
}

std::set<int> alphaValues(const GlyphBitmap& bitmap) {
    std::set<int> values;
    for (size_t i = 3; i < bitmap.pixels.size(); i += 4) values.insert(bitmap.pixels[i]);
    return values;
}

std::vector<int> identityOrdinals(int n) {
    std::vector<int> ordinals(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) ordinals[size_t(i)] = i;
    return ordinals;
}

} // namespace

TEST(GlyphShapingTests, RasterisedGlyphsCoverTheirInk) {
    GlyphRasterizer rasterizer;
    const QRawFont mono = faceFor("DejaVu Sans Mono", 28);
    ASSERT_EQ(mono.familyName(), QStringLiteral("DejaVu Sans Mono"));
    const auto g = rasterizer.rasterize(mono, glyphOf(mono, "g"));
    ASSERT_TRUE(g);
    EXPECT_FALSE(g->isColor);
    EXPECT_LT(g->bearing.y(), 0) << "a descender reaches below the baseline";
    const QRectF bounds = mono.boundingRect(glyphOf(mono, "g"));
    EXPECT_EQ(g->width, int(std::ceil(bounds.right())) - int(std::floor(bounds.left())));
    EXPECT_EQ(g->bearing.y() + g->height, int(std::ceil(-bounds.top())));
    EXPECT_EQ(g->pixels.size(), size_t(g->width * g->height * 4));
    EXPECT_GT(alphaValues(*g).size(), 2u) << "smoothed edges";
    // White drawing: every pixel's colour bytes equal its coverage.
    for (size_t i = 0; i < g->pixels.size(); i += 4) {
        ASSERT_EQ(g->pixels[i], g->pixels[i + 3]);
        ASSERT_EQ(g->pixels[i + 1], g->pixels[i + 3]);
    }

    EXPECT_FALSE(rasterizer.rasterize(mono, glyphOf(mono, " ")));

    const QRawFont emoji = faceFor("Noto Color Emoji", 28);
    ASSERT_EQ(emoji.familyName(), QStringLiteral("Noto Color Emoji"));
    const auto face = rasterizer.rasterize(emoji, glyphOf(emoji, QString::fromUcs4(U"\U0001F600", 1)));
    ASSERT_TRUE(face);
    EXPECT_TRUE(face->isColor);
}

TEST(GlyphShapingTests, RunsAreShapedByCellClusterAndKeepInklessCells) {
    ShaperCache cache;
    const QFont font("DejaVu Sans Mono", 14);
    // "a b": three cells, two glyphs; the space keeps an entry without a glyph.
    const auto spaced = cache.shape(u"a b", font, identityOrdinals(3));
    ASSERT_TRUE(spaced);
    EXPECT_EQ(spaced->glyphCount, 3);
    EXPECT_EQ(spaced->stringIndices, (std::vector<int>{0, 1, 2}));
    int glyphs = 0;
    for (const ShaperGlyphRun& run : spaced->glyphRuns) glyphs += int(run.glyphs.size());
    EXPECT_EQ(glyphs, 2);

    // A base with a combining mark is one cluster: both glyphs carry the cluster's first index.
    const std::vector<int> cluster{0, 0, 1};
    const auto marked = cache.shape(u"x\u0301y", font, cluster);
    ASSERT_TRUE(marked);
    EXPECT_EQ(marked->stringIndices, (std::vector<int>{0, 0, 2}));
    ASSERT_EQ(marked->glyphRuns.size(), 1u);
    EXPECT_EQ(marked->glyphRuns[0].glyphs.size(), 3u);

    // Text already in visual order (a right-to-left run laid out by the bidi step) keeps its order.
    const auto arabic = cache.shape(u"\uFEE3\uFEAE\uFEA3", font, identityOrdinals(3));
    ASSERT_TRUE(arabic);
    EXPECT_EQ(arabic->stringIndices, (std::vector<int>{0, 1, 2}));

    EXPECT_FALSE(cache.shape(u"", font, {}));
}

TEST(GlyphShapingTests, TheCacheKeysOnFontSizeAndTextAndEvictsFirstIn) {
    ShaperCache cache;
    const QFont small("DejaVu Sans Mono", 12);
    const QFont large("DejaVu Sans Mono", 16);
    const QFont bold = [] {
        QFont f("DejaVu Sans Mono", 12);
        f.setBold(true);
        return f;
    }();
    const auto ordinals = identityOrdinals(2);
    const auto a = cache.shape(u"ab", small, ordinals);
    EXPECT_EQ(cache.shape(u"ab", small, ordinals), a) << "a hit is the cached run";
    EXPECT_NE(cache.shape(u"ab", large, ordinals), a);
    EXPECT_NE(cache.shape(u"ab", bold, ordinals), a);
    EXPECT_EQ(cache.size(), 3u);

    // The 2049th distinct run evicts the first inserted, even though it was just used.
    ShaperCache fifo;
    const QFont font("DejaVu Sans Mono", 12);
    const auto first = fifo.shape(u"k0", font, ordinals);
    for (int i = 1; i < 2048; i++) fifo.shape(QString("k%1").arg(i), font, identityOrdinals(int(QString("k%1").arg(i).size())));
    EXPECT_EQ(fifo.size(), 2048u);
    EXPECT_EQ(fifo.shape(u"k0", font, ordinals), first);
    fifo.shape(u"new", font, identityOrdinals(3));
    EXPECT_EQ(fifo.size(), 2048u);
    EXPECT_FALSE(fifo.contains(fifo.key(u"k0", font, ordinals)));
    EXPECT_TRUE(fifo.contains(fifo.key(u"k1", font, ordinals)));
}

TEST(GlyphShapingTests, GlyphEntriesLandInTheirAtlasOnce) {
    GLRendererHarness h(10, 2);
    GLTerminalRenderer& r = h.renderer();
    const QRawFont mono = r.scaledFontFor(faceFor("DejaVu Sans Mono", 14), 2);
    EXPECT_EQ(mono.pixelSize(), 28);
    EXPECT_EQ(&r.scaledFontFor(faceFor("DejaVu Sans Mono", 14), 2), &r.scaledFontFor(faceFor("DejaVu Sans Mono", 14), 2));
    const auto letter = r.glyphEntry(mono, glyphOf(mono, "W"));
    ASSERT_TRUE(letter);
    EXPECT_EQ(letter->atlasKind, GlyphAtlasKind::grayscale);
    EXPECT_FALSE(letter->isColor);
    const size_t entries = r.glyphCacheSize();
    EXPECT_EQ(r.glyphEntry(mono, glyphOf(mono, "W"))->region, letter->region);
    EXPECT_EQ(r.glyphCacheSize(), entries);
    EXPECT_FALSE(r.glyphEntry(mono, glyphOf(mono, " "))) << "a space has no image";
    // Drawn without smoothing the glyph is an image of its own, not the smoothed one.
    r.rasterizer().fontSmoothing = false;
    const auto rough = r.glyphEntry(mono, glyphOf(mono, "W"));
    ASSERT_TRUE(rough);
    EXPECT_NE(rough->region, letter->region);
    EXPECT_EQ(r.glyphCacheSize(), entries + 1);
    r.rasterizer().fontSmoothing = true;

    const QRawFont emoji = r.scaledFontFor(faceFor("Noto Color Emoji", 14), 2);
    const auto face = r.glyphEntry(emoji, glyphOf(emoji, QString::fromUcs4(U"\U0001F600", 1)));
    ASSERT_TRUE(face);
    EXPECT_EQ(face->atlasKind, GlyphAtlasKind::color);
    EXPECT_TRUE(face->isColor);
}

TEST(GlyphShapingTests, AnAtlasThatGrowsEmptiesTheRowCache) {
    GLRendererHarness h(30, 4);
    h.feed("some text\r\nmore");
    GLTerminalRenderer& r = h.renderer();
    h.frame();
    ASSERT_EQ(r.rowCache().size(), 4u);
    const int side = r.grayscaleAtlas().size();
    // Glyphs of a large face until the grayscale atlas doubles.
    const QRawFont large = r.scaledFontFor(faceFor("DejaVu Sans Mono", 60), 2);
    for (quint32 glyph = 36; r.grayscaleAtlas().size() == side && glyph < 2000; glyph++) r.glyphEntry(large, glyph);
    ASSERT_GT(r.grayscaleAtlas().size(), side);
    EXPECT_TRUE(r.atlasInvalidatedDuringBuild());
    EXPECT_TRUE(r.rowCache().empty());
    // The next frame builds every row again, with coordinates on the new side.
    const DrawData data = h.frame();
    EXPECT_EQ(r.rowsBuiltLastFrame(), 4);
    ASSERT_TRUE(data.layers && data.layers->glyphsGray.buffer);
    TextCell first;
    std::memcpy(&first, data.layers->glyphsGray.buffer->readBack().data(), sizeof first);
    EXPECT_LT(first.texSize.x * r.grayscaleAtlas().size(), 40);
    EXPECT_GT(first.texSize.x * r.grayscaleAtlas().size(), 2);
}
