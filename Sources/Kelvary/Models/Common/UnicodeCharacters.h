#pragma once

// User-perceived characters (extended grapheme clusters, root locale) and scalar classes of UTF-8 texts, for
// the limits that count what a person sees rather than bytes, and the rules that keep invisible or
// line-breaking scalars out of names, paths and typed commands.

#include <cstddef>
#include <string_view>

namespace Kelvary {

// Whether the bytes are UTF-8 without any ill-formed or truncated sequence.
bool isWellFormedUTF8(std::string_view text);

// At most `limit` user-perceived characters; a flag or an emoji joined by zero-width joiners is one, so is
// CR LF. Ill-formed sequences count as U+FFFD would. Stops counting after `limit + 1`.
bool hasAtMostCharacters(std::string_view text, std::size_t limit);

// The byte offset where the last `count` user-perceived characters of well-formed UTF-8 begin (0 when the
// text has no more than `count`). Characters are those of the whole text, as if it were walked from the start.
std::size_t startOfLastCharacters(std::string_view text, std::size_t count);

// The byte offset where the first `count` user-perceived characters of well-formed UTF-8 end (the whole
// text when it has no more than `count`).
std::size_t endOfFirstCharacters(std::string_view text, std::size_t count);
// A scalar of general category Cc (control) or Cf (format: U+200B…U+200F, U+FEFF, U+00AD, ...).
bool isControlOrFormat(char32_t scalar);
// Any scalar of well-formed UTF-8 that `isControlOrFormat`.
bool containsControlOrFormat(std::string_view text);

} // namespace Kelvary
