// Readings of a control function's parameters and intermediate bytes that several parts of the interpreter
// share, so that a count means the same in cursor motion, editing and column operations.
#pragma once

#include <algorithm>
#include <cstdint>

#include "Ondrel/Terminal.h"

namespace Ondrel {

// A count parameter: absent or 0 counts as 1.
inline int64_t countOf(Terminal::Pars pars) { return std::max<int64_t>(pars.empty() ? 0 : pars[0], 1); }

// Whether the intermediate bytes are exactly the one byte given.
inline bool collectIs(Terminal::ByteSpan collect, uint8_t byte) { return collect.size() == 1 && collect[0] == byte; }

}  // namespace Ondrel
