/*
 * Two switches give a style its settings tag and its shown name, and the reverse lookup compares
 * against tagName() itself, so both directions share one spelling.
 */
#include "OndrelView/Overlays/BellStyle.h"

namespace Ondrel {

std::string_view tagName(BellStyle style) {
    switch (style) {
    case BellStyle::none: return "none";
    case BellStyle::sound: return "sound";
    case BellStyle::visual: return "visual";
    case BellStyle::soundAndVisual: return "soundAndVisual";
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return "none";
}

std::string_view displayName(BellStyle style) {
    switch (style) {
    case BellStyle::none: return "None";
    case BellStyle::sound: return "Sound";
    case BellStyle::visual: return "Visual";
    case BellStyle::soundAndVisual: return "Sound and Visual";
    }
    return "None";
}

std::optional<BellStyle> bellStyleFromTagName(std::string_view name) {
    for (BellStyle style : allBellStyles) {
        if (tagName(style) == name) return style;
    }
    return std::nullopt;
}

}  // namespace Ondrel
