// Test labels: view
#include <gtest/gtest.h>

#include <QFont>
#include <QRawFont>
#include <QString>

#include "OndrelView/Drawing/FallbackFont.h"
#include "Support/View/FixedFontEnvironment.h"
#include "Support/FileEnvironment.h"

using namespace Ondrel;

namespace {

// Registered along with the program's globals, before the tests run. The family names expected
// below depend on which fonts are installed.
const auto* fallbackFontFixedFonts = OndrelTest::addFileEnvironment(__FILE__, new OndrelViewTest::FixedFontEnvironment);

QFont dejavuMono(int pixelSize) {
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(pixelSize);
    return font;
}

// A resolver that counts its look-ups and answers with the base font.
struct CountingResolver {
    // A pointer, so the count lands in the test's own variable even when the cache holds its own
    // copy of the resolver.
    int* calls;
    QRawFont operator()(const QString&, const QFont& base) const {
        ++*calls;
        return QRawFont::fromFont(base);
    }
};

// Gives a different character for each n used here, 0 to 1024, so each one is a new key.
QString nthCharacter(int n) {
    return QString(QChar(0x4E00 + n));
}

TEST(FallbackFontCache, AsksOncePerFontAndCharacter) {
    int calls = 0;
    FallbackFontCache cache(CountingResolver{&calls});
    const QFont twelve = dejavuMono(12);
    const QFont fourteen = dejavuMono(14);
    cache.resolvedFont(QStringLiteral("א"), twelve);
    cache.resolvedFont(QStringLiteral("א"), twelve);
    EXPECT_EQ(calls, 1);
    // The size belongs to the key: the same letter at 14 pixels is looked up afresh. With the new
    // letter in the next line that makes 1 + 2 = 3 calls.
    cache.resolvedFont(QStringLiteral("א"), fourteen);
    cache.resolvedFont(QStringLiteral("ב"), twelve);
    EXPECT_EQ(calls, 3);
    // A cluster is one key, not its scalars.
    cache.resolvedFont(QStringLiteral("e\u0301"), twelve);
    cache.resolvedFont(QStringLiteral("e"), twelve);
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(cache.size(), 5u);
}

TEST(FallbackFontCache, EmptiesWhollyWhenFull) {
    int calls = 0;
    FallbackFontCache cache(CountingResolver{&calls});
    const QFont base = dejavuMono(12);
    // Fills the cache to exactly 1024 entries, which it still holds without dropping one.
    for (int i = 0; i < 1024; ++i) cache.resolvedFont(nthCharacter(i), base);
    EXPECT_EQ(cache.size(), 1024u);
    // Hits on a full cache keep it as it is.
    cache.resolvedFont(nthCharacter(0), base);
    EXPECT_EQ(cache.size(), 1024u);
    EXPECT_EQ(calls, 1024);

    cache.resolvedFont(nthCharacter(1024), base);
    // The 1025th key clears all earlier entries before it is stored, so the size is 1 and the
    // first character would have to be looked up again.
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_TRUE(cache.contains(nthCharacter(1024), base));
    EXPECT_FALSE(cache.contains(nthCharacter(0), base));
}

TEST(FallbackFont, FindsTheFaceThatHasTheCharacter) {
    const QFont base = dejavuMono(12);
    // Hebrew is in DejaVu Sans but not in DejaVu Sans Mono.
    const QRawFont hebrew = resolvedFont(QStringLiteral("א"), base);
    ASSERT_TRUE(hebrew.isValid());
    EXPECT_EQ(hebrew.familyName(), QStringLiteral("DejaVu Sans"));
    EXPECT_TRUE(hebrew.supportsCharacter(QChar(0x05D0)));
    // The fallback face takes over the pixel size of the base font.
    EXPECT_DOUBLE_EQ(hebrew.pixelSize(), 12);

    const QRawFont latin = resolvedFont(QStringLiteral("a"), base);
    EXPECT_EQ(latin.familyName(), QStringLiteral("DejaVu Sans Mono"));
    // The free function goes through the shared cache, so its answer can be found there
    // afterwards.
    EXPECT_TRUE(FallbackFontCache::shared().contains(QStringLiteral("a"), base));
}

TEST(FallbackFont, KeepsAnAnswerForACharacterNoFontHas) {
    const QFont base = dejavuMono(12);
    const QString missing = QStringLiteral("\u4E00");
    const QRawFont font = resolvedFont(missing, base);
    EXPECT_TRUE(font.isValid());
    // The answer is stored even though no font has the character, so the failed search is not
    // repeated for each drawing.
    EXPECT_TRUE(FallbackFontCache::shared().contains(missing, base));
}

}  // namespace
