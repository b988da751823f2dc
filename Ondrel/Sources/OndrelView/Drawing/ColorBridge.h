#pragma once

// Conversions between the terminal's colour values (three 16-bit channels) and the QColor the view paints
// with. QColor keeps 16 bits per channel in sRGB, so a terminal colour survives the round trip exactly.

#include <QColor>

#include "Ondrel/Cells/Colors.h"

namespace Ondrel {

struct ColorBridge {
    // Opaque sRGB colour with each channel at value / 65535.
    static QColor make(const Color& color);

    // Channels clamped to [0, 1] and scaled to 65535 (truncated); alpha is dropped. An invalid colour,
    // which has no sRGB value, becomes the default foreground.
    static Color getTerminalColor(const QColor& color);

    // Each channel halfway between `color` and `towards`, with `color`'s alpha; faint text is its
    // foreground dimmed towards the background. `color` unchanged when either is invalid.
    static QColor dimmedColor(const QColor& color, const QColor& towards);
};

}  // namespace Ondrel
