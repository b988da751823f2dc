#pragma once

// Contextual shaping of Arabic-script letters that keep one terminal cell each: the joining types, the
// single-letter presentation forms and the lam-alef ligatures, and the pass that picks each cell's form
// from its neighbours across a whole paragraph. Pure data and logic; no Qt.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace Ondrel::TerminalBidi {

// One logical cell of a paragraph. `text` is the cell's character: a base scalar and its marks.
struct Cell {
    int64_t row = 0;
    int64_t logicalCol = 0;
    int64_t width = 1;
    std::u32string text;

    friend bool operator==(const Cell&, const Cell&) = default;
};

// The Unicode joining types U, T, C, R, L and D.
enum class Joining : uint8_t { none = 0, transparent = 1, causing = 2, right = 3, left = 4, dual = 5 };

struct JoiningRange {
    char32_t first;
    char32_t last;
    Joining joining;
};

struct PresentationForms {
    char32_t isolated;
    char32_t final;
    std::optional<char32_t> initial;
    std::optional<char32_t> medial;
};

struct LamAlefForms {
    char32_t isolated;
    char32_t final;
};

// Every non-U joining type, merged into maximal ranges of one type, sorted and non-overlapping.
std::span<const JoiningRange> unicode17JoiningRanges();
// Letters with single-letter compatibility presentation forms; a letter with no final form repeats its
// isolated form there.
const std::unordered_map<char32_t, PresentationForms>& unicode17Forms();
// Alef to the lam-alef ligature's forms.
const std::unordered_map<char32_t, LamAlefForms>& lamAlef();

// The listed type, else transparent for marks and format characters (Mn, Me, Cf), else none.
Joining joiningType(char32_t scalar);

// The first scalar of a cell's character, U+0020 for an empty one.
char32_t cellScalar(const Cell& cell);

// Per cell (logical order, whole paragraph), what to draw instead of its own character, if anything.
std::vector<std::optional<std::u32string>> shapeArabic(std::span<const Cell> cells);

} // namespace Ondrel::TerminalBidi
