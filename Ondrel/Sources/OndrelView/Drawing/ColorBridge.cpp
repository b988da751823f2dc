/*
 * Converts colours between 16-bit terminal channels and QColor, and mixes two QColors. Reading a
 * QColor branches on its spec: extended-range colours are taken as floating point, the others
 * through 16-bit sRGB. Of the two, the extended path alone clamps on its way to a terminal colour.
 */
#include "OndrelView/Drawing/ColorBridge.h"

#include <algorithm>
#include <array>
#include <optional>

namespace Ondrel {

namespace {

// Red, green and blue in sRGB on a 0 ... 1 scale; extended-range colours may lie outside it.
std::optional<std::array<double, 3>> srgbChannels(const QColor& color) {
    if (!color.isValid()) return std::nullopt;
    // Read as floating point because 16-bit channels cannot hold values below 0 or above 1.
    if (color.spec() == QColor::ExtendedRgb) {
        return std::array<double, 3>{color.redF(), color.greenF(), color.blueF()};
    }
    const QRgba64 rgb = color.toRgb().rgba64();
    return std::array<double, 3>{rgb.red() / 65535.0, rgb.green() / 65535.0, rgb.blue() / 65535.0};
}

// The clamp comes before the cast, since converting an out-of-range double is undefined: 1.2 gives
// 65535, 0.5 gives 32767.
uint16_t toChannel16(double value) {
    return static_cast<uint16_t>(std::clamp(value, 0.0, 1.0) * 65535.0);
}

}  // namespace

QColor ColorBridge::make(const Color& color) {
    return QColor::fromRgba64(color.red, color.green, color.blue, 65535);
}

Color ColorBridge::getTerminalColor(const QColor& color) {
    if (!color.isValid()) return *Color::defaultForeground();
    if (color.spec() != QColor::ExtendedRgb) {
        // Already 16-bit channels in range: scaling by 65535 and truncating gives them back unchanged.
        const QRgba64 rgb = color.toRgb().rgba64();
        return Color(rgb.red(), rgb.green(), rgb.blue());
    }
    // Holds a value here, as invalid colours returned above.
    const auto channels = srgbChannels(color);
    return Color(toChannel16((*channels)[0]), toChannel16((*channels)[1]), toChannel16((*channels)[2]));
}

QColor ColorBridge::dimmedColor(const QColor& color, const QColor& towards) {
    const auto from = srgbChannels(color);
    const auto to = srgbChannels(towards);
    if (!from || !to) return color;
    const auto mid = [&](size_t i) { return static_cast<float>(((*from)[i] + (*to)[i]) * 0.5); };
    return QColor::fromRgbF(mid(0), mid(1), mid(2), color.alphaF());
}

}  // namespace Ondrel
