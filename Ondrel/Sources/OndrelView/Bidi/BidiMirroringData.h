#pragma once

// Mirror images shown in right-to-left runs: the Bidi_Mirroring_Glyph pairs (brackets, arrows,
// relational signs) and, when a line asks for it, box-drawing corners and tees. Pure data; no Qt.

#include <optional>
#include <string>
#include <unordered_map>

namespace Ondrel::TerminalBidi {

// Both directions of every pair.
const std::unordered_map<char32_t, char32_t>& unicode17Mirror();
const std::unordered_map<char32_t, char32_t>& boxMirror();

// The mirrored form of a cell's character in a right-to-left run: a single scalar with a mirror glyph,
// else, with `boxMirroring`, a single box-drawing scalar with a mirror. A base with marks is never mirrored.
std::optional<std::u32string> mirroredDisplay(const std::u32string& text, bool boxMirroring);

} // namespace Ondrel::TerminalBidi
