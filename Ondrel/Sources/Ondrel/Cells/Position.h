#pragma once

// A cell of a buffer named by column and ring row (0 = oldest line kept), ordered row first. Used by the
// selection, search, link and prompt code.

#include <cstdint>
#include <string>

namespace Ondrel {

struct Position {
    enum class compareResult : uint8_t { before, after, equal };

    int64_t col = 0;
    int64_t row = 0;

    constexpr Position() = default;
    constexpr Position(int64_t col, int64_t row) : col(col), row(row) {}

    static constexpr compareResult compare(const Position& a, const Position& b) {
        if (a.row < b.row) return compareResult::before;
        if (a.row > b.row) return compareResult::after;
        if (a.col < b.col) return compareResult::before;
        if (a.col > b.col) return compareResult::after;
        return compareResult::equal;
    }

    std::string debugDescription() const {
        return "col=" + std::to_string(col) + " row=" + std::to_string(row);
    }

    friend constexpr bool operator==(const Position&, const Position&) = default;
};

} // namespace Ondrel
