#include "Ondrel/Graphics/KittyImageDecoder.h"

#include <png.h>

#include <algorithm>
#include <array>

namespace Ondrel {

namespace {

constexpr std::array<uint8_t, 8> pngSignature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// The simplified libpng reader keeps its state in a png_image that must be freed on every path.
class PngImageReader {
public:
    explicit PngImageReader(std::span<const uint8_t> data)
    {
        image.version = PNG_IMAGE_VERSION;
        began = png_image_begin_read_from_memory(&image, data.data(), data.size()) != 0;
    }
    ~PngImageReader() { png_image_free(&image); }
    PngImageReader(const PngImageReader&) = delete;
    PngImageReader& operator=(const PngImageReader&) = delete;

    bool began = false;
    png_image image{};
};

} // namespace

bool hasPngSignature(std::span<const uint8_t> data)
{
    return data.size() >= pngSignature.size() && std::equal(pngSignature.begin(), pngSignature.end(), data.begin());
}

std::optional<KittyImageProperties> KittyPngImageDecoder::inspect(std::span<const uint8_t> data) const
{
    // The bit depth is not part of the simplified reader's summary: it is the IHDR byte after the two sizes.
    if (!hasPngSignature(data) || data.size() < 33) {
        return std::nullopt;
    }
    PngImageReader reader(data);
    if (!reader.began) {
        return std::nullopt;
    }
    KittyImageProperties properties;
    properties.typeIdentifier = "public.png";
    properties.pixelWidth = reader.image.width;
    properties.pixelHeight = reader.image.height;
    properties.depth = data[24];
    properties.isFloatingPoint = false;
    return properties;
}

std::optional<KittyDecodedImage> KittyPngImageDecoder::decodeFirstImage(std::span<const uint8_t> data) const
{
    PngImageReader reader(data);
    if (!reader.began) {
        return std::nullopt;
    }
    reader.image.format = PNG_FORMAT_RGBA;
    KittyDecodedImage decoded;
    decoded.width = reader.image.width;
    decoded.height = reader.image.height;
    decoded.bytes.assign(PNG_IMAGE_SIZE(reader.image), 0);
    // Straight alpha, like raw Kitty pixels and sixels: the view premultiplies every picture once.
    if (!png_image_finish_read(&reader.image, nullptr, decoded.bytes.data(), 0, nullptr)) {
        return std::nullopt;
    }
    return decoded;
}

} // namespace Ondrel
