/*
 * Filters records by looking for the case-folded search text inside their case-folded fields. Both
 * public functions handle an empty text themselves and otherwise use the same per-record test, so
 * they agree on which records are kept.
 */
#include "Kelvary/Models/KnownHosts/KnownHostsSearch.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <numeric>

namespace Kelvary::KnownHostsSearch {

namespace {

icu::UnicodeString folded(std::string_view text)
{
    icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    // Full case folding reaches further than lower-casing: "ß" becomes "ss", so "STRASSE" finds
    // "straße".
    unicode.foldCase(U_FOLD_CASE_DEFAULT);
    return unicode;
}

bool contains(std::string_view text, const icu::UnicodeString& needle)
{
    return folded(text).indexOf(needle) >= 0;
}

// The fingerprint, a digest, is computed only for records whose display host and key type did not match.
bool matchesFolded(const KnownHostRecord& record, const icu::UnicodeString& needle)
{
    return contains(record.displayHost(), needle) || contains(record.keyType, needle)
        || contains(record.fingerprint(), needle) || contains(record.comment, needle);
}

} // namespace

bool matches(const KnownHostRecord& record, std::string_view searchText)
{
    // ICU's `indexOf` reports an empty needle as not found, so without this exit an empty text
    // would reject every record.
    if (searchText.empty()) return true;
    return matchesFolded(record, folded(searchText));
}

std::vector<std::size_t> matchingIndices(const std::vector<KnownHostRecord>& records, std::string_view searchText)
{
    std::vector<std::size_t> indices;
    if (searchText.empty()) {
        indices.resize(records.size());
        std::iota(indices.begin(), indices.end(), std::size_t{0});
        return indices;
    }
    // Folded once for the whole list; the record fields are folded again on each test.
    const icu::UnicodeString needle = folded(searchText);
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (matchesFolded(records[i], needle)) indices.push_back(i);
    }
    return indices;
}

} // namespace Kelvary::KnownHostsSearch
