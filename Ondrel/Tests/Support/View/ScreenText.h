#pragma once

// A screen row of a terminal as plain text for view tests that watch a real child's output: empty cells
// read as spaces, scalars beyond ASCII as '?', trailing blanks dropped. Header only.

#include <cstdint>
#include <string>

#include "Ondrel/Terminal.h"

namespace OndrelViewTest {

inline std::string screenRowText(Ondrel::Terminal& t, int64_t row) {
    std::string out;
    for (int64_t col = 0; col < t.cols; ++col) {
        const auto c = t.getCharacter(col, row);
        if (!c || c->empty() || (*c)[0] == 0) {
            out += ' ';
            continue;
        }
        for (char32_t ch : *c) out += char(ch < 0x80 ? ch : '?');
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

}  // namespace OndrelViewTest
