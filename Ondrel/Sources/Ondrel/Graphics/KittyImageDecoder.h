#pragma once

// Reading encoded raster images for Kitty graphics. An image decoder reports what an image says of itself
// (type, pixel size, bit depth) without decoding pixels, and renders its first image into straight (not
// premultiplied) RGBA, the one form in which the engine hands pixels on. The engine decodes PNG through
// libpng; other formats come from a decoder the view supplies.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Ondrel {

struct KittyImageProperties {
    // Uniform type identifier of the format, such as "public.png" or "public.jpeg".
    std::string typeIdentifier;
    std::optional<int64_t> pixelWidth;
    std::optional<int64_t> pixelHeight;
    std::optional<int64_t> depth;        // bits per sample
    std::optional<bool> isFloatingPoint;
};

struct KittyDecodedImage {
    std::vector<uint8_t> bytes;  // width x height x 4: R, G, B, A, straight alpha; top row first
    int64_t width = 0;
    int64_t height = 0;
};

class KittyImageDecoder {
public:
    virtual ~KittyImageDecoder() = default;

    // The properties of the first image, or nothing when the data is not an image this decoder can read.
    virtual std::optional<KittyImageProperties> inspect(std::span<const uint8_t> data) const = 0;

    // The first image rendered into straight RGBA, or nothing when it cannot be decoded.
    virtual std::optional<KittyDecodedImage> decodeFirstImage(std::span<const uint8_t> data) const = 0;
};

// PNG through libpng.
class KittyPngImageDecoder final : public KittyImageDecoder {
public:
    std::optional<KittyImageProperties> inspect(std::span<const uint8_t> data) const override;
    std::optional<KittyDecodedImage> decodeFirstImage(std::span<const uint8_t> data) const override;
};

bool hasPngSignature(std::span<const uint8_t> data);

} // namespace Ondrel
