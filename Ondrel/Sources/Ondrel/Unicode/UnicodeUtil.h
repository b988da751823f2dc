// Column widths of Unicode scalars as the print path lays them out, the lead-byte classes of its UTF-8
// decoder, and the text-presentation helpers the renderer uses for emoji-capable characters.
// Programs in the terminal lay out their screens by the same widths, so the rules are fixed, not tunable.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace Ondrel {

struct UnicodeUtil {
    UnicodeUtil() = delete;

    // An inclusive range of scalar values.
    struct LH {
        uint32_t lo;
        uint32_t hi;
    };

    // Entry b describes byte b met where a UTF-8 sequence should start. Low nibble: sequence length;
    // high nibble (lengths 2-4): which range the second byte must lie in (see `secondByteRanges`).
    // 0xF0 is a single ASCII byte, 0xF1 a byte that cannot start a sequence.
    static const std::array<uint8_t, 256> first;

    // Allowed second bytes by the high nibble of a `first` entry; later bytes are always 0x80-0xBF.
    static constexpr std::array<std::array<uint8_t, 2>, 5> secondByteRanges = {{
        {0x80, 0xBF}, {0xA0, 0xBF}, {0x80, 0x9F}, {0x90, 0xBF}, {0x80, 0x8F},
    }};

    // Columns the scalar occupies: 0 (combining or invisible), 1, 2, or -1 for an unprinted control.
    static int64_t scalarWidth(char32_t rune);

    // What the print path needs to know of a scalar, in one byte: its width plus one in the low two bits,
    // and the flags below. Looked up from a table filled in blocks of 256 scalars on first use, so text
    // costs one load per scalar; any thread may read it.
    static uint8_t scalarTraits(char32_t rune);
    static int64_t traitsWidth(uint8_t traits) { return int64_t(traits & 3) - 1; }
    // The scalar rather belongs to the character before it than gets a cell of its own: it has no width,
    // or it is a joiner, a variation selector or a skin tone.
    static constexpr uint8_t joinsPrevious = 0x04;
    // A flag half, which pairs with the one before it.
    static constexpr uint8_t regionalIndicator = 0x08;

    // 1 when `rune` lies in one of table[0] ... table[max], else 0. The table is sorted and its ranges
    // do not overlap. An empty table or a `max` outside it is a caller error and answers 0.
    static int64_t bisearch(uint32_t rune, std::span<const LH> table, int64_t max);

    // True for a cluster of exactly one scalar at U+0100 or above that has Emoji but not
    // Emoji_Presentation: a character whose default look is text, such as U+2764.
    static bool prefersTextPresentation(std::u32string_view cluster);

    // The cluster followed by U+FE0E when it prefers text presentation, so the font draws the one-cell
    // text glyph instead of a colour emoji; otherwise the cluster unchanged.
    static std::u32string textPresentationAdjusted(std::u32string_view cluster);

    // Widths of U+0000-U+1FFF, built on first use.
    static const std::array<int8_t, 0x2000>& lowPlaneWidths();

private:
    friend struct UnicodeUtilTestAccess;
    static int64_t computeColumnWidth(char32_t rune);
};

}  // namespace Ondrel
