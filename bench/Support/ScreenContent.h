#pragma once

// The screens the drawing benchmarks paint: every row of a terminal filled with one kind of content, or
// (mixed) the rows cycling through ASCII, 256-colour text on 256-colour backgrounds, a true-colour
// gradient, CJK with emoji and right-to-left Arabic. Written straight into the cells, as a program's
// output would leave them. Also the one-cell change a "one row" frame makes, and a scroll.

#include <cstdint>

#include "Ondrel/Cells/BufferLine.h"
#include "Ondrel/Terminal.h"

namespace OndrelBench {

enum class ScreenContent { mixed, ascii, indexedColours, gradient, cjkEmoji, rightToLeft };

void fillScreen(Ondrel::Terminal& terminal, ScreenContent content);

// One cell of `line` changed to another character of the same width, and back on the next call.
void touchLine(Ondrel::BufferLine& line);

// The live screen scrolled up by `lines` rows, as output at its bottom does it, each new bottom row filled as
// the mixed screen fills its row number `next` (which counts on).
void scrollScreen(Ondrel::Terminal& terminal, int lines, int64_t& next);

} // namespace OndrelBench
