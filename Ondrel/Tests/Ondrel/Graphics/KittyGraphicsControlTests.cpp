// Test labels: graphics
#include "Ondrel/Graphics/KittyGraphicsControlParser.h"
#include "Support/KittyTestHost.h"

#include <gtest/gtest.h>

#include <string>

using namespace Ondrel;
using OndrelTest::KittyTestHost;

namespace {

KittyGraphicsParsedCommand parse(const std::string& text)
{
    static std::string keep;
    keep = text;
    return parseKittyGraphicsControl(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(keep.data()), keep.size()));
}

std::string payloadOf(const KittyGraphicsParsedCommand& command)
{
    return std::string(command.payload.begin(), command.payload.end());
}

TEST(KittyGraphicsControl, DefaultsWithoutKeys)
{
    KittyGraphicsParsedCommand command = parse("");
    EXPECT_FALSE(command.invalidControl);
    EXPECT_EQ(command.control, KittyGraphicsControl{});
    EXPECT_EQ(command.control.action, 't');
    EXPECT_EQ(command.control.format, 32);
    EXPECT_EQ(command.control.transmission, 'd');
    EXPECT_TRUE(command.payload.empty());
}

TEST(KittyGraphicsControl, ReadsEveryKey)
{
    KittyGraphicsParsedCommand command = parse(
        "a=T,q=2,f=100,t=d,s=3,v=4,x=5,y=6,w=7,h=8,S=9,O=10,i=11,I=12,p=13,P=14,Q=15,H=-16,V=17,X=18,Y=19,U=1,"
        "z=-20,m=1,o=z,c=21,r=22,C=1,d=I;QUJD;more");
    ASSERT_FALSE(command.invalidControl);
    const KittyGraphicsControl& c = command.control;
    EXPECT_EQ(c.action, 'T');
    EXPECT_EQ(c.suppressResponses, 2);
    EXPECT_EQ(c.format, 100);
    EXPECT_EQ(c.width, 3);
    EXPECT_EQ(c.height, 4);
    EXPECT_EQ(c.cropX, 5);
    EXPECT_EQ(c.cropY, 6);
    EXPECT_EQ(c.cropWidth, 7);
    EXPECT_EQ(c.cropHeight, 8);
    EXPECT_EQ(c.dataSize, 9);
    EXPECT_EQ(c.dataOffset, 10);
    EXPECT_EQ(c.imageId, 11u);
    EXPECT_EQ(c.imageNumber, 12u);
    EXPECT_EQ(c.placementId, 13u);
    EXPECT_EQ(c.parentImageId, 14u);
    EXPECT_EQ(c.parentPlacementId, 15u);
    EXPECT_EQ(c.offsetH, -16);
    EXPECT_EQ(c.offsetV, 17);
    EXPECT_EQ(c.pixelOffsetX, 18);
    EXPECT_EQ(c.pixelOffsetY, 19);
    EXPECT_EQ(c.unicodePlaceholder, 1);
    EXPECT_EQ(c.zIndex, -20);
    EXPECT_EQ(c.more, 1);
    EXPECT_EQ(c.compression, 'z');
    EXPECT_EQ(c.columns, 21);
    EXPECT_EQ(c.rows, 22);
    EXPECT_EQ(c.cursorPolicy, 1);
    EXPECT_EQ(c.deleteMode, 'I');
    // Only the first ";" separates; later ones belong to the payload.
    EXPECT_EQ(payloadOf(command), "QUJD;more");
}

TEST(KittyGraphicsControl, IgnoredItemsLeaveTheControlValid)
{
    for (const std::string text : {"ab=1", "=5", "k", "A=1", "i=3,,", ",i=3", "i=3,zz"}) {
        KittyGraphicsParsedCommand command = parse(text);
        EXPECT_FALSE(command.invalidControl) << text;
    }
    EXPECT_EQ(parse("ab=1,i=3").control.imageId, 3u);
}

TEST(KittyGraphicsControl, ValueChecks)
{
    struct Case {
        const char* text;
        bool invalid;
    };
    const Case cases[] = {
        {"i=abc", true},        {"a=tt", true},          {"a=1", true},          {"i=", true},
        {"s=12345678901", true}, {"i=4294967296", true}, {"i=4294967295", false}, {"z=-2147483648", false},
        {"z=-2147483649", true}, {"z=2147483647", false}, {"z=2147483648", true}, {"H=+5", false},
        {"s=+7", false},        {"s=-0", false},         {"s=-1", true},         {"s=+", true},
        {"s=1 ", true},         {"c=0001", false},       {"o=", true},           {"d=5", true},
        {"V=-0000000001", false}, {"V=-00000000001", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse(c.text).invalidControl, c.invalid) << c.text;
    }
    // An invalid value does not stop the items after it.
    KittyGraphicsParsedCommand command = parse("i=x,p=4");
    EXPECT_TRUE(command.invalidControl);
    EXPECT_EQ(command.control.placementId, 4u);
    EXPECT_EQ(parse("s=+7").control.width, 7);
    EXPECT_EQ(parse("z=-2147483648").control.zIndex, -2147483648LL);
    EXPECT_EQ(parse("i=4294967295").control.imageId, 4294967295u);
}

TEST(KittyGraphicsControl, ZeroIdsAreAbsentAndLaterKeysWin)
{
    KittyGraphicsControl control = parse("i=0,I=0,p=0,P=0,Q=0").control;
    EXPECT_FALSE(control.imageId);
    EXPECT_FALSE(control.imageNumber);
    EXPECT_FALSE(control.placementId);
    EXPECT_FALSE(control.parentImageId);
    EXPECT_FALSE(control.parentPlacementId);
    EXPECT_EQ(parse("i=3,i=9").control.imageId, 9u);
    EXPECT_FALSE(parse("i=3,i=0").control.imageId);
}

TEST(KittyGraphicsControl, MoreOnlyForDirectData)
{
    EXPECT_EQ(parse("m=1").control.more, 1);
    EXPECT_EQ(parse("m=7,t=d").control.more, 1);
    EXPECT_EQ(parse("m=1,t=f").control.more, 0);
    EXPECT_EQ(parse("t=s,m=1").control.more, 0);
    EXPECT_EQ(parse("m=0").control.more, 0);
}

TEST(KittyGraphicsReplies, OkAndErrorKeys)
{
    KittyTestHost host;
    KittyGraphics graphics = host.graphics();
    KittyGraphicsControl control;
    graphics.sendKittyOk(control, 31, std::nullopt, 7);
    graphics.sendKittyOk(control, 1, 7, std::nullopt);
    graphics.sendKittyOk(control, std::nullopt, std::nullopt, std::nullopt);

    control.imageId = 5;
    control.imageNumber = 6;
    control.placementId = 2;
    graphics.sendKittyError(control, "ENOENT: image not found");
    control.imageId.reset();
    graphics.sendKittyError(control, "EINVAL: x");
    control.imageNumber.reset();
    control.placementId.reset();
    graphics.sendKittyError(control, "EINVAL: y");
    EXPECT_EQ(host.takeReplies(), (std::vector<std::string>{"Gi=31,p=7;OK", "Gi=1,I=7;OK", "G;OK",
                                                             "Gi=5,p=2;ENOENT: image not found", "GI=6,p=2;EINVAL: x",
                                                             "G;EINVAL: y"}));
}

TEST(KittyGraphicsReplies, Framing)
{
    KittyTestHost host;
    host.graphics().sendKittyOk(KittyGraphicsControl{}, 31, std::nullopt, 7);
    const std::string seven = "\x1b_Gi=31,p=7;OK\x1b\\";
    EXPECT_EQ(host.responses.at(0), std::vector<uint8_t>(seven.begin(), seven.end()));

    host.eightBit = true;
    host.graphics().sendKittyOk(KittyGraphicsControl{}, 31, std::nullopt, 7);
    std::vector<uint8_t> eight = {0x9F};
    const std::string inner = "Gi=31,p=7;OK";
    eight.insert(eight.end(), inner.begin(), inner.end());
    eight.push_back(0x9C);
    EXPECT_EQ(host.responses.at(1), eight);
}

TEST(KittyGraphicsReplies, QuietLevels)
{
    KittyTestHost host;
    KittyGraphics graphics = host.graphics();
    for (int64_t q : {0, 1, 2, 3}) {
        KittyGraphicsControl control;
        control.suppressResponses = q;
        graphics.sendKittyOk(control, 1, std::nullopt, std::nullopt);
        graphics.sendKittyError(control, "EINVAL: q" + std::to_string(q));
    }
    // q=1 silences only OK replies; q=2 and above silence errors too.
    EXPECT_EQ(host.takeReplies(), (std::vector<std::string>{"Gi=1;OK", "G;EINVAL: q0", "G;EINVAL: q1"}));
}

} // namespace
