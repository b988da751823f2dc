/*
 * Classifies Unicode scalars for the print path: the columns each takes and whether it attaches to
 * the one before. `computeColumnWidth` holds the width rules, and two caches are filled from it: a
 * flat table below U+2000 and lazily built blocks that add joining flags. General categories and
 * emoji properties come from ICU, while wide ranges come from `UnicodeWidthData`.
 */
#include "Ondrel/Unicode/UnicodeUtil.h"

#include <unicode/uchar.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "Ondrel/Unicode/UnicodeWidthData.h"

namespace Ondrel {

namespace {

constexpr std::array<uint8_t, 256> makeFirstTable() {
    std::array<uint8_t, 256> table{};
    for (int b = 0; b < 256; ++b) {
        // Bytes that match no branch keep this value: continuation bytes 0x80-0xBF, then 0xC0,
        // 0xC1 and 0xF5-0xFF.
        uint8_t entry = 0xF1;
        if (b <= 0x7F) {
            entry = 0xF0;
        } else if (b >= 0xC2 && b <= 0xDF) {
            entry = 0x02;
        } else if (b == 0xE0) {
            // Range 1 starts the second byte at 0xA0, which rules out overlong forms of scalars
            // below U+0800.
            entry = 0x13;
        } else if (b == 0xED) {
            // Tested before the 0xE1-0xEF branch, which also contains 0xED. Range 2 ends at 0x9F,
            // so surrogates U+D800-U+DFFF cannot be decoded.
            entry = 0x23;
        } else if (b >= 0xE1 && b <= 0xEF) {
            entry = 0x03;
        } else if (b == 0xF0) {
            entry = 0x34;
        } else if (b >= 0xF1 && b <= 0xF3) {
            entry = 0x04;
        } else if (b == 0xF4) {
            // Range 4 ends at 0x8F, which caps the result at U+10FFFF.
            entry = 0x44;
        }
        table[static_cast<size_t>(b)] = entry;
    }
    return table;
}

}  // namespace

const std::array<uint8_t, 256> UnicodeUtil::first = makeFirstTable();

int64_t UnicodeUtil::computeColumnWidth(char32_t rune) {
    if (rune == 0) {
        return 0;
    }
    if (rune < 0x20 || (rune >= 0x7F && rune <= 0x9F)) {
        return -1;
    }
    if (rune < 0x7F) {
        return 1;
    }
    const auto scalar = static_cast<UChar32>(rune);
    const int8_t category = u_charType(scalar);
    if (category == U_NON_SPACING_MARK || category == U_COMBINING_SPACING_MARK || category == U_ENCLOSING_MARK) {
        return 0;
    }
    if (category == U_MODIFIER_SYMBOL) {
        if (rune >= 0x1F3FB && rune <= 0x1F3FF) {
            return 0;
        }
        if (rune == 0xFF3E || rune == 0xFF40 || rune == 0xFFE3) {
            return 2;
        }
    }
    if (category == U_LINE_SEPARATOR || category == U_PARAGRAPH_SEPARATOR) {
        return 0;
    }
    if (category == U_FORMAT_CHAR) {
        // The soft hyphen is a format character by category, yet it takes a column.
        return rune == 0xAD ? 1 : 0;
    }
    // Conjoining Hangul vowels and final consonants add nothing to the leading consonant's
    // columns.
    if ((rune >= 0x1160 && rune <= 0x11FF) || (rune >= 0xD7B0 && rune <= 0xD7FF)) {
        return 0;
    }
    if (rune >= 0x1F1E6 && rune <= 0x1F1FF) {
        // Regional indicators are not East Asian Wide in Unicode's data, so the table lookup below
        // would not give two.
        return 2;
    }
    const auto& wide = UnicodeWidthData::eastAsianWide;
    if (bisearch(static_cast<uint32_t>(rune), wide, static_cast<int64_t>(wide.size()) - 1) != 0) {
        return 2;
    }
    return 1;
}

const std::array<int8_t, 0x2000>& UnicodeUtil::lowPlaneWidths() {
    static const std::array<int8_t, 0x2000> table = [] {
        std::array<int8_t, 0x2000> widths{};
        for (char32_t rune = 0; rune < widths.size(); ++rune) {
            widths[rune] = static_cast<int8_t>(computeColumnWidth(rune));
        }
        return widths;
    }();
    return table;
}

namespace {

constexpr char32_t scalarEnd = 0x110000;
constexpr int traitsBlockBits = 8;
constexpr size_t traitsBlockSize = size_t(1) << traitsBlockBits;
using TraitsBlock = std::array<uint8_t, traitsBlockSize>;

bool joinsPreviousScalar(char32_t s, int64_t width) {
    if (width == 0 || s == 0x200D) return true;
    if (s >= 0xFE00 && s <= 0xFE0F) return true;
    if (s == 0x180B || s == 0x180C || s == 0x180D || s == 0x180F) return true;
    if (s >= 0xE0100 && s <= 0xE01EF) return true;
    if (s >= 0x1F3FB && s <= 0x1F3FF) return true;
    // No scalar below U+0300 has a non-zero combining class, so the bound spares a lookup.
    return s >= 0x300 && u_getCombiningClass(static_cast<UChar32>(s)) != 0;
}

// Filled blocks are published once and never freed; a block is built under the lock so that two threads
// meeting the same new block build it once.
std::array<std::atomic<const TraitsBlock*>, scalarEnd / traitsBlockSize> traitsBlocks{};
std::mutex traitsBlocksLock;

}  // namespace

uint8_t UnicodeUtil::scalarTraits(char32_t rune) {
    // Values past U+10FFFF have no slot: 0x10FFFF >> 8 is 0x10FF, the last index of the 0x1100
    // slots.
    if (rune >= scalarEnd) {
        const int64_t width = computeColumnWidth(rune);
        return static_cast<uint8_t>(width + 1);
    }
    std::atomic<const TraitsBlock*>& slot = traitsBlocks[rune >> traitsBlockBits];
    // Acquire pairs with the release store below, so a thread that sees the pointer also sees the
    // filled block.
    const TraitsBlock* block = slot.load(std::memory_order_acquire);
    if (block == nullptr) {
        std::lock_guard lock(traitsBlocksLock);
        // Another thread may have filled the slot while this one waited; the lock already orders
        // this read, so relaxed is enough.
        block = slot.load(std::memory_order_relaxed);
        if (block == nullptr) {
            auto built = std::make_unique<TraitsBlock>();
            const char32_t first = rune & ~char32_t(traitsBlockSize - 1);
            for (size_t i = 0; i < traitsBlockSize; i++) {
                const auto s = static_cast<char32_t>(first + i);
                const int64_t width = computeColumnWidth(s);
                // Widths -1 to 2 become 0 to 3 and fit two bits. A regional indicator ends as 3 |
                // 0x08 = 0x0B.
                uint8_t traits = static_cast<uint8_t>(width + 1);
                if (joinsPreviousScalar(s, width)) traits |= joinsPrevious;
                if (s >= 0x1F1E6 && s <= 0x1F1FF) traits |= regionalIndicator;
                (*built)[i] = traits;
            }
            block = built.release();
            slot.store(block, std::memory_order_release);
        }
    }
    return (*block)[rune & (traitsBlockSize - 1)];
}

int64_t UnicodeUtil::scalarWidth(char32_t rune) {
    if (rune < 0x2000) {
        return lowPlaneWidths()[rune];
    }
    return traitsWidth(scalarTraits(rune));
}

// `max` is the last index to search, inclusive, so callers pass the size minus one.
int64_t UnicodeUtil::bisearch(uint32_t rune, std::span<const LH> table, int64_t max) {
    if (table.empty() || max < 0 || static_cast<uint64_t>(max) >= table.size()) {
        return 0;
    }
    if (rune < table[0].lo || rune > table[static_cast<size_t>(max)].hi) {
        return 0;
    }
    int64_t lo = 0;
    int64_t hi = max;
    while (lo <= hi) {
        const int64_t mid = (lo + hi) / 2;
        const LH& range = table[static_cast<size_t>(mid)];
        if (range.hi < rune) {
            lo = mid + 1;
        } else if (rune >= range.lo) {
            return 1;
        } else {
            hi = mid - 1;
        }
    }
    return 0;
}

bool UnicodeUtil::prefersTextPresentation(std::u32string_view cluster) {
    // The bound keeps out digits, '#', '*', U+00A9 and U+00AE, which carry the Emoji property too.
    // A cluster that already has a variation selector holds two scalars and is left alone.
    if (cluster.size() != 1 || cluster[0] < 0x100) {
        return false;
    }
    const auto scalar = static_cast<UChar32>(cluster[0]);
    return u_hasBinaryProperty(scalar, UCHAR_EMOJI) && !u_hasBinaryProperty(scalar, UCHAR_EMOJI_PRESENTATION);
}

std::u32string UnicodeUtil::textPresentationAdjusted(std::u32string_view cluster) {
    std::u32string result(cluster);
    if (prefersTextPresentation(cluster)) {
        result.push_back(U'\uFE0E');
    }
    return result;
}

}  // namespace Ondrel
