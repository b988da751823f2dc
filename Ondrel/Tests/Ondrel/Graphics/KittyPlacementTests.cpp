// Test labels: graphics
#include "Support/GraphicsTestImages.h"
#include "Support/KittyTestHost.h"

#include <gtest/gtest.h>

using namespace Ondrel;
using OndrelTest::KittyTestHost;

namespace {

using Replies = std::vector<std::string>;

// A 100x50 RGBA image whose pixel (x, y) holds x, y, 7, 255.
KittyGraphicsPayload gradient(int64_t width = 100, int64_t height = 50)
{
    std::vector<uint8_t> bytes;
    for (int64_t y = 0; y < height; y++) {
        for (int64_t x = 0; x < width; x++) {
            // Coordinates are narrowed to one byte, so values repeat past 255. At the default
            // 100x50 every pixel is distinct, which lets the crop test tell exactly which pixels
            // were taken.
            bytes.insert(bytes.end(), {static_cast<uint8_t>(x), static_cast<uint8_t>(y), 7, 255});
        }
    }
    return KittyGraphicsPayload::rgba(std::move(bytes), width, height);
}

// Goes straight to graphics() instead of feeding a command, so it leaves no reply behind and
// takeReplies() returns only what the test's own commands produced.
void store(KittyTestHost& host, uint32_t id, std::optional<uint32_t> number = std::nullopt)
{
    host.graphics().storeKittyImage(gradient(), id, number);
}

TEST(KittyPlacement, PutFallsBackFromNumberToId)
{
    KittyTestHost host;
    store(host, 4);
    host.feed("a=p,I=9,i=4");
    EXPECT_EQ(host.takeReplies(), Replies{"Gi=4;OK"});
    // Once 9 maps to image 4, the number alone finds the image, and the reply carries both the id
    // and the number.
    host.state.imageNumbers[9] = 4;
    host.feed("a=p,I=9,p=2");
    EXPECT_EQ(host.takeReplies(), Replies{"Gi=4,I=9,p=2;OK"});
    host.feed("a=p,i=77");
    EXPECT_EQ(host.takeReplies(), Replies{"Gi=77;ENOENT: image not found"});
}

TEST(KittyPlacement, CellLimits)
{
    KittyTestHost host;
    store(host, 1);
    host.feed("a=p,i=1,c=5000");
    host.feed("a=p,i=1,c=4096,r=1");
    // 4096 columns of 10 pixels by 20 is below the stripe limit only for one row.
    EXPECT_EQ(host.takeReplies(), (Replies{"Gi=1;EINVAL: placement dimensions too large", "Gi=1;OK"}));

    KittyGraphicsConfiguration tight;
    // With a maximum of zero, even a put that asks for no particular size is refused.
    tight.setMaximumPlacementCells(0);
    KittyTestHost none(20, 10, tight);
    store(none, 1);
    none.feed("a=p,i=1");
    EXPECT_EQ(none.takeReplies(), Replies{"Gi=1;EINVAL: placement dimensions too large"});

    KittyGraphicsConfiguration stripe;
    // Cells are 10 by 20 pixels, so c=20,r=2 covers 200 by 40, or 8000 pixels. The limit of 7999
    // is one short of that.
    stripe.setMaximumPlacementStripePixels(200 * 40 - 1);
    KittyTestHost narrow(20, 10, stripe);
    store(narrow, 1);
    narrow.feed("a=p,i=1,c=20,r=2");
    EXPECT_EQ(narrow.takeReplies(), Replies{"Gi=1;EINVAL: placement dimensions too large"});
    // The refusal comes before the host is asked to show anything.
    EXPECT_TRUE(narrow.imageCalls.empty());
}

TEST(KittyPlacement, Crops)
{
    KittyTestHost host;
    store(host, 1);
    // The crop starts at (10, 5), so the expected bytes run through x 10 to 12 at y 5 and then
    // again at y 6.
    host.feed("a=p,i=1,x=10,y=5,w=3,h=2");
    ASSERT_EQ(host.imageCalls.size(), 1u);
    EXPECT_EQ(host.imageCalls[0].width, 3);
    EXPECT_EQ(host.imageCalls[0].height, 2);
    EXPECT_EQ(host.imageCalls[0].bytes,
              (std::vector<uint8_t>{10, 5, 7, 255, 11, 5, 7, 255, 12, 5, 7, 255, 10, 6, 7, 255, 11, 6, 7, 255, 12, 6, 7, 255}));
    // The image's columns are 0 to 99, so x=100 leaves nothing to show and is an error. A size
    // that is too large, as in the next command, is cut to the image instead.
    host.feed("a=p,i=1,x=100");
    host.feed("a=p,i=1,w=500,h=500");
    EXPECT_EQ(host.takeReplies(), (Replies{"Gi=1;OK", "Gi=1;EINVAL: bad crop", "Gi=1;OK"}));
    EXPECT_EQ(host.imageCalls.back().width, 100);

    // A crop of the whole PNG shows it from its decoded pixels.
    OndrelTest::RgbaImage image{std::vector<uint8_t>(4 * 2 * 4, 255), 4, 2};
    host.graphics().storeKittyImage(KittyGraphicsPayload::png(OndrelTest::encodeRgbaPng(image)), 2, std::nullopt);
    host.feed("a=p,i=2,w=4,h=2");
    EXPECT_TRUE(host.imageCalls.back().bitmap);
    EXPECT_EQ(host.imageCalls.back().width, 4);
    // These four bytes are only the start of a PNG signature. Storing them works, but a crop needs
    // decoded pixels, so the put fails there.
    host.graphics().storeKittyImage(KittyGraphicsPayload::png({0x89, 'P', 'N', 'G'}), 3, std::nullopt);
    host.feed("a=p,i=3,x=1");
    EXPECT_EQ(host.takeReplies(), (Replies{"Gi=2;OK", "Gi=3;ENOTSUP: cannot crop png"}));
}

TEST(KittyPlacement, GridAndCursor)
{
    KittyTestHost host;
    store(host, 1);
    host.normal.setX(2);
    host.normal.setY(1);
    // The grid the view reports wins: this stand-in covers the image's own 10 columns by the 2 rows asked.
    host.feed("a=p,i=1,r=2");
    // The cursor moves right by the columns covered, 2 + 10 = 12, and down by the rows, 1 + 2 = 3.
    EXPECT_EQ(host.normal.x(), 12);
    EXPECT_EQ(host.normal.y(), 3);
    // C=1 leaves the cursor alone.
    host.feed("a=p,i=1,c=3,r=3,C=1");
    EXPECT_EQ(host.normal.x(), 12);
    EXPECT_EQ(host.normal.y(), 3);
    // A refused placement puts the cursor back.
    host.rejectPlacements = true;
    host.feed("a=p,i=1,p=5");
    EXPECT_EQ(host.normal.x(), 12);
    EXPECT_EQ(host.normal.y(), 3);
    EXPECT_EQ(host.takeReplies(), (Replies{"Gi=1;OK", "Gi=1;OK", "Gi=1,p=5;EINVAL: placement dimensions too large"}));
    // The placement context must not outlive the command, even when the view refuses the
    // placement.
    EXPECT_FALSE(host.context);
}

TEST(KittyPlacement, PixelOffsetsClampToTheCell)
{
    KittyTestHost host;
    store(host, 1);
    // X=50 is cut to 9, the last pixel column of a 10-pixel cell, while Y=3 lies inside the
    // 20-pixel height and is kept.
    host.feed("a=p,i=1,p=1,X=50,Y=3");
    ASSERT_TRUE(host.imageCalls.back().context);
    EXPECT_EQ(host.imageCalls.back().context->pixelOffsetX, 9);
    EXPECT_EQ(host.imageCalls.back().context->pixelOffsetY, 3);
}

TEST(KittyPlacement, VirtualPlacements)
{
    KittyTestHost host;
    store(host, 1);
    host.normal.setX(4);
    host.normal.setY(2);
    // Neither this put nor the next names a placement id, so they are filed under ids 1 and 2. The
    // third, which names a parent, is refused.
    host.feed("a=p,i=1,U=1,c=3,r=2");
    host.feed("a=p,i=1,U=1");
    host.feed("a=p,i=1,U=1,P=3,Q=1");
    EXPECT_EQ(host.takeReplies(),
              (Replies{"Gi=1;OK", "Gi=1;OK", "Gi=1;EINVAL: virtual placement cannot refer to parent"}));
    ASSERT_TRUE(host.state.placementsByKey.contains({1, 1}));
    ASSERT_TRUE(host.state.placementsByKey.contains({1, 2}));
    const KittyPlacementRecord& first = host.state.placementsByKey.at({1, 1});
    EXPECT_TRUE(first.isVirtual);
    // A virtual placement records the cursor cell but neither moves the cursor nor sends an image
    // to the host.
    EXPECT_EQ(first.col, 4);
    EXPECT_EQ(first.row, 2);
    EXPECT_EQ(first.cols, 3);
    EXPECT_EQ(first.rows, 2);
    EXPECT_EQ(host.normal.x(), 4);
    EXPECT_EQ(host.normal.y(), 2);
    EXPECT_TRUE(host.imageCalls.empty());

    // Without an image id (a=T without i and I) nothing happens at all.
    host.feed("a=T,U=1,f=24,s=1,v=1;AAAA");
    EXPECT_TRUE(host.takeReplies().empty());
    EXPECT_EQ(host.state.placementsByKey.size(), 2u);
}

TEST(KittyPlacement, SameKeyReplacesTheOldPlacement)
{
    KittyTestHost host;
    store(host, 1);
    host.feed("a=p,i=1,p=7,c=2,r=2");
    host.normal.setY(5);
    host.feed("a=p,i=1,p=7,c=2,r=3");
    // The new placement has one strip for each of its three rows. Strips left over from the old
    // two-row placement would raise the count.
    EXPECT_EQ(host.stripCount(host.normal, 1, 7), 3);
    EXPECT_EQ(host.state.placementsByKey.at({1, 7}).row, 5);
}

} // namespace
