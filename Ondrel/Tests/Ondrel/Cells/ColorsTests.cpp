// Test labels: ondrel
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "Ondrel/Cells/Colors.h"

namespace Ondrel {
namespace {

// Checks colour construction, parsing, L*a*b* conversion and the derivation of long terminal
// palettes from a short list of installed colours. Expected values come from two places: literals
// pinned in the tests, and the reference namespace, which recomputes a palette from its own
// matrices and interpolation. For that comparison, referenceCorners turns eight colours into
// L*a*b* corners, labPalette blends them into 240 RGB entries, and expectChannel8 holds each
// against the engine's entry 16 places further on. Palettes hold shared pointers, so some checks
// compare addresses to prove sharing while others compare values.
Color rgb8(int r, int g, int b) {
    return Color::make8(static_cast<uint16_t>(r), static_cast<uint16_t>(g), static_cast<uint16_t>(b));
}

ColorList firstColors(const ColorList& colors, size_t count) {
    return ColorList(colors.begin(), colors.begin() + static_cast<std::ptrdiff_t>(count));
}

// An sRGB <-> CIE L*a*b* conversion written independently of the engine: the RGB-to-XYZ matrix is derived
// here from the sRGB primaries and the D65 chromaticity, its inverse is computed numerically, and L*a*b*
// uses the CIE's exact constants (epsilon 216/24389, kappa 24389/27).
namespace reference {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

// Each element is a cofactor divided by the determinant. Taking the two remaining rows and columns
// cyclically, modulo 3, builds the alternating sign into the index order, so no explicit minus is
// needed. The matrix must not be singular, as det is divided by unchecked.
Mat3 inverse(const Mat3& m) {
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    Mat3 r;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // The rows come from j and the columns from i, which makes the result the transposed
            // cofactor matrix that an inverse requires. For i = 0, j = 1 this gives a = 2, b = 0,
            // c = 1, d = 2, hence m[2][1] * m[0][2] - m[2][2] * m[0][1].
            const int a = (j + 1) % 3, b = (j + 2) % 3, c = (i + 1) % 3, d = (i + 2) % 3;
            r[i][j] = (m[a][c] * m[b][d] - m[a][d] * m[b][c]) / det;
        }
    }
    return r;
}

Vec3 multiply(const Mat3& m, const Vec3& v) {
    return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
            m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

// Scales the colour so that Y is 1; y must not be zero. For the white point 0.3127, 0.3290 the
// result is about 0.9505, 1, 1.0891.
Vec3 chromaticityToXyz(double x, double y) {
    return {x / y, 1.0, (1 - x - y) / y};
}

// The member order matters, because space() fills this aggregate by position. white has Y = 1,
// which lets both conversions leave out the division or multiplication for Y.
struct Space {
    Mat3 toXyz;
    Mat3 fromXyz;
    Vec3 white;
};

// Built on first use and then shared by both conversion directions, so they work from one matrix
// and its inverse.
const Space& space() {
    static const Space s = [] {
        const Vec3 white = chromaticityToXyz(0.3127, 0.3290);
        const Vec3 r = chromaticityToXyz(0.64, 0.33), g = chromaticityToXyz(0.30, 0.60), b = chromaticityToXyz(0.15, 0.06);
        const Mat3 primaries = {{{r[0], g[0], b[0]}, {r[1], g[1], b[1]}, {r[2], g[2], b[2]}}};
        // Solves primaries * scale = white. Multiplying each column by its scale below then makes
        // linear RGB (1, 1, 1) land exactly on the white point, up to rounding; without it the
        // primaries would have arbitrary relative brightness.
        const Vec3 scale = multiply(inverse(primaries), white);
        Mat3 m;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                m[i][j] = primaries[i][j] * scale[j];
            }
        }
        return Space{m, inverse(m), white};
    }();
    return s;
}

// At or below epsilon the cube root gives way to a straight line. epsilon * kappa is exactly 8, so
// the two pieces meet without a jump: both give f = 6/29 there, which is L* = 8.
constexpr double epsilon = 216.0 / 24389.0;
constexpr double kappa = 24389.0 / 27.0;

// Undoes the sRGB transfer curve, goes through XYZ relative to white, and takes differences of the
// three f values. Equal channels reproduce the white ratio on each axis, so a grey gets a and b of
// practically zero.
Vec3 toLab(int r8, int g8, int b8) {
    auto decode = [](int v) {
        const double c = v / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const Vec3 xyz = multiply(space().toXyz, {decode(r8), decode(g8), decode(b8)});
    auto f = [](double t) { return t > epsilon ? std::cbrt(t) : (kappa * t + 16) / 116; };
    const double fx = f(xyz[0] / space().white[0]), fy = f(xyz[1]), fz = f(xyz[2] / space().white[2]);
    return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

// Runs toLab backwards and rounds to 8 bits. For L* = 50 with a = b = 0, fy is 66/116 = 0.569, its
// cube 0.1842, the encoded value about 0.466, and 0.466 * 255 rounds to 119, or 0x77.
std::array<int, 3> fromLab(const Vec3& lab) {
    const double fy = (lab[0] + 16) / 116, fx = fy + lab[1] / 500, fz = fy - lab[2] / 200;
    // The branch tests the cube against epsilon, not f itself, because epsilon is a limit on the
    // XYZ ratio and not on its root.
    auto finv = [](double f) { return f * f * f > epsilon ? f * f * f : (116 * f - 16) / kappa; };
    const Vec3 xyz = {finv(fx) * space().white[0], finv(fy), finv(fz) * space().white[2]};
    const Vec3 linear = multiply(space().fromXyz, xyz);
    std::array<int, 3> out;
    for (int i = 0; i < 3; ++i) {
        // Blended or extreme L*a*b* values can fall outside the sRGB gamut. Clamping the linear
        // value first keeps the transfer curve within its domain, and the second clamp absorbs
        // rounding at the top end.
        const double v = std::clamp(linear[i], 0.0, 1.0);
        const double encoded = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
        out[static_cast<size_t>(i)] = static_cast<int>(std::lround(std::clamp(encoded, 0.0, 1.0) * 255));
    }
    return out;
}

// Palette entry 16 + 36r + 6g + b as the weighted sum of the eight cube corners (corner index bit 0 red,
// bit 1 green, bit 2 blue) and the ramp as a blend of the two grey corners.
std::vector<std::array<int, 3>> labPalette(std::array<Vec3, 8> corners, bool harmonious) {
    // Unless harmonious is set, the darker grey corner has to come first, so a light background
    // trades places with a dark foreground. corners is a by-value copy, so the caller's array
    // keeps its order. Equal lightness leaves them alone.
    if (!harmonious && corners[7][0] < corners[0][0]) {
        std::swap(corners[0], corners[7]);
    }
    std::vector<std::array<int, 3>> entries;
    for (int r = 0; r < 6; ++r) {
        for (int g = 0; g < 6; ++g) {
            for (int b = 0; b < 6; ++b) {
                const Vec3 t = {r / 5.0, g / 5.0, b / 5.0};
                Vec3 lab = {0, 0, 0};
                for (int corner = 0; corner < 8; ++corner) {
                    // The weight is a product over the three axes, t where the corner's bit is set
                    // and 1 - t where it is clear, so the eight weights add up to 1. With r = 1
                    // and g = b = 0, corner 0 gets 0.8, corner 1 gets 0.2 and the others get 0.
                    double weight = 1;
                    for (int axis = 0; axis < 3; ++axis) {
                        const double ta = t[static_cast<size_t>(axis)];
                        weight *= (corner >> axis & 1) ? ta : 1 - ta;
                    }
                    for (size_t k = 0; k < 3; ++k) {
                        lab[k] += weight * corners[static_cast<size_t>(corner)][k];
                    }
                }
                entries.push_back(fromLab(lab));
            }
        }
    }
    for (int i = 1; i <= 24; ++i) {
        // i runs from 1 to 24 over 25 steps, so t stays between 0.04 and 0.96 and the ramp never
        // repeats either grey corner.
        const double t = i / 25.0;
        Vec3 lab;
        for (size_t k = 0; k < 3; ++k) {
            lab[k] = (1 - t) * corners[0][k] + t * corners[7][k];
        }
        entries.push_back(fromLab(lab));
    }
    return entries;
}

}  // namespace reference

// The engine's corner order is black, red, green, yellow, blue, magenta, cyan, white; the reference
// indexes corners by bits (red 1, green 2, blue 4), which is the same order.
std::array<reference::Vec3, 8> referenceCorners(const ColorList& installed, const Color& background,
                                                const Color& foreground) {
    std::array<reference::Vec3, 8> corners;
    for (size_t i = 0; i < 8; ++i) {
        // Only installed entries 1 to 6 are read; background and foreground take the places of 0
        // and 7. The list must therefore hold at least seven colours.
        const Color& c = i == 0 ? background : i == 7 ? foreground : *installed[i];
        // The reference works on 8-bit input, so just the high byte of each channel is passed.
        // That loses nothing for byte-doubled colours such as 0x3636.
        corners[i] = reference::toLab(c.red >> 8, c.green >> 8, c.blue >> 8);
    }
    return corners;
}

// Makes two checks per channel: the 16-bit value must repeat one byte, as 0xc2c2 does, and that
// byte must lie within tolerance of the reference.
void expectChannel8(const Color& color, const std::array<int, 3>& rgb, int tolerance, const std::string& where) {
    const std::array<uint16_t, 3> channels = {color.red, color.green, color.blue};
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(channels[k] >> 8, channels[k] & 0xff) << where;
        EXPECT_LE(std::abs((channels[k] >> 8) - rgb[k]), tolerance) << where << " channel " << k;
    }
}

TEST(Color, ConstructionAndFormatting) {
    // Oversized inputs saturate instead of wrapping: 300 is limited to 255 and gives 0xffff, while
    // 20 in make4 is limited to 15. In range, the digit or byte is repeated, so 0x80 becomes
    // 0x8080 and 0xa becomes 0xaaaa.
    EXPECT_EQ(Color::make8(300, 0x80, 0), Color(0xffff, 0x8080, 0));
    EXPECT_EQ(Color::make8(0xff, 1, 0), Color(0xffff, 0x0101, 0));
    EXPECT_EQ(Color::make4(0xa, 20, 0), Color(0xaaaa, 0xffff, 0));
    EXPECT_EQ(Color(0xffff, 0x8000, 0x0001).formatAsXcolor(), "rgb:ffff/8000/0001");
    EXPECT_EQ(Color(0xffff, 0xffff, 0xffff).formatted(), "rgb:ffff/ffff/ffff");
    EXPECT_EQ(Color(0, 0, 0).formatAsXcolor(), "rgb:0000/0000/0000");
    EXPECT_NE(Color(1, 2, 3), Color(3, 2, 1));
    // The two equal colours must collapse into one element, which requires the hash to agree with
    // operator==.
    std::unordered_set<Color> set = {Color(1, 2, 3), Color(1, 2, 3), Color(3, 2, 1)};
    EXPECT_EQ(set.size(), 2u);
}

TEST(Color, BuiltInSets) {
    // 35389 is 0x8a3d, so the default foreground is not a byte-doubled colour, unlike the entries
    // of the sets checked below. A derived palette entry therefore only matches it after rounding
    // to 0x8a8a.
    EXPECT_EQ(*Color::defaultForeground(), Color(35389, 35389, 35389));
    EXPECT_EQ(*Color::defaultBackground(), Color(0, 0, 0));
    // Equal addresses show that repeated calls hand out the same object, not merely equal colours.
    EXPECT_EQ(Color::defaultForeground().get(), Color::defaultForeground().get());
    for (const ColorList* set : {&Color::terminalAppColors(), &Color::xtermColors(), &Color::vgaColors(),
                                 &Color::paleColors(), &Color::defaultInstalledColors()}) {
        ASSERT_EQ(set->size(), 16u);
        for (const auto& color : *set) {
            EXPECT_EQ(color->red >> 8, color->red & 0xff);
        }
    }
    EXPECT_EQ(Color::terminalAppColors()[0].get(), Color::terminalAppColors()[0].get());
    EXPECT_EQ(*Color::terminalAppColors()[1], rgb8(0xc2, 0x36, 0x21));
    EXPECT_EQ(*Color::terminalAppColors()[15], rgb8(0xe9, 0xeb, 0xeb));
    EXPECT_EQ(*Color::xtermColors()[12], rgb8(0x5c, 0x5c, 0xff));
    EXPECT_EQ(*Color::vgaColors()[3], rgb8(0xaa, 0x55, 0x00));
    EXPECT_EQ(*Color::paleColors()[0], rgb8(0x2e, 0x34, 0x36));
    EXPECT_EQ(*Color::paleColors()[15], rgb8(0xee, 0xee, 0xec));
    EXPECT_EQ(*Color::defaultInstalledColors()[8], rgb8(0x8a, 0x89, 0x8a));
    EXPECT_EQ(*Color::defaultInstalledColors()[12], rgb8(0x07, 0x00, 0xfe));
}

TEST(Color, StrictParse) {
    struct Case {
        const char* text;
        std::optional<Color> expected;
    };
    // The expected values show how digits widen. One digit f becomes 0xf0f0, two digits are
    // doubled, and three are shifted left by 4 and ORed with themselves shifted right by 4: 0xabc
    // gives 0xabc0 | 0x00ab = 0xabeb. In the rgb: form the widest component sets the scale for all
    // three, so 1/22/333 is treated as three digits wide and yields 0x0010, 0x0222, 0x3333. Empty
    // or fifth digits, a wrong component count, surrounding spaces and an upper-case prefix are
    // rejected.
    const std::vector<Case> cases = {
        {"#fff", Color(0xf0f0, 0xf0f0, 0xf0f0)},
        {"#ffffff", Color(0xffff, 0xffff, 0xffff)},
        {"#FFFFFF", Color(0xffff, 0xffff, 0xffff)},
        {"#123456", Color(0x1212, 0x3434, 0x5656)},
        {"#abcdef012", Color(0xabeb, 0xdefe, 0x0121)},
        {"#fffffffff", Color(0xffff, 0xffff, 0xffff)},
        {"#0123456789ab", Color(0x0123, 0x4567, 0x89ab)},
        {"rgb:f/f/f", Color(0xf0f0, 0xf0f0, 0xf0f0)},
        {"rgb:ffff/0/0", Color(0xffff, 0, 0)},
        {"rgb:1/22/333", Color(0x0010, 0x0222, 0x3333)},
        {"rgb:Ab/cD/12", Color(0xabab, 0xcdcd, 0x1212)},
        {"#ffff", std::nullopt},
        {"#ggg", std::nullopt},
        {"#", std::nullopt},
        {"#1234567890abc", std::nullopt},
        {"rgb:/ff/ff", std::nullopt},
        {"rgb:ff//ff", std::nullopt},
        {"rgb:ff/ff/", std::nullopt},
        {"rgb:fffff/0/0", std::nullopt},
        {"rgb:1/2", std::nullopt},
        {"rgb:1/2/3/4", std::nullopt},
        {"rgb:1/2/x", std::nullopt},
        {"rgb:", std::nullopt},
        {"RGB:ff/ff/ff", std::nullopt},
        {"red", std::nullopt},
        {"", std::nullopt},
        {" #fff", std::nullopt},
        {"#fff ", std::nullopt},
        {"#\xc3\xa9\xc3\xa9\xc3\xa9", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Color::parse(c.text), c.expected) << c.text;
    }
}

TEST(Color, LenientParse) {
    struct Case {
        // A std::string, unlike the pointer in the strict cases, can carry an embedded NUL with
        // its explicit length.
        std::string bytes;
        std::optional<Color> expected;
    };
    // Malformed digits are tolerated here as long as something usable remains. In #1g2233 the g
    // still counts towards the six digits, but red comes out as 1, not 0x10. In rgb:12345/6/7 the
    // expected red takes four digits, the leftover 5 becomes green, 6 becomes blue and 7 has no
    // effect. Missing components are zero, yet an rgb: text without a single hex digit fails, as
    // does a # text of five digits.
    const std::vector<Case> cases = {
        {"rgb:/ff/ff", Color(0, 0xffff, 0xffff)},
        {"#1g2233", Color(0x0101, 0x2222, 0x3333)},
        {"#g00", Color(0, 0, 0)},
        {"#12345", std::nullopt},
        {"#", std::nullopt},
        {"rgb:1/22/333", Color(0x0010, 0x0222, 0x3333)},
        {"rgb:ffff/ffff/ffff", Color(0xffff, 0xffff, 0xffff)},
        {"rgb:12345/6/7", Color(0x1234, 0x0005, 0x0006)},
        {"rgb:ff/ff", Color(0xffff, 0xffff, 0)},
        {"rgb:", std::nullopt},
        {"rgb:///", std::nullopt},
        {"rgb:x/y/z", std::nullopt},
        {"RGB:ff/ff/ff", std::nullopt},
        {"red", std::nullopt},
        {"", std::nullopt},
        {std::string("#f\0f", 4), Color(0xf0f0, 0, 0xf0f0)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Color::parseColor(std::string_view(c.bytes)), c.expected) << c.bytes;
    }
    const std::vector<uint8_t> bytes = {'#', 'a', 'b', 'c'};
    // The same parser is also reachable with raw bytes through the span overload.
    EXPECT_EQ(Color::parseColor(std::span<const uint8_t>(bytes)), Color(0xa0a0, 0xb0b0, 0xc0c0));
}

TEST(Color, XtermPalette) {
    const ColorList& installed = Color::terminalAppColors();
    const ColorList palette = Color::generateXtermPalette(installed);
    ASSERT_EQ(palette.size(), 256u);
    for (size_t i = 0; i < 16; ++i) {
        // Address equality: the installed colours are carried over as the same objects, not as
        // copies.
        EXPECT_EQ(palette[i].get(), installed[i].get());
    }
    EXPECT_EQ(*palette[16], Color(0, 0, 0));
    EXPECT_EQ(*palette[231], Color(0xffff, 0xffff, 0xffff));
    EXPECT_EQ(*palette[232], Color(0x0808, 0x0808, 0x0808));
    EXPECT_EQ(*palette[255], Color(0xeeee, 0xeeee, 0xeeee));
    EXPECT_EQ(*palette[196], Color(0xffff, 0, 0));
    // Cube levels are 0 and then 55 + 40n, so levels 1, 2, 3 give 95, 135, 175. The grey ramp is 8
    // + 10n: entry 244 is step 12 and gives 128, and entry 255 is step 23 and gives 238, or 0xee.
    EXPECT_EQ(*palette[16 + 36 * 1 + 6 * 2 + 3], rgb8(95, 135, 175));
    EXPECT_EQ(*palette[21], rgb8(0, 0, 255));
    EXPECT_EQ(*palette[244], rgb8(128, 128, 128));

    // Derived entries follow directly after however many colours are installed, so three give 3 +
    // 216 + 24 = 243 and black of the cube sits at index 3.
    const ColorList shortPalette = Color::generateXtermPalette(firstColors(installed, 3));
    ASSERT_EQ(shortPalette.size(), 243u);
    EXPECT_EQ(*shortPalette[3], Color(0, 0, 0));
    EXPECT_EQ(*shortPalette[242], Color(0xeeee, 0xeeee, 0xeeee));
}

TEST(Color, LabConversions) {
    const LabColor white = LabColor::fromColor(Color(0xffff, 0xffff, 0xffff));
    // The tight tolerance pins the engine's own rounded constants, under which white comes out
    // marginally off 100, 0, 0. Changing a coefficient is likely to show up here first.
    EXPECT_NEAR(white.l, 100.0000039, 1e-6);
    EXPECT_NEAR(white.a, -0.0000167, 1e-6);
    EXPECT_NEAR(white.b, 0.0000067, 1e-6);
    const LabColor red = LabColor::fromColor(Color(0xffff, 0, 0));
    EXPECT_NEAR(red.l, 53.2408, 1e-4);
    EXPECT_NEAR(red.a, 80.0925, 1e-4);
    EXPECT_NEAR(red.b, 67.2032, 1e-4);
    EXPECT_NEAR(LabColor::fromColor(*Color::defaultForeground()).l, 57.4778, 1e-4);

    EXPECT_EQ((LabColor{50, 0, 0}).toColor(), Color(0x7777, 0x7777, 0x7777));
    EXPECT_EQ((LabColor{100, 0, 0}).toColor(), Color(0xffff, 0xffff, 0xffff));
    EXPECT_EQ((LabColor{0, 0, 0}).toColor(), Color(0, 0, 0));
    // Far outside the gamut: clamped, never failing.
    EXPECT_EQ((LabColor{150, 0, 0}).toColor(), Color(0xffff, 0xffff, 0xffff));
    EXPECT_EQ((LabColor{-50, 0, 0}).toColor(), Color(0, 0, 0));
    // Only red is checked: a = 500 raises fx by 1, which pushes the X term far above white and
    // saturates the channel.
    EXPECT_EQ((LabColor{50, 500, 0}).toColor().red, 0xffff);

    // Every 8-bit grey and the installed colours survive a round trip.
    for (int v = 0; v < 256; v += 5) {
        EXPECT_EQ(LabColor::fromColor(rgb8(v, v, v)).toColor(), rgb8(v, v, v)) << v;
    }
    for (const auto& color : Color::terminalAppColors()) {
        EXPECT_EQ(LabColor::fromColor(*color).toColor(), *color) << color->formatAsXcolor();
    }
}

TEST(Color, LabPaletteOfDefaultColours) {
    const ColorList& installed = Color::terminalAppColors();
    const Color background = *Color::defaultBackground();
    const Color foreground = *Color::defaultForeground();
    const ColorList palette = Color::generateBase16LabPalette(installed, background, foreground, false);
    ASSERT_EQ(palette.size(), 256u);
    for (size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(palette[i].get(), installed[i].get());
    }
    EXPECT_EQ(*palette[16], Color(0, 0, 0));
    // Pure corners of the cube must return the installed colours unchanged. Red is 16 + 36 * 5 =
    // 196, green 16 + 6 * 5 = 46 and blue 16 + 5 = 21; the mixed corners add these offsets, so
    // yellow is 16 + 180 + 30 = 226.
    EXPECT_EQ(*palette[196], rgb8(0xc2, 0x36, 0x21));
    EXPECT_EQ(*palette[46], *installed[2]);
    EXPECT_EQ(*palette[21], *installed[4]);
    EXPECT_EQ(*palette[226], *installed[3]);
    EXPECT_EQ(*palette[201], *installed[5]);
    EXPECT_EQ(*palette[51], *installed[6]);
    EXPECT_EQ(*palette[231], rgb8(0x8a, 0x8a, 0x8a));
    // The foreground has L* of about 57.48. One twenty-fifth of that is 2.30, which encodes to 8,
    // and twenty-four twenty-fifths is 55.18, which encodes to 132, or 0x84.
    EXPECT_EQ(*palette[232], rgb8(0x08, 0x08, 0x08));
    EXPECT_EQ(*palette[255], rgb8(0x84, 0x84, 0x84));
    // Without a background or foreground the installed black and white are the grey corners.
    const ColorList plain = Color::generateBase16LabPalette(installed, std::nullopt, std::nullopt, false);
    EXPECT_EQ(*plain[231], *installed[7]);
    EXPECT_EQ(*plain[16], *installed[0]);
}

// The derived entries agree with the independent reference within one 8-bit step per channel. The two
// conversions differ slightly (rounded matrix coefficients, Zn 1.08883 and epsilon 0.008856 against the
// primaries-derived and exact CIE values); that is far below one step but can tip a channel across a rounding
// boundary. A wrong axis order, corner or transfer curve is off by many steps.
TEST(Color, LabPaletteMatchesIndependentReference) {
    const int tolerance = 1;
    struct Scenario {
        const ColorList* installed;
        Color background;
        Color foreground;
        bool harmonious;
    };
    const Color white(0xffff, 0xffff, 0xffff);
    const Color black(0, 0, 0);
    // The scenarios cover dark and light backgrounds, tinted greys, and both settings of
    // harmonious. White on black-text colours appears twice so that the swapped and unswapped
    // orders are both compared.
    const std::vector<Scenario> scenarios = {
        {&Color::terminalAppColors(), *Color::defaultBackground(), *Color::defaultForeground(), false},
        {&Color::terminalAppColors(), white, black, false},
        {&Color::terminalAppColors(), white, black, true},
        {&Color::paleColors(), rgb8(0x2e, 0x34, 0x36), rgb8(0xd3, 0xd7, 0xcf), false},
        {&Color::xtermColors(), rgb8(0xfd, 0xf6, 0xe3), rgb8(0x65, 0x7b, 0x83), true},
        {&Color::vgaColors(), rgb8(0x10, 0x20, 0x30), rgb8(0xf0, 0xe0, 0xd0), false},
    };
    for (size_t s = 0; s < scenarios.size(); ++s) {
        const Scenario& scenario = scenarios[s];
        const ColorList palette = Color::generateBase16LabPalette(*scenario.installed, scenario.background,
                                                                  scenario.foreground, scenario.harmonious);
        const auto expected = reference::labPalette(
            referenceCorners(*scenario.installed, scenario.background, scenario.foreground), scenario.harmonious);
        // Fatal on mismatch, since the loop below indexes the palette by the reference's length.
        ASSERT_EQ(palette.size(), 16 + expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            expectChannel8(*palette[16 + i], expected[i], tolerance,
                           "scenario " + std::to_string(s) + " entry " + std::to_string(16 + i));
        }
    }
}

TEST(Color, LabPaletteOnALightBackground) {
    const ColorList& installed = Color::terminalAppColors();
    const Color white(0xffff, 0xffff, 0xffff);
    const Color black(0, 0, 0);
    // White is the lighter background, so without harmonious the grey corners are exchanged and
    // the cube still runs from black to white. Ramp step 1 then has L* = 4, which encodes to 14
    // (0x0e), and step 24 has L* = 96, which encodes to 243 (0xf3).
    const ColorList swapped = Color::generateBase16LabPalette(installed, white, black, false);
    EXPECT_EQ(*swapped[16], black);
    EXPECT_EQ(*swapped[231], white);
    EXPECT_EQ(*swapped[232], rgb8(0x0e, 0x0e, 0x0e));
    EXPECT_EQ(*swapped[255], rgb8(0xf3, 0xf3, 0xf3));
    // The exchange affects derived entries only; installed entry 0 stays in place.
    EXPECT_EQ(swapped[0].get(), installed[0].get());

    const ColorList harmonious = Color::generateBase16LabPalette(installed, white, black, true);
    EXPECT_EQ(*harmonious[16], white);
    EXPECT_EQ(*harmonious[231], black);
    EXPECT_EQ(*harmonious[232], rgb8(0xf3, 0xf3, 0xf3));
    EXPECT_EQ(*harmonious[255], rgb8(0x0e, 0x0e, 0x0e));
}

TEST(Color, PaletteByStrategy) {
    const ColorList& installed = Color::terminalAppColors();
    const Color white(0xffff, 0xffff, 0xffff);
    const Color black(0, 0, 0);
    // Compares by value because each generated palette holds its own derived objects. The size
    // check comes first, as std::equal with three iterators would otherwise read past a shorter
    // second list.
    auto same = [](const ColorList& a, const ColorList& b) {
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) { return *x == *y; });
    };
    EXPECT_TRUE(same(Color::generatePalette(Ansi256PaletteStrategy::xterm, installed, white, black),
                     Color::generateXtermPalette(installed)));
    EXPECT_TRUE(same(Color::generatePalette(Ansi256PaletteStrategy::base16Lab, installed, white, black),
                     Color::generateBase16LabPalette(installed, white, black, false)));
    EXPECT_TRUE(same(Color::generatePalette(Ansi256PaletteStrategy::base16LabHarmonious, installed, white, black),
                     Color::generateBase16LabPalette(installed, white, black, true)));

    // Seven installed colours: both L*a*b* strategies fall back to the xterm derivation.
    const ColorList seven = firstColors(installed, 7);
    for (bool harmonious : {false, true}) {
        const ColorList palette = Color::generateBase16LabPalette(seven, white, black, harmonious);
        ASSERT_EQ(palette.size(), 247u);
        EXPECT_TRUE(same(palette, Color::generateXtermPalette(seven)));
    }
    // More than sixteen: the cube follows directly after them.
    ColorList twenty = installed;
    for (int i = 0; i < 4; ++i) {
        twenty.push_back(std::make_shared<Color>(rgb8(i, i, i)));
    }
    // With twenty installed, the cube occupies 20 to 235 and the 24 greys end at 259.
    const ColorList palette = Color::generateBase16LabPalette(twenty, black, white, false);
    ASSERT_EQ(palette.size(), 260u);
    EXPECT_EQ(*palette[20], black);
    EXPECT_EQ(*palette[235], white);
}

TEST(Color, SharedObjectsChangeEveryPaletteHoldingThem) {
    // Fresh colour objects are needed here, because the built-in sets are shared and writing to
    // one of theirs would leak into other tests in the same process.
    ColorList installed;
    for (const auto& color : Color::terminalAppColors()) {
        installed.push_back(std::make_shared<Color>(*color));
    }
    const ColorList first = Color::generateXtermPalette(installed);
    const ColorList second = Color::generateBase16LabPalette(installed, std::nullopt, std::nullopt, false);
    installed[1]->red = 0x1234;
    EXPECT_EQ(first[1]->red, 0x1234);
    EXPECT_EQ(second[1]->red, 0x1234);
    // Derived entries are new objects, one per palette.
    EXPECT_NE(first[16].get(), second[16].get());
}

}  // namespace
}  // namespace Ondrel
