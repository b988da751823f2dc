// Test labels: graphics
#include "Support/KittyTestHost.h"

#include <gtest/gtest.h>

using namespace Ondrel;
using OndrelTest::KittyTestHost;
using OndrelTest::PlainTestImage;

namespace {

using Replies = std::vector<std::string>;

KittyPlacementRecord recordOf(uint32_t image, uint32_t placement, int64_t col, int64_t row, int64_t cols, int64_t rows,
                              int64_t z = 0, bool alternate = false)
{
    return KittyPlacementRecord{.imageId = image, .placementId = placement, .col = col, .row = row, .cols = cols,
                                .rows = rows, .zIndex = z, .isAlternateBuffer = alternate};
}

// Image 1 placement 1 at (0,0) 2x2 z=0; image 2 placement 1 at (2,1) 2x1 z=-1; image 3 placement 2 on the
// alternate screen; image 5 placement 2 virtual.
void populate(KittyTestHost& host)
{
    KittyGraphics graphics = host.graphics();
    for (uint32_t id : {1u, 2u, 3u, 5u, 6u}) {
        graphics.storeKittyImage(KittyGraphicsPayload::png(std::vector<uint8_t>(10, 1)), id, id + 10);
    }
    host.attachPlacement(host.normal, 1, 1, 0, 0, 2, 2);
    host.state.placementsByKey[{1, 1}] = recordOf(1, 1, 0, 0, 2, 2);
    host.attachPlacement(host.normal, 2, 1, 2, 1, 2, 1, -1);
    host.state.placementsByKey[{2, 1}] = recordOf(2, 1, 2, 1, 2, 1, -1);
    host.attachPlacement(host.alt, 3, 2, 0, 0, 1, 1);
    host.state.placementsByKey[{3, 2}] = recordOf(3, 2, 0, 0, 1, 1, 0, true);
    auto virtualRecord = recordOf(5, 2, 4, 4, 1, 1);
    virtualRecord.isVirtual = true;
    host.state.placementsByKey[{5, 2}] = virtualRecord;
    host.normal.attachImage(std::make_shared<PlainTestImage>(), 0);
}

std::vector<KittyPlacementKey> keys(KittyTestHost& host)
{
    std::vector<KittyPlacementKey> out;
    for (const auto& [key, record] : host.state.placementsByKey) {
        out.push_back(key);
    }
    return out;
}

TEST(KittyDeletion, Selectors)
{
    struct Case {
        const char* command;
        std::vector<KittyPlacementKey> left;
    };
    const Case cases[] = {
        // Records are tested whichever screen they belong to.
        {"a=d", {}},
        {"a=d,d=i,i=1", {{2, 1}, {3, 2}, {5, 2}}},
        {"a=d,d=i,i=1,p=2", {{1, 1}, {2, 1}, {3, 2}, {5, 2}}},
        {"a=d,d=n,I=12", {{1, 1}, {3, 2}, {5, 2}}},
        {"a=d,d=n,I=99", {{1, 1}, {2, 1}, {3, 2}, {5, 2}}},
        {"a=d,d=c", {{2, 1}, {5, 2}}},
        {"a=d,d=p,x=3,y=2", {{1, 1}, {3, 2}, {5, 2}}},
        {"a=d,d=q,x=1,y=1,z=-1", {{1, 1}, {2, 1}, {3, 2}, {5, 2}}},
        {"a=d,d=x,x=4", {{1, 1}, {3, 2}, {5, 2}}},
        {"a=d,d=y,y=2", {{3, 2}, {5, 2}}},
        {"a=d,d=z,z=-1", {{1, 1}, {3, 2}, {5, 2}}},
        {"a=d,d=r,x=5,y=2", {{1, 1}}},
        {"a=d,d=i,i=5", {{1, 1}, {2, 1}, {3, 2}}},
    };
    for (const Case& c : cases) {
        KittyTestHost host;
        populate(host);
        host.feed(c.command);
        EXPECT_TRUE(host.takeReplies().empty()) << c.command;
        EXPECT_EQ(keys(host), c.left) << c.command;
        // Strips follow the records, and plain images are never touched.
        for (const auto& [key, record] : host.state.placementsByKey) {
            if (!record.isVirtual) {
                EXPECT_GT(host.stripCount(record.isAlternateBuffer ? host.alt : host.normal, key.imageId), 0)
                    << c.command;
            }
        }
        EXPECT_EQ(host.normal.lines()[0]->images->size() >= 1, true) << c.command;
        // Lower-case selectors free nothing.
        EXPECT_EQ(host.state.imagesById.size(), 5u) << c.command;
    }
}

TEST(KittyDeletion, MissingArgumentsAndUnknownSelectors)
{
    struct Case {
        const char* command;
        const char* reply;
    };
    const Case cases[] = {
        {"a=d,d=i", "G;EINVAL: missing image id"},     {"a=d,d=N", "G;EINVAL: missing image number"},
        {"a=d,d=p,x=3", "G;EINVAL: missing cell position"}, {"a=d,d=Q,y=3", "G;EINVAL: missing cell position"},
        {"a=d,d=x,x=0", "G;EINVAL: missing column"},    {"a=d,d=Y", "G;EINVAL: missing row"},
        {"a=d,d=r,x=1", "G;EINVAL: missing id range"},  {"a=d,d=b", "G;EINVAL: unsupported delete"},
    };
    for (const Case& c : cases) {
        KittyTestHost host;
        populate(host);
        host.feed(c.command);
        EXPECT_EQ(host.takeReplies(), Replies{c.reply}) << c.command;
        EXPECT_EQ(host.state.placementsByKey.size(), 4u) << c.command;
        EXPECT_EQ(host.state.imagesById.size(), 5u) << c.command;
    }
    // d=B replies and then frees what nothing uses (image 6).
    KittyTestHost host;
    populate(host);
    host.feed("a=d,d=B");
    EXPECT_EQ(host.takeReplies(), Replies{"G;EINVAL: unsupported delete"});
    EXPECT_FALSE(host.state.imagesById.contains(6));
    EXPECT_EQ(host.state.imagesById.size(), 4u);
}

TEST(KittyDeletion, UpperCaseFreesUnusedImages)
{
    KittyTestHost host;
    populate(host);
    host.feed("a=d,i=3,p=2,d=A");
    EXPECT_TRUE(keys(host).empty());
    // The alternate screen's record was on screen too, so its strips went with it.
    EXPECT_EQ(host.stripCount(host.alt, 3), 0);
    EXPECT_TRUE(host.state.imagesById.empty());
    EXPECT_TRUE(host.state.imageNumbers.empty());
    // Lines that lost every image no longer count as lines with images; the plain one stays.
    EXPECT_EQ(host.normal.linesWithImagesCount(), 1);
}

TEST(KittyDeletion, RowMatchReachesStripsAboveTheScreen)
{
    KittyTestHost host;
    for (int i = 0; i < 3; i++) {
        host.cmdIndex();
    }
    host.normal.setY(9);
    for (int i = 0; i < 3; i++) {
        host.cmdIndex();
    }
    ASSERT_EQ(host.normal.yBase(), 3);
    // Four rows high, starting on the row just above the screen.
    host.attachPlacement(host.normal, 8, 1, 0, 2, 1, 4);
    host.feed("a=d,d=y,y=1");
    EXPECT_EQ(host.stripCount(host.normal, 8), 0);
}

TEST(KittyDeletion, ClearingScreens)
{
    KittyTestHost host;
    populate(host);
    host.switchToAlternate(true);
    host.graphics().clearKittyImages(host.alt, true);
    EXPECT_EQ(host.stripCount(host.alt, 3), 0);
    EXPECT_FALSE(host.state.placementsByKey.contains({3, 2}));
    EXPECT_FALSE(host.state.imagesById.contains(3));
    EXPECT_TRUE(host.state.imagesById.contains(1));

    host.state.pending.emplace();
    host.graphics().clearAllKittyImages();
    EXPECT_TRUE(host.state.imagesById.empty());
    EXPECT_TRUE(host.state.imageNumbers.empty());
    EXPECT_TRUE(host.state.placementsByKey.empty());
    EXPECT_EQ(host.state.totalImageBytes, 0);
    EXPECT_EQ(host.state.nextImageAccessTick, 1u);
    EXPECT_TRUE(host.state.pending);
    EXPECT_EQ(host.normal.linesWithImagesCount(), 0);
    EXPECT_FALSE(host.normal.lines()[0]->images);
}

TEST(KittyRelativePlacement, OriginAndErrors)
{
    KittyTestHost host;
    host.graphics().storeKittyImage(KittyGraphicsPayload::rgba(std::vector<uint8_t>(4, 9), 1, 1), 1, std::nullopt);
    host.state.placementsByKey[{1, 1}] = recordOf(1, 1, 4, 6, 1, 1);
    host.attachPlacement(host.normal, 1, 1, 4, 6, 1, 1);
    // H=2, V=-3 from (col 4, row 6): row 3, col 6; the cursor goes back afterwards.
    host.normal.setX(1);
    host.feed("a=p,i=1,p=2,P=1,Q=1,H=2,V=-3,c=1,r=1");
    EXPECT_EQ(host.state.placementsByKey.at({1, 2}).row, 3);
    EXPECT_EQ(host.state.placementsByKey.at({1, 2}).col, 6);
    EXPECT_EQ(host.normal.x(), 1);
    EXPECT_EQ(host.normal.y(), 0);
    host.takeReplies();

    host.state.placementsByKey[{4, 1}] = recordOf(4, 1, 0, 0, 1, 1, 0, true);
    host.state.placementsByKey[{7, 1}] = KittyPlacementRecord{.imageId = 7, .placementId = 1, .parentImageId = 7,
                                                              .parentPlacementId = 2, .isVirtual = true};
    host.state.placementsByKey[{7, 2}] = KittyPlacementRecord{.imageId = 7, .placementId = 2, .parentImageId = 7,
                                                              .parentPlacementId = 1, .isVirtual = true};
    host.feed("a=p,i=1,p=3,P=4,Q=1");
    host.feed("a=p,i=1,p=3,P=7,Q=1");
    host.feed("a=p,i=1,p=3,P=9,Q=9");
    host.feed("a=p,i=1,p=3,P=1,Q=1,V=-10");
    host.feed("a=p,i=1,p=3,P=1");
    EXPECT_EQ(host.takeReplies(),
              (Replies{"Gi=1,p=3;ENOPARENT: parent placement not in current buffer",
                       "Gi=1,p=3;ENOPARENT: parent placement not found", "Gi=1,p=3;ENOPARENT: parent placement not found",
                       "Gi=1,p=3;EINVAL: placement out of range", "Gi=1,p=3;OK"}));
}

TEST(KittyRelativePlacement, ChildrenFollowTheirParentAfterAScroll)
{
    KittyTestHost host;
    host.graphics().storeKittyImage(KittyGraphicsPayload::rgba(std::vector<uint8_t>(4, 9), 1, 1), 1, std::nullopt);
    host.feed("a=p,i=1,p=1,c=1,r=1");
    host.feed("a=p,i=1,p=2,P=1,Q=1,H=3,V=2,c=1,r=1");
    ASSERT_EQ(host.state.placementsByKey.at({1, 2}).row, 2);
    // The parent is put again elsewhere under the same key.
    host.normal.setX(5);
    host.normal.setY(4);
    host.feed("a=p,i=1,p=1,c=1,r=1,C=1");
    host.normal.setY(9);
    host.cmdIndex();
    const KittyPlacementRecord& parent = host.state.placementsByKey.at({1, 1});
    const KittyPlacementRecord& child = host.state.placementsByKey.at({1, 2});
    EXPECT_EQ(parent.row, 4);
    EXPECT_EQ(child.row, 6);
    EXPECT_EQ(child.col, 8);
    // The child's strip moved to its new line.
    EXPECT_TRUE(host.normal.lines()[6]->images);
    EXPECT_FALSE(host.normal.lines()[2]->images);
}

} // namespace
