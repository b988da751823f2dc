// Test labels: ondrel
#include "Ondrel/Graphics/InlineImageConfiguration.h"

#include <gtest/gtest.h>

using Ondrel::InlineImageConfiguration;

// Checks the limits that govern inline images and the way their storage comes and goes. A
// configuration at its default values reports no storage, a changed value creates it, and
// restoring the default removes it again. The tests observe this through hasStorage() together
// with the getters and equality, and also cover negative limits and the independence of copies.
TEST(InlineImageConfiguration, DefaultsNeedNoSettingsBlock)
{
    const InlineImageConfiguration& defaults = InlineImageConfiguration::defaultConfiguration();
    EXPECT_FALSE(defaults.hasStorage());
    EXPECT_EQ(defaults.maximumPixelDimension(), 10000);
    EXPECT_EQ(defaults.maximumDecodedBytes(), 0x4000000);
    EXPECT_EQ(defaults.maximumDisplayDimension(), 4096);
    EXPECT_EQ(defaults.maximumDisplayRows(), 512);
    EXPECT_EQ(defaults.maximumExplicitColumns(), 200);
    EXPECT_TRUE(defaults.downsampleOversizedImages());
    // Passing the default values explicitly must count as default too, so storage depends on the
    // values and not on which constructor was used.
    EXPECT_FALSE(InlineImageConfiguration(10000, 0x4000000, 4096, 512, 200, true).hasStorage());
}

TEST(InlineImageConfiguration, EverySetterBuildsABlockAndDropsItBackAtTheDefaults)
{
    // Pairs a change with its undo for one setting. The lambdas capture nothing, which is what
    // lets them convert to plain function pointers.
    struct Case {
        const char* name;
        void (*change)(InlineImageConfiguration&);
        void (*restore)(InlineImageConfiguration&);
    };
    const Case cases[] = {
        {"pixel dimension", [](auto& c) { c.setMaximumPixelDimension(5); },
         [](auto& c) { c.setMaximumPixelDimension(10000); }},
        {"decoded bytes", [](auto& c) { c.setMaximumDecodedBytes(5); },
         [](auto& c) { c.setMaximumDecodedBytes(0x4000000); }},
        {"display dimension", [](auto& c) { c.setMaximumDisplayDimension(5); },
         [](auto& c) { c.setMaximumDisplayDimension(4096); }},
        {"display rows", [](auto& c) { c.setMaximumDisplayRows(5); },
         [](auto& c) { c.setMaximumDisplayRows(512); }},
        {"explicit columns", [](auto& c) { c.setMaximumExplicitColumns(5); },
         [](auto& c) { c.setMaximumExplicitColumns(200); }},
        {"downsampling", [](auto& c) { c.setDownsampleOversizedImages(false); },
         [](auto& c) { c.setDownsampleOversizedImages(true); }},
    };
    for (const Case& c : cases) {
        // A fresh object per case means a single setting differs from the defaults at a time, so a
        // setter that failed to release storage is identified by name.
        InlineImageConfiguration configuration;
        c.change(configuration);
        EXPECT_TRUE(configuration.hasStorage()) << c.name;
        EXPECT_FALSE(configuration == InlineImageConfiguration::defaultConfiguration()) << c.name;
        c.restore(configuration);
        EXPECT_FALSE(configuration.hasStorage()) << c.name;
        EXPECT_EQ(configuration, InlineImageConfiguration::defaultConfiguration()) << c.name;
    }
}

TEST(InlineImageConfiguration, NegativeLimitsAreStoredAsZeroAndCopiesStayApart)
{
    InlineImageConfiguration configuration;
    configuration.setMaximumExplicitColumns(-20);
    EXPECT_EQ(configuration.maximumExplicitColumns(), 0);
    // Changing one limit must leave the others reading their defaults, even once storage exists.
    EXPECT_EQ(configuration.maximumDisplayRows(), 512);

    // The copy is taken while storage exists. Writing to it must not reach the original, and it
    // must keep the zero it inherited.
    InlineImageConfiguration copy = configuration;
    copy.setMaximumDisplayRows(3);
    EXPECT_EQ(configuration.maximumDisplayRows(), 512);
    EXPECT_EQ(copy.maximumDisplayRows(), 3);
    EXPECT_EQ(copy.maximumExplicitColumns(), 0);

    // The constructor clamps just as the setters do; five distinct negative values all read back
    // as 0.
    InlineImageConfiguration built(-1, -2, -3, -4, -5, true);
    EXPECT_EQ(built.maximumPixelDimension(), 0);
    EXPECT_EQ(built.maximumDecodedBytes(), 0);
    EXPECT_EQ(built.maximumDisplayDimension(), 0);
    EXPECT_EQ(built.maximumDisplayRows(), 0);
    EXPECT_EQ(built.maximumExplicitColumns(), 0);
}
