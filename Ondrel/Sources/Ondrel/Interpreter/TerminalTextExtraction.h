#pragma once

// Reading a terminal's buffers back as text: a range as one string or as logical lines whose fragments
// remember the row and column they came from, one row as text, and a whole buffer (history included)
// as encoded bytes. Wrapped rows join into one logical line; blank rows at the end of a range drop.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Ondrel/Buffer/Buffer.h"
#include "Ondrel/Cells/Line.h"
#include "Ondrel/Cells/Position.h"

namespace Ondrel {

class Terminal;

enum class TerminalBufferKind : uint8_t { active, normal, alt };

// The text of the range on the active buffer; the two ends may come in either order.
std::string getText(Terminal& terminal, Position start, Position end);

// The range as logical lines; `start` must not lie after `end`. The end column is exclusive.
std::vector<Line> getSelectedLines(Terminal& terminal, const Position& start, const Position& end, Buffer& buffer);

// One ring row as text; `end` -1 means the whole row. Trailing empty cells are not part of the text.
std::string translateBufferLineToString(Terminal& terminal, Buffer& buffer, int64_t line, int64_t start,
                                        int64_t end);

// Every row of the buffer, oldest first, each followed by a 0x0A byte, in the named ICU encoding
// ("UTF-8", "ISO-8859-1", "US-ASCII", ...). Characters the encoding lacks become spaces so that no row
// goes missing; an unknown encoding gives empty bytes.
std::vector<uint8_t> getBufferAsData(Terminal& terminal, TerminalBufferKind kind, std::string_view encoding);

// Number of user-perceived characters (extended grapheme clusters) in UTF-8 text.
int64_t graphemeCount(std::string_view utf8);

} // namespace Ondrel
