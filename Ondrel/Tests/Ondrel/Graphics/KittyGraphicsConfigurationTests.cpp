// Test labels: graphics
#include "Ondrel/Graphics/KittyGraphicsConfiguration.h"

#include <gtest/gtest.h>

using Ondrel::KittyGraphicsConfiguration;
using Ondrel::LocalMediaPolicy;

TEST(KittyGraphicsConfiguration, DefaultsNeedNoSettingsBlock)
{
    KittyGraphicsConfiguration configuration;
    EXPECT_EQ(configuration.storageLimitBytes, 0x14000000u);
    EXPECT_TRUE(configuration.localMediaPolicy.isEmpty());
    EXPECT_FALSE(configuration.trustedTemporaryDirectory());
    EXPECT_EQ(configuration.maximumImageDimension(), 10000);
    EXPECT_EQ(configuration.maximumImageBytes(), 0x19000000);
    EXPECT_EQ(configuration.maximumPlacementCells(), 4096);
    EXPECT_EQ(configuration.maximumPlacementStripePixels(), 0x1000000);
    EXPECT_FALSE(configuration.hasStorage());
    EXPECT_FALSE(KittyGraphicsConfiguration(0, LocalMediaPolicy::all).hasStorage());

    EXPECT_EQ(LocalMediaPolicy::all, LocalMediaPolicy::regularFiles | LocalMediaPolicy::temporaryFiles
                                         | LocalMediaPolicy::sharedMemory);
    EXPECT_TRUE(LocalMediaPolicy::all.contains(LocalMediaPolicy::sharedMemory));
    EXPECT_FALSE(LocalMediaPolicy::regularFiles.contains(LocalMediaPolicy::temporaryFiles));
}

TEST(KittyGraphicsConfiguration, SettersClampBuildFreshBlocksAndDropThemAtTheDefaults)
{
    KittyGraphicsConfiguration configuration;
    configuration.setMaximumImageBytes(-5);
    EXPECT_TRUE(configuration.hasStorage());
    EXPECT_EQ(configuration.maximumImageBytes(), 0);
    EXPECT_EQ(configuration.maximumImageDimension(), 10000);

    KittyGraphicsConfiguration copy = configuration;
    copy.setMaximumImageDimension(20);
    EXPECT_EQ(configuration.maximumImageDimension(), 10000);  // copies never see each other's changes
    EXPECT_EQ(copy.maximumImageDimension(), 20);
    EXPECT_EQ(copy.maximumImageBytes(), 0);
    EXPECT_FALSE(copy == configuration);

    configuration.setMaximumImageBytes(0x19000000);
    EXPECT_FALSE(configuration.hasStorage());
    EXPECT_TRUE(configuration == KittyGraphicsConfiguration());

    configuration.setTrustedTemporaryDirectory("/tmp/x/../y");
    EXPECT_EQ(configuration.trustedTemporaryDirectory(), "/tmp/x/../y");  // stored as given
    configuration.setTrustedTemporaryDirectory(std::nullopt);
    EXPECT_FALSE(configuration.hasStorage());

    // The initialiser compares with the defaults before clamping.
    KittyGraphicsConfiguration negative(1, LocalMediaPolicy{}, std::nullopt, -1, 0x19000000, 4096, 0x1000000);
    EXPECT_TRUE(negative.hasStorage());
    EXPECT_EQ(negative.maximumImageDimension(), 0);
    KittyGraphicsConfiguration cells;
    cells.setMaximumPlacementCells(-3);
    cells.setMaximumPlacementStripePixels(7);
    EXPECT_EQ(cells.maximumPlacementCells(), 0);
    EXPECT_EQ(cells.maximumPlacementStripePixels(), 7);
}
