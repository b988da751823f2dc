/*
 * Buffers a whole sixel string and decodes it when the string ends, in two passes over the same
 * bytes. hook starts a picture, put collects its data, and unhook measures, allocates, paints and
 * calls the sink. Both passes walk the data with the same cursor rules, so the size found by the
 * first fits what the second draws; a change to one walk needs the same change in the other. Any
 * exceeded limit goes through drop, which sets a flag that makes later put and unhook calls do
 * nothing until the next hook.
 */
#include "Ondrel/Graphics/SixelDecoder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>

namespace Ondrel {

namespace {

// Bounds that keep every coordinate and product of the measuring pass far from overflow.
constexpr int64_t maximumSide = 0x1000000;
// The last row index is one below maximumSide, so a height, which is index plus one, can just
// reach that bound.
constexpr int64_t maximumRowIndex = 0xffffff;
// Six below maximumSide, so a line feed from here still lands within the bound.
constexpr int64_t maximumNewLineBand = 0xfffffa;
constexpr size_t maximumListLength = 32;

// The 64 characters from here to sixelLast carry six bits each once this base is subtracted; bit 0
// is the top row of the band.
constexpr uint8_t sixelFirst = 0x3F;
constexpr uint8_t sixelLast = 0x7E;

uint8_t percentToByte(int64_t percent)
{
    // Clamping precedes the multiplication, so no input can overflow it. The division rounds down:
    // 50 percent gives 127.
    return static_cast<uint8_t>(std::clamp<int64_t>(percent, 0, 100) * 255 / 100);
}

uint8_t realPercentToByte(double percent)
{
    double truncated = std::trunc(percent);
    // Written as a negation so that NaN also gives 0.
    if (!(truncated > 0)) {
        return 0;
    }
    // The upper bound is applied before the cast, because converting a double that is out of range
    // for the integer is undefined.
    return percentToByte(truncated > 100 ? 100 : static_cast<int64_t>(truncated));
}

} // namespace

SixelDecoder::SixelDecoder(ImageSink sink, std::vector<uint32_t> defaultColors)
    : SixelDecoder(std::move(sink), std::move(defaultColors), Limits())
{
}

SixelDecoder::SixelDecoder(ImageSink sink, std::vector<uint32_t> defaultColors, Limits limits)
    : limits_(limits), sink(std::move(sink)), defaultColors(std::move(defaultColors))
{
}

// Cursor and extents are not reset here; measure does that before it reads anything.
void SixelDecoder::hook(std::span<const uint8_t>, std::span<const int64_t>, uint8_t)
{
    data.clear();
    pixels.clear();
    palette.clear();
    invalid = false;
    pixelWrites = 0;
}

void SixelDecoder::put(std::span<const uint8_t> bytes)
{
    if (invalid) {
        return;
    }
    // Compares with the room left instead of adding the sizes. Input that exactly fills the limit
    // is accepted.
    if (static_cast<int64_t>(bytes.size()) > limits_.maximumInputBytes - static_cast<int64_t>(data.size())) {
        drop();
        return;
    }
    data.insert(data.end(), bytes.begin(), bytes.end());
}

void SixelDecoder::drop()
{
    invalid = true;
    data.clear();
    data.shrink_to_fit();
    pixels.clear();
    pixels.shrink_to_fit();
    palette.clear();
}

// Absent means either that no digit stands at the position, which is then unchanged, or that the
// number overflowed; in the second case the picture has been dropped, so callers tell the two
// apart by the invalid flag.
std::optional<int64_t> SixelDecoder::nextInt(size_t& position)
{
    if (position >= data.size() || data[position] < '0' || data[position] > '9') {
        return std::nullopt;
    }
    int64_t value = 0;
    while (position < data.size() && data[position] >= '0' && data[position] <= '9') {
        int64_t digit = data[position] - '0';
        // Tests before multiplying, so value * 10 + digit cannot overflow: 922337203685477580 may
        // still take a 7 but not an 8.
        if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) {
            drop();
            return std::nullopt;
        }
        value = value * 10 + digit;
        ++position;
    }
    return value;
}

std::vector<int64_t> SixelDecoder::nextIntArray(size_t& position)
{
    std::vector<int64_t> values;
    while (!invalid) {
        // One semicolon is skipped before a number, but not when it is the last byte of the data.
        // The text 2;10;20 gives three values.
        if (position < data.size() && data[position] == ';' && position + 1 < data.size()) {
            ++position;
        }
        std::optional<int64_t> value = nextInt(position);
        if (!value) {
            break;
        }
        if (values.size() == maximumListLength) {
            drop();
            break;
        }
        values.push_back(*value);
    }
    return values;
}

// Tracks the cursor and the extents without drawing. It stops in front of a colour introducer and
// leaves it unread, so that measure can parse it.
void SixelDecoder::sizePixels(size_t& position)
{
    int64_t repeat = 1;
    while (position < data.size() && !invalid) {
        uint8_t byte = data[position];
        if (byte == poundChar) {
            return;
        }
        ++position;
        if (byte == '!') {
            std::optional<int64_t> count = nextInt(position);
            if (count && *count > maximumSide) {
                drop();
            } else if (count) {
                // A repeat count of 0 counts as 1.
                repeat = std::max<int64_t>(*count, 1);
            }
        } else if (byte == '"') {
            // The raster attributes are only checked against the limits; the picture's size comes
            // from the sixels themselves.
            std::vector<int64_t> raster = nextIntArray(position);
            if (raster.size() >= 4) {
                int64_t rasterWidth = raster[2];
                int64_t rasterHeight = raster[3];
                if (rasterWidth > maximumSide || rasterHeight > maximumSide
                    || (rasterHeight != 0 && rasterWidth * rasterHeight > limits_.maximumPixels)) {
                    drop();
                }
            }
        } else if (byte == '$') {
            // The line's width must be recorded before the carriage return discards x.
            maxX = std::max(maxX, x);
            x = 0;
        } else if (byte == '-') {
            if (y > maximumNewLineBand) {
                drop();
                return;
            }
            y += 6;
            maxX = std::max(maxX, x);
            x = 0;
        } else if (byte >= sixelFirst && byte <= sixelLast) {
            unsigned bits = byte - sixelFirst;
            int64_t n = repeat;
            repeat = 1;
            if (x + n > maximumSide) {
                drop();
                return;
            }
            // Blank sixels move the cursor but cost no writes and do not add to the height.
            if (bits != 0) {
                int64_t setBits = std::popcount(bits);
                // Dividing the remaining budget avoids a large product: with 10 writes left and 3
                // set bits, 3 repeats pass and 4 do not.
                if ((limits_.maximumPixelWrites - pixelWrites) / setBits < n) {
                    drop();
                    return;
                }
                pixelWrites += n * setBits;
            }
            x += n;
            for (int64_t k = 0; k < 6; ++k) {
                if ((bits & (1u << k)) == 0) {
                    continue;
                }
                if (y + k > maximumRowIndex) {
                    drop();
                    return;
                }
                // One past the lowest set row: the top bit alone in the band at y = 6 gives a
                // height of 7.
                maxY = std::max(maxY, y + k + 1);
            }
            // Includes the current line, which no return has closed yet, so an oversized picture
            // is refused at the sixel that makes it too large.
            int64_t extent = std::max(maxX, x);
            if (extent > maximumSide || maxY > maximumSide || (maxY != 0 && extent * maxY > limits_.maximumPixels)) {
                drop();
                return;
            }
        }
    }
}

void SixelDecoder::readPixels(size_t& position, uint32_t colour)
{
    const uint8_t rgba[4] = {static_cast<uint8_t>(colour >> 24), static_cast<uint8_t>(colour >> 16),
                             static_cast<uint8_t>(colour >> 8), static_cast<uint8_t>(colour)};
    int64_t repeat = 1;
    while (position < data.size() && !invalid) {
        uint8_t byte = data[position];
        if (byte == poundChar) {
            return;
        }
        ++position;
        if (byte == '!') {
            std::optional<int64_t> count = nextInt(position);
            // No upper bound is tested here, because measure has already dropped any picture with
            // a larger count.
            if (count) {
                repeat = std::max<int64_t>(*count, 1);
            }
        } else if (byte == '"') {
            nextIntArray(position);
        } else if (byte == '$') {
            x = 0;
        } else if (byte == '-') {
            x = 0;
            y += 6;
        } else if (byte >= sixelFirst && byte <= sixelLast) {
            unsigned bits = byte - sixelFirst;
            int64_t n = repeat;
            repeat = 1;
            if (bits == 0) {
                x += n;
                continue;
            }
            for (int64_t i = 0; i < n; ++i, ++x) {
                if (x < 0 || x >= width || y < 0) {
                    continue;
                }
                for (int64_t k = 0; k < 6; ++k) {
                    // Clear bits leave the pixel as it was, which lets a second colour be laid
                    // over the same band after a carriage return.
                    if ((bits & (1u << k)) == 0 || y + k >= height) {
                        continue;
                    }
                    // With width 10, x = 2 and row 7 the offset is (7 * 10 + 2) * 4 = 288.
                    size_t offset = static_cast<size_t>(((y + k) * width + x) * 4);
                    std::copy(rgba, rgba + 4, pixels.begin() + static_cast<std::ptrdiff_t>(offset));
                }
            }
        }
    }
}

// Definitions from the data win over the caller's defaults.
uint32_t SixelDecoder::colourOfRegister(int64_t reg) const
{
    if (auto entry = palette.find(reg); entry != palette.end()) {
        return entry->second;
    }
    if (reg >= 0 && reg < static_cast<int64_t>(defaultColors.size())) {
        return defaultColors[static_cast<size_t>(reg)];
    }
    return 0;
}

void SixelDecoder::updatePaletteEntry(const std::vector<int64_t>& parameters)
{
    // Too few values for a definition leave the palette unchanged; paint still selects the
    // register.
    if (parameters.size() < 5) {
        return;
    }
    int64_t reg = parameters[0];
    int64_t space = parameters[1];
    if (space == 2) {
        uint32_t red = percentToByte(parameters[2]);
        uint32_t green = percentToByte(parameters[3]);
        uint32_t blue = percentToByte(parameters[4]);
        // The parameters 1;2;100;0;50 set register 1 to 0xFF007FFF, opaque.
        palette[reg] = (red << 24) | (green << 16) | (blue << 8) | 0xFF;
    } else if (space == 1) {
        uint32_t rgb = hls_to_rgb(std::clamp<int64_t>(parameters[2], 0, 360), std::clamp<int64_t>(parameters[3], 0, 100),
                                  std::clamp<int64_t>(parameters[4], 0, 100));
        palette[reg] = (rgb << 8) | 0xFF;
    }
}

uint32_t SixelDecoder::hls_to_rgb(int64_t hue, int64_t lum, int64_t sat)
{
    if (sat == 0) {
        uint32_t grey = percentToByte(lum);
        return (grey << 16) | (grey << 8) | grey;
    }
    // Turns the sixel hue circle into the usual one with red at 0: 0 becomes 240, 120 becomes 0
    // and 240 becomes 120. The second remainder keeps negative hues in range.
    int64_t h = ((hue + 240) % 360 + 360) % 360;
    double lightness = static_cast<double>(lum);
    // Half the distance between the strongest and weakest channel, in percent. Lightness 50 with
    // saturation 100 gives 50, so the channels span 0 to 100.
    double half = (1.0 - std::fabs(2.0 * lightness / 100.0 - 1.0)) * static_cast<double>(sat) * 0.5;
    double high = lightness + half;
    double low = lightness - half;
    double span = high - low;
    double hd = static_cast<double>(h);
    double red = 0;
    double green = 0;
    double blue = 0;
    // Each 60 degree sector has one channel high, one low and one ramping between them. Sixel hue
    // 180 becomes 60, where red and green are both high: yellow.
    switch (h / 60) {
    case 0:
        red = high, green = low + hd / 60.0 * span, blue = low;
        break;
    case 1:
        red = low + (120.0 - hd) / 60.0 * span, green = high, blue = low;
        break;
    case 2:
        red = low, green = high, blue = low + (hd - 120.0) / 60.0 * span;
        break;
    case 3:
        red = low, green = low + (240.0 - hd) / 60.0 * span, blue = high;
        break;
    case 4:
        red = low + (hd - 240.0) / 60.0 * span, green = low, blue = high;
        break;
    default:
        red = high, green = low, blue = low + (360.0 - hd) / 60.0 * span;
        break;
    }
    return (uint32_t{realPercentToByte(red)} << 16) | (uint32_t{realPercentToByte(green)} << 8)
        | uint32_t{realPercentToByte(blue)};
}

void SixelDecoder::measure()
{
    palette.clear();
    x = y = pixelWrites = maxX = maxY = 0;
    size_t position = 0;
    while (position < data.size() && !invalid) {
        if (data[position] == poundChar) {
            ++position;
            // A colour introducer without a number ends the measuring; paint stops at the same
            // byte, so what was read before it is still drawn.
            if (nextIntArray(position).empty()) {
                return;
            }
            continue;
        }
        size_t start = position;
        sizePixels(position);
        if (position == start) {
            return;
        }
    }
}

void SixelDecoder::paint()
{
    x = y = 0;
    // Register 15 colours any sixels that come before the first colour introducer.
    int64_t reg = 15;
    uint32_t colour = colourOfRegister(reg);
    size_t position = 0;
    while (position < data.size() && !invalid) {
        if (data[position] == poundChar) {
            ++position;
            std::vector<int64_t> parameters = nextIntArray(position);
            if (parameters.empty()) {
                return;
            }
            reg = parameters[0];
            if (parameters.size() > 1) {
                updatePaletteEntry(parameters);
            }
            // Looked up after the palette update, so a definition also selects its new colour.
            // Pixels already painted keep the old one, since they store colours rather than
            // registers.
            colour = colourOfRegister(reg);
            continue;
        }
        size_t start = position;
        readPixels(position, colour);
        if (position == start) {
            return;
        }
    }
}

void SixelDecoder::unhook()
{
    if (invalid || data.empty()) {
        return;
    }
    measure();
    if (invalid) {
        return;
    }
    // The last line may end without a return, so its width is still in x.
    width = std::max(maxX, x);
    height = maxY;
    // Nothing visible was drawn, so the sink is not called.
    if (width < 1 || height < 1) {
        data.clear();
        palette.clear();
        return;
    }
    if (width > maximumSide || height > maximumSide || width * height > limits_.maximumPixels) {
        drop();
        return;
    }
    // Pixels that no sixel sets stay transparent black.
    pixels.assign(static_cast<size_t>(width * height * 4), 0);
    paint();
    if (invalid) {
        return;
    }
    if (sink) {
        // The sink gets a reference to the decoder's own buffer, which the next hook clears; it
        // must copy what it wants to keep.
        sink(pixels, width, height);
    }
    data.clear();
    palette.clear();
}

} // namespace Ondrel
