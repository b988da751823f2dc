// Test labels: graphics
#include "Support/GraphicsTestImages.h"
#include "Support/KittyTestHost.h"

#include <gtest/gtest.h>

using namespace Ondrel;
using OndrelTest::KittyTestHost;
using OndrelTest::base64Encode;

namespace {

using Replies = std::vector<std::string>;

TEST(KittyDispatch, SingleCommandOutcomes)
{
    struct Case {
        const char* command;
        Replies replies;
    };
    const Case cases[] = {
        {"a=t,i=1", {"Gi=1;EINVAL: bad payload"}},
        {"a=x,i=1", {"Gi=1;EINVAL: unsupported action"}},
        {"a=t,i=1,I=2,f=24,s=1,v=1;AAAA", {"Gi=1;EINVAL: i and I are mutually exclusive"}},
        {"a=q,i=1,I=2,f=24,s=1,v=1;AAAA", {"Gi=1,I=2;OK"}},
        {"a=q,i=1,f=24,s=20000,v=1;AAAA", {"Gi=1;EINVAL: bad payload"}},
        {"a=t,i=1,f=24,s=20000,v=1;AAAA", {"Gi=1;EINVAL: dimensions too large"}},
        {"a=t,i=1,t=f;L3RtcC94", {"Gi=1;EINVAL: unsupported medium"}},
        {"i=x,a=t", {"G;EINVAL: invalid control data"}},
        {"a=t,f=24,s=1,v=1;AAAA", {}},
        {"a=t,I=7,f=24,s=1,v=1;AAAA", {"Gi=1,I=7;OK"}},
        {"a=t,i=4,p=3,f=24,s=1,v=1;AAAA", {"Gi=4,p=3;OK"}},
        {"a=t,i=4,q=1,f=24,s=1,v=1;AAAA", {}},
        {"a=t,i=4,q=1;", {"Gi=4;EINVAL: bad payload"}},
    };
    for (const Case& c : cases) {
        KittyTestHost host;
        host.feed(c.command);
        EXPECT_EQ(host.takeReplies(), c.replies) << c.command;
    }
}

TEST(KittyDispatch, TransmitWithoutIdsStoresNothing)
{
    KittyTestHost host;
    host.feed("a=t,f=24,s=1,v=1;AAAA");
    host.feed("a=T,f=24,s=1,v=1;AAAA");
    EXPECT_TRUE(host.state.imagesById.empty());
    EXPECT_TRUE(host.takeReplies().empty());
    // The second one was still shown.
    ASSERT_EQ(host.imageCalls.size(), 1u);
    EXPECT_TRUE(host.imageCalls[0].bitmap);
}

TEST(KittyDispatch, ChunksJoinUnderTheFirstControl)
{
    // 3x1 RGB; chunks split inside base64 groups, and each padded chunk decodes on its own.
    const std::vector<uint8_t> pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const std::string text = base64Encode(pixels);
    for (const std::vector<std::string>& parts :
         {std::vector<std::string>{text.substr(0, 5), text.substr(5, 3), text.substr(8)},
          std::vector<std::string>{base64Encode(std::vector<uint8_t>{1, 2}), base64Encode(std::vector<uint8_t>{3, 4, 5, 6}),
                                   base64Encode(std::vector<uint8_t>{7, 8, 9})}}) {
        KittyTestHost host;
        host.feed("a=t,i=5,f=24,s=3,v=1,m=1;" + parts[0]);
        host.feed("a=q,i=9,m=1;" + parts[1]);
        host.feed("m=0;" + parts[2]);
        EXPECT_EQ(host.takeReplies(), Replies{"Gi=5;OK"});
        ASSERT_TRUE(host.state.imagesById.contains(5));
        EXPECT_EQ(host.state.imagesById.at(5).payload,
                  KittyGraphicsPayload::rgba({1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255}, 3, 1));
        EXPECT_FALSE(host.state.pending);
    }
}

TEST(KittyDispatch, DeleteDropsAnUnfinishedTransmission)
{
    KittyTestHost host;
    host.feed("a=t,i=5,f=24,s=1,v=1,m=1;AA");
    host.feed("a=d");
    EXPECT_FALSE(host.state.pending);
    host.feed("m=0;AA");
    // The last chunk ran alone: default action and format, no size, no image.
    EXPECT_EQ(host.takeReplies(), Replies{"G;EINVAL: dimensions too large"});
    EXPECT_TRUE(host.state.imagesById.empty());
}

TEST(KittyDispatch, InvalidChunkLeavesThePendingTransmission)
{
    KittyTestHost host;
    host.feed("a=t,i=5,f=24,s=1,v=1,m=1;AA");
    host.feed("m=1,s=x;zzzz");
    EXPECT_EQ(host.takeReplies(), Replies{"G;EINVAL: invalid control data"});
    host.feed("m=0;AA");
    EXPECT_EQ(host.takeReplies(), Replies{"Gi=5;OK"});
}

TEST(KittyDispatch, OverflowAnswersOnceAtTheLastChunk)
{
    KittyGraphicsConfiguration configuration;
    configuration.setMaximumImageBytes(6);  // cap: 8 base64 bytes
    KittyTestHost host(20, 10, configuration);
    host.feed("a=t,i=5,f=24,s=2,v=1,m=1;AAAA");
    host.feed("m=1;AAAA");
    host.feed("m=1;AAAA");
    EXPECT_TRUE(host.takeReplies().empty());
    EXPECT_TRUE(host.state.pending->overflowed);
    EXPECT_TRUE(host.state.pending->payload.empty());
    host.feed("m=0;AAAA");
    EXPECT_EQ(host.takeReplies(), Replies{"Gi=5;EFBIG: payload too large"});
    EXPECT_TRUE(host.state.imagesById.empty());
    EXPECT_FALSE(host.state.pending);
}

TEST(KittyDispatch, MalformedChunkAnswersBadPayloadAtTheEnd)
{
    KittyTestHost host;
    host.feed("a=t,i=5,f=24,s=1,v=1,m=1;A=");
    host.feed("m=0;AAAA");
    EXPECT_EQ(host.takeReplies(), Replies{"Gi=5;EINVAL: bad payload"});
    EXPECT_TRUE(host.state.imagesById.empty());
}

TEST(KittyDispatch, PngRoundTripThroughTransmitAndPut)
{
    KittyTestHost host;
    OndrelTest::RgbaImage image{std::vector<uint8_t>(30 * 40 * 4, 200), 30, 40};
    const std::string png = base64Encode(OndrelTest::encodeRgbaPng(image));
    host.feed("a=t,f=100,i=3;" + png);
    host.feed("a=p,i=3,p=1");
    EXPECT_EQ(host.takeReplies(), (Replies{"Gi=3;OK", "Gi=3,p=1;OK"}));
    ASSERT_EQ(host.imageCalls.size(), 1u);
    EXPECT_FALSE(host.imageCalls[0].bitmap);
    // 30x40 pixels on 10x20 cells: 3 columns, 2 rows.
    ASSERT_TRUE(host.state.placementsByKey.contains({3, 1}));
    EXPECT_EQ(host.state.placementsByKey.at({3, 1}).cols, 3);
    EXPECT_EQ(host.state.placementsByKey.at({3, 1}).rows, 2);
    EXPECT_EQ(host.stripCount(host.normal, 3, 1), 2);
    EXPECT_EQ(host.normal.x(), 3);
    EXPECT_EQ(host.normal.y(), 2);
}

} // namespace
