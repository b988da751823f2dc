#pragma once

// Decoding of encoded images for the view (OSC 1337 files, Kitty PNG and other raster payloads) through
// QImageReader under the terminal's limits: the size is read from the header and checked before any pixel
// is decoded, Qt's own allocation limit is set to the same budget, and oversized JPEG/HEIC/HEIF are shrunk
// while decoding. Also the decoder the engine asks for non-PNG Kitty payloads, and the aspect fit of
// placeholder images. GUI thread only (the allocation limit is process-wide).

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "Ondrel/Graphics/KittyImageDecoder.h"
#include "Ondrel/Graphics/KittyGraphicsConfiguration.h"

#include <QByteArray>
#include <QImage>
#include <QRectF>
#include <QSizeF>

namespace Ondrel {

class Terminal;

struct InlineImageLimits {
    int64_t maximumDimension = 0; // largest pixel width or height
    int64_t maximumBytes = 0;     // largest decoded size in bytes
    bool downsample = false;      // shrink oversized JPEG/HEIC/HEIF while decoding
};

// The limits of `terminal`: Kitty's when `useKittyLimits` is true, or, when it is absent, while the terminal
// has a Kitty placement context; the inline-image limits otherwise.
InlineImageLimits inlineImageLimits(Terminal& terminal, std::optional<bool> useKittyLimits);

struct DecodedInlineImage {
    QImage image;     // premultiplied ARGB, upright
    QSizeF pointSize; // the image's natural size in logical pixels (72 dpi = one pixel per point)
};

// Decodes the first image of `data` under `limits`. Absent when the data is empty, not an accepted raster
// type, too large by its header, or cannot be decoded.
std::optional<DecodedInlineImage> decodeInlineImage(std::span<const uint8_t> data, Terminal& terminal,
                                                    std::optional<bool> useKittyLimits);
std::optional<DecodedInlineImage> decodeInlineImage(std::span<const uint8_t> data, const InlineImageLimits& limits);

// The image redrawn into a fresh premultiplied ARGB bitmap of the same size; a null image when it is empty.
QImage rasterizeInlineImage(const QImage& image);

// The largest rectangle of the image's aspect ratio inside `rect`, centred; `rect` itself when any size is
// not positive.
QRectF kittyAspectFitRect(QSizeF imageSize, const QRectF& rect);

// The type identifier ("public.jpeg", ...) of a QImageReader format name; empty for formats not accepted.
std::string rasterTypeIdentifier(const QByteArray& readerFormat);

// What the engine asks of the view for encoded Kitty images other than PNG: their header properties, and
// their first image as straight (not premultiplied) RGBA, upright.
class QtKittyImageDecoder final : public KittyImageDecoder {
public:
    explicit QtKittyImageDecoder(int64_t maximumBytes = KittyGraphicsConfiguration::defaultMaximumImageBytes)
        : maximumBytes_(maximumBytes) {}

    std::optional<KittyImageProperties> inspect(std::span<const uint8_t> data) const override;
    std::optional<KittyDecodedImage> decodeFirstImage(std::span<const uint8_t> data) const override;

private:
    int64_t maximumBytes_;
};

} // namespace Ondrel
