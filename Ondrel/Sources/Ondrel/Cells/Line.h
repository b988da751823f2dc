#pragma once

// Extracted text: a `Line` is one logical line (a row and the rows that wrap onto it) made of fragments
// that remember the row and column their text came from. Text extraction builds them; the selection
// joins them into the selected string.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Ondrel/Cells/Position.h"

namespace Ondrel {

struct LineFragment {
    std::optional<std::string> text;
    int64_t line = 0;      // the buffer row the run came from
    int64_t location = 0;  // the column where the run starts
    int64_t length = 0;    // grapheme clusters in `text`
};

class Line {
public:
    Line() = default;
    virtual ~Line() = default;

    std::vector<LineFragment> fragments;

    int64_t length() const { return length_; }
    std::optional<int64_t> startLine() const;
    std::optional<int64_t> startLocation() const;

    virtual void add(LineFragment fragment);
    virtual std::string toString() const;
    // The fragment that holds the position's column on its row, if any.
    virtual std::optional<size_t> getFragmentIndex(const Position& position) const;
    const LineFragment& operator[](size_t index) const { return fragments.at(index); }

    virtual std::string debugDescription() const;

private:
    int64_t length_ = 0;
};

} // namespace Ondrel
