#pragma once

// Which links the terminal view records under the pointer while the link modifier is held, and when it
// underlines and opens them: on hover, on hover with the modifier, always (hyperlinks a program marked),
// or always while the modifier is held.

#include <cstdint>

namespace Ondrel {

// `explicit_`: only hyperlinks a program marked (OSC 8); `implicit`: those and recognised URLs and paths.
enum class LinkReporting : uint8_t { none, explicit_, implicit };

enum class LinkHighlightMode : uint8_t { hover, hoverWithModifier, always, alwaysWithModifier };

}  // namespace Ondrel
