#pragma once

// The values of find-in-buffer: how to match (case, regular expression, whole words), one match in
// buffer cells, and the previous match as a cell range that the next search steps from.

#include <cstdint>
#include <string>

#include "Ondrel/Cells/Position.h"

namespace Ondrel {

struct SearchOptions {
    bool caseSensitive = false;
    bool regex = false;
    bool wholeWord = false;

    friend bool operator==(const SearchOptions&, const SearchOptions&) = default;
};

struct SearchResult {
    std::string term;  // the term of a plain search, the matched text of a regular-expression search
    int64_t col = 0;
    int64_t row = 0;   // absolute ring row where the match starts
    int64_t size = 0;  // cells from the start to the end of the match, across wrapped rows

    friend bool operator==(const SearchResult&, const SearchResult&) = default;
};

struct SearchSelection {
    Position start;
    Position end;  // the cell just after the match

    friend bool operator==(const SearchSelection&, const SearchSelection&) = default;
};

} // namespace Ondrel
