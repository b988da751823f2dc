// Test labels: graphics
#include "Ondrel/Terminal.h"
#include "Ondrel/Interpreter/TerminalKittyGraphics.h"
#include "Support/GraphicsTestImages.h"
#include "Support/RecordingTerminalDelegate.h"

#include <gtest/gtest.h>

#include <string>

using namespace Ondrel;
using OndrelTest::TerminalFixture;

namespace {

// Sends Kitty graphics commands to the handler and checks the replies, the pictures shown and the
// images stored. Tests that use run pass the bare command, without the APC introducer and the G,
// to a handler of their own, whose store is read through that object. The last two feed complete
// escape sequences, so the parser delivers them to the terminal's own store. Replies reach the
// recording delegate on both paths.
void run(TerminalKittyGraphics& graphics, const std::string& command)
{
    graphics.handleKittyGraphics(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(command.data()),
                                                           command.size()));
}

TEST(TerminalKittyGraphics, QueryAnswersThroughTheDelegate)
{
    TerminalFixture fixture(OndrelTest::optionsWithSize(20, 5));
    TerminalKittyGraphics graphics(*fixture.terminal);
    // One pixel at 24 bits needs three bytes, which is what AAAA decodes to, so the query
    // succeeds. The reply repeats the id.
    run(graphics, "a=q,i=31,s=1,v=1,f=24;AAAA");
    EXPECT_EQ(fixture.delegate->sentText(), "\x1b_Gi=31;OK\x1b\\");

    // Empties the record so the next check sees only the second reply.
    fixture.delegate->sent.clear();
    fixture.terminal->cc.send8bit = true;
    // The exclamation marks are outside the base64 alphabet, so decoding fails. With send8bit on,
    // the reply is framed by the single bytes 0x9F and 0x9C instead of the ESC pairs.
    run(graphics, "a=q,i=31,s=1,v=1,f=24;!!");
    EXPECT_EQ(fixture.delegate->sentText(), "\x9fGi=31;EINVAL: bad payload\x9c");
    // A query only tests the data: the successful one must not leave image 31 behind either.
    EXPECT_TRUE(graphics.kittyGraphicsState().imagesById.empty());
}

TEST(TerminalKittyGraphics, ChunkedTransmissionWithPaddedChunksReachesTheDelegate)
{
    TerminalFixture fixture(OndrelTest::optionsWithSize(20, 5));
    TerminalKittyGraphics graphics(*fixture.terminal);
    // 2x1 RGBA: red then green, sent as two chunks that each carry their own padding.
    const std::vector<uint8_t> first = {255, 0, 0, 255, 0};
    const std::vector<uint8_t> second = {255, 0, 255};
    // Five of the picture's eight bytes go first, cutting the green pixel after its red byte.
    // Their base64 text ends in an = sign, which sits in the middle of the transfer, yet the
    // decoded bytes must join without a gap.
    run(graphics, "a=T,i=9,f=32,s=2,v=1,m=1;" + OndrelTest::base64Encode(first));
    EXPECT_TRUE(fixture.delegate->sent.empty());
    // The last chunk carries only m=0; id, format, size and action come from the command still
    // pending.
    run(graphics, "m=0;" + OndrelTest::base64Encode(second));
    ASSERT_EQ(fixture.delegate->images.size(), 1u);
    EXPECT_EQ(fixture.delegate->images[0].width, 2);
    EXPECT_EQ(fixture.delegate->images[0].height, 1);
    EXPECT_EQ(fixture.delegate->images[0].bytes, (std::vector<uint8_t>{255, 0, 0, 255, 0, 255, 0, 255}));
    EXPECT_EQ(fixture.delegate->sentText(), "\x1b_Gi=9;OK\x1b\\");
    EXPECT_EQ(graphics.kittyGraphicsState().imagesById.at(9).byteSize, 8);
    // Nothing of the finished transfer may linger, or the next command could be taken for another
    // chunk of it.
    EXPECT_FALSE(graphics.kittyGraphicsState().pending);
    EXPECT_FALSE(graphics.kittyPlacementContext());

    graphics.clearAllKittyImages();
    EXPECT_TRUE(graphics.kittyGraphicsState().imagesById.empty());
    // The byte total has to fall together with the images it counts.
    EXPECT_EQ(graphics.kittyGraphicsState().totalImageBytes, 0);
}

TEST(TerminalKittyGraphics, CommandsFedAsBytesReachTheTerminalsOwnStore)
{
    TerminalFixture fixture(OndrelTest::optionsWithSize(20, 5));
    const std::vector<uint8_t> pixel = {1, 2, 3, 255};
    const std::string transmit = "\x1b_Ga=t,i=4,f=32,s=1,v=1;" + OndrelTest::base64Encode(pixel) + "\x1b\\";
    // Split inside the payload: the parser hands the whole APC string over at its terminator.
    fixture.terminal->feed(transmit.substr(0, 12));
    // The first twelve bytes end right after the letter f, so a key and its value arrive in
    // different feeds.
    fixture.terminal->feed(transmit.substr(12));
    EXPECT_EQ(fixture.delegate->sentText(), "\x1b_Gi=4;OK\x1b\\");
    ASSERT_EQ(fixture.terminal->kittyGraphicsState().imagesById.count(4), 1u);

    // Erase in display 2 drops every Kitty image with the screen.
    fixture.terminal->feed(std::string("\x1b[2J"));
    EXPECT_TRUE(fixture.terminal->kittyGraphicsState().imagesById.empty());
}

TEST(TerminalKittyGraphics, AFullResetDropsAChunkedTransmissionInProgress)
{
    TerminalFixture fixture(OndrelTest::optionsWithSize(20, 5));
    const std::vector<uint8_t> first = {255, 0, 0, 255, 0};
    const std::vector<uint8_t> second = {255, 0, 255};
    fixture.terminal->feed("\x1b_Ga=t,i=9,f=32,s=2,v=1,m=1;" + OndrelTest::base64Encode(first) + "\x1b\\");
    ASSERT_TRUE(fixture.terminal->kittyGraphicsState().pending);
    // The literal is split because c is a hex digit and would become part of the escape.
    fixture.terminal->feed(std::string("\x1b" "c"));
    EXPECT_FALSE(fixture.terminal->kittyGraphicsState().pending);
    // Had the pending transfer survived the reset, these three bytes would complete its eight and
    // store image 9.
    fixture.terminal->feed("\x1b_Gm=0;" + OndrelTest::base64Encode(second) + "\x1b\\");
    EXPECT_EQ(fixture.terminal->kittyGraphicsState().imagesById.count(9), 0u);
}

} // namespace
