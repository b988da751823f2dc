#pragma once

// Kitty Unicode placeholders: a program shows a virtual placement by writing cells that hold U+10EEEE and
// combining diacritics. The foreground colour names the image, the underline colour the placement, and the
// diacritics the cell of the image's grid. The decoder reads one such cell; a run along a row continues
// through the previous cell the caller passes in.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "Ondrel/Cells/Attribute.h"

namespace Ondrel {

struct KittyPlaceholderCell {
    int64_t row = 0;
    int64_t col = 0;
    uint32_t imageId = 0;
    // 0 when the cell names no placement (any placement of the image then matches).
    uint32_t placementId = 0;
    int64_t placeholderRow = 0;
    int64_t placeholderCol = 0;
    // The most significant byte of the image id as read or inherited: a diacritic index, 0 ... 296.
    int64_t msb = 0;

    friend bool operator==(const KittyPlaceholderCell&, const KittyPlaceholderCell&) = default;
};

namespace KittyPlaceholder {

inline constexpr char32_t placeholderCharacter = 0x10EEEE;
inline constexpr size_t diacriticCount = 297;

// The row/column diacritics in their published order; a diacritic's position is the number it stands for.
const std::array<char32_t, diacriticCount>& diacritics();

// The position of `scalar` in the list, or absent for any other scalar.
std::optional<int64_t> diacriticIndex(char32_t scalar);

} // namespace KittyPlaceholder

namespace KittyPlaceholderDecoder {

// Decodes the cell at (`row`, `col`) holding the grapheme cluster `character` with `attribute`. `previous`
// and `previousAttribute` describe the cell just before on the same row when it was a placeholder too.
// Absent when the cell is not a placeholder.
std::optional<KittyPlaceholderCell> decode(std::u32string_view character, const Attribute& attribute, int64_t row,
                                           int64_t col, const std::optional<KittyPlaceholderCell>& previous,
                                           const std::optional<Attribute>& previousAttribute);

} // namespace KittyPlaceholderDecoder

} // namespace Ondrel
