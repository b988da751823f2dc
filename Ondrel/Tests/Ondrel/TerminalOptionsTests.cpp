// Test labels: ondrel
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "Ondrel/TerminalOptions.h"

namespace Ondrel {
namespace {

// Checks TerminalOptions as a plain value: what it holds by default, what its two full
// construction paths store, and which inputs are adjusted on the way in. The image storage limit
// is one number seen two ways, as kittyGraphics.storageLimitBytes and through
// kittyImageCacheLimitBytes(), and writes through the setter are clamped. Paragraph rows are
// raised to at least 1 during construction but not on direct assignment. Tests modify only their
// own objects; the shared defaultOptions() is read and must stay unchanged. The last test covers
// the names of the cursor styles, which need no options object.
TEST(TerminalOptionsTests, DefaultsAreTheDocumentedValues) {
    const TerminalOptions& options = TerminalOptions::defaultOptions();
    EXPECT_EQ(options.cols, 80);
    EXPECT_EQ(options.rows, 25);
    EXPECT_FALSE(options.convertEol);
    EXPECT_EQ(options.termName, "xterm-256color");
    EXPECT_EQ(options.cursorStyle, CursorStyle::blinkBlock);
    EXPECT_FALSE(options.screenReaderMode);
    EXPECT_EQ(options.scrollback, 500);
    EXPECT_EQ(options.tabStopWidth, 8);
    EXPECT_TRUE(options.enableSixelReported);
    EXPECT_EQ(options.kittyGraphics, KittyGraphicsConfiguration());
    // This is 320 MiB, 320 times 1048576.
    EXPECT_EQ(options.kittyGraphics.storageLimitBytes, 335544320u);
    EXPECT_TRUE(options.kittyGraphics.localMediaPolicy.isEmpty());
    EXPECT_FALSE(options.kittyGraphics.hasStorage());
    EXPECT_FALSE(options.inlineImages.hasStorage());
    EXPECT_EQ(options.ansi256PaletteStrategy, Ansi256PaletteStrategy::base16Lab);
    EXPECT_EQ(options.regionalIndicatorWidth, RegionalIndicatorWidth::wide);
    EXPECT_EQ(options.initialBidiState.supportMode, BidiSupportMode::implicit);
    EXPECT_TRUE(options.initialBidiState.autodetectDirection);
    EXPECT_EQ(options.initialBidiState.fallbackDirection, BidiDirection::leftToRight);
    EXPECT_FALSE(options.initialBidiState.boxMirroring);
    EXPECT_EQ(options.maximumBidiParagraphRows, 500);
    EXPECT_FALSE(options.initialBidiArrowKeySwap);
    // This is 65 MiB, 65 times 1048576.
    EXPECT_EQ(options.maximumOscBytes, 68157440);
    // The accessor reads the same limit as storageLimitBytes above, so the two numbers must agree.
    EXPECT_EQ(options.kittyImageCacheLimitBytes(), 335544320);

    // A default-constructed value is the same value, and the shared one is built only once.
    TerminalOptions fresh;
    EXPECT_EQ(fresh.termName, options.termName);
    EXPECT_EQ(fresh.maximumOscBytes, options.maximumOscBytes);
    EXPECT_EQ(&TerminalOptions::defaultOptions(), &options);
}

TEST(TerminalOptionsTests, ImageCacheLimitClampsIntoUnsigned32Bits) {
    struct Case {
        int64_t written;
        int64_t readBack;
    };
    // Both ends of the range and their neighbours: negatives become 0 and anything above
    // 4294967295 becomes 4294967295. Plain truncation to 32 bits would turn 4294967296 and 2 to
    // the 40th into 0 instead.
    const Case cases[] = {
        {-5, 0},
        {std::numeric_limits<int64_t>::min(), 0},
        {0, 0},
        {12345, 12345},
        {4294967295, 4294967295},
        {4294967296, 4294967295},
        {int64_t{1} << 40, 4294967295},
        {std::numeric_limits<int64_t>::max(), 4294967295},
    };
    for (const Case& c : cases) {
        // A new object for each case, so no result depends on the value written before it.
        TerminalOptions options;
        options.setKittyImageCacheLimitBytes(c.written);
        EXPECT_EQ(options.kittyImageCacheLimitBytes(), c.readBack) << c.written;
        // The limit is also read from the field, to show that the setter writes there and keeps no
        // separate copy.
        EXPECT_EQ(options.kittyGraphics.storageLimitBytes, static_cast<uint32_t>(c.readBack)) << c.written;
    }

    // Modifying in place goes through the same clamp.
    TerminalOptions options;
    options.setKittyImageCacheLimitBytes(10);
    // 10 minus 20 has to reach the setter as -10 to end up at 0. In unsigned 32-bit arithmetic it
    // would wrap to 4294967286 and be kept.
    options.setKittyImageCacheLimitBytes(options.kittyImageCacheLimitBytes() - 20);
    EXPECT_EQ(options.kittyImageCacheLimitBytes(), 0);
}

// Builds options whose scalar arguments differ from the defaults, so a field the constructor
// forgot to store would show its default and fail. Only the paragraph rows vary, because they are
// the one argument the tests expect to be adjusted.
TerminalOptions memberwise(int64_t maximumBidiParagraphRows) {
    KittyGraphicsConfiguration kitty(1234, LocalMediaPolicy::regularFiles);
    // The dimension has its own setter and must be set before kitty is handed to the constructor
    // for the options to carry it.
    kitty.setMaximumImageDimension(640);
    BidiPresentationState bidi{BidiSupportMode::explicit_, false, BidiDirection::rightToLeft, true};
    Ondrel::InlineImageConfiguration inline_(100, 200, 300, 40, 50, false);
    return TerminalOptions(132, 50, true, "vt220", CursorStyle::steadyBar, true, 9000, 4, false, kitty, inline_,
                           Ansi256PaletteStrategy::xterm, RegionalIndicatorWidth::narrow, bidi,
                           maximumBidiParagraphRows, true, 4096);
}

TEST(TerminalOptionsTests, MemberwiseInitializerStoresEveryFieldAndRaisesParagraphRowsToOne) {
    TerminalOptions options = memberwise(7);
    EXPECT_EQ(options.cols, 132);
    EXPECT_EQ(options.rows, 50);
    EXPECT_TRUE(options.convertEol);
    EXPECT_EQ(options.termName, "vt220");
    EXPECT_EQ(options.cursorStyle, CursorStyle::steadyBar);
    EXPECT_TRUE(options.screenReaderMode);
    EXPECT_EQ(options.scrollback, 9000);
    EXPECT_EQ(options.tabStopWidth, 4);
    EXPECT_FALSE(options.enableSixelReported);
    EXPECT_EQ(options.kittyGraphics.storageLimitBytes, 1234u);
    EXPECT_EQ(options.kittyGraphics.localMediaPolicy, LocalMediaPolicy::regularFiles);
    EXPECT_EQ(options.kittyGraphics.maximumImageDimension(), 640);
    EXPECT_EQ(options.inlineImages, Ondrel::InlineImageConfiguration(100, 200, 300, 40, 50, false));
    EXPECT_EQ(options.ansi256PaletteStrategy, Ansi256PaletteStrategy::xterm);
    EXPECT_EQ(options.regionalIndicatorWidth, RegionalIndicatorWidth::narrow);
    EXPECT_EQ(options.initialBidiState,
              (BidiPresentationState{BidiSupportMode::explicit_, false, BidiDirection::rightToLeft, true}));
    // 7 is already at least 1 and passes through as given.
    EXPECT_EQ(options.maximumBidiParagraphRows, 7);
    EXPECT_TRUE(options.initialBidiArrowKeySwap);
    EXPECT_EQ(options.maximumOscBytes, 4096);

    // Values below 1 are stored as 1 and the rest are kept: 0 and -3 give 1, 1 stays 1 and 2 stays
    // 2.
    for (auto [given, stored] : {std::pair<int64_t, int64_t>{0, 1}, {-3, 1}, {1, 1}, {2, 2},
                                 {std::numeric_limits<int64_t>::min(), 1}}) {
        EXPECT_EQ(memberwise(given).maximumBidiParagraphRows, stored) << given;
    }

    // The field setter stores what it is given.
    options.maximumBidiParagraphRows = 0;
    EXPECT_EQ(options.maximumBidiParagraphRows, 0);
}

TEST(TerminalOptionsTests, CacheLimitInitializerKeepsOtherImageSettingsAndTheOscCapAtTheirDefaults) {
    BidiPresentationState bidi{BidiSupportMode::implicit, false, BidiDirection::rightToLeft, false};
    // Leaves open just the two arguments that are adjusted, cache limit and paragraph rows;
    // everything else is the same in each call.
    auto make = [&](int64_t cacheLimit, int64_t paragraphRows) {
        return TerminalOptions::withKittyImageCacheLimit(100, 30, true, "xterm", CursorStyle::blinkBar, false, 77, 2,
                                                         false, cacheLimit, Ansi256PaletteStrategy::base16LabHarmonious,
                                                         RegionalIndicatorWidth::narrow, bidi, paragraphRows, true);
    };

    TerminalOptions options = make(1 << 20, 12);
    EXPECT_EQ(options.cols, 100);
    EXPECT_EQ(options.rows, 30);
    EXPECT_TRUE(options.convertEol);
    EXPECT_EQ(options.termName, "xterm");
    EXPECT_EQ(options.cursorStyle, CursorStyle::blinkBar);
    EXPECT_EQ(options.scrollback, 77);
    EXPECT_EQ(options.tabStopWidth, 2);
    EXPECT_FALSE(options.enableSixelReported);
    // Comparing with a configuration built from the limit alone, here 1048576, shows that the
    // other image settings were left at their defaults.
    EXPECT_EQ(options.kittyGraphics, KittyGraphicsConfiguration(1 << 20));
    EXPECT_TRUE(options.kittyGraphics.localMediaPolicy.isEmpty());
    EXPECT_FALSE(options.kittyGraphics.hasStorage());
    EXPECT_EQ(options.ansi256PaletteStrategy, Ansi256PaletteStrategy::base16LabHarmonious);
    EXPECT_EQ(options.regionalIndicatorWidth, RegionalIndicatorWidth::narrow);
    EXPECT_EQ(options.initialBidiState, bidi);
    EXPECT_EQ(options.maximumBidiParagraphRows, 12);
    EXPECT_TRUE(options.initialBidiArrowKeySwap);
    // Compared with the shared defaults instead of a literal, so this keeps holding if the default
    // cap changes.
    EXPECT_EQ(options.maximumOscBytes, TerminalOptions::defaultOptions().maximumOscBytes);

    // The factory clamps the limit just as the setter does: -1 gives 0, and 2 to the 40th gives
    // 4294967295.
    EXPECT_EQ(make(-1, 12).kittyImageCacheLimitBytes(), 0);
    EXPECT_EQ(make(int64_t{1} << 40, 12).kittyImageCacheLimitBytes(), 4294967295);
    // A paragraph row count of 0 is raised to 1 on this path too.
    EXPECT_EQ(make(0, 0).maximumBidiParagraphRows, 1);
}

// Edits a copy at several depths, a string, a number and fields inside the nested image
// configuration, then checks that the source kept its values. Shared nested state would show up
// here.
TEST(TerminalOptionsTests, CopiesAreIndependent) {
    TerminalOptions host;
    TerminalOptions copy = host;
    copy.termName = "vt100";
    copy.cols = 10;
    copy.kittyGraphics.setMaximumPlacementCells(12);
    copy.setKittyImageCacheLimitBytes(5);

    EXPECT_EQ(host.termName, "xterm-256color");
    EXPECT_EQ(host.cols, 80);
    EXPECT_EQ(host.kittyGraphics.maximumPlacementCells(), 4096);
    EXPECT_EQ(host.kittyImageCacheLimitBytes(), 335544320);
    // The shared defaults must not be reachable through a default-constructed object or its copy
    // either.
    EXPECT_EQ(TerminalOptions::defaultOptions().kittyGraphics.maximumPlacementCells(), 4096);
}

TEST(TerminalOptionsTests, CursorStyleNames) {
    struct Case {
        CursorStyle style;
        const char* tag;
        const char* display;
    };
    // The rows must follow the order of allCursorStyles, because the loop below pairs the two by
    // index.
    const Case cases[] = {
        {CursorStyle::blinkBlock, "blinkBlock", "Blinking Block"},
        {CursorStyle::steadyBlock, "steadyBlock", "Steady Block"},
        {CursorStyle::blinkUnderline, "blinkUnderline", "Blinking Underline"},
        {CursorStyle::steadyUnderline, "steadyUnderline", "Steady Underline"},
        {CursorStyle::blinkBar, "blinkBar", "Blinking Bar"},
        {CursorStyle::steadyBar, "steadyBar", "Steady Bar"},
    };
    // Fatal on purpose: with fewer rows than styles, the loop would read past the end of cases.
    ASSERT_EQ(std::size(cases), allCursorStyles.size());
    for (size_t i = 0; i < allCursorStyles.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(allCursorStyles[i], c.style);
        // The enumerators are numbered by their position in the list, so reordering one without
        // the other fails here.
        EXPECT_EQ(static_cast<size_t>(c.style), i);
        EXPECT_EQ(tagName(c.style), c.tag);
        EXPECT_EQ(displayName(c.style), c.display);
        // The tag name converts back to its style; the display name does not, as the rejected
        // "Steady Bar" below shows.
        EXPECT_EQ(cursorStyleFromTagName(c.tag), c.style);
    }

    // Matching is exact: other letter case, surrounding spaces, a bare prefix and the empty string
    // are all refused.
    for (const char* rejected : {"SteadyBar", "Steady Bar", "", "steadyBar ", " steadyBar", "steadybar", "steady"}) {
        EXPECT_EQ(cursorStyleFromTagName(rejected), std::nullopt) << '"' << rejected << '"';
    }
    // The explicit length keeps the NUL and the x, 9 plus 2 characters. A lookup that stopped at
    // the NUL would see "steadyBar" and accept it.
    EXPECT_EQ(cursorStyleFromTagName(std::string("steadyBar\0x", 11)), std::nullopt);
}

} // namespace
} // namespace Ondrel
