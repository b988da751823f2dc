// Test labels: view
// The glyph atlases: their size limits from ONDREL_ATLAS_MAX, shelf packing with a border per region,
// growth, the wipe when nothing more fits, the frozen state, and uploads, checked on an in-memory device
// and on Mesa's software OpenGL (llvmpipe) through GLX on a private X server, where the texture read back
// must equal that of an in-memory atlas given the same images.
#include "OndrelView/GL/GlyphAtlas.h"
#include "OndrelView/GL/Device/MemoryGLDevice.h"
#include "OndrelView/GL/Device/OpenGLDevice.h"
#include "Support/FileEnvironment.h"
#include "Support/View/LogCapture.h"
#include "Support/View/RendererEnvironment.h"

#include <cstdlib>
#include <memory>
#include <numeric>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

using namespace Ondrel;
using OndrelViewTest::CurrentGLContext;
using OndrelViewTest::LogCapture;
using OndrelViewTest::RendererEnvironment;

namespace {

const auto* environment = OndrelTest::addFileEnvironment(
    __FILE__, new RendererEnvironment(RendererEnvironment::Platform::offscreenWithDisplay));

// A bitmap of `width` × `height` BGRA pixels, top row first, every pixel distinct through `seed`.
std::vector<uint8_t> bitmap(int width, int height, uint8_t seed) {
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
    for (size_t i = 0; i < pixels.size(); i++) pixels[i] = uint8_t(seed + i * 7 + i / 4);
    return pixels;
}

struct AtlasMaxCase {
    const char* value;
    int deviceMax;
    GlyphAtlasFormat format;
    int expected;
};

} // namespace

TEST(GlyphAtlasTests, MaximumSideFollowsTheEnvironmentAndTheDevice) {
    const AtlasMaxCase cases[] = {
        {"100", 16384, GlyphAtlasFormat::grayscale, 256},
        {"-7", 16384, GlyphAtlasFormat::bgra, 256},
        {"20000", 16384, GlyphAtlasFormat::grayscale, 16384},
        {"20000", 10000, GlyphAtlasFormat::grayscale, 8192},
        {"+4096", 16384, GlyphAtlasFormat::bgra, 4096},
        {"3000", 16384, GlyphAtlasFormat::bgra, 3000},
        {"abc", 16384, GlyphAtlasFormat::grayscale, 8192},
        {"abc", 16384, GlyphAtlasFormat::bgra, 4096},
        {"", 16384, GlyphAtlasFormat::grayscale, 8192},
        {"40 96", 16384, GlyphAtlasFormat::bgra, 4096},
        {"+-5", 16384, GlyphAtlasFormat::grayscale, 8192},
        {"99999999999999999999", 16384, GlyphAtlasFormat::grayscale, 8192},
        {nullptr, 16384, GlyphAtlasFormat::bgra, 4096},
        // Never more than the device takes.
        {nullptr, 2048, GlyphAtlasFormat::grayscale, 2048},
        {"8192", 4096, GlyphAtlasFormat::grayscale, 4096},
    };
    for (const AtlasMaxCase& c : cases) {
        EXPECT_EQ(GlyphAtlas::recommendedMaxSize(c.value, c.deviceMax, c.format), c.expected)
            << (c.value ? c.value : "(unset)") << " on a device of " << c.deviceMax;
    }
}

TEST(GlyphAtlasTests, RegionsArePackedOnShelvesWithABorderOfTheirOwn) {
    MemoryGLDevice device;
    auto atlas = GlyphAtlas::make(device, 256, 256, GlyphAtlasFormat::grayscale);
    ASSERT_TRUE(atlas);
    EXPECT_EQ(atlas->size(), 256);

    // A 10 × 20 image takes a 12 × 22 reservation and starts one texel into it.
    EXPECT_EQ(atlas->ensureRegion(10, 20), (AtlasRegion{1, 1, 10, 20}));
    EXPECT_EQ(atlas->ensureRegion(5, 5), (AtlasRegion{13, 1, 5, 5}));
    // Wider than what is left of the shelf: a new shelf below the tallest entry of the current one.
    EXPECT_EQ(atlas->ensureRegion(240, 8), (AtlasRegion{1, 23, 240, 8}));
    EXPECT_FALSE(atlas->didReset());

    EXPECT_EQ(atlas->ensureRegion(0, 5), std::nullopt);
    EXPECT_EQ(atlas->ensureRegion(5, -1), std::nullopt);
    // Larger than the largest side, border included: refused without a wipe.
    EXPECT_EQ(atlas->ensureRegion(255, 4), std::nullopt);
    EXPECT_FALSE(atlas->didReset());
    EXPECT_EQ(atlas->ensureRegion(4, 4), (AtlasRegion{243, 23, 4, 4}));
}

TEST(GlyphAtlasTests, WritesFlipRowsKeepCoverageAndRepeatTheEdges) {
    MemoryGLDevice device;
    auto gray = GlyphAtlas::make(device, 256, 256, GlyphAtlasFormat::grayscale);
    auto color = GlyphAtlas::make(device, 256, 256, GlyphAtlasFormat::bgra);
    const auto pixels = bitmap(3, 2, 10);
    const AtlasRegion region = *gray->ensureRegion(3, 2);
    gray->write(region, pixels.data(), 3, 2);
    const auto data = gray->texture().readBack();
    const auto texel = [&](int x, int y) { return data[size_t(y) * 256 + size_t(x)]; };
    // The bitmap's bottom row lands in the region's first row; only the alpha byte is kept.
    for (int x = 0; x < 3; x++) {
        EXPECT_EQ(texel(1 + x, 1), pixels[size_t(3 + x) * 4 + 3]);
        EXPECT_EQ(texel(1 + x, 2), pixels[size_t(x) * 4 + 3]);
    }
    // The border repeats the edge, corners included.
    for (int x = 0; x < 3; x++) {
        EXPECT_EQ(texel(1 + x, 0), texel(1 + x, 1));
        EXPECT_EQ(texel(1 + x, 3), texel(1 + x, 2));
    }
    for (int y = 0; y <= 3; y++) {
        EXPECT_EQ(texel(0, y), texel(1, y));
        EXPECT_EQ(texel(4, y), texel(3, y));
    }
    EXPECT_EQ(device.texturesMade, 1u + 1u);

    // Colour atlases keep all four bytes; a region of the wrong size is not written.
    const AtlasRegion colorRegion = *color->ensureRegion(3, 2);
    color->write(colorRegion, pixels.data(), 3, 2);
    const auto colorData = color->texture().readBack();
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.begin() + 12, colorData.begin() + (2 * 256 + 1) * 4));
    color->write(colorRegion, pixels.data(), 2, 3);
    EXPECT_EQ(color->texture().readBack(), colorData);
}

TEST(GlyphAtlasTests, GrowsKeepingRegionsThenWipesAtItsLargestSide) {
    MemoryGLDevice device;
    LogCapture log;
    auto atlas = GlyphAtlas::make(device, 256, 512, GlyphAtlasFormat::grayscale);
    const AtlasRegion first = *atlas->ensureRegion(100, 100);
    const auto pixels = bitmap(100, 100, 3);
    atlas->write(first, pixels.data(), 100, 100);
    const uint8_t corner = atlas->texture().readBack()[size_t(first.y) * 256 + size_t(first.x)];
    for (int i = 0; i < 3; i++) ASSERT_TRUE(atlas->ensureRegion(100, 100));
    EXPECT_EQ(atlas->size(), 256);
    // Two shelves of two are full: the atlas doubles and the third shelf starts where it would have.
    const AtlasRegion fifth = *atlas->ensureRegion(100, 100);
    EXPECT_EQ(atlas->size(), 512);
    EXPECT_FALSE(atlas->didReset());
    EXPECT_EQ(fifth, (AtlasRegion{1, 205, 100, 100}));
    EXPECT_EQ(atlas->texture().readBack()[size_t(first.y) * 512 + size_t(first.x)], corner);
    EXPECT_EQ(atlas->texture().width(), 512);
    EXPECT_EQ(log.count(QtInfoMsg, "glyph atlas (grayscale) grow: 256 -> 512"), 1);

    // Full at the largest side: wiped and placed at the top left, logged once.
    while (!atlas->didReset()) ASSERT_TRUE(atlas->ensureRegion(100, 100));
    EXPECT_EQ(log.count(QtWarningMsg, "glyph atlas (grayscale) reset at size 512: glyph working set exceeds capacity"),
              1);
    const auto wiped = atlas->texture().readBack();
    EXPECT_EQ(std::accumulate(wiped.begin(), wiped.end(), 0), 0);
    EXPECT_EQ(atlas->ensureRegion(50, 50), (AtlasRegion{103, 1, 50, 50}));
    while (!atlas->didReset()) ASSERT_TRUE(atlas->ensureRegion(100, 100));
    EXPECT_EQ(log.count(QtWarningMsg, "reset at size"), 1);
}

TEST(GlyphAtlasTests, FrozenAtlasRefusesWhatDoesNotFitAndLogsOnce) {
    MemoryGLDevice device;
    LogCapture log;
    auto atlas = GlyphAtlas::make(device, 256, 1024, GlyphAtlasFormat::bgra);
    while (atlas->ensureRegion(60, 60) && atlas->size() == 256) {}
    ASSERT_EQ(atlas->size(), 512);
    atlas->frozen = true;
    int refused = 0;
    for (int i = 0; i < 40; i++) refused += !atlas->ensureRegion(60, 60).has_value();
    EXPECT_GT(refused, 0);
    EXPECT_EQ(atlas->size(), 512);
    EXPECT_FALSE(atlas->didReset());
    EXPECT_EQ(log.count(QtCriticalMsg, "glyph atlas (bgra) frozen and full; glyphs will be skipped this frame"), 1);
    atlas->frozen = false;
    ASSERT_TRUE(atlas->ensureRegion(60, 60));
    EXPECT_EQ(atlas->size(), 1024);
}

TEST(GlyphAtlasTests, FailedGrowthLeavesTheAtlasAndWipesInstead) {
    MemoryGLDevice device;
    LogCapture log;
    auto atlas = GlyphAtlas::make(device, 256, 1024, GlyphAtlasFormat::grayscale);
    device.largestTextureAllowed = 256;
    while (!atlas->didReset()) ASSERT_TRUE(atlas->ensureRegion(120, 120));
    EXPECT_EQ(atlas->size(), 256);
    EXPECT_EQ(log.count(QtWarningMsg, "glyph atlas (grayscale) grow to 512 failed: texture allocation"), 1);
    EXPECT_EQ(log.count(QtWarningMsg, "reset at size 256"), 1);
}

TEST(GlyphAtlasTests, OpenGLTexturesHoldWhatAnAtlasInMemoryHolds) {
    CurrentGLContext gl;
    ASSERT_TRUE(gl.ok()) << CurrentGLContext::missing;
    auto device = OpenGLDevice::forCurrentContext();
    ASSERT_TRUE(device);
    EXPECT_GE(device->maxTextureSize(), 8192);
    setenv("ONDREL_ATLAS_MAX", "512", 1);
    const int grayMax = GlyphAtlas::recommendedMaxSize(*device, GlyphAtlasFormat::grayscale);
    const int colorMax = GlyphAtlas::recommendedMaxSize(*device, GlyphAtlasFormat::bgra);
    unsetenv("ONDREL_ATLAS_MAX");
    ASSERT_EQ(grayMax, 512);
    ASSERT_EQ(colorMax, 512);
    LogCapture log;
    MemoryGLDevice memory;
    // Both atlases are given the same images; the device's texels must be those the memory keeps.
    struct Pair {
        std::unique_ptr<GlyphAtlas> real;
        std::unique_ptr<GlyphAtlas> kept;
        void write(int width, int height, uint8_t seed) {
            const auto pixels = bitmap(width, height, seed);
            const auto region = real->ensureRegion(width, height);
            ASSERT_EQ(region, kept->ensureRegion(width, height));
            if (!region) return;
            real->write(*region, pixels.data(), width, height);
            kept->write(*region, pixels.data(), width, height);
        }
        void expectSame() const {
            EXPECT_EQ(real->size(), kept->size());
            EXPECT_EQ(real->texture().readBack(), kept->texture().readBack());
        }
    };
    for (GlyphAtlasFormat format : {GlyphAtlasFormat::grayscale, GlyphAtlasFormat::bgra}) {
        SCOPED_TRACE(GlyphAtlas::formatName(format));
        Pair atlas{GlyphAtlas::make(*device, 1024, 512, format), GlyphAtlas::make(memory, 1024, 512, format)};
        ASSERT_TRUE(atlas.real && atlas.kept);
        EXPECT_EQ(atlas.real->size(), 512);
        atlas.expectSame();
        // Odd widths: rows of one-byte texels that do not end on a four-byte boundary.
        uint8_t seed = 1;
        for (int width : {7, 13, 1, 33}) atlas.write(width, 9, seed++);
        atlas.expectSame();
        // Fill until the wipe; a frozen atlas then refuses without touching anything.
        while (!atlas.real->didReset()) atlas.write(101, 97, seed++);
        atlas.write(101, 97, seed++);
        atlas.expectSame();
        atlas.real->frozen = atlas.kept->frozen = true;
        while (atlas.real->ensureRegion(101, 97)) {}
        atlas.expectSame();
    }
    EXPECT_EQ(log.count(QtCriticalMsg, "frozen and full"), 2);
    EXPECT_EQ(log.count(QtWarningMsg, "reset at size 512"), 4);

    // Growth on the device: old texels move into the larger texture.
    Pair growing{GlyphAtlas::make(*device, 256, 1024, GlyphAtlasFormat::grayscale),
                 GlyphAtlas::make(memory, 256, 1024, GlyphAtlasFormat::grayscale)};
    uint8_t seed = 90;
    while (growing.real->size() < 1024) growing.write(77, 61, seed++);
    EXPECT_EQ(growing.real->texture().width(), 1024);
    growing.expectSame();
}
