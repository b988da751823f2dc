/*
 * Reads X11-style colour text into 16-bit channels, supplies fixed 16-colour sets, and extends a
 * starting set by 240 entries. The added entries are a 6x6x6 cube and 24 steps of a ramp, taken
 * either from fixed xterm levels or from blends in CIE Lab space. Text passes through a strict
 * check in `parse` before the lenient `parseColor`, which can also be called directly. Blends go
 * from `Color` to `LabColor`, are interpolated there and come back with 8-bit precision. Lists
 * hold shared pointers, so a generated palette shares its first entries with the list it was
 * given.
 */
#include "Ondrel/Cells/Colors.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace Ondrel {

namespace {

using Rgb8 = std::array<uint8_t, 3>;

ColorList makeSet(const std::array<Rgb8, 16>& entries) {
    ColorList colors;
    colors.reserve(entries.size());
    for (const Rgb8& entry : entries) {
        colors.push_back(std::make_shared<Color>(Color::make8(entry[0], entry[1], entry[2])));
    }
    return colors;
}

// Returns -1 for a byte that is not a hex digit, so callers test the sign; 0 is a valid digit.
int hexDigit(uint8_t byte) {
    if (byte >= '0' && byte <= '9') {
        return byte - '0';
    }
    if (byte >= 'a' && byte <= 'f') {
        return byte - 'a' + 10;
    }
    if (byte >= 'A' && byte <= 'F') {
        return byte - 'A' + 10;
    }
    return -1;
}

bool allHexDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return hexDigit(static_cast<uint8_t>(c)) >= 0; });
}

struct HexValue {
    uint32_t value = 0;
    int digits = 0;
};

// Reads up to `maxDigits` hex digits from `position` (before `end`). A byte that is not a digit stops the
// read and is consumed with it, which is how "/" separators are passed; after a full four digits a "/"
// that follows is skipped too.
HexValue parseHex(std::span<const uint8_t> bytes, size_t& position, size_t end, int maxDigits) {
    HexValue result;
    while (position < end && result.digits < maxDigits) {
        const int digit = hexDigit(bytes[position]);
        ++position;
        if (digit < 0) {
            return result;
        }
        result.value = result.value * 16 + static_cast<uint32_t>(digit);
        ++result.digits;
    }
    // Four digits end the loop before it sees the separator. Without this skip, the second channel
    // of "rgb:ffff/8000/0000" would stop at once on the "/" and read as empty. In the hash form
    // `end` is the end of the channel's own digits, so nothing is skipped there.
    if (result.digits == 4 && position < end && bytes[position] == '/') {
        ++position;
    }
    return result;
}

// A value read with `digits` hex digits, widened to 16 bits the way X11 colour specifications mean it.
uint16_t scaleChannel(uint32_t value, int digits) {
    switch (digits) {
        case 1:
            return static_cast<uint16_t>(value * 0x1010);
        case 2:
            // Multiplying by 257 repeats the byte: 0x80 becomes 0x8080 and 0xFF becomes 0xFFFF, so
            // both ends of the range are kept.
            return static_cast<uint16_t>(std::min<uint32_t>(value, 255) * 257);
        case 3:
            return static_cast<uint16_t>((value << 4) | (value >> 4));
        default:
            return static_cast<uint16_t>(value);
    }
}

// The caller has already matched "#", so `bytes` is not empty and the subtraction cannot wrap.
std::optional<Color> parseHashForm(std::span<const uint8_t> bytes) {
    const size_t count = bytes.size() - 1;
    if (count != 3 && count != 6 && count != 9 && count != 12) {
        return std::nullopt;
    }
    const size_t span = count / 3;
    std::array<uint16_t, 3> channels{};
    for (size_t i = 0; i < 3; ++i) {
        // Each channel restarts at its own slice, so a bad byte in one does not shift the next. In
        // "#ff8000" the slices start at 1, 3 and 5 and give 0xFFFF, 0x8080 and 0.
        size_t position = 1 + i * span;
        const HexValue read = parseHex(bytes, position, position + span, static_cast<int>(span));
        channels[i] = scaleChannel(read.value, static_cast<int>(span));
    }
    return Color(channels[0], channels[1], channels[2]);
}

// Expects the "rgb:" prefix to be matched already and starts behind it. A channel for which no
// bytes are left keeps the value 0, and bytes after the third channel are not looked at.
std::optional<Color> parseRgbForm(std::span<const uint8_t> bytes) {
    size_t position = 4;
    std::array<HexValue, 3> values;
    int scale = 0;
    for (HexValue& value : values) {
        value = parseHex(bytes, position, bytes.size(), 4);
        scale = std::max(scale, value.digits);
    }
    // No channel gave a single digit, as with a bare "rgb:", so there is no colour to return.
    if (scale == 0) {
        return std::nullopt;
    }
    return Color(scaleChannel(values[0].value, scale), scaleChannel(values[1].value, scale),
                 scaleChannel(values[2].value, scale));
}

bool startsWith(std::span<const uint8_t> bytes, std::string_view prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// The sRGB decoding curve for a channel in 0 to 1: a power curve, with a straight line near black.
double linearise(double s) {
    return s > 0.04045 ? std::pow((s + 0.055) / 1.055, 2.4) : s / 12.92;
}

// The CIE Lab curve: a cube root, replaced near zero by a line because the root's slope grows
// without bound there. The two parts meet at about 0.2069 for t = 0.008856.
double labF(double t) {
    return t > 0.008856 ? std::pow(t, 1.0 / 3.0) : 7.787 * t + 16.0 / 116.0;
}

// Undoes `labF`. Comparing the cube with the same threshold picks the branch that `labF` took on
// the way in.
double labInverseF(double f) {
    const double cube = f * f * f;
    return cube > 0.008856 ? cube : (f - 16.0 / 116.0) / 7.787;
}

// Undoes `linearise`; its threshold is 0.04045 / 12.92. Negative input takes the linear branch, so
// `pow` never gets a negative base.
double gamma(double v) {
    return v > 0.0031308 ? 1.055 * std::pow(v, 1.0 / 2.4) - 0.055 : 12.92 * v;
}

uint16_t to8Bit(double v) {
    // Written as a negated comparison so that NaN also ends here instead of reaching the integer
    // conversion, which would be undefined for it.
    if (!(v < 1)) {
        return 255;
    }
    // Blended Lab colours can lie outside the sRGB range, so negative values are raised to 0.
    // Adding 0.5 rounds to nearest: 0.5 gives 127.5 + 0.5 = 128.
    return static_cast<uint16_t>(std::max(v, 0.0) * 255 + 0.5);
}

LabColor lerp(const LabColor& p, const LabColor& q, double t) {
    return {p.l + t * (q.l - p.l), p.a + t * (q.a - p.a), p.b + t * (q.b - p.b)};
}

}  // namespace

Color Color::make8(uint16_t red8, uint16_t green8, uint16_t blue8) {
    // 257 is 65535 / 255, so 0 to 255 spreads evenly over the whole 16-bit range. Larger input is
    // clamped first, since its product would not fit in 16 bits.
    auto widen = [](uint16_t v) { return static_cast<uint16_t>(std::min<uint16_t>(v, 255) * 257); };
    return Color(widen(red8), widen(green8), widen(blue8));
}

Color Color::make4(uint16_t red4, uint16_t green4, uint16_t blue4) {
    // Repeats the digit four times: 0xA becomes 0xAAAA and 15 becomes 0xFFFF. Values above 15
    // count as 15.
    auto widen = [](uint16_t v) { return static_cast<uint16_t>(std::min<uint16_t>(v, 15) * 0x1111); };
    return Color(widen(red4), widen(green4), widen(blue4));
}

std::string Color::formatAsXcolor() const {
    // Three 16-bit channels need 18 characters and the terminator, which fits. Four digits per
    // channel lose nothing, so `parse` reads the same values back.
    char text[24];
    std::snprintf(text, sizeof text, "rgb:%04x/%04x/%04x", red, green, blue);
    return text;
}

std::string Color::formatted() const {
    return formatAsXcolor();
}

// The strict entry point: it checks the form and every digit, and leaves the conversion to
// `parseColor`. "rgb:ff" is refused here, while `parseColor` alone would read it as red with the
// other two channels 0.
std::optional<Color> Color::parse(std::string_view text) {
    if (text.starts_with("#")) {
        const std::string_view digits = text.substr(1);
        const size_t count = digits.size();
        if ((count != 3 && count != 6 && count != 9 && count != 12) || !allHexDigits(digits)) {
            return std::nullopt;
        }
    } else if (text.starts_with("rgb:")) {
        std::string_view rest = text.substr(4);
        int pieces = 0;
        while (true) {
            const size_t slash = rest.find('/');
            // Without a slash `find` gives npos, and `substr` then takes the whole rest as the
            // last piece.
            const std::string_view piece = rest.substr(0, slash);
            ++pieces;
            // The empty-piece test also refuses a trailing slash, as in "rgb:ff/80/". A fourth
            // piece ends the loop here; fewer than three are caught after it.
            if (pieces > 3 || piece.empty() || piece.size() > 4 || !allHexDigits(piece)) {
                return std::nullopt;
            }
            if (slash == std::string_view::npos) {
                break;
            }
            rest = rest.substr(slash + 1);
        }
        if (pieces != 3) {
            return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    return parseColor(text);
}

// Checks only the prefix and, for the hash form, the length. Bytes that are not hex digits do not
// make it fail as such; they just end the channel being read.
std::optional<Color> Color::parseColor(std::span<const uint8_t> bytes) {
    if (startsWith(bytes, "#")) {
        return parseHashForm(bytes);
    }
    if (startsWith(bytes, "rgb:")) {
        return parseRgbForm(bytes);
    }
    return std::nullopt;
}

std::optional<Color> Color::parseColor(std::string_view bytes) {
    return parseColor(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

const std::shared_ptr<Color>& Color::defaultForeground() {
    // Built on the first call and kept for the life of the program; C++ makes this initialisation
    // run once even with several threads. Every caller gets the same object.
    static const auto color = std::make_shared<Color>(0x8a3d, 0x8a3d, 0x8a3d);
    return color;
}

const std::shared_ptr<Color>& Color::defaultBackground() {
    static const auto color = std::make_shared<Color>(0, 0, 0);
    return color;
}

const ColorList& Color::terminalAppColors() {
    // Eight normal colours, then their bright counterparts in the same order: black, red, green,
    // yellow, blue, magenta, cyan, white. The palette generators rely on positions in such a list,
    // so the order must not change.
    static const ColorList colors = makeSet({{
        {0x00, 0x00, 0x00}, {0xc2, 0x36, 0x21}, {0x25, 0xbc, 0x24}, {0xad, 0xad, 0x27},
        {0x49, 0x2e, 0xe1}, {0xd3, 0x38, 0xd3}, {0x33, 0xbb, 0xc8}, {0xcb, 0xcc, 0xcd},
        {0x81, 0x83, 0x83}, {0xfc, 0x39, 0x1f}, {0x31, 0xe7, 0x22}, {0xea, 0xec, 0x23},
        {0x58, 0x33, 0xff}, {0xf9, 0x35, 0xf8}, {0x14, 0xf0, 0xf0}, {0xe9, 0xeb, 0xeb},
    }});
    return colors;
}

const ColorList& Color::xtermColors() {
    static const ColorList colors = makeSet({{
        {0x00, 0x00, 0x00}, {0xcd, 0x00, 0x00}, {0x00, 0xcd, 0x00}, {0xcd, 0xcd, 0x00},
        {0x00, 0x00, 0xee}, {0xcd, 0x00, 0xcd}, {0x00, 0xcd, 0xcd}, {0xe5, 0xe5, 0xe5},
        {0x7f, 0x7f, 0x7f}, {0xff, 0x00, 0x00}, {0x00, 0xff, 0x00}, {0xff, 0xff, 0x00},
        {0x5c, 0x5c, 0xff}, {0xff, 0x00, 0xff}, {0x00, 0xff, 0xff}, {0xff, 0xff, 0xff},
    }});
    return colors;
}

const ColorList& Color::vgaColors() {
    // Entry 3 has its green at 0x55 rather than 0xaa, the brown that VGA text modes show in place
    // of dark yellow.
    static const ColorList colors = makeSet({{
        {0x00, 0x00, 0x00}, {0xaa, 0x00, 0x00}, {0x00, 0xaa, 0x00}, {0xaa, 0x55, 0x00},
        {0x00, 0x00, 0xaa}, {0xaa, 0x00, 0xaa}, {0x00, 0xaa, 0xaa}, {0xaa, 0xaa, 0xaa},
        {0x55, 0x55, 0x55}, {0xff, 0x55, 0x55}, {0x55, 0xff, 0x55}, {0xff, 0xff, 0x55},
        {0x55, 0x55, 0xff}, {0xff, 0x55, 0xff}, {0x55, 0xff, 0xff}, {0xff, 0xff, 0xff},
    }});
    return colors;
}

const ColorList& Color::paleColors() {
    static const ColorList colors = makeSet({{
        {0x2e, 0x34, 0x36}, {0xcc, 0x00, 0x00}, {0x4e, 0x9a, 0x06}, {0xc4, 0xa0, 0x00},
        {0x34, 0x65, 0xa4}, {0x75, 0x50, 0x7b}, {0x06, 0x98, 0x9a}, {0xd3, 0xd7, 0xcf},
        {0x55, 0x57, 0x53}, {0xef, 0x29, 0x29}, {0x8a, 0xe2, 0x34}, {0xfc, 0xe9, 0x4f},
        {0x72, 0x9f, 0xcf}, {0xad, 0x7f, 0xa8}, {0x34, 0xe2, 0xe2}, {0xee, 0xee, 0xec},
    }});
    return colors;
}

const ColorList& Color::defaultInstalledColors() {
    static const ColorList colors = makeSet({{
        {0x00, 0x00, 0x00}, {0x99, 0x00, 0x01}, {0x00, 0xa6, 0x03}, {0x99, 0x99, 0x00},
        {0x03, 0x00, 0xb2}, {0xb2, 0x00, 0xb2}, {0x00, 0xa5, 0xb2}, {0xbf, 0xbf, 0xbf},
        {0x8a, 0x89, 0x8a}, {0xe5, 0x00, 0x01}, {0x00, 0xd8, 0x00}, {0xe5, 0xe5, 0x00},
        {0x07, 0x00, 0xfe}, {0xe5, 0x00, 0xe5}, {0x00, 0xe5, 0xe5}, {0xe5, 0xe5, 0xe5},
    }});
    return colors;
}

// Appends 216 cube colours and 24 greys, so a list of 16 grows to 256 with the cube starting at
// index 16. A list of another size moves all the added entries.
ColorList Color::generateXtermPalette(const ColorList& initialColors) {
    static constexpr std::array<uint16_t, 6> levels = {0, 95, 135, 175, 215, 255};
    ColorList palette = initialColors;
    palette.reserve(initialColors.size() + 240);
    for (int i = 0; i < 216; ++i) {
        // Red changes slowest and blue fastest. For i = 208 the steps are 5, 4 and 4, giving (255,
        // 215, 215) at index 224 after 16 initial colours.
        palette.push_back(std::make_shared<Color>(make8(levels[(i / 36) % 6], levels[(i / 6) % 6], levels[i % 6])));
    }
    for (int j = 0; j < 24; ++j) {
        // Greys run from 8 to 238 in steps of 10; black and white are already the two ends of the
        // cube.
        const auto level = static_cast<uint16_t>(8 + 10 * j);
        palette.push_back(std::make_shared<Color>(make8(level, level, level)));
    }
    return palette;
}

ColorList Color::generateBase16LabPalette(const ColorList& initialColors, const std::optional<Color>& backgroundColor,
                                          const std::optional<Color>& foregroundColor, bool harmonious) {
    // The blend needs eight corner colours, so a shorter list gets the plain xterm extension. The
    // first eight pointers are dereferenced below and must not be null.
    if (initialColors.size() < 8) {
        return generateXtermPalette(initialColors);
    }
    std::array<LabColor, 8> base;
    for (size_t i = 0; i < base.size(); ++i) {
        base[i] = LabColor::fromColor(*initialColors[i]);
    }
    // The background and foreground replace only the cube corners 0 and 7. The palette's own
    // entries 0 and 7 stay as given in `initialColors`.
    if (backgroundColor) {
        base[0] = LabColor::fromColor(*backgroundColor);
    }
    if (foregroundColor) {
        base[7] = LabColor::fromColor(*foregroundColor);
    }
    // Keeps the cube running from dark to light unless the caller wants it anchored at the background.
    if (!harmonious && base[7].l < base[0].l) {
        // With a light background of lightness 100 and a dark foreground of 0, corner 0 becomes
        // the dark one. The other six corners stay in place.
        std::swap(base[0], base[7]);
    }

    ColorList palette = initialColors;
    palette.reserve(initialColors.size() + 240);
    for (int i = 0; i < 6; ++i) {
        const double tr = i / 5.0;
        // Trilinear blending over the corners: bit 0 of a corner's index stands for red, bit 1 for
        // green and bit 2 for blue. The red step pairs corners 0-1, 2-3, 4-5 and 6-7, then green
        // joins the pairs and blue joins the results. The loops nest in the same order as the
        // xterm cube, so i = 5, j = 0, k = 0 lands on corner 1 at the index where xterm has pure
        // red.
        const LabColor c0 = lerp(base[0], base[1], tr);
        const LabColor c1 = lerp(base[2], base[3], tr);
        const LabColor c2 = lerp(base[4], base[5], tr);
        const LabColor c3 = lerp(base[6], base[7], tr);
        for (int j = 0; j < 6; ++j) {
            const double tg = j / 5.0;
            const LabColor c4 = lerp(c0, c1, tg);
            const LabColor c5 = lerp(c2, c3, tg);
            for (int k = 0; k < 6; ++k) {
                const double tb = k / 5.0;
                palette.push_back(std::make_shared<Color>(lerp(c4, c5, tb).toColor()));
            }
        }
    }
    for (int i = 1; i <= 24; ++i) {
        // The steps go from 1/25 to 24/25, leaving out both ends because the cube's first and last
        // entries already hold them.
        palette.push_back(std::make_shared<Color>(lerp(base[0], base[7], i / 25.0).toColor()));
    }
    return palette;
}

ColorList Color::generatePalette(Ansi256PaletteStrategy strategy, const ColorList& initialColors,
                                 const std::optional<Color>& backgroundColor,
                                 const std::optional<Color>& foregroundColor) {
    switch (strategy) {
        case Ansi256PaletteStrategy::xterm:
            return generateXtermPalette(initialColors);
        case Ansi256PaletteStrategy::base16Lab:
            return generateBase16LabPalette(initialColors, backgroundColor, foregroundColor, false);
        case Ansi256PaletteStrategy::base16LabHarmonious:
            return generateBase16LabPalette(initialColors, backgroundColor, foregroundColor, true);
    }
    // Reached only for a strategy value that matches none of the cases.
    return generateXtermPalette(initialColors);
}

LabColor LabColor::fromColor(const Color& color) {
    auto unit = [](uint16_t channel) {
        // Rounds to the nearest 8-bit level before decoding: 0x8a3d is about 137.7 of 255 and
        // counts as 138.
        const double n = std::min(std::round(channel / 65535.0 * 255.0), 255.0);
        return linearise(n / 255.0);
    };
    const double r = unit(color.red);
    const double g = unit(color.green);
    const double b = unit(color.blue);
    // Linear sRGB to XYZ, divided by the D65 white point. The X row sums to 0.95047, so white
    // gives 1 on all three axes and ends up as l = 100 with a and b close to 0.
    const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
    const double y = 0.2126729 * r + 0.7151522 * g + 0.072175 * b;
    const double z = (0.0193339 * r + 0.119192 * g + 0.9503041 * b) / 1.08883;
    const double fx = labF(x);
    const double fy = labF(y);
    const double fz = labF(z);
    return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

// Runs the steps of `fromColor` backwards. The result has only 8 bits per channel, widened again,
// so 0x8a3d comes back as 0x8a8a.
Color LabColor::toColor() const {
    const double fy = (l + 16) / 116;
    const double fx = fy + a / 500;
    const double fz = fy - b / 200;
    const double x = labInverseF(fx) * 0.95047;
    const double y = labInverseF(fy);
    const double z = labInverseF(fz) * 1.08883;
    const double r = 3.2404542 * x - 1.5371385 * y - 0.4985314 * z;
    const double g = -0.969266 * x + 1.8760108 * y + 0.041556 * z;
    const double bl = 0.0556434 * x - 0.2040259 * y + 1.0572252 * z;
    return Color::make8(to8Bit(gamma(r)), to8Bit(gamma(g)), to8Bit(gamma(bl)));
}

}  // namespace Ondrel
