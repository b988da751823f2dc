// Engine headers come before any Qt header: Qt defines `slots` as a macro.
#include "Ondrel/Graphics/KittyPayloadLoader.h"
#include "Ondrel/Terminal.h"
#include "OndrelView/Images/InlineImageDecoder.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <string_view>

#include <QBuffer>
#include <QImageIOHandler>
#include <QImageReader>
#include <QPainter>

namespace Ondrel {

namespace {

// This is 400 MiB. It caps the raised budget in decodeInlineImage, but a larger maximumBytes still
// takes precedence.
constexpr int64_t subsampledBudgetCeiling = 419430400;

// Qt's reader refuses any image whose decoded size exceeds a process-wide limit in MiB. Each decode sets it to
// its own budget and puts the previous one back.
class AllocationLimitScope {
public:
    explicit AllocationLimitScope(int64_t bytes) : previous_(QImageReader::allocationLimit()) {
        // Rounds up to whole MiB, so 1048577 bytes become 2. The lower bound of 1 matters because
        // Qt takes a limit of 0 as no limit at all.
        const int64_t mebibytes = std::clamp<int64_t>((bytes + (1 << 20) - 1) >> 20, 1, INT_MAX);
        QImageReader::setAllocationLimit(static_cast<int>(mebibytes));
    }
    ~AllocationLimitScope() { QImageReader::setAllocationLimit(previous_); }
    // A copy would put the previous limit back a second time, possibly in the middle of another
    // decode.
    AllocationLimitScope(const AllocationLimitScope&) = delete;
    AllocationLimitScope& operator=(const AllocationLimitScope&) = delete;

private:
    int previous_;
};

// A reader over borrowed bytes; the bytes must outlive it.
class BorrowedImageReader {
public:
    // fromRawData does not copy, and QBuffer keeps a pointer to bytes_. The members are therefore
    // declared in order of dependence: the reader is destroyed first, then the buffer, then the
    // byte array.
    explicit BorrowedImageReader(std::span<const uint8_t> data)
        : bytes_(QByteArray::fromRawData(reinterpret_cast<const char*>(data.data()),
                                         static_cast<qsizetype>(std::min<size_t>(data.size(), INT_MAX)))),
          buffer_(&bytes_) {
        buffer_.open(QIODevice::ReadOnly);
        reader_.setDevice(&buffer_);
    }
    QImageReader& reader() { return reader_; }

private:
    QByteArray bytes_;
    QBuffer buffer_;
    QImageReader reader_;
};

// Width and height are those of the stored picture, before any orientation is applied; users of
// swapsSides exchange them where the displayed size is needed.
struct HeaderFacts {
    std::string typeIdentifier;
    int64_t width = 0;
    int64_t height = 0;
    int64_t depth = 8;
    bool isFloat = false;
    bool swapsSides = false; // the stored orientation turns the picture by a quarter
};

// Bits per sample and floating point, from the pixel format the reader announces without decoding.
void readSampleFormat(QImage::Format format, HeaderFacts& facts) {
    switch (format) {
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
    case QImage::Format_Grayscale16:
        facts.depth = 16;
        break;
    case QImage::Format_RGBX16FPx4:
    case QImage::Format_RGBA16FPx4:
    case QImage::Format_RGBA16FPx4_Premultiplied:
        facts.depth = 16;
        facts.isFloat = true;
        break;
    case QImage::Format_RGBX32FPx4:
    case QImage::Format_RGBA32FPx4:
    case QImage::Format_RGBA32FPx4_Premultiplied:
        facts.depth = 32;
        facts.isFloat = true;
        break;
    default:
        facts.depth = 8;
        break;
    }
}

// Everything is read from the header: no pixel is decoded here.
std::optional<HeaderFacts> readHeader(QImageReader& reader) {
    HeaderFacts facts;
    // A format without a known identifier is refused here, before its size is asked for.
    facts.typeIdentifier = rasterTypeIdentifier(reader.format());
    if (facts.typeIdentifier.empty()) return std::nullopt;
    const QSize size = reader.size();
    if (!size.isValid() || size.width() < 1 || size.height() < 1) return std::nullopt;
    facts.width = size.width();
    facts.height = size.height();
    readSampleFormat(reader.imageFormat(), facts);
    // Qt's quarter-turn values, including the mirrored ones and the 270 degree turn, all contain
    // the Rotate90 bit, so one test covers them.
    facts.swapsSides = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    return facts;
}

// Does no bounds check: the caller must know that four bytes are present from at onward.
uint32_t bigEndian32(std::span<const uint8_t> data, size_t at) {
    return uint32_t{data[at]} << 24 | uint32_t{data[at + 1]} << 16 | uint32_t{data[at + 2]} << 8 | data[at + 3];
}

// The default of 72 pixels per inch makes one pixel one point.
struct Density {
    double x = 72;
    double y = 72;
};

// The pixel density a PNG (pHYs in pixels per metre) or a JPEG (JFIF density) declares before its pixels.
std::optional<Density> declaredDensity(std::span<const uint8_t> data) {
    if (hasPngSignature(data)) {
        size_t at = 8;
        // Each round needs the 8 bytes of a chunk's length and type. The walk begins after the
        // 8-byte signature.
        while (at + 8 <= data.size()) {
            const uint32_t length = bigEndian32(data, at);
            const std::string_view type(reinterpret_cast<const char*>(data.data() + at + 4), 4);
            // The length is compared with the bytes that remain instead of being added to the
            // position, so a huge value cannot wrap around. Reaching the pixel data or the end
            // without a density means none was declared.
            if (type == "IDAT" || type == "IEND" || length > data.size() - at - 8) return std::nullopt;
            if (type == "pHYs" && length >= 9) {
                // The ninth data byte is the unit, and only 1 stands for metres; otherwise the two
                // numbers give just a ratio. A density of 2835 per metre becomes about 72 per
                // inch.
                if (data[at + 16] != 1) return std::nullopt;
                return Density{bigEndian32(data, at + 8) * 0.0254, bigEndian32(data, at + 12) * 0.0254};
            }
            // The 12 extra bytes are the length, the type and the checksum that surround the chunk
            // data.
            at += size_t{length} + 12;
        }
        return std::nullopt;
    }
    // SOI, then an APP0 segment "JFIF\0": version (2), units (1), x and y density (2 each).
    if (data.size() >= 18 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF && data[3] == 0xE0
        && std::string_view(reinterpret_cast<const char*>(data.data() + 6), 5) == std::string_view("JFIF\0", 5)) {
        const uint8_t units = data[13];
        const double x = uint32_t{data[14]} << 8 | data[15];
        const double y = uint32_t{data[16]} << 8 | data[17];
        // Unit 1 is dots per inch and unit 2 dots per centimetre, so 100 becomes 254. Unit 0 gives
        // only an aspect ratio and falls through to no density.
        if (units == 1) return Density{x, y};
        if (units == 2) return Density{x * 2.54, y * 2.54};
    }
    return std::nullopt;
}

// Zero, NaN and extreme values become 72, so the divisions by density in decodeInlineImage stay
// finite.
double usableDensity(double value) { return std::isfinite(value) && value >= 1 && value <= 72000 ? value : 72; }

bool isSubsampledType(const std::string& type) {
    return type == "public.jpeg" || type == "public.heic" || type == "public.heif";
}

// Both multiplications are checked, so sizes taken from a header cannot overflow into a small
// number that would pass a limit.
std::optional<int64_t> checkedProduct(int64_t a, int64_t b, int64_t c) {
    int64_t ab = 0;
    int64_t abc = 0;
    if (__builtin_mul_overflow(a, b, &ab) || __builtin_mul_overflow(ab, c, &abc)) return std::nullopt;
    return abc;
}

} // namespace

// Also serves as the list of accepted formats: an empty result makes readHeader and
// decodeFirstImage refuse the image.
std::string rasterTypeIdentifier(const QByteArray& readerFormat) {
    const QByteArray format = readerFormat.toLower();
    if (format == "png") return "public.png";
    if (format == "jpeg" || format == "jpg") return "public.jpeg";
    if (format == "gif") return "com.compuserve.gif";
    if (format == "tif" || format == "tiff") return "public.tiff";
    if (format == "bmp") return "com.microsoft.bmp";
    if (format == "webp") return "org.webmproject.webp";
    if (format == "heic") return "public.heic";
    if (format == "heif") return "public.heif";
    if (format == "avif") return "public.avif";
    if (format == "jxl") return "public.jpeg-xl";
    if (format == "jp2") return "public.jpeg-2000";
    if (format == "ico") return "com.microsoft.ico";
    if (format == "icns") return "com.apple.icns";
    return {};
}

InlineImageLimits inlineImageLimits(Terminal& terminal, std::optional<bool> useKittyLimits) {
    // An explicit argument wins; without one, the presence of a kitty placement context decides.
    // The kitty limits never permit downsampling.
    const bool kitty = useKittyLimits.value_or(terminal.kittyPlacementContext().has_value());
    if (kitty) {
        const KittyGraphicsConfiguration& config = terminal.options.kittyGraphics;
        return {config.maximumImageDimension(), config.maximumImageBytes(), false};
    }
    const InlineImageConfiguration& config = terminal.options.inlineImages;
    return {config.maximumPixelDimension(), config.maximumDecodedBytes(), config.downsampleOversizedImages()};
}

std::optional<DecodedInlineImage> decodeInlineImage(std::span<const uint8_t> data, Terminal& terminal,
                                                    std::optional<bool> useKittyLimits) {
    return decodeInlineImage(data, inlineImageLimits(terminal, useKittyLimits));
}

// Checks run from cheap to costly: arguments, header, estimated size, and only then the decode,
// whose real size is checked again. Any failure gives nullopt.
std::optional<DecodedInlineImage> decodeInlineImage(std::span<const uint8_t> data, const InlineImageLimits& limits) {
    const int64_t D = limits.maximumDimension;
    const int64_t B = limits.maximumBytes;
    if (data.empty() || D < 1 || B < 1 || data.size() > size_t(INT_MAX)) return std::nullopt;
    // A PNG must also pass the loader's header check against the same two limits before the Qt
    // reader is created.
    if (hasPngSignature(data)) {
        KittyGraphicsConfiguration configuration;
        if (!KittyPayloadLoader(configuration).validateKittyPNGHeader(data, D, B)) return std::nullopt;
    }

    BorrowedImageReader source(data);
    QImageReader& reader = source.reader();
    const std::optional<HeaderFacts> facts = readHeader(reader);
    // Both sides are held to the same maximum, so it makes no difference that a quarter turn has
    // not been applied yet.
    if (!facts || facts->width > D || facts->height > D) return std::nullopt;
    KittyImageProperties properties{facts->typeIdentifier, facts->width, facts->height, facts->depth, facts->isFloat};
    const std::optional<int64_t> bytesPerPixel = KittyPayloadLoader::estimatedDecodedBytesPerPixel(properties);
    if (!bytesPerPixel) return std::nullopt;
    const std::optional<int64_t> decoded = checkedProduct(facts->width, facts->height, *bytesPerPixel);
    if (!decoded || *decoded <= 0) return std::nullopt;

    int64_t budget = B;
    const bool mayShrink = limits.downsample && isSubsampledType(facts->typeIdentifier);
    // Types that may shrink can have an estimate of up to four times B. With B at 50 MiB the
    // budget is 200 MiB, at 200 MiB it is capped at 400, and at 500 it stays 500. The division
    // guards the multiplication against overflow.
    if (mayShrink) budget = std::max(B, std::min(B > INT64_MAX / 4 ? INT64_MAX : 4 * B, subsampledBudgetCeiling));
    if (*decoded > budget) return std::nullopt;

    // Orientation is applied by the reader; oversized subsampled images are shrunk by the decoder itself.
    reader.setAutoTransform(true);
    if (*decoded > B) {
        // The byte count grows with the square of the side, hence the root. A picture of 4000 by
        // 3000 at 4 bytes a pixel takes 48,000,000 bytes; with B at 12,000,000 the factor is 0.5
        // and the result is 2000 by 1500. Rounding down keeps it within B, and each side stays at
        // least 1.
        const double factor = std::sqrt(double(B) / double(*decoded));
        const int64_t longest = std::max(facts->width, facts->height);
        const auto m = std::max<int64_t>(1, static_cast<int64_t>(std::floor(factor * double(longest))));
        const double shrink = double(m) / double(longest);
        reader.setScaledSize(QSize(std::max(1, int(std::floor(facts->width * shrink))),
                                   std::max(1, int(std::floor(facts->height * shrink)))));
    }
    QImage image;
    {
        // The inner block ends the scope right after the read, so the process-wide limit is
        // restored before anything else happens.
        AllocationLimitScope limit(B);
        image = reader.read();
    }
    if (image.isNull() || image.width() < 1 || image.height() < 1) return std::nullopt;
    // Images of fewer than 25 bits per pixel count as 4 bytes because the raster made below uses
    // 32 bits. Deeper ones count at their own size, so 64 bits are 8 bytes.
    const int64_t resultBytesPerPixel = image.depth() >= 25 ? (image.depth() + 7) / 8 : 4;
    const std::optional<int64_t> resultBytes = checkedProduct(image.width(), image.height(), resultBytesPerPixel);
    if (!resultBytes || *resultBytes > B) return std::nullopt;
    // If the raster cannot be allocated, the image is kept in the format the reader produced.
    QImage raster = rasterizeInlineImage(image);
    if (!raster.isNull()) image = std::move(raster);

    const Density density = declaredDensity(data).value_or(Density{});
    const double dpiX = usableDensity(density.x);
    const double dpiY = usableDensity(density.y);
    // The size in points comes from the header, not from the decoded image, so shrinking does not
    // change how large the picture appears. A side of 1440 pixels at 144 per inch is 720 points.
    // After a quarter turn each side keeps the density of the axis it was stored on.
    QSizeF pointSize = facts->swapsSides
        ? QSizeF(double(facts->height) * 72 / dpiY, double(facts->width) * 72 / dpiX)
        : QSizeF(double(facts->width) * 72 / dpiX, double(facts->height) * 72 / dpiY);
    if (!std::isfinite(pointSize.width()) || !std::isfinite(pointSize.height()) || pointSize.width() <= 0
        || pointSize.height() <= 0) {
        return std::nullopt;
    }
    return DecodedInlineImage{std::move(image), pointSize};
}

QImage rasterizeInlineImage(const QImage& image) {
    if (image.isNull() || image.width() < 1 || image.height() < 1) return QImage();
    QImage raster(image.size(), QImage::Format_ARGB32_Premultiplied);
    if (raster.isNull()) return QImage();
    // A new QImage has uninitialised pixels.
    raster.fill(Qt::transparent);
    QPainter painter(&raster);
    // Source mode replaces the pixels, alpha included, instead of blending them with what is
    // there.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPoint(0, 0), image);
    return raster;
}

// The smaller of the two ratios makes the whole image fit, and the spare space is split evenly. An
// image of 200 by 100 in a square of 100 is scaled by 0.5 to 100 by 50 and moved down by 25. An
// empty image or rectangle returns the rectangle unchanged, which also avoids dividing by zero.
QRectF kittyAspectFitRect(QSizeF imageSize, const QRectF& rect) {
    if (imageSize.width() <= 0 || imageSize.height() <= 0 || rect.width() <= 0 || rect.height() <= 0) return rect;
    const double scale = std::min(rect.height() / imageSize.height(), rect.width() / imageSize.width());
    const QSizeF size = imageSize * scale;
    return QRectF(rect.x() + (rect.width() - size.width()) / 2, rect.y() + (rect.height() - size.height()) / 2,
                  size.width(), size.height());
}

std::optional<KittyImageProperties> QtKittyImageDecoder::inspect(std::span<const uint8_t> data) const {
    if (data.empty() || data.size() > size_t(INT_MAX)) return std::nullopt;
    BorrowedImageReader source(data);
    const std::optional<HeaderFacts> facts = readHeader(source.reader());
    if (!facts) return std::nullopt;
    // Reports the size as displayed, to agree with decodeFirstImage, which applies the
    // orientation.
    const int64_t width = facts->swapsSides ? facts->height : facts->width;
    const int64_t height = facts->swapsSides ? facts->width : facts->height;
    return KittyImageProperties{facts->typeIdentifier, width, height, facts->depth, facts->isFloat};
}

std::optional<KittyDecodedImage> QtKittyImageDecoder::decodeFirstImage(std::span<const uint8_t> data) const {
    if (data.empty() || data.size() > size_t(INT_MAX)) return std::nullopt;
    BorrowedImageReader source(data);
    QImageReader& reader = source.reader();
    if (rasterTypeIdentifier(reader.format()).empty()) return std::nullopt;
    reader.setAutoTransform(true);
    QImage image;
    {
        AllocationLimitScope limit(maximumBytes_);
        image = reader.read();
    }
    if (image.isNull()) return std::nullopt;
    // This format fixes the byte order in memory as red, green, blue, alpha on every platform,
    // with alpha not premultiplied.
    image = image.convertToFormat(QImage::Format_RGBA8888);
    if (image.isNull()) return std::nullopt;
    KittyDecodedImage decoded;
    decoded.width = image.width();
    decoded.height = image.height();
    const size_t rowBytes = size_t(image.width()) * 4;
    decoded.bytes.resize(rowBytes * size_t(image.height()));
    // Copying by row packs the output tightly whatever row stride the QImage has: an image of 3 by
    // 2 gives 24 bytes, with the second row at byte 12.
    for (int y = 0; y < image.height(); y++) {
        std::copy_n(image.constScanLine(y), rowBytes, decoded.bytes.begin() + std::ptrdiff_t(rowBytes * size_t(y)));
    }
    return decoded;
}

} // namespace Ondrel
