#pragma once

// The orderings a user expects from the system's file browser, on ICU collation under the user's locale:
// letter case ignored, runs of digits compared by their numeric value ("host9" before "host10").

#include <string>
#include <string_view>

namespace Kelvary {

// Negative, zero or positive like strcmp.
int localizedStandardCompare(std::string_view lhs, std::string_view rhs);
// A byte key whose plain byte order is the order of `localizedStandardCompare`; for sorting many items.
std::string localizedStandardSortKey(std::string_view text);

// Equal ignoring letter case only (digits compare as written, accents count).
bool localizedCaseInsensitiveEqual(std::string_view lhs, std::string_view rhs);
// Two texts have equal keys exactly when `localizedCaseInsensitiveEqual` holds; for finding equal names among many.
std::string localizedCaseInsensitiveKey(std::string_view text);

// Whether `text` contains `searchText` exactly as typed (not trimmed, not split), letter case ignored; an
// empty search text is contained in every text.
bool localizedCaseInsensitiveContains(std::string_view text, std::string_view searchText);

// Folded ignoring case and diacritics, so "Web", "WEB" and "web", or "Café" and "Cafe", share one key.
std::string caseAndDiacriticFolded(std::string_view text);

} // namespace Kelvary
