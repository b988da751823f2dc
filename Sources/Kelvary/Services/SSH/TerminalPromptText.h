#pragma once

// The text operations that every detector of terminal output shares: decoding a slice on its own, escape
// removal, keeping a bounded tail, and the test of one cleaned line for a password prompt (lower-casing is
// `lowercasedText`, shared with the snippet guard). Pure functions on UTF-8, callable from any thread.

#include "Kelvary/Models/Common/UnicodeText.h"
#include "Kelvary/Platform/Formats/Bytes.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace Kelvary {

// The slice as UTF-8, every ill-formed or truncated sequence replaced by U+FFFD. A character cut by the end
// of the slice therefore becomes replacement characters.
std::string decodedTerminalText(ByteView slice);

// Removes operating-system commands (ESC "]" up to BEL or ESC "\"), control sequences (ESC "[" up to a final
// byte in "@" to "~") and two-character escapes. An unterminated command or sequence hides everything after
// it. Other control characters stay.
std::string removingTerminalEscapes(std::string_view text);

// Whether one output line, already cleaned of escapes, asks for a password: it ends with "password:" or
// names a password for someone, or is one of the Chinese prompts, and holds none of the phrases of new-password,
// confirmation and one-time-code prompts.
bool matchesPasswordPrompt(std::string_view line);

// Drops the start of `text` so that at most `count` user-perceived characters remain.
void keepLastCharacters(std::string& text, std::size_t count);

// The text after the last line feed or carriage return (all of it when there is none).
std::string_view textAfterLastLineBreak(std::string_view text);

bool hasSuffix(std::string_view text, std::string_view suffix);
bool containsText(std::string_view text, std::string_view part);

} // namespace Kelvary
