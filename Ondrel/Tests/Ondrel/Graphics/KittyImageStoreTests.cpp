// Test labels: graphics
#include "Support/KittyTestHost.h"

#include <gtest/gtest.h>

using namespace Ondrel;
using OndrelTest::KittyTestHost;
using OndrelTest::KittyTestStrip;
using OndrelTest::PlainTestImage;

namespace {

KittyGraphicsPayload bytesOfSize(size_t size)
{
    return KittyGraphicsPayload::png(std::vector<uint8_t>(size, 0x5A));
}

KittyGraphicsConfiguration limitOf(uint32_t bytes)
{
    return KittyGraphicsConfiguration(bytes);
}

TEST(KittyImageStore, NumbersTakeFreshIdsAndOldImagesStay)
{
    KittyTestHost host;
    host.feed("a=t,f=24,s=1,v=1,I=5;AAAA");
    host.feed("a=t,f=24,s=1,v=1,I=5;AAAA");
    EXPECT_EQ(host.takeReplies(), (std::vector<std::string>{"Gi=1,I=5;OK", "Gi=2,I=5;OK"}));
    EXPECT_EQ(host.state.imageNumbers.at(5), 2u);
    EXPECT_TRUE(host.state.imagesById.contains(1));
    EXPECT_TRUE(host.state.imagesById.contains(2));
    // RGB counts four bytes per pixel once stored.
    EXPECT_EQ(host.state.imagesById.at(1).byteSize, 4);
    EXPECT_EQ(host.state.totalImageBytes, 8);
}

TEST(KittyImageStore, ReplacingAnIdAdjustsTheTotal)
{
    KittyTestHost host;
    KittyGraphics graphics = host.graphics();
    graphics.storeKittyImage(bytesOfSize(30), 7, std::nullopt);
    graphics.storeKittyImage(bytesOfSize(12), 8, std::nullopt);
    graphics.storeKittyImage(bytesOfSize(50), 7, std::nullopt);
    EXPECT_EQ(host.state.totalImageBytes, 62);
    EXPECT_EQ(host.state.imagesById.at(7).byteSize, 50);
    // Every store takes a fresh tick.
    EXPECT_EQ(host.state.imagesById.at(7).lastAccessTick, 3u);
    EXPECT_EQ(host.state.nextImageAccessTick, 4u);
}

TEST(KittyImageStore, EvictsOldestUnusedFirst)
{
    KittyTestHost host(20, 10, limitOf(100));
    KittyGraphics graphics = host.graphics();
    graphics.storeKittyImage(bytesOfSize(40), 1, 11);  // A
    graphics.storeKittyImage(bytesOfSize(40), 2, 12);  // B
    graphics.storeKittyImage(bytesOfSize(40), 3, 13);  // C
    EXPECT_FALSE(host.state.imagesById.contains(1));
    EXPECT_TRUE(host.state.imagesById.contains(2));
    EXPECT_TRUE(host.state.imagesById.contains(3));
    EXPECT_EQ(host.state.totalImageBytes, 80);
    // The evicted image's number went with it.
    EXPECT_FALSE(host.state.imageNumbers.contains(11));
    EXPECT_EQ(host.state.imageNumbers.at(12), 2u);
}

TEST(KittyImageStore, ImagesInUseGoLast)
{
    for (bool byStrip : {true, false}) {
        KittyTestHost host(20, 10, limitOf(100));
        KittyGraphics graphics = host.graphics();
        graphics.storeKittyImage(bytesOfSize(40), 1, std::nullopt);  // A, shown
        graphics.storeKittyImage(bytesOfSize(40), 2, std::nullopt);  // B
        if (byStrip) {
            host.attachPlacement(host.normal, 1, std::nullopt, 0, 0, 1, 1);
        } else {
            host.state.placementsByKey[{1, 9}] = KittyPlacementRecord{.imageId = 1, .placementId = 9, .isVirtual = true};
        }
        graphics.storeKittyImage(bytesOfSize(40), 3, std::nullopt);  // C
        EXPECT_TRUE(host.state.imagesById.contains(1)) << byStrip;
        EXPECT_FALSE(host.state.imagesById.contains(2)) << byStrip;
        EXPECT_TRUE(host.state.imagesById.contains(3)) << byStrip;
        EXPECT_EQ(host.state.totalImageBytes, 80);
    }
}

TEST(KittyImageStore, PhaseTwoEvictsShownImagesButTheScreenKeepsThem)
{
    KittyTestHost host(20, 10, limitOf(100));
    KittyGraphics graphics = host.graphics();
    graphics.storeKittyImage(bytesOfSize(60), 1, 4);
    host.attachPlacement(host.normal, 1, 1, 0, 0, 1, 2);
    host.state.placementsByKey[{1, 1}] = KittyPlacementRecord{.imageId = 1, .placementId = 1, .rows = 2};
    // Image 2 is in use from the start: it already has a placement.
    host.state.placementsByKey[{2, 1}] = KittyPlacementRecord{.imageId = 2, .placementId = 1, .isVirtual = true};
    graphics.storeKittyImage(bytesOfSize(60), 2, std::nullopt);
    // Nothing unused is left, so the oldest image goes although it is shown.
    EXPECT_FALSE(host.state.imagesById.contains(1));
    EXPECT_TRUE(host.state.imagesById.contains(2));
    EXPECT_EQ(host.state.totalImageBytes, 60);
    EXPECT_EQ(host.stripCount(host.normal, 1), 2);
    EXPECT_TRUE(host.state.placementsByKey.contains({1, 1}));
    host.takeReplies();
    host.feed("a=p,i=1");
    host.feed("a=p,I=4");
    EXPECT_EQ(host.takeReplies(),
              (std::vector<std::string>{"Gi=1;ENOENT: image not found", "GI=4;ENOENT: image not found"}));
}

TEST(KittyImageStore, AccessRefreshesTheTick)
{
    KittyTestHost host(20, 10, limitOf(100));
    KittyGraphics graphics = host.graphics();
    graphics.storeKittyImage(bytesOfSize(40), 1, std::nullopt);
    graphics.storeKittyImage(bytesOfSize(40), 2, std::nullopt);
    std::optional<KittyGraphicsImage> touched = graphics.updateKittyImageAccess(1);
    ASSERT_TRUE(touched);
    EXPECT_EQ(touched->lastAccessTick, 3u);
    EXPECT_FALSE(graphics.updateKittyImageAccess(99));
    graphics.storeKittyImage(bytesOfSize(40), 3, std::nullopt);
    EXPECT_TRUE(host.state.imagesById.contains(1));
    EXPECT_FALSE(host.state.imagesById.contains(2));
    EXPECT_EQ(host.state.totalImageBytes, 80);
}

TEST(KittyImageStore, CleanupKeepsExactlyWhatIsReferenced)
{
    KittyTestHost host;
    KittyGraphics graphics = host.graphics();
    for (uint32_t id = 1; id <= 5; id++) {
        graphics.storeKittyImage(bytesOfSize(10), id, id + 100);
    }
    host.attachPlacement(host.normal, 1, std::nullopt, 0, 3, 1, 1);
    host.attachPlacement(host.alt, 2, 1, 0, 0, 1, 1);
    host.state.placementsByKey[{3, 1}] = KittyPlacementRecord{.imageId = 3, .placementId = 1, .isVirtual = true};
    // A plain image and a non-Kitty-flagged strip name nothing.
    host.normal.attachImage(std::make_shared<PlainTestImage>(), 4);
    graphics.cleanupUnusedKittyImages();
    std::vector<uint32_t> kept;
    for (const auto& [id, image] : host.state.imagesById) {
        kept.push_back(id);
    }
    EXPECT_EQ(kept, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(host.state.totalImageBytes, 30);
    EXPECT_FALSE(host.state.imageNumbers.contains(104));
    EXPECT_FALSE(host.state.imageNumbers.contains(105));
    EXPECT_EQ(host.state.imageNumbers.size(), 3u);
}

TEST(KittyImageStore, OversizedImagesAreRefusedBeforeStoring)
{
    KittyTestHost host(20, 10, limitOf(3));
    host.feed("a=t,f=24,s=1,v=1,I=2;AAAA");
    EXPECT_EQ(host.takeReplies(), (std::vector<std::string>{"GI=2;EFBIG: image exceeds cache limit"}));
    EXPECT_TRUE(host.state.imagesById.empty());
    // The id drawn for the number stays used.
    EXPECT_EQ(host.state.nextImageId, 2u);

    KittyTestHost none(20, 10, limitOf(0));
    none.feed("a=t,f=24,s=1,v=1,i=4;AAAA");
    EXPECT_EQ(none.takeReplies(), (std::vector<std::string>{"Gi=4;EFBIG: image exceeds cache limit"}));
}

TEST(KittyLineStrips, AttachCountsLinesAndGenerations)
{
    KittyTestHost host(20, 10, KittyGraphicsConfiguration(), 5);
    Buffer& buffer = host.normal;
    buffer.attachImage(std::make_shared<KittyTestStrip>(), 2);
    EXPECT_EQ(buffer.linesWithImagesCount(), 1);
    buffer.attachImage(std::make_shared<PlainTestImage>(), 2);
    EXPECT_EQ(buffer.linesWithImagesCount(), 1);
    EXPECT_EQ(buffer.lines()[2]->images->size(), 2u);

    // An empty slot of the ring is made through the line factory first.
    buffer.lines().setCount(buffer.lines().count() + 1);
    const int64_t fresh = buffer.lines().count() - 1;
    buffer.attachImage(std::make_shared<KittyTestStrip>(), fresh);
    EXPECT_EQ(buffer.lines()[fresh]->count(), 20);
    EXPECT_EQ(buffer.lines()[fresh]->images->size(), 1u);
    EXPECT_EQ(buffer.linesWithImagesCount(), 2);
}

} // namespace
