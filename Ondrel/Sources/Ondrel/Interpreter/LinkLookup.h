#pragma once

// What the view asks the terminal about links: where to look (a buffer row or a screen row), whether
// recognised links count or only the hyperlinks a program marked with OSC 8, and the answer: the link
// text with the cells it covers on every row it spans.

#include <cstdint>
#include <string>
#include <vector>

#include "Ondrel/Cells/Position.h"

namespace Ondrel {

struct LinkLookupLocation {
    enum class Case : uint8_t { buffer, screen };

    Case kind = Case::buffer;
    // Column and absolute buffer row for `buffer`; column and visible screen row for `screen`.
    Position position;

    static constexpr LinkLookupLocation buffer(Position p) { return {Case::buffer, p}; }
    static constexpr LinkLookupLocation screen(Position p) { return {Case::screen, p}; }

    friend bool operator==(const LinkLookupLocation&, const LinkLookupLocation&) = default;
};

enum class LinkLookupMode : uint8_t { explicitOnly, explicitAndImplicit };

struct LinkMatch {
    // Half-open range of columns.
    struct Range {
        int64_t lowerBound = 0;
        int64_t upperBound = 0;

        friend bool operator==(const Range&, const Range&) = default;
    };
    struct RowRange {
        int64_t row = 0;
        Range range;

        friend bool operator==(const RowRange&, const RowRange&) = default;
    };

    // The hyperlink's URI, or the recognised text.
    std::string text;
    // The row that was asked about and the columns the link covers there.
    int64_t row = 0;
    Range range;
    bool isExplicit = false;
    // Every row the link covers, top to bottom.
    std::vector<RowRange> rowRanges;

    friend bool operator==(const LinkMatch&, const LinkMatch&) = default;
};

} // namespace Ondrel
