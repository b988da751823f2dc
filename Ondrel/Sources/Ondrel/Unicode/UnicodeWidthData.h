// The range tables behind column widths: the wide ranges (East Asian Wide and Fullwidth) and the bases of
// emoji variation sequences. Both are fixed data, newer than the Unicode version of the property library.
#pragma once

#include <array>

#include "Ondrel/Unicode/UnicodeUtil.h"

namespace Ondrel::UnicodeWidthData {

extern const std::array<UnicodeUtil::LH, 123> eastAsianWide;

// Scalars that take the colour emoji look when followed by U+FE0F (and the text look with U+FE0E).
extern const std::array<UnicodeUtil::LH, 183> emojiVs16Base;

}  // namespace Ondrel::UnicodeWidthData
