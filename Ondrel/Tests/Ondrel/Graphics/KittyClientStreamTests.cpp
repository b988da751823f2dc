// Test labels: graphics
#include "Ondrel/Graphics/KittyBase64.h"
#include "Ondrel/Graphics/KittyPayloadLoader.h"
#include "Support/GraphicsTestImages.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace Ondrel;

namespace {

using Bytes = std::vector<uint8_t>;

// Runs the chafa program on a two-coloured picture and checks that its Kitty graphics output
// decodes to the right pixels. The captured stream is split into commands, whose payloads then
// take two routes: each is base64-decoded separately into one buffer, and all are joined as text
// and decoded together. Both results must be equal, and sample pixels must show the source
// colours. The image format and size are read from the first command alone.
struct ApcCommand {
    std::map<char, std::string> keys;
    std::string payload;
};

// Splits a stream into its APC G commands; only the single-letter keys these streams use are read.
std::vector<ApcCommand> kittyCommands(const Bytes& stream)
{
    std::vector<ApcCommand> commands;
    const std::string text(stream.begin(), stream.end());
    size_t at = 0;
    // A command runs from ESC _ G to ESC \. One without a terminator ends the scan and is dropped.
    while ((at = text.find("\x1b_G", at)) != std::string::npos) {
        size_t end = text.find("\x1b\\", at);
        if (end == std::string::npos) {
            break;
        }
        // The 3 skips the introducer, leaving the control keys and, after the first semicolon, the
        // payload. With no semicolon, substr(0, npos) takes the entire body as control keys and
        // the payload stays empty.
        std::string body = text.substr(at + 3, end - at - 3);
        ApcCommand command;
        size_t semicolon = body.find(';');
        std::string control = body.substr(0, semicolon);
        if (semicolon != std::string::npos) {
            command.payload = body.substr(semicolon + 1);
        }
        size_t start = 0;
        while (start <= control.size()) {
            size_t comma = control.find(',', start);
            std::string item = control.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            // Requires a letter, an equals sign and at least one character of value, so f=32
            // stores "32" under 'f' while longer key names are ignored. A repeated key keeps its
            // last value.
            if (item.size() > 2 && item[1] == '=') {
                command.keys[item[0]] = item.substr(2);
            }
            if (comma == std::string::npos) {
                break;
            }
            start = comma + 1;
        }
        commands.push_back(std::move(command));
        at = end + 2;
    }
    return commands;
}

// Returns fallback only when the key is absent; a value that does not start with a number makes
// std::stoll throw.
int64_t number(const ApcCommand& command, char key, int64_t fallback)
{
    auto found = command.keys.find(key);
    return found == command.keys.end() ? fallback : std::stoll(found->second);
}

// Builds an opaque picture with 200, 30, 40 on the left and 20, 60, 220 on the right. At width 40
// the left half is columns 0 to 19.
OndrelTest::RgbaImage splitImage(int width, int height)
{
    OndrelTest::RgbaImage image{Bytes(static_cast<size_t>(width * height * 4)), width, height};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint8_t colour[4] = {static_cast<uint8_t>(x < width / 2 ? 200 : 20),
                                       static_cast<uint8_t>(x < width / 2 ? 30 : 60),
                                       static_cast<uint8_t>(x < width / 2 ? 40 : 220), 255};
            std::copy(colour, colour + 4, image.bytes.begin() + (y * width + x) * 4);
        }
    }
    return image;
}

} // namespace

// chafa sends raw RGBA in chunks of its own, each padded: decoded chunk by chunk, and as one concatenated
// text, the pixels come out the same and show the two halves of the source.
TEST(KittyClientStreams, ChafaChunkedTransmissionsDecode)
{
    if (!OndrelTest::programExists("/usr/bin/chafa")) {
        // A missing program fails the test and does not skip it, so the check cannot silently drop
        // out.
        FAIL() << "chafa is not installed (package chafa)";
    }
    OndrelTest::TemporaryDirectory dir;
    const std::string source = dir.file("split.png");
    OndrelTest::writeFileBytes(source, OndrelTest::encodeRgbaPng(splitImage(40, 20)));
    const std::string output = dir.file("out.kitty");
    ASSERT_EQ(OndrelTest::runProgram({"/usr/bin/chafa", "-f", "kitty", "-s", "10x5", source}, "", output), 0);

    std::vector<ApcCommand> commands = kittyCommands(OndrelTest::readFileBytes(output));
    // Several chunks are needed for the padding check below to mean anything.
    ASSERT_GE(commands.size(), 3u);
    const ApcCommand& first = commands.front();
    KittyGraphicsControl control;
    control.action = 'T';
    // Absent sizes fall back to 0, which the assertions below reject, whereas an absent format
    // falls back to 32, the protocol's default of raw RGBA.
    control.format = number(first, 'f', 32);
    control.width = number(first, 's', 0);
    control.height = number(first, 'v', 0);
    ASSERT_EQ(control.format, 32);
    ASSERT_GT(control.width, 0);
    ASSERT_GT(control.height, 0);

    KittyPayloadLoader loader;
    Bytes decoded;
    std::string concatenated;
    bool paddedInside = false;
    for (const ApcCommand& command : commands) {
        ASSERT_TRUE(appendKittyBase64Chunk(
            std::span(reinterpret_cast<const uint8_t*>(command.payload.data()), command.payload.size()), decoded,
            static_cast<size_t>(loader.configuration().maximumImageBytes())));
        // Looks at the join before appending: the text so far must end in = and more data must
        // follow. Padding at the very end of the stream does not count, since a decoder has no
        // trouble with that.
        paddedInside = paddedInside || (!concatenated.empty() && concatenated.back() == '=' && !command.payload.empty());
        concatenated += command.payload;
    }
    EXPECT_TRUE(paddedInside) << "the stream no longer pads its chunks";

    KittyPayloadResult perChunk = loader.loadKittyDecodedPayload(control, decoded);
    ASSERT_TRUE(perChunk.payload) << perChunk.errorMessage.value_or("");
    KittyPayloadResult whole = loader.loadKittyPayload(
        control, std::span(reinterpret_cast<const uint8_t*>(concatenated.data()), concatenated.size()));
    ASSERT_TRUE(whole.payload) << whole.errorMessage.value_or("");
    EXPECT_EQ(*perChunk.payload, *whole.payload);

    const KittyGraphicsPayload::Rgba* pixels = perChunk.payload->asRgba();
    ASSERT_TRUE(pixels);
    // Must hold before the lambda below computes offsets into the buffer, four bytes per pixel in
    // row order.
    ASSERT_EQ(pixels->bytes.size(), static_cast<size_t>(control.width * control.height * 4));
    auto pixel = [&](int64_t x, int64_t y) {
        const uint8_t* p = pixels->bytes.data() + (y * control.width + x) * 4;
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    for (int64_t y = 0; y < control.height; ++y) {
        // Columns 1 and width - 2 lie well away from the middle seam, where scaling could blend
        // the two halves.
        EXPECT_EQ(pixel(1, y), (std::vector<int>{200, 30, 40, 255})) << y;
        EXPECT_EQ(pixel(control.width - 2, y), (std::vector<int>{20, 60, 220, 255})) << y;
    }
}
