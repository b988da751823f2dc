#pragma once

// The status colours of terminal panes (the status chip's dot, the panel's failure marks): the system's red,
// orange and green in their light and dark forms. The palette has no role for them.

#include "Kelvary/Views/Appearance/AppVisualTheme.h"

namespace Kelvary::TerminalPaneColours {

inline constexpr AppThemeColor red{0xFF3B30, 0xFF453A};
inline constexpr AppThemeColor orange{0xFF9500, 0xFF9F0A};
inline constexpr AppThemeColor green{0x28CD41, 0x32D74B};

} // namespace Kelvary::TerminalPaneColours
