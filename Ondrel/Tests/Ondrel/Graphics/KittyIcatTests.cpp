// Test labels: graphics
// kitty's own image viewer (`kitty +kitten icat`, Debian's kitty package) run against this terminal in a
// real pty: it first detects graphics support by asking the terminal (a Kitty graphics query with the data
// inline and one naming a file), then sends the image. The detection must succeed, icat must exit 0, and the
// picture must reach the host with its real size and pixels. icat sends it without an image id, so it is
// shown and not kept in the terminal's image store.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "Ondrel/Graphics/KittyGraphicsState.h"
#include "Ondrel/Terminal.h"
#include "Support/GraphicsTestImages.h"
#include "Support/RecordingTerminalDelegate.h"
#include "Support/TerminalProcessHarness.h"

namespace {

const char* const kKitty = "/usr/bin/kitty";

// A 24x12 picture: red on the left half, blue on the right.
OndrelTest::RgbaImage picture() {
    OndrelTest::RgbaImage image;
    image.width = 24;
    image.height = 12;
    for (int y = 0; y < image.height; y++) {
        for (int x = 0; x < image.width; x++) {
            bool left = x < image.width / 2;
            image.bytes.insert(image.bytes.end(), {uint8_t(left ? 255 : 0), 0, uint8_t(left ? 0 : 255), 255});
        }
    }
    return image;
}

}  // namespace

TEST(KittyIcat, DetectsSupportAndShowsTheImage) {
    if (!std::filesystem::exists(kKitty)) FAIL() << "kitty is not installed (package kitty)";
    OndrelTest::TemporaryDirectory directory;
    const std::string path = directory.file("picture.png");
    const OndrelTest::RgbaImage image = picture();
    OndrelTest::writeFileBytes(path, OndrelTest::encodeRgbaPng(image));

    OndrelTest::TerminalProcessHarness harness(80, 24, OndrelTest::TestLoop::Clock::Real);
    // icat sizes the picture from the window's size in pixels.
    harness.process.recorder->windowSize = winsize{24, 80, 800, 480};
    ASSERT_TRUE(harness.start(kKitty, {"+kitten", "icat", "--stdin=no", path}));
    ASSERT_TRUE(harness.process.loop->runUntil([&] { return harness.process.recorder->exited; },
                                               std::chrono::seconds(60)))
        << harness.process.recorder->output;
    EXPECT_EQ(harness.process.recorder->exitCode, 0) << harness.process.recorder->output;

    // Detection: the query is answered OK; the query naming a file is answered with an error, so icat sends
    // the data itself.
    const std::string replies = harness.delegate().sentText();
    EXPECT_NE(replies.find("\x1b_Gi=1;OK\x1b\\"), std::string::npos) << replies;
    EXPECT_NE(replies.find("\x1b_Gi=2;E"), std::string::npos) << replies;

    // icat sends the file as PNG; the terminal hands it to the host to show, decodable to the picture.
    ASSERT_EQ(harness.delegate().encodedImages.size(), 1u) << harness.process.recorder->output;
    std::optional<OndrelTest::RgbaImage> shown =
        OndrelTest::decodePngStraight(harness.delegate().encodedImages[0]);
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->width, image.width);
    EXPECT_EQ(shown->height, image.height);
    EXPECT_EQ(shown->bytes, image.bytes);
    // An image sent without an id is only shown: nothing is left in the store for later commands.
    EXPECT_TRUE(harness.terminal().kittyGraphicsState().imagesById.empty());
}
