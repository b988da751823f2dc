#pragma once

// Small helpers for driving a Buffer the way a terminal would: printing text with line feeds and a
// plain full-screen scroll, and reading rows and logical lines back as text.

#include <cstdio>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "Ondrel/Buffer/Buffer.h"

namespace OndrelTest {

// The full-screen scroll of a terminal: a new blank row at the bottom, the top row into the history.
void installScroll(Ondrel::Buffer& buffer);

// Prints UTF-8 text: ASCII runs through the fast path, other scalars as cells of width 1, or 2 for the
// CJK and fullwidth ranges; '\n' is a carriage return plus line feed. Autowrap is switched on.
void print(Ondrel::Buffer& buffer, std::string_view text);

// One row as text; empty cells read as spaces, continuation cells of wide characters are skipped.
std::string rowText(Ondrel::Buffer& buffer, int64_t row, bool trimRight = true);

// Rows joined along their soft wraps, trailing blanks removed, starting at `firstRow`.
std::vector<std::string> logicalLines(Ondrel::Buffer& buffer, int64_t firstRow = 0);

// Width of a scalar as these tests print it.
int widthOf(char32_t c);

std::u32string decodeUtf8(std::string_view text);

// Captures what the code under test writes to standard output.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    std::string finish();

private:
    int saved_ = -1;
    std::FILE* file_ = nullptr;
    bool done_ = false;
};

} // namespace OndrelTest
