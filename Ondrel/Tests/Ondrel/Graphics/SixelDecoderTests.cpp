// Test labels: graphics
#include "Ondrel/Graphics/SixelDecoder.h"
#include "Support/GraphicsTestImages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using Ondrel::SixelDecoder;
using OndrelTest::RgbaImage;

namespace {

// Colours are packed as 0xRRGGBBAA. Registers 1 and 15 differ from the opaque black of the rest,
// so a test can see which default was used. The table has 16 entries, which puts register 300
// outside it.
std::vector<uint32_t> testDefaultColours()
{
    std::vector<uint32_t> colours(16, 0x000000FF);
    colours[1] = 0xCD0000FF;
    colours[15] = 0xFAFBFCFF;
    return colours;
}

// A dropped picture shows as zero calls, with the image left empty. Tests therefore check calls
// before they look at the pixels.
struct Decoded {
    int calls = 0;
    RgbaImage image;
};

// Runs one whole picture through a fresh decoder: hook, one put for each chunk, then unhook. The
// callback writes into result by reference, so result is declared before the decoder.
Decoded decodeWith(const std::vector<std::string>& chunks, SixelDecoder::Limits limits = SixelDecoder::Limits())
{
    Decoded result;
    SixelDecoder decoder(
        [&](const std::vector<uint8_t>& rgba, int64_t width, int64_t height) {
            ++result.calls;
            result.image = RgbaImage{rgba, width, height};
        },
        testDefaultColours(), limits);
    decoder.hook();
    for (const std::string& chunk : chunks) {
        decoder.put(std::span(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size()));
    }
    decoder.unhook();
    return result;
}

Decoded decode(const std::string& data) { return decodeWith({data}); }

// Packs a pixel the same way as the default colour table, red in the top byte and alpha in the
// lowest, so the two can be compared directly. The bytes are row by row, four to a pixel, and the
// position is not range checked.
uint32_t pixelAt(const RgbaImage& image, int64_t x, int64_t y)
{
    size_t offset = static_cast<size_t>((y * image.width + x) * 4);
    return (uint32_t{image.bytes[offset]} << 24) | (uint32_t{image.bytes[offset + 1]} << 16)
        | (uint32_t{image.bytes[offset + 2]} << 8) | image.bytes[offset + 3];
}

// An image without pixels passes, so the size has to be checked separately.
bool allPixels(const RgbaImage& image, uint32_t rgba)
{
    for (int64_t y = 0; y < image.height; ++y) {
        for (int64_t x = 0; x < image.width; ++x) {
            if (pixelAt(image, x, y) != rgba) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

TEST(SixelDecoder, PaintsPicturesOfKnownSizeAndColour)
{
    struct Case {
        const char* data;
        int64_t width;
        int64_t height;
        uint32_t colour;
    };
    // A sixel character is 0x3F plus six bits, so "~" (0x7E) sets all six and gives a height of 6.
    // Percentages scale to 255 and round down: in "#3;2;150;50;0" 150 counts as 100 and gives
    // 0xFF, and 50 gives 127, or 0x7F. A repeat count of 0 still paints once.
    const Case cases[] = {
        {"#1;2;100;0;0#1~~", 2, 6, 0xFF0000FF},  // RGB definition
        {"~", 1, 6, 0xFAFBFCFF},                // register 15 from the default colours
        {"!5~", 5, 6, 0xFAFBFCFF},
        {"!0~", 1, 6, 0xFAFBFCFF},
        {"#2;1;0;50;100#2~", 1, 6, 0x0000FFFF}, // HLS hue 0 is blue
        {"#3;2;150;50;0#3~", 1, 6, 0xFF7F00FF}, // percentages clamp to 100
        {"#1~", 1, 6, 0xCD0000FF},              // an undefined register takes the default colour
        {"#1;2~", 1, 6, 0xCD0000FF},            // a short definition only selects the register
        {"#300~", 1, 6, 0x00000000},            // beyond the default table: transparent
        {"~-~", 1, 12, 0xFAFBFCFF},
        {"~#~", 1, 6, 0xFAFBFCFF},               // a bare "#" ends both passes
        {"\"1;1;4;4~~", 2, 6, 0xFAFBFCFF},       // raster attributes do not set the size
        {"#4;2;0;100;0#4!3~$#4~", 3, 6, 0x00FF00FF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        Decoded result = decode(c.data);
        ASSERT_EQ(result.calls, 1);
        EXPECT_EQ(result.image.width, c.width);
        EXPECT_EQ(result.image.height, c.height);
        EXPECT_EQ(result.image.bytes.size(), static_cast<size_t>(c.width * c.height * 4));
        EXPECT_TRUE(allPixels(result.image, c.colour));
    }
}

TEST(SixelDecoder, SixelBitsMapTopToBottomAndUnpaintedPixelsStayTransparent)
{
    // "@" sets only the top pixel of a band, "A" only the second; the carriage return paints over column 0.
    Decoded result = decode("#1;2;0;0;100#1@-#2;2;100;0;0#2~$A");
    ASSERT_EQ(result.calls, 1);
    ASSERT_EQ(result.image.width, 1);
    ASSERT_EQ(result.image.height, 12);
    EXPECT_EQ(pixelAt(result.image, 0, 0), 0x0000FFFFu);
    // The first band got only "@", so its other five rows keep zero alpha as well as zero colour.
    for (int row = 1; row < 6; ++row) {
        EXPECT_EQ(pixelAt(result.image, 0, row), 0u) << row;
    }
    // After "$", "A" paints row 7 once more with register 2, which is still selected, so the whole
    // band stays red.
    for (int row = 6; row < 12; ++row) {
        EXPECT_EQ(pixelAt(result.image, 0, row), 0xFF0000FFu) << row;
    }

    // "?" only advances: a hole, then a pixel; the height is that of the highest set bit.
    Decoded sparse = decode("?!2@");
    ASSERT_EQ(sparse.calls, 1);
    // "?" takes column 0 and "!2@" columns 1 and 2, so a blank column at the left still counts
    // towards the width.
    EXPECT_EQ(sparse.image.width, 3);
    EXPECT_EQ(sparse.image.height, 1);
    EXPECT_EQ(pixelAt(sparse.image, 0, 0), 0u);
    EXPECT_EQ(pixelAt(sparse.image, 1, 0), 0xFAFBFCFFu);
    EXPECT_EQ(pixelAt(sparse.image, 2, 0), 0xFAFBFCFFu);
}

TEST(SixelDecoder, HlsColoursCoverEverySector)
{
    struct Case {
        int64_t hue, lum, sat;
        uint32_t rgb;
    };
    // Hue 90 lies halfway from magenta (60) to red (120). At lightness 25 and full saturation the
    // channels run from 0 to one half: red is 127 (0x7F), green 0, and blue has fallen to one
    // quarter, 63 (0x3F). Fractions are dropped, as grey at 50 also shows with 0x7F.
    const Case cases[] = {
        {0, 50, 100, 0x0000FF},   {120, 50, 100, 0xFF0000}, {240, 50, 100, 0x00FF00},
        {60, 50, 100, 0xFF00FF},  {180, 50, 100, 0xFFFF00}, {300, 50, 100, 0x00FFFF},
        {360, 50, 100, 0x0000FF}, {0, 50, 0, 0x7F7F7F},     {0, 100, 0, 0xFFFFFF},
        {90, 25, 100, 0x7F003F},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SixelDecoder::hls_to_rgb(c.hue, c.lum, c.sat), c.rgb) << c.hue << " " << c.lum << " " << c.sat;
    }
    // Hue 999 is cut to 360, which is blue like 0. Taken modulo 360 it would be 279, between green
    // and cyan.
    Decoded clamped = decode("#5;1;999;50;100#5~");
    ASSERT_EQ(clamped.calls, 1);
    EXPECT_EQ(pixelAt(clamped.image, 0, 0), 0x0000FFFFu);
}

TEST(SixelDecoder, DataSplitAcrossPutsDecodesLikeOneSlice)
{
    const std::string data = "#1;2;100;0;0#1!12~-#2;1;120;50;100#2!7N$#1!3o";
    Decoded whole = decode(data);
    std::vector<std::string> pieces;
    // Slices of three bytes cut through commands and numbers: the first "100" arrives as "1" and
    // then "00". The decoder has to carry a half-read number over to the next put.
    for (size_t i = 0; i < data.size(); i += 3) {
        pieces.push_back(data.substr(i, 3));
    }
    Decoded split = decodeWith(pieces);
    ASSERT_EQ(whole.calls, 1);
    ASSERT_EQ(split.calls, 1);
    EXPECT_EQ(split.image.width, 12);
    // In the second band "N" sets only the upper four rows, but "o" sets the lower two, so the
    // picture reaches the full 12 rows.
    EXPECT_EQ(split.image.height, 12);
    EXPECT_EQ(split.image.bytes, whole.image.bytes);
}

TEST(SixelDecoder, ShowsNothingForEmptyOrMalformedPictures)
{
    // Several of these hold a valid "~" after the bad part, so one bad command has to drop the
    // whole picture, not just itself. The long list puts 33 numbers into one command.
    const char* cases[] = {
        "",
        "#",
        "?",             // no set bit: zero height
        "$-$",
        "\"1;1;20000;20000~",                 // raster attributes beyond the pixel limit
        "\"1;1;16777217;0~",                  // raster width beyond the side limit
        "#1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20;21;22;23;24;25;26;27;28;29;30;31;32;33~",
        "!99999999999999999999~",             // a number that overflows
        "!16777217~",                          // repeat beyond the side limit
    };
    for (const char* data : cases) {
        SCOPED_TRACE(std::string(data).substr(0, 40));
        EXPECT_EQ(decode(data).calls, 0);
    }
    // 700 bands of 4096 columns: each band fits, together they go over the pixel limit.
    std::string wide;
    // The picture would be 4096 by 4200, or 17,203,200 pixels, though one band needs only 24,576.
    // The limit must therefore apply to the picture as a whole.
    for (int band = 0; band < 700; ++band) {
        wide += "!4096~-";
    }
    EXPECT_EQ(decode(wide).calls, 0);
}

TEST(SixelDecoder, BandsBelowTheRowLimitAreRefusedBeforeAnyAllocation)
{
    // 2,796,203 graphics new lines move the band past the last allowed row.
    std::string tall(2796203, '-');
    tall += "@";
    EXPECT_EQ(decode(tall).calls, 0);
    std::string justFits(2796202, '-');
    justFits += "@";  // row 16,777,212: one pixel wide, so within the pixel limit
    // This picture is one pixel wide but takes about 67 MB as RGBA, at four bytes for each of its
    // 16,777,213 rows.
    Decoded fits = decode(justFits);
    ASSERT_EQ(fits.calls, 1);
    EXPECT_EQ(fits.image.height, 16777213);
}

TEST(SixelDecoder, LimitsDropThePictureAndLaterDataIsIgnored)
{
    SixelDecoder::Limits smallInput;
    smallInput.maximumInputBytes = 10;
    // The byte limit counts all puts of a picture together: 6 + 4 = 10 just fits, and 6 + 5 = 11
    // does not. In the third line, another put after the drop must not bring the picture back.
    EXPECT_EQ(decodeWith({"~~~~~~", "~~~~"}, smallInput).calls, 1);
    EXPECT_EQ(decodeWith({"~~~~~~", "~~~~~"}, smallInput).calls, 0);
    EXPECT_EQ(decodeWith({"~~~~~~", "~~~~~", "~"}, smallInput).calls, 0);

    SixelDecoder::Limits fewWrites;
    // A full column costs six writes, so "~~" uses exactly 12, "~~@" needs 13 and "!3~" needs 18.
    // Repeated columns count one by one.
    fewWrites.maximumPixelWrites = 12;
    EXPECT_EQ(decodeWith({"~~"}, fewWrites).calls, 1);
    EXPECT_EQ(decodeWith({"~~@"}, fewWrites).calls, 0);
    EXPECT_EQ(decodeWith({"!3~"}, fewWrites).calls, 0);
    EXPECT_EQ(decodeWith({"!50?~~"}, fewWrites).calls, 1); // "?" writes nothing

    SixelDecoder::Limits fewPixels;
    // Ten full columns make 10 x 6 = 60 pixels and eleven make 66. In the last case a single pixel
    // in the second band makes the picture at least 10 x 7 = 70, since the full width counts on
    // every row.
    fewPixels.maximumPixels = 60;
    EXPECT_EQ(decodeWith({"!10~"}, fewPixels).calls, 1);
    EXPECT_EQ(decodeWith({"!11~"}, fewPixels).calls, 0);
    EXPECT_EQ(decodeWith({"!10~-@"}, fewPixels).calls, 0);
}

TEST(SixelDecoder, HookStartsAFreshPictureAfterADroppedOne)
{
    int calls = 0;
    int64_t lastWidth = 0;
    SixelDecoder::Limits limits;
    limits.maximumInputBytes = 4;
    SixelDecoder decoder([&](const std::vector<uint8_t>&, int64_t width, int64_t) { ++calls, lastWidth = width; },
                         testDefaultColours(), limits);
    auto put = [&](const std::string& text) {
        decoder.put(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    };
    decoder.hook();
    put("~~~~~");
    // The fifth byte breaks the limit of four, and the decoder reports this at once, before
    // unhook.
    EXPECT_TRUE(decoder.isInvalid());
    decoder.unhook();
    EXPECT_EQ(calls, 0);
    // hook clears the invalid state and the byte count. Otherwise the next three bytes would be
    // dropped as well.
    decoder.hook();
    EXPECT_FALSE(decoder.isInvalid());
    put("~~~");
    decoder.unhook();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(lastWidth, 3);
    // Three full columns make 3 x 6 = 18 writes, so nothing from the dropped picture is included
    // in the count.
    EXPECT_EQ(decoder.pixelWriteCount(), 18);
}

// ---- Streams from independent sixel encoders, compared with an independent decoder -------------------------

namespace {

// The data of the first DCS q string of a stream (7-bit or 8-bit framing).
std::optional<std::string> sixelPayload(const std::vector<uint8_t>& stream)
{
    // Finds the introducer, either the single byte 0x90 or ESC followed by "P", and leaves i on
    // the byte after it. Without one, i ends at the stream's size and the check for "q" returns
    // nullopt.
    size_t i = 0;
    for (; i < stream.size(); ++i) {
        if (stream[i] == 0x90) {
            ++i;
            break;
        }
        if (stream[i] == 0x1B && i + 1 < stream.size() && stream[i + 1] == 'P') {
            i += 2;
            break;
        }
    }
    // Steps over the parameter and intermediate bytes between the introducer and the final byte.
    while (i < stream.size() && stream[i] >= 0x20 && stream[i] <= 0x3F) {
        ++i;
    }
    // Only the first DCS string is examined. If it ends in something other than "q", the search
    // does not go on to a later one.
    if (i >= stream.size() || stream[i] != 'q') {
        return std::nullopt;
    }
    ++i;
    std::string payload;
    for (; i < stream.size(); ++i) {
        // Any ESC ends the data, without a look at the byte after it, because sixel data itself
        // has no ESC.
        if (stream[i] == 0x9C || stream[i] == 0x1B) {
            return payload;
        }
        payload.push_back(static_cast<char>(stream[i]));
    }
    // A stream that stops without a terminator gives nullopt, not a partial payload, so a
    // truncated encoder output fails the test.
    return std::nullopt;
}

// Width and height must both be at least 2, because the ramps divide by width - 1 and height - 1.
// Red runs from 0 at the left edge to 255 at the right, green does the same from top to bottom,
// and blue repeats in a finer pattern.
RgbaImage gradient(int width, int height)
{
    RgbaImage image{std::vector<uint8_t>(static_cast<size_t>(width * height * 4)), width, height};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = image.bytes.data() + (y * width + x) * 4;
            p[0] = static_cast<uint8_t>(x * 255 / (width - 1));
            p[1] = static_cast<uint8_t>(y * 255 / (height - 1));
            p[2] = static_cast<uint8_t>((x * 7 + y * 13) % 256);
            p[3] = 255;
        }
    }
    return image;
}

} // namespace

namespace {

// Each call writes the same out.six in dir, so a result must be read before the next encoder runs.
// A failed run is recorded by EXPECT_EQ, but the path is still returned. argv is a copy, so adding
// the source leaves the caller's list unchanged.
std::string runEncoder(const OndrelTest::TemporaryDirectory& dir, std::vector<std::string> argv, const std::string& source)
{
    argv.push_back(source);
    const std::string sixelFile = dir.file("out.six");
    EXPECT_EQ(OndrelTest::runProgram(argv, "", sixelFile), 0);
    return sixelFile;
}

// Walks a by its byte count and reads b at the same positions, so b must be at least as long.
// Callers make the sizes agree first. Alpha is left out, and two empty images give 0.
double meanChannelError(const RgbaImage& a, const RgbaImage& b, int* worst)
{
    double sum = 0;
    size_t count = 0;
    *worst = 0;
    for (size_t i = 0; i < a.bytes.size(); ++i) {
        if (i % 4 == 3) {
            continue;
        }
        int error = std::abs(int(a.bytes[i]) - int(b.bytes[i]));
        *worst = std::max(*worst, error);
        sum += error;
        ++count;
    }
    return count ? sum / static_cast<double>(count) : 0;
}

// Decodes a stream with libsixel's decoder and with ours and compares the two pictures.
void expectMatchesReference(const OndrelTest::TemporaryDirectory& dir, const std::string& sixelFile)
{
    const std::string referenceFile = dir.file("reference.png");
    // The ASSERT checks here leave only this function. The calling test goes on to its next
    // variant.
    ASSERT_EQ(OndrelTest::runProgram({"/usr/bin/sixel2png"}, sixelFile, referenceFile), 0);
    std::optional<std::string> payload = sixelPayload(OndrelTest::readFileBytes(sixelFile));
    ASSERT_TRUE(payload.has_value());
    std::optional<RgbaImage> reference = OndrelTest::decodePngStraight(OndrelTest::readFileBytes(referenceFile));
    ASSERT_TRUE(reference.has_value());
    Decoded ours = decode(*payload);
    ASSERT_EQ(ours.calls, 1);
    // Equal sizes are required before the comparison, which reads both buffers by the same index.
    ASSERT_EQ(ours.image.width, reference->width);
    ASSERT_EQ(ours.image.height, reference->height);
    int worst = 0;
    meanChannelError(ours.image, *reference, &worst);
    // One step per channel is allowed, since decoders may round percentages differently: 50
    // percent is 127 when cut and 128 when rounded. The mean is not needed here.
    EXPECT_LE(worst, 1);
}

bool haveLibsixelTools()
{
    return OndrelTest::programExists("/usr/bin/img2sixel") && OndrelTest::programExists("/usr/bin/sixel2png");
}

} // namespace

TEST(SixelDecoder, MatchesTheIndependentDecoderOnEncoderOutput)
{
    if (!haveLibsixelTools()) {
        // Missing tools fail the test rather than skip it, so the comparison cannot silently stop
        // running.
        FAIL() << "libsixel-bin is not installed (package libsixel-bin)";
    }
    OndrelTest::TemporaryDirectory dir;
    const std::string source = dir.file("source.png");
    // 23 rows make three full bands and one of five rows, so the encoders also have to write a
    // last band that is only partly used.
    OndrelTest::writeFileBytes(source, OndrelTest::encodeRgbaPng(gradient(37, 23)));

    std::vector<std::vector<std::string>> variants = {
        {"/usr/bin/img2sixel"},
        {"/usr/bin/img2sixel", "-8"},
        {"/usr/bin/img2sixel", "-p", "16"},
        {"/usr/bin/img2sixel", "-R"},
    };
    // Unlike libsixel, chafa and ImageMagick are optional. Their streams are added only where the
    // programs are installed.
    if (OndrelTest::programExists("/usr/bin/chafa")) {
        variants.push_back({"/usr/bin/chafa", "-f", "sixels", "-s", "12x4"});
        variants.push_back({"/usr/bin/chafa", "-f", "sixels", "-s", "6x3", "--dither", "ordered"});
    }
    const bool haveImageMagick = OndrelTest::programExists("/usr/bin/convert-im6.q16");
    for (auto variant : variants) {
        SCOPED_TRACE(variant.front() + " " + variant.back());
        expectMatchesReference(dir, runEncoder(dir, variant, source));
    }
    if (haveImageMagick) {
        // ImageMagick writes its sixel output to a named target rather than to standard output.
        const std::string sixelFile = dir.file("magick.six");
        // Standard output goes to a log of its own, so it cannot overwrite the sixel file that the
        // program writes itself.
        ASSERT_EQ(OndrelTest::runProgram({"/usr/bin/convert-im6.q16", source, "sixel:" + sixelFile}, "",
                                         dir.file("magick.log")),
                  0);
        expectMatchesReference(dir, sixelFile);
    }
}

// HLS definitions (DEC hue: 0 blue, 120 red, 240 green) and registers redefined while painting (the 15-bit
// mode) are decoded differently by libsixel's own decoder, which reads hue the other way round and applies a
// register's last definition to pixels painted before it. Those streams are held against the source picture.
TEST(SixelDecoder, HlsAndHighColourStreamsReproduceTheSourcePicture)
{
    if (!haveLibsixelTools()) {
        FAIL() << "libsixel-bin is not installed (package libsixel-bin)";
    }
    OndrelTest::TemporaryDirectory dir;
    const RgbaImage picture = gradient(37, 23);
    const std::string source = dir.file("source.png");
    OndrelTest::writeFileBytes(source, OndrelTest::encodeRgbaPng(picture));

    const std::vector<std::vector<std::string>> variants = {
        {"/usr/bin/img2sixel", "-t", "hls"},
        {"/usr/bin/img2sixel", "-I"},
        {"/usr/bin/img2sixel"},
    };
    for (const auto& variant : variants) {
        SCOPED_TRACE(variant.back());
        std::optional<std::string> payload = sixelPayload(OndrelTest::readFileBytes(runEncoder(dir, variant, source)));
        ASSERT_TRUE(payload.has_value());
        Decoded ours = decode(*payload);
        ASSERT_EQ(ours.calls, 1);
        // The 15-bit mode fills whole six-pixel bands; what lies below the source picture is not compared.
        ASSERT_EQ(ours.image.width, picture.width);
        ASSERT_GE(ours.image.height, picture.height);
        // Height 23 rounds up to 24 in whole bands, so fewer than six extra rows are accepted.
        ASSERT_LT(ours.image.height, picture.height + 6);
        RgbaImage top = ours.image;
        top.height = picture.height;
        // Rows are stored from the top down and the widths are equal, so cutting off the end of
        // the buffer removes just the rows below the source picture.
        top.bytes.resize(picture.bytes.size());
        int worst = 0;
        double mean = meanChannelError(top, picture, &worst);
        // The mean is checked, not the worst pixel, because reducing the picture to fewer colours
        // can move single pixels far from the source.
        EXPECT_LE(mean, 12.0);
    }
}
