#pragma once

// Unicode operations on UTF-8 texts that the host values share: trimming of white space and line breaks,
// well-formedness, and canonical equivalence (a precomposed "é" equals "e" followed by a combining accent).

#include <string>
#include <string_view>

namespace Kelvary {

// Without leading and trailing Unicode white space and line breaks (tab, line feed, no-break space, ideographic
// space, line and paragraph separators, ...).
std::string trimmed(std::string_view text);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUTF8(std::string_view text);

// Normalization form C (ill-formed sequences read as U+FFFD).
std::string canonicalForm(std::string_view text);
bool canonicallyEqual(std::string_view lhs, std::string_view rhs);

// Full Unicode lower case, independent of the user's locale (ill-formed sequences read as U+FFFD).
std::string lowercased(std::string_view text);

// Full lower-case mapping of the root locale, as ICU maps UTF-8 in place (ill-formed bytes are not replaced).
// Terminal output is searched with it on every slice, and is mostly ASCII, which needs no ICU at all.
std::string lowercasedText(std::string_view text);

} // namespace Kelvary
