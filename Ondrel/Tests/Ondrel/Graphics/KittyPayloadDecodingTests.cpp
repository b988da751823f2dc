// Test labels: graphics
#include "Ondrel/Graphics/KittyBase64.h"
#include "Ondrel/Graphics/KittyPayloadLoader.h"
#include "Support/GraphicsTestImages.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Ondrel;
using OndrelTest::base64Encode;

namespace {

using Bytes = std::vector<uint8_t>;

// Checks how KittyPayloadLoader turns base64 payloads sent inline into pixels or encoded images.
// Data passes through base64 decoding, optional zlib inflation, and then either a length check
// against the declared raw dimensions or a header check for encoded images; the tests feed each
// stage good, damaged and oversized input. Limits on dimensions and bytes recur throughout, often
// tested at the exact boundary. PNG data is handled by the loader itself, while other image
// formats go to an injected KittyImageDecoder, for which a small JPEG header reader stands in
// here.
std::span<const uint8_t> view(const std::string& text)
{
    return std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Sets only format and size; medium and compression keep their defaults, which describe
// uncompressed data sent inline.
KittyGraphicsControl rawControl(int64_t format, int64_t width, int64_t height)
{
    KittyGraphicsControl control;
    control.format = format;
    control.width = width;
    control.height = height;
    return control;
}

// Width and height stay unset because an encoded image carries its own.
KittyGraphicsControl pngControl()
{
    KittyGraphicsControl control;
    control.format = 100;
    return control;
}

// The factor 37 is odd, so bytes repeat only after 256 steps (11, 48, 85, ...), and lost or
// shifted data shows up in a comparison.
Bytes sequence(size_t count)
{
    Bytes bytes(count);
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    }
    return bytes;
}

// An empty string stands for success, which lets the tables below list "" as the expected error.
// Having both a payload and an error, or neither, is itself a failure.
std::string errorOf(const KittyPayloadResult& result)
{
    EXPECT_NE(result.payload.has_value(), result.errorMessage.has_value());
    return result.errorMessage.value_or("");
}

// Builds a valid zlib stream that can only be inflated with the same preset dictionary. Its header
// announces the dictionary, so a reader that has none must give up.
Bytes zlibWithDictionary(const Bytes& data, const Bytes& dictionary)
{
    z_stream stream{};
    deflateInit(&stream, Z_DEFAULT_COMPRESSION);
    // The dictionary has to be set after deflateInit and before the first deflate call; zlib then
    // records its checksum in the stream header.
    deflateSetDictionary(&stream, dictionary.data(), static_cast<uInt>(dictionary.size()));
    // deflateBound plus some slack leaves room for the whole stream, so the single deflate call
    // with Z_FINISH can complete.
    Bytes out(deflateBound(&stream, static_cast<uLong>(data.size())) + 64);
    // The zlib input pointer is not const by default, but deflate only reads from it.
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    // total_out is the number of bytes actually produced; the rest of the generous buffer is cut
    // off.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

} // namespace

// The default policy refuses file, temporary-file and shared-memory media. The known letters and
// the unknown 'x' give different errors, so a client can tell a forbidden medium from one that
// does not exist.
TEST(KittyPayloadLoading, MediaOutsideTheDefaultPolicyAreRefused)
{
    KittyPayloadLoader loader;
    const std::string path = base64Encode("/etc/hostname");
    const struct {
        char medium;
        const char* error;
    } cases[] = {
        {'f', "EINVAL: unsupported medium"},
        {'t', "EINVAL: unsupported medium"},
        {'s', "EINVAL: unsupported medium"},
        {'x', "ENOTSUP: unsupported transmission"},
    };
    for (const auto& c : cases) {
        KittyGraphicsControl control = rawControl(32, 1, 1);
        control.transmission = c.medium;
        EXPECT_EQ(errorOf(loader.loadKittyPayload(control, view(path))), c.error) << c.medium;
        // The already decoded entry point must apply the same check, otherwise the policy could be
        // bypassed by the route that assembles data first.
        EXPECT_EQ(errorOf(loader.loadKittyDecodedPayload(control, Bytes(path.begin(), path.end()))), c.error);
    }
    // Temporary files also need a trusted directory, even when the policy lets them through.
    KittyPayloadLoader permissive(KittyGraphicsConfiguration(0x14000000, LocalMediaPolicy::all));
    KittyGraphicsControl control = rawControl(32, 1, 1);
    control.transmission = 't';
    // LocalMediaPolicy::all does allow 't', but this configuration names no trusted folder, so the
    // result is the same as for a forbidden medium.
    EXPECT_EQ(errorOf(permissive.loadKittyPayload(control, view(path))), "EINVAL: unsupported medium");
}

TEST(KittyPayloadLoading, RawPixelsMustMatchTheirDeclaredSize)
{
    KittyPayloadLoader loader;
    // Dimensions are checked before the length, which decides the message. 10001 is one over the
    // limit per side, whereas 10000 x 10000 passes and then fails because 3 bytes are far from the
    // 300,000,000 it declares. Format 7 is unknown and also ends as a bad payload.
    const struct {
        int64_t format, width, height;
        size_t bytes;
        const char* error;
    } cases[] = {
        {32, 2, 2, 16, ""},
        {32, 2, 2, 15, "EINVAL: bad payload"},
        {32, 2, 2, 17, "EINVAL: bad payload"},
        {32, 0, 2, 16, "EINVAL: dimensions too large"},
        {32, 10001, 1, 16, "EINVAL: dimensions too large"},
        {24, 10000, 10000, 3, "EINVAL: bad payload"},  // within the limits, so only the length is wrong
        {24, 3, 1, 9, ""},
        {7, 1, 1, 4, "EINVAL: bad payload"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.format << " " << c.width << "x" << c.height << " " << c.bytes);
        const std::string text = base64Encode(sequence(c.bytes));
        KittyPayloadResult result = loader.loadKittyPayload(rawControl(c.format, c.width, c.height), view(text));
        EXPECT_EQ(errorOf(result), c.error);
    }
    KittyPayloadResult rgb = loader.loadKittyPayload(rawControl(24, 1, 1), view(base64Encode(Bytes{10, 20, 30})));
    ASSERT_TRUE(rgb.payload);
    ASSERT_TRUE(rgb.payload->asRgba());
    // RGB input is widened to RGBA with an opaque alpha byte.
    EXPECT_EQ(rgb.payload->asRgba()->bytes, (Bytes{10, 20, 30, 255}));
    // The size reported is that of the stored RGBA data, 4 bytes, not of the 3 bytes received.
    EXPECT_EQ(rgb.payload->byteSize(), 4u);

    const Bytes pixels = sequence(16);
    KittyPayloadResult rgba = loader.loadKittyPayload(rawControl(32, 2, 2), view(base64Encode(pixels)));
    ASSERT_TRUE(rgba.payload);
    EXPECT_EQ(*rgba.payload, KittyGraphicsPayload::rgba(pixels, 2, 2));
    EXPECT_EQ(errorOf(loader.loadKittyPayload(rawControl(32, 2, 2), view(""))), "EINVAL: bad payload");

    // The pixel count is held against the byte limit by the bytes per pixel.
    KittyGraphicsConfiguration small;
    small.setMaximumImageBytes(1000);
    KittyPayloadLoader tight(small);
    // 16 x 16 x 4 = 1024 is over the limit of 1000, so the declared dimensions are refused
    // although the data matches them.
    EXPECT_EQ(errorOf(tight.loadKittyPayload(rawControl(32, 16, 16), view(base64Encode(sequence(1024))))),
              "EINVAL: dimensions too large");
    // 18 x 18 x 3 = 972 stays under the limit. As stored RGBA it would be 1296 bytes, so the check
    // counts the bytes per pixel of the transmitted format.
    EXPECT_EQ(errorOf(tight.loadKittyPayload(rawControl(24, 18, 18), view(base64Encode(sequence(972))))), "");
    EXPECT_EQ(errorOf(tight.loadKittyPayload(rawControl(32, 15, 15), view(base64Encode(sequence(900))))), "");
    // Decoded data beyond the byte limit is refused even where no dimensions are declared.
    EXPECT_EQ(errorOf(tight.loadKittyPayload(pngControl(), view(base64Encode(sequence(1001))))), "EINVAL: bad payload");
}

TEST(KittyPayloadLoading, Base64SkipsForeignBytesAndAcceptsPaddingAfterEveryChunk)
{
    const Bytes data = sequence(40);
    const std::string whole = base64Encode(data);
    std::string wrapped;
    // A break after every seventh symbol falls inside the groups of four, so the decoder has to
    // carry a partly filled group across foreign bytes.
    for (size_t i = 0; i < whole.size(); ++i) {
        wrapped += whole[i];
        if (i % 7 == 6) {
            wrapped += "\r\n ";
        }
    }
    EXPECT_EQ(decodeKittyBase64(view(wrapped), 1000), data);

    // Chunks of 1, 2 and 3 bytes each carry their own padding, as clients send them.
    std::string padded;
    std::vector<std::string> chunks;
    // The length cycles 1, 2, 3, 1, ... through length % 3 + 1. Over 40 bytes the last chunk would
    // need 3 but only 1 byte is left, which std::min takes care of.
    for (size_t at = 0, length = 1; at < data.size(); at += length, length = length % 3 + 1) {
        chunks.push_back(base64Encode(Bytes(data.begin() + at, data.begin() + std::min(at + length, data.size()))));
        padded += chunks.back();
    }
    // Makes sure some padding really occurs before the final group; without that the following
    // checks would not test padding in the middle.
    ASSERT_LT(padded.find('='), padded.size() - 4);
    EXPECT_EQ(decodeKittyBase64(view(padded), 1000), data);
    Bytes appended;
    for (const std::string& chunk : chunks) {
        // Every chunk is appended to the same vector, and the limit applies to the total collected
        // so far, not to the single chunk.
        ASSERT_TRUE(appendKittyBase64Chunk(view(chunk), appended, 1000));
    }
    EXPECT_EQ(appended, data);

    KittyPayloadLoader loader;
    // 2 x 5 pixels at 4 bytes match the 40 bytes, so the padded text must survive the full path
    // through the loader as well.
    KittyPayloadResult viaLoader = loader.loadKittyPayload(rawControl(32, 2, 5), view(padded));
    ASSERT_TRUE(viaLoader.payload);
    EXPECT_EQ(viaLoader.payload->asRgba()->bytes, data);

    // Unpadded final groups decode; a lone symbol carries no byte and does not.
    EXPECT_EQ(decodeKittyBase64(view("QUI"), 10), (Bytes{'A', 'B'}));
    // Two symbols carry 12 bits: 8 make the byte 'A' and the remaining 4 are dropped.
    EXPECT_EQ(decodeKittyBase64(view("QQ"), 10), (Bytes{'A'}));
    // "QUJD" decodes to "ABC", but the trailing "R" has only 6 bits. The whole input is refused
    // rather than returning the three good bytes.
    EXPECT_FALSE(decodeKittyBase64(view("QUJDR"), 10));
    EXPECT_FALSE(decodeKittyBase64(view("Q==="), 10));
    // Input made only of skipped bytes is a success with no output, not a failure.
    EXPECT_EQ(decodeKittyBase64(view("\n\n"), 10), Bytes{});

    // The limit stops the output before it grows past it, also across chunks.
    EXPECT_EQ(decodeKittyBase64(view(whole), 40), data);
    // One byte less than the 40 decoded bytes is enough to refuse the input; a limit of exactly 40
    // was accepted just before.
    EXPECT_FALSE(decodeKittyBase64(view(whole), 39));
    Bytes capped;
    EXPECT_TRUE(appendKittyBase64Chunk(view(base64Encode(sequence(30))), capped, 40));
    // 30 + 11 = 41 passes the limit of 40 by one byte, although each chunk alone would fit.
    EXPECT_FALSE(appendKittyBase64Chunk(view(base64Encode(sequence(11))), capped, 40));
    // After a failed append the vector may or may not hold part of the chunk; the only promise
    // checked is that it never exceeds the limit.
    EXPECT_LE(capped.size(), 40u);
}

TEST(KittyPayloadLoading, ZlibStreamsInflateWithinTheLimitAndTheirChecksum)
{
    KittyPayloadLoader loader;
    // Works on a copy, so the same raw control can be used with and without compression.
    auto compressed = [](const KittyGraphicsControl& base) {
        KittyGraphicsControl control = base;
        control.compression = 'z';
        return control;
    };

    // 200 x 200 RGBA: several 64 KiB inflate steps.
    const Bytes pixels = sequence(200 * 200 * 4);
    KittyPayloadResult big = loader.loadKittyPayload(compressed(rawControl(32, 200, 200)),
                                                     view(base64Encode(OndrelTest::zlibCompress(pixels))));
    ASSERT_TRUE(big.payload);
    EXPECT_EQ(big.payload->asRgba()->bytes, pixels);

    Bytes badTrailer = OndrelTest::zlibCompress(sequence(16));
    // The last byte belongs to the Adler-32 checksum at the end of a zlib stream. The compressed
    // data itself is intact, so only a reader that verifies the checksum notices.
    badTrailer.back() ^= 0x01;
    Bytes truncated = OndrelTest::zlibCompress(sequence(4000));
    truncated.resize(truncated.size() / 2);
    // Every stream is offered as a 2 x 2 RGBA image, which allows 16 inflated bytes. The 17-byte
    // stream is valid in itself and fails only for being one byte longer than declared.
    const struct {
        const char* what;
        Bytes stream;
    } refused[] = {
        {"trailer", badTrailer},
        {"preset dictionary", zlibWithDictionary(sequence(16), sequence(64))},
        {"beyond the raw size", OndrelTest::zlibCompress(sequence(17))},
        {"truncated", truncated},
        {"not zlib", sequence(16)},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(errorOf(loader.loadKittyPayload(compressed(rawControl(32, 2, 2)), view(base64Encode(c.stream)))),
                  "EINVAL: bad payload")
            << c.what;
    }
    KittyGraphicsControl unknown = rawControl(32, 2, 2);
    // The stream is good and inflates to the right 16 bytes, so the refusal can only come from the
    // unknown compression letter.
    unknown.compression = 'q';
    EXPECT_EQ(errorOf(loader.loadKittyPayload(unknown, view(base64Encode(OndrelTest::zlibCompress(sequence(16)))))),
              "EINVAL: bad payload");
}

// Calls decompressZlib directly to test its output limit and the two header bytes one field at a
// time, then repeats the limit through the loader.
TEST(KittyPayloadLoading, ZlibHeaderAndOutputLimitAreEnforced)
{
    const Bytes data = sequence(100000);
    const Bytes stream = OndrelTest::zlibCompress(data);
    EXPECT_EQ(KittyPayloadLoader::decompressZlib(stream, 100000), data);
    // The limit is inclusive: 100,000 bytes pass with a limit of 100,000 and fail with one less.
    EXPECT_FALSE(KittyPayloadLoader::decompressZlib(stream, 99999));
    EXPECT_FALSE(KittyPayloadLoader::decompressZlib(stream, -1));
    // Five bytes hold the two header bytes and only a fragment of the data, with no room for the
    // checksum.
    EXPECT_FALSE(KittyPayloadLoader::decompressZlib(Bytes(stream.begin(), stream.begin() + 5), 100000));

    Bytes wideWindow = stream;
    // The high four bits give the window size and zlib allows at most 7 there (32 KiB). The low
    // four bits stay 8, the deflate method.
    wideWindow[0] = 0x88;  // window field 8
    // The two header bytes read as a big-endian number must be a multiple of 31. 0x88 * 256 =
    // 34816 leaves 3, so the second byte becomes 28 and 34844 = 31 * 1124. The check value is thus
    // right and only the window field is wrong.
    wideWindow[1] = static_cast<uint8_t>(31 - (0x88 * 256) % 31);
    EXPECT_FALSE(KittyPayloadLoader::decompressZlib(wideWindow, 100000));
    Bytes badCheck = stream;
    // Flipping the lowest bit changes the header number by one, so it is no longer a multiple of
    // 31.
    badCheck[1] ^= 0x01;
    EXPECT_FALSE(KittyPayloadLoader::decompressZlib(badCheck, 100000));
    Bytes notDeflate = stream;
    // The low four bits name the compression method, and only 8 means deflate.
    notDeflate[0] = (notDeflate[0] & 0xF0) | 0x07;
    EXPECT_FALSE(KittyPayloadLoader::decompressZlib(notDeflate, 100000));

    // A bomb: 64 MiB of zeros in about 64 KiB is refused as soon as the output passes the limit.
    const Bytes bomb = OndrelTest::zlibCompress(Bytes(64 << 20, 0));
    // Confirms that the compressed input itself is far below the 1 MiB limit used next, so the
    // refusal must come from the size of the output.
    ASSERT_LT(bomb.size(), 100000u);
    EXPECT_FALSE(KittyPayloadLoader::decompressZlib(bomb, 1 << 20));
    KittyGraphicsConfiguration small;
    small.setMaximumImageBytes(1 << 20);
    KittyPayloadLoader loader(small);
    // An encoded image declares no dimensions, so no raw size is available to bound the inflation;
    // the configured byte limit has to do it.
    KittyGraphicsControl control = pngControl();
    control.compression = 'z';
    EXPECT_EQ(errorOf(loader.loadKittyPayload(control, view(base64Encode(bomb)))), "EINVAL: bad payload");
    EXPECT_FALSE(loader.decompressKittyData(bomb, control));
}

// ---- Encoded images ---------------------------------------------------------------------------------------

TEST(KittyPayloadLoading, PngHeadersAreReadAndLimitedBeforeDecoding)
{
    // PNG permits only certain depths for each colour type; 3-bit grey, 4-bit RGB and 16-bit
    // palette are refused, as are the colour types 5 and 7, which do not exist. Accepted 16-bit
    // images count 8 bytes per pixel and all others 4, even 1-bit ones, because the estimate is
    // for decoded RGBA.
    const struct {
        uint8_t depth, colourType;
        int64_t bytesPerPixel;  // 0: refused
    } headers[] = {
        {1, 0, 4}, {16, 0, 8}, {3, 0, 0}, {8, 2, 4}, {16, 2, 8}, {4, 2, 0}, {1, 3, 4},
        {8, 3, 4}, {16, 3, 0}, {8, 4, 4}, {8, 6, 4}, {16, 6, 8}, {8, 5, 0}, {8, 7, 0},
    };
    for (const auto& h : headers) {
        std::optional<KittyPNGHeader> header =
            KittyPayloadLoader::parseKittyPNGHeader(OndrelTest::craftPngHeader(3, 5, h.depth, h.colourType));
        SCOPED_TRACE(testing::Message() << int(h.depth) << "/" << int(h.colourType));
        if (h.bytesPerPixel == 0) {
            EXPECT_FALSE(header);
            continue;
        }
        ASSERT_TRUE(header);
        EXPECT_EQ(header->width, 3);
        EXPECT_EQ(header->height, 5);
        EXPECT_EQ(header->bytesPerPixel, h.bytesPerPixel);
    }
    Bytes shortHeader = OndrelTest::craftPngHeader(3, 5, 8, 6);
    // The signature takes 8 bytes and a complete IHDR chunk 25 (length, type, 13 data bytes, CRC),
    // 33 in total. 32 bytes therefore cut off the end of the CRC.
    shortHeader.resize(32);
    EXPECT_FALSE(KittyPayloadLoader::parseKittyPNGHeader(shortHeader));
    Bytes wrongChunk = OndrelTest::craftPngHeader(3, 5, 8, 6);
    // Byte 12 is the first letter of the chunk type, after the 8-byte signature and the 4-byte
    // length. The first chunk must be IHDR.
    wrongChunk[12] = 'X';
    EXPECT_FALSE(KittyPayloadLoader::parseKittyPNGHeader(wrongChunk));

    KittyPayloadLoader loader;
    // Colour type 6 decodes to 4 bytes per pixel at depth 8 and 8 bytes at depth 16. So 7000 x
    // 7000 at 16 bits is 392,000,000 bytes and passes, while 8000 x 8000 fails on bytes although
    // both sides are within the dimension limit.
    const struct {
        uint32_t width, height;
        uint8_t depth;
        bool accepted;
    } sizes[] = {
        {10000, 10000, 8, true},   // 400,000,000 decoded bytes
        {10000, 10001, 8, false},  // over the dimension limit
        {8000, 8000, 16, false},   // 512,000,000 decoded bytes
        {7000, 7000, 16, true},
        {0, 5, 8, false},
    };
    for (const auto& c : sizes) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "@" << int(c.depth));
        const Bytes png = OndrelTest::craftPngHeader(c.width, c.height, c.depth, 6);
        EXPECT_EQ(loader.validateKittyPNGHeader(png), c.accepted);
        EXPECT_EQ(loader.validateKittyPngDimensions(png), c.accepted);
        // The outcome is wrapped in a KittyPayloadResult only so that errorOf can compare it; the
        // payload inside is a dummy.
        EXPECT_EQ(errorOf(loader.decodeKittyPayloadData(pngControl(), png)
                              ? KittyPayloadResult::success(KittyGraphicsPayload::png({}))
                              : KittyPayloadResult::failure("refused")),
                  c.accepted ? "" : "refused");
    }
    const Bytes png = OndrelTest::craftPngHeader(100, 50, 8, 6);
    // The optional arguments are the largest side and the largest decoded size, both inclusive:
    // the image is 100 wide and needs 100 x 50 x 4 = 20,000 bytes.
    EXPECT_TRUE(loader.validateKittyPNGHeader(png, 100, 20000));
    EXPECT_FALSE(loader.validateKittyPNGHeader(png, 99, std::nullopt));
    EXPECT_FALSE(loader.validateKittyPNGHeader(png, std::nullopt, 19999));
    // A limit of 0 is a real limit that refuses everything, not a way to say "no limit";
    // std::nullopt does that for a single argument.
    EXPECT_FALSE(loader.validateKittyPNGHeader(png, 0, std::nullopt));
}

TEST(KittyPayloadLoading, DecodedBytesPerPixelFollowDepthAndFloat)
{
    // Integer depths up to 8 count 4 bytes per pixel and depths 12 and 16 count 8, so 12 is
    // rounded up. Floating-point images count 16 for depths 16 to 32, and 64 bits give 32. A
    // missing depth is taken as 4 bytes, while 0 and 65 yield no estimate at all, which makes the
    // image unacceptable.
    const struct {
        std::optional<int64_t> depth;
        std::optional<bool> isFloat;
        std::optional<int64_t> expected;
    } cases[] = {
        {std::nullopt, std::nullopt, 4}, {8, false, 4}, {16, false, 8}, {12, false, 8}, {1, false, 4},
        {16, true, 16}, {24, true, 16}, {32, true, 16}, {64, false, 32}, {0, false, std::nullopt},
        {65, false, std::nullopt},
    };
    for (const auto& c : cases) {
        KittyImageProperties properties{"public.png", 1, 1, c.depth, c.isFloat};
        EXPECT_EQ(KittyPayloadLoader::estimatedDecodedBytesPerPixel(properties), c.expected)
            << c.depth.value_or(-1) << " " << c.isFloat.value_or(false);
    }
}

// A PNG payload is stored exactly as received, and its pixels are produced only when
// decodePngToRgba is called. Damage behind the header can therefore go unnoticed at loading time
// and appear later.
TEST(KittyPayloadLoading, RealPngFilesAreKeptEncodedAndDecodeToStraightRgba)
{
    KittyPayloadLoader loader;
    OndrelTest::RgbaImage image{{255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 200, 100, 50, 255, 10, 20, 30, 64,
                                 255, 255, 255, 255},
                                3, 2};
    const Bytes png = OndrelTest::encodeRgbaPng(image);
    KittyPayloadResult result = loader.loadKittyPayload(pngControl(), view(base64Encode(png)));
    ASSERT_TRUE(result.payload);
    ASSERT_TRUE(result.payload->isPng());
    EXPECT_EQ(result.payload->asPng()->bytes, png);
    // For an encoded image the size counted is that of the file, not of the pixels it will decode
    // to.
    EXPECT_EQ(result.payload->byteSize(), png.size());

    EXPECT_EQ(loader.kittyPngPixelSize(png), (KittyPixelSize{3, 2}));
    std::optional<KittyDecodedImage> decoded = loader.decodePngToRgba(png);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 3);
    EXPECT_EQ(decoded->height, 2);
    // Straight alpha: colours of translucent and transparent pixels survive as stored.
    EXPECT_EQ(decoded->bytes, image.bytes);

    // Other layouts libpng reads: 16-bit grey, 2-bit palette, interlaced RGB.
    Bytes grey16 = {0x12, 0x34, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0x00};
    std::optional<KittyDecodedImage> grey = loader.decodePngToRgba(OndrelTest::encodePng(2, 2, PNG_COLOR_TYPE_GRAY, 16, grey16));
    ASSERT_TRUE(grey);
    // Grey has no alpha, so byte 3 must be filled in as opaque. Bytes 4 and 8 are the red values
    // of the second and third pixel, whose 16-bit samples 0xFFFF and 0x0000 must become 255 and 0.
    EXPECT_EQ(grey->bytes[3], 255);
    EXPECT_EQ(grey->bytes[4], 255);
    EXPECT_EQ(grey->bytes[8], 0);
    // The byte 0b00011011 packs the four 2-bit indices 0, 1, 2 and 3, so each pixel shows a
    // different palette entry.
    std::optional<KittyDecodedImage> palette =
        loader.decodePngToRgba(OndrelTest::encodePng(4, 1, PNG_COLOR_TYPE_PALETTE, 2, Bytes{0b00011011}));
    ASSERT_TRUE(palette);
    EXPECT_EQ(palette->bytes, (Bytes{0, 255, 0, 255, 40, 225, 7, 255, 80, 195, 14, 255, 120, 165, 21, 255}));
    Bytes rgb(9 * 9 * 3);
    for (size_t i = 0; i < rgb.size(); ++i) {
        rgb[i] = static_cast<uint8_t>(i);
    }
    std::optional<KittyDecodedImage> interlaced =
        loader.decodePngToRgba(OndrelTest::encodePng(9, 9, PNG_COLOR_TYPE_RGB, 8, rgb, true));
    ASSERT_TRUE(interlaced);
    // Pixel 80 is the last of the 81, at byte 320 in RGBA and byte 240 in the RGB source. It is
    // right only if the interlace passes were put back in order.
    EXPECT_EQ(interlaced->bytes[4 * 80], rgb[3 * 80]);

    // Damage after the header passes validation (the image stays encoded) but fails when it is decoded.
    Bytes damaged = OndrelTest::encodeRgbaPng(image);
    // The closing IEND chunk is 12 bytes long, so cutting 20 also removes the last 8 bytes of the
    // chunk before it.
    damaged.resize(damaged.size() - 20);
    EXPECT_TRUE(loader.validateKittyPngDimensions(damaged));
    EXPECT_FALSE(loader.decodePngToRgba(damaged));

    // A corrupt IHDR is refused even though the rest of the file is fine.
    Bytes corrupt = png;
    // Byte 24 is the depth field: 8 bytes of signature, 8 of chunk length and type, then 4 each
    // for width and height.
    corrupt[24] = 3;  // bit depth 3
    EXPECT_EQ(errorOf(loader.loadKittyPayload(pngControl(), view(base64Encode(corrupt)))), "EINVAL: bad payload");
}

namespace {

// Reads the frame header of a baseline JPEG, as the view's decoder would report it.
class JpegHeaderDecoder final : public KittyImageDecoder {
public:
    // Type, depth and float flag are simply what the decoder will claim, whatever the data says.
    // This lets one JPEG header stand for many formats; only width and height are read from the
    // bytes.
    explicit JpegHeaderDecoder(std::string type = "public.jpeg", std::optional<int64_t> depth = 8,
                               std::optional<bool> isFloat = false)
        : type(std::move(type)), depth(depth), isFloat(isFloat)
    {
    }

    // Walks from segment to segment until it finds the baseline frame header, and returns nothing
    // if the data is no JPEG or ends before one. Each call is counted, including those made by
    // decodeFirstImage.
    std::optional<KittyImageProperties> inspect(std::span<const uint8_t> data) const override
    {
        ++inspections;
        if (data.size() < 4 || data[0] != 0xFF || data[1] != 0xD8) {
            return std::nullopt;
        }
        // Starts behind the two bytes of the start marker. The condition keeps every index up to i
        // + 8, the furthest one read below, inside the data.
        for (size_t i = 2; i + 9 < data.size();) {
            if (data[i] != 0xFF) {
                return std::nullopt;
            }
            uint8_t marker = data[i + 1];
            // The big-endian length includes its own two bytes but not the two marker bytes.
            size_t length = (size_t{data[i + 2]} << 8) | data[i + 3];
            // 0xC0 marks a baseline frame. The byte at i + 4 is the sample precision and is
            // skipped; height comes before width.
            if (marker == 0xC0) {
                int64_t height = (int64_t{data[i + 5]} << 8) | data[i + 6];
                int64_t width = (int64_t{data[i + 7]} << 8) | data[i + 8];
                return KittyImageProperties{type, width, height, depth, isFloat};
            }
            // In the data made by jpegHeader, the first segment starts at 2 with length 16, so the
            // next step lands at 2 + 2 + 16 = 20, where the frame header begins.
            i += 2 + length;
        }
        return std::nullopt;
    }

    std::optional<KittyDecodedImage> decodeFirstImage(std::span<const uint8_t> data) const override
    {
        std::optional<KittyImageProperties> properties = inspect(data);
        if (!properties) {
            return std::nullopt;
        }
        // The skew makes the decoded width differ from the one inspect reported, while the byte
        // count still fits the returned width. The loader can thus notice the mismatch only by
        // comparing the two sizes.
        int64_t width = *properties->pixelWidth + widthSkew;
        return KittyDecodedImage{Bytes(static_cast<size_t>(width * *properties->pixelHeight * 4), 0x7F), width,
                                 *properties->pixelHeight};
    }

    std::string type;
    std::optional<int64_t> depth;
    std::optional<bool> isFloat;
    int64_t widthSkew = 0;
    // Mutable because inspect is const in the interface but still has to count its calls.
    mutable int inspections = 0;
};

// Just enough JPEG for the decoder above: start marker, JFIF segment, frame header and end marker,
// with no image data. Sizes are stored high byte first, so a width of 640 becomes 0x02, 0x80.
Bytes jpegHeader(uint16_t width, uint16_t height)
{
    return {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01,
            0x00, 0x00, 0xFF, 0xC0, 0x00, 0x11, 0x08, static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height),
            static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width), 0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x01,
            0x03, 0x11, 0x01, 0xFF, 0xD9};
}

} // namespace

TEST(KittyPayloadLoading, OtherRasterFormatsGoThroughTheInjectedDecoder)
{
    const Bytes jpeg = jpegHeader(640, 480);
    // Without a decoder the loader has no means to read a JPEG header and refuses the data.
    KittyPayloadLoader withoutDecoder;
    EXPECT_EQ(errorOf(withoutDecoder.loadKittyPayload(pngControl(), view(base64Encode(jpeg)))), "EINVAL: bad payload");

    // The test keeps its own pointer to the decoder the loader uses, so it can change the skew and
    // read the call count between calls.
    auto decoder = std::make_shared<JpegHeaderDecoder>();
    KittyPayloadLoader loader(KittyGraphicsConfiguration(), decoder);
    KittyPayloadResult result = loader.loadKittyPayload(pngControl(), view(base64Encode(jpeg)));
    ASSERT_TRUE(result.payload);
    // The encoded bytes come back through asPng although they are a JPEG; that payload kind holds
    // any accepted encoded image unchanged.
    EXPECT_EQ(result.payload->asPng()->bytes, jpeg);
    EXPECT_EQ(loader.kittyPngPixelSize(jpeg), (KittyPixelSize{640, 480}));
    std::optional<KittyDecodedImage> decoded = loader.decodePngToRgba(jpeg);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->bytes.size(), 640u * 480u * 4u);

    // The pixel count is limited before anything is decoded, and a decoder that disagrees about the size
    // is not trusted.
    EXPECT_FALSE(loader.validateKittyPngDimensions(jpegHeader(10001, 10)));
    // The image needs 640 x 480 x 4 = 1,228,800 bytes, one more than the limit given here.
    EXPECT_FALSE(loader.validatedKittyImageDimensions(jpeg, std::nullopt, 640 * 480 * 4 - 1));
    // The decoder now returns 641 pixels per row for an image it reported as 640 wide.
    decoder->widthSkew = 1;
    EXPECT_FALSE(loader.decodePngToRgba(jpeg));

    // PNG data never reaches the injected decoder.
    decoder->inspections = 0;
    EXPECT_TRUE(loader.validateKittyPngDimensions(OndrelTest::encodeRgbaPng({{1, 2, 3, 4}, 1, 1})));
    EXPECT_EQ(decoder->inspections, 0);

    // The JPEG bytes are the same for every row, so only the claimed properties decide. The SVG
    // type is refused in spite of a usable depth, and depth 0 because no byte count follows from
    // it. The GIF row shows that missing depth and float information is acceptable.
    const struct {
        const char* type;
        std::optional<int64_t> depth;
        std::optional<bool> isFloat;
        bool accepted;
    } kinds[] = {
        {"public.jpeg", 8, false, true},       {"com.compuserve.gif", std::nullopt, std::nullopt, true},
        {"public.svg-image", 8, false, false}, {"public.avif", 0, false, false},
        {"public.heic", 16, true, true},
    };
    for (const auto& kind : kinds) {
        KittyPayloadLoader typed(KittyGraphicsConfiguration(),
                                 std::make_shared<JpegHeaderDecoder>(kind.type, kind.depth, kind.isFloat));
        EXPECT_EQ(typed.validateKittyPngDimensions(jpeg), kind.accepted) << kind.type;
    }
    // 16 bytes per pixel for a half-float image: 6000 x 6000 is over the default byte limit, 5000 x 5000 not.
    KittyPayloadLoader floats(KittyGraphicsConfiguration(), std::make_shared<JpegHeaderDecoder>("public.heic", 16, true));
    // 6000 x 6000 x 16 is 576,000,000 bytes, while 5000 x 5000 x 16 is 400,000,000. Counted at 4
    // bytes per pixel both would pass, so the float flag is what makes the difference.
    EXPECT_FALSE(floats.validateKittyPngDimensions(jpegHeader(6000, 6000)));
    EXPECT_TRUE(floats.validateKittyPngDimensions(jpegHeader(5000, 5000)));
}
