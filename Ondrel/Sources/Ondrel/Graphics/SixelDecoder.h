#pragma once

// Decodes one DEC sixel picture (the data of one DCS q string) into RGBA pixels. It collects the bytes it is
// given, measures the picture, allocates it once and paints it; every size and work limit is checked before
// the memory or the work it guards. It knows nothing of the parser or the terminal: the caller supplies the
// colours of the registers the data leaves undefined and a sink that receives the finished picture.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace Ondrel {

class SixelDecoder {
public:
    struct Limits {
        int64_t maximumInputBytes = 0x4000000;
        int64_t maximumPixels = 0x1000000;
        int64_t maximumPixelWrites = 0x4000000;
    };

    // Receives the picture: 4 bytes per pixel (red, green, blue, alpha), rows top to bottom.
    using ImageSink = std::function<void(const std::vector<uint8_t>& rgba, int64_t width, int64_t height)>;

    // `defaultColors` holds the colours of registers 0, 1, ... that the data does not define, each packed as
    // 0xRRGGBBAA; registers beyond it paint transparent black.
    SixelDecoder(ImageSink sink, std::vector<uint32_t> defaultColors);
    SixelDecoder(ImageSink sink, std::vector<uint32_t> defaultColors, Limits limits);

    // The DCS intermediates, parameters and final byte do not change how a sixel picture is decoded.
    void hook(std::span<const uint8_t> collect = {}, std::span<const int64_t> parameters = {}, uint8_t flag = 'q');
    void put(std::span<const uint8_t> bytes);
    void unhook();

    const Limits& limits() const { return limits_; }
    bool isInvalid() const { return invalid; }
    int64_t pixelWriteCount() const { return pixelWrites; }

    // RGB of an HLS colour (hue in degrees, lightness and saturation in percent), packed 0xRRGGBB. Hue 0 is
    // blue, 120 red and 240 green, as sixel colour definitions use it.
    static uint32_t hls_to_rgb(int64_t hue, int64_t lum, int64_t sat);

private:
    std::optional<int64_t> nextInt(size_t& position);
    std::vector<int64_t> nextIntArray(size_t& position);
    void sizePixels(size_t& position);
    void readPixels(size_t& position, uint32_t colour);
    void updatePaletteEntry(const std::vector<int64_t>& parameters);
    uint32_t colourOfRegister(int64_t reg) const;
    void drop();
    void measure();
    void paint();

    Limits limits_;
    std::vector<uint8_t> data;
    bool invalid = false;
    int64_t pixelWrites = 0;
    uint8_t poundChar = 0x23;
    std::unordered_map<int64_t, uint32_t> palette;
    std::vector<uint8_t> pixels;
    int64_t x = 0;
    int64_t y = 0;
    int64_t maxX = 0;
    int64_t maxY = 0;

    int64_t width = 0;
    int64_t height = 0;
    ImageSink sink;
    std::vector<uint32_t> defaultColors;
};

} // namespace Ondrel
