#pragma once

// What the terminal view does when the program rings the bell: nothing, tell its delegate (which beeps by
// default), flash the view, or both. Each style has a stable tag for settings and a name to show.

#include <array>
#include <optional>
#include <string_view>

namespace Ondrel {

enum class BellStyle : int {
    none,
    sound,
    visual,
    soundAndVisual,
};

inline constexpr std::array<BellStyle, 4> allBellStyles{BellStyle::none, BellStyle::sound, BellStyle::visual,
                                                         BellStyle::soundAndVisual};

std::string_view tagName(BellStyle style);
std::string_view displayName(BellStyle style);
// The style whose tag is exactly `tagName` (tags are case-sensitive); absent for any other text.
std::optional<BellStyle> bellStyleFromTagName(std::string_view tagName);

}  // namespace Ondrel
