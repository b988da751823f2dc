/*
 * Decodes one text cell into the image, the placement and the grid position it stands for. decode
 * first counts the recognised diacritics in the cluster, and that count decides which of row,
 * column and top id byte are read and which are inherited from the cell to the left. The lookup
 * from scalar to number is the inverse of the ordered table, so the table's order is part of the
 * result and must not change. The decoder keeps no state between calls: a run works because the
 * caller passes each result back in as the previous cell.
 */
#include "Ondrel/Graphics/KittyPlaceholder.h"

#include <algorithm>
#include <unordered_map>

namespace Ondrel {

namespace {

// The combining marks of canonical combining class 230 that have no decomposition of their own and take
// part in no canonical decomposition, as of Unicode 6.0, ascending. Such a mark never composes with the
// placeholder or reorders around it under normalisation, so a cluster keeps its diacritics in order.
constexpr std::array<char32_t, KittyPlaceholder::diacriticCount> diacriticTable = {
    0x0305, 0x030D, 0x030E, 0x0310, 0x0312, 0x033D, 0x033E, 0x033F, 0x0346, 0x034A,
    0x034B, 0x034C, 0x0350, 0x0351, 0x0352, 0x0357, 0x035B, 0x0363, 0x0364, 0x0365,
    0x0366, 0x0367, 0x0368, 0x0369, 0x036A, 0x036B, 0x036C, 0x036D, 0x036E, 0x036F,
    0x0483, 0x0484, 0x0485, 0x0486, 0x0487, 0x0592, 0x0593, 0x0594, 0x0595, 0x0597,
    0x0598, 0x0599, 0x059C, 0x059D, 0x059E, 0x059F, 0x05A0, 0x05A1, 0x05A8, 0x05A9,
    0x05AB, 0x05AC, 0x05AF, 0x05C4, 0x0610, 0x0611, 0x0612, 0x0613, 0x0614, 0x0615,
    0x0616, 0x0617, 0x0657, 0x0658, 0x0659, 0x065A, 0x065B, 0x065D, 0x065E, 0x06D6,
    0x06D7, 0x06D8, 0x06D9, 0x06DA, 0x06DB, 0x06DC, 0x06DF, 0x06E0, 0x06E1, 0x06E2,
    0x06E4, 0x06E7, 0x06E8, 0x06EB, 0x06EC, 0x0730, 0x0732, 0x0733, 0x0735, 0x0736,
    0x073A, 0x073D, 0x073F, 0x0740, 0x0741, 0x0743, 0x0745, 0x0747, 0x0749, 0x074A,
    0x07EB, 0x07EC, 0x07ED, 0x07EE, 0x07EF, 0x07F0, 0x07F1, 0x07F3, 0x0816, 0x0817,
    0x0818, 0x0819, 0x081B, 0x081C, 0x081D, 0x081E, 0x081F, 0x0820, 0x0821, 0x0822,
    0x0823, 0x0825, 0x0826, 0x0827, 0x0829, 0x082A, 0x082B, 0x082C, 0x082D, 0x0951,
    0x0953, 0x0954, 0x0F82, 0x0F83, 0x0F86, 0x0F87, 0x135D, 0x135E, 0x135F, 0x17DD,
    0x193A, 0x1A17, 0x1A75, 0x1A76, 0x1A77, 0x1A78, 0x1A79, 0x1A7A, 0x1A7B, 0x1A7C,
    0x1B6B, 0x1B6D, 0x1B6E, 0x1B6F, 0x1B70, 0x1B71, 0x1B72, 0x1B73, 0x1CD0, 0x1CD1,
    0x1CD2, 0x1CDA, 0x1CDB, 0x1CE0, 0x1DC0, 0x1DC1, 0x1DC3, 0x1DC4, 0x1DC5, 0x1DC6,
    0x1DC7, 0x1DC8, 0x1DC9, 0x1DCB, 0x1DCC, 0x1DD1, 0x1DD2, 0x1DD3, 0x1DD4, 0x1DD5,
    0x1DD6, 0x1DD7, 0x1DD8, 0x1DD9, 0x1DDA, 0x1DDB, 0x1DDC, 0x1DDD, 0x1DDE, 0x1DDF,
    0x1DE0, 0x1DE1, 0x1DE2, 0x1DE3, 0x1DE4, 0x1DE5, 0x1DE6, 0x1DFE, 0x20D0, 0x20D1,
    0x20D4, 0x20D5, 0x20D6, 0x20D7, 0x20DB, 0x20DC, 0x20E1, 0x20E7, 0x20E9, 0x20F0,
    0x2CEF, 0x2CF0, 0x2CF1, 0x2DE0, 0x2DE1, 0x2DE2, 0x2DE3, 0x2DE4, 0x2DE5, 0x2DE6,
    0x2DE7, 0x2DE8, 0x2DE9, 0x2DEA, 0x2DEB, 0x2DEC, 0x2DED, 0x2DEE, 0x2DEF, 0x2DF0,
    0x2DF1, 0x2DF2, 0x2DF3, 0x2DF4, 0x2DF5, 0x2DF6, 0x2DF7, 0x2DF8, 0x2DF9, 0x2DFA,
    0x2DFB, 0x2DFC, 0x2DFD, 0x2DFE, 0x2DFF, 0xA66F, 0xA67C, 0xA67D, 0xA6F0, 0xA6F1,
    0xA8E0, 0xA8E1, 0xA8E2, 0xA8E3, 0xA8E4, 0xA8E5, 0xA8E6, 0xA8E7, 0xA8E8, 0xA8E9,
    0xA8EA, 0xA8EB, 0xA8EC, 0xA8ED, 0xA8EE, 0xA8EF, 0xA8F0, 0xA8F1, 0xAAB0, 0xAAB2,
    0xAAB3, 0xAAB7, 0xAAB8, 0xAABE, 0xAABF, 0xAAC1, 0xFE20, 0xFE21, 0xFE22, 0xFE23,
    0xFE24, 0xFE25, 0xFE26, 0x10A0F, 0x10A38, 0x1D185, 0x1D186, 0x1D187, 0x1D188, 0x1D189,
    0x1D1AA, 0x1D1AB, 0x1D1AC, 0x1D1AD, 0x1D242, 0x1D243, 0x1D244,
};

const std::unordered_map<char32_t, int64_t>& diacriticPositions() {
    // Built once under the static-initialisation guard, read-only afterwards.
    static const std::unordered_map<char32_t, int64_t> positions = [] {
        std::unordered_map<char32_t, int64_t> map;
        map.reserve(diacriticTable.size());
        // The position becomes the number: 0x0305 gives 0, 0x030D gives 1 and 0x030E gives 2.
        for (size_t i = 0; i < diacriticTable.size(); i++) map.emplace(diacriticTable[i], static_cast<int64_t>(i));
        return map;
    }();
    return positions;
}

// The 24-bit value a colour carries: a palette code, or red, green and blue; 0 for the default colours.
uint32_t colorValue(const Attribute::Color& color) {
    if (color.isAnsi256()) return color.code();
    // Red 1, green 2 and blue 3 pack to 0x010203, which leaves the top byte free for the part of
    // the image id that decode adds.
    if (color.isTrueColor()) return uint32_t{color.red} << 16 | uint32_t{color.green} << 8 | color.blue;
    return 0;
}

} // namespace

const std::array<char32_t, KittyPlaceholder::diacriticCount>& KittyPlaceholder::diacritics() { return diacriticTable; }

std::optional<int64_t> KittyPlaceholder::diacriticIndex(char32_t scalar) {
    const auto& positions = diacriticPositions();
    auto found = positions.find(scalar);
    if (found == positions.end()) return std::nullopt;
    return found->second;
}

std::optional<KittyPlaceholderCell> KittyPlaceholderDecoder::decode(std::u32string_view character,
                                                                    const Attribute& attribute, int64_t row,
                                                                    int64_t col,
                                                                    const std::optional<KittyPlaceholderCell>& previous,
                                                                    const std::optional<Attribute>& previousAttribute) {
    // The empty test has to come first, because front on an empty view is undefined.
    if (character.empty() || character.front() != KittyPlaceholder::placeholderCharacter) return std::nullopt;

    std::array<int64_t, 3> noted{};
    size_t count = 0;
    for (char32_t scalar : character.substr(1)) {
        const auto index = KittyPlaceholder::diacriticIndex(scalar);
        // A scalar outside the table is skipped without using a slot, so the marks after it keep
        // their meaning.
        if (!index) continue;
        // The count may pass three while the array holds just the first three; surplus marks are
        // ignored and the cell takes the default case below.
        if (count < noted.size()) noted[count] = *index;
        count++;
    }

    // A run goes on only from the cell directly to the left with equal foreground and underline
    // colours, since those name the image and the placement. Other attributes are not compared.
    const bool continues = previous && previous->row == row && previous->col == col - 1 && previousAttribute
        && previousAttribute->fg == attribute.fg && previousAttribute->underlineColor == attribute.underlineColor;

    KittyPlaceholderCell cell;
    cell.row = row;
    cell.col = col;
    switch (count) {
    case 0:
        // A bare placeholder steps one column on from its neighbour. Without one to continue, it
        // keeps the initial values: row 0, column 0, top byte 0.
        if (continues) {
            cell.placeholderRow = previous->placeholderRow;
            cell.placeholderCol = previous->placeholderCol + 1;
            cell.msb = previous->msb;
        }
        break;
    case 1:
        cell.placeholderRow = noted[0];
        // The row given must equal the inherited one. After row 2, column 4, a lone mark for 2
        // gives column 5, while a lone mark for 3 starts at column 0.
        if (continues && noted[0] == previous->placeholderRow) {
            cell.placeholderCol = previous->placeholderCol + 1;
            cell.msb = previous->msb;
        }
        break;
    case 2:
        cell.placeholderRow = noted[0];
        cell.placeholderCol = noted[1];
        // Both coordinates are explicit here, so the neighbour can supply only the top byte, and
        // only when this is exactly the next column of the same row.
        if (continues && noted[0] == previous->placeholderRow && noted[1] == previous->placeholderCol + 1) {
            cell.msb = previous->msb;
        }
        break;
    default:
        cell.placeholderRow = noted[0];
        cell.placeholderCol = noted[1];
        cell.msb = noted[2];
        break;
    }

    // A diacritic can stand for up to 296, which does not fit a byte: shifted unclamped, 296 would
    // wrap to 40. The cell's msb field keeps the unclamped value for its successor to inherit. A
    // top byte of 2 with palette code 5 gives 0x02000005.
    cell.imageId = static_cast<uint32_t>(std::min<int64_t>(cell.msb, 255)) << 24 | colorValue(attribute.fg);
    cell.placementId = attribute.underlineColor ? colorValue(*attribute.underlineColor) : 0;
    return cell;
}

} // namespace Ondrel
