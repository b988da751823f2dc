#include "Kelvary/Models/FilenameSearch.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <memory>

namespace Kelvary::FilenameSearch {

namespace {

// A folded text with the folded offset at which each character of the original begins and the original
// offset it came from; the last pair marks the end of both.
struct FoldedText {
    icu::UnicodeString text;
    std::vector<std::int32_t> foldedBoundaries;
    std::vector<std::int32_t> originalBoundaries;
};

// Creating a break iterator loads rule data; one per thread serves every search of that thread.
icu::BreakIterator* characterIterator()
{
    thread_local const std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) made.reset();
        return made;
    }();
    return iterator.get();
}

// NFC, case folded, and NFC again: folding can undo a composition ("ǅ" folds to "dž"), and the second pass
// makes equivalent inputs give the same code units.
icu::UnicodeString key(const icu::UnicodeString& cluster)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return icu::UnicodeString(cluster).foldCase(U_FOLD_CASE_DEFAULT);
    icu::UnicodeString folded = nfc->normalize(cluster, status);
    folded.foldCase(U_FOLD_CASE_DEFAULT);
    icu::UnicodeString result = nfc->normalize(folded, status);
    if (U_FAILURE(status)) return folded;
    return result;
}

// Each grapheme cluster is keyed on its own: canonical composition never reaches across a cluster boundary,
// so this equals keying the whole text while keeping the boundaries.
FoldedText fold(std::u16string_view original)
{
    FoldedText result;
    const icu::UnicodeString text(false, original.data(), static_cast<std::int32_t>(original.size()));
    icu::BreakIterator* iterator = characterIterator();
    auto append = [&](std::int32_t start, std::int32_t end) {
        result.foldedBoundaries.push_back(result.text.length());
        result.originalBoundaries.push_back(start);
        const char16_t first = text.charAt(start);
        if (end - start == 1 && first < 0x80) {
            // Most names are mostly ASCII, whose folding is plain lower case and which NFC leaves alone.
            result.text.append(static_cast<char16_t>(first >= u'A' && first <= u'Z' ? first + 0x20 : first));
        } else {
            result.text.append(key(icu::UnicodeString(text, start, end - start)));
        }
    };
    if (iterator == nullptr) {
        // Without break rules every code point stands alone.
        std::int32_t start = 0;
        while (start < text.length()) {
            const std::int32_t end = text.moveIndex32(start, 1);
            append(start, end);
            start = end;
        }
    } else {
        iterator->setText(text);
        std::int32_t start = iterator->first();
        for (std::int32_t end = iterator->next(); end != icu::BreakIterator::DONE; end = iterator->next()) {
            append(start, end);
            start = end;
        }
    }
    result.foldedBoundaries.push_back(result.text.length());
    result.originalBoundaries.push_back(text.length());
    return result;
}

// The index of a folded offset among the cluster boundaries, or -1 when it falls inside a cluster.
std::ptrdiff_t boundaryIndex(const FoldedText& folded, std::int32_t offset, std::size_t from)
{
    for (std::size_t i = from; i < folded.foldedBoundaries.size(); ++i) {
        if (folded.foldedBoundaries[i] == offset) return static_cast<std::ptrdiff_t>(i);
        if (folded.foldedBoundaries[i] > offset) return -1;
    }
    return -1;
}

std::u16string utf16(std::string_view utf8)
{
    const icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
    return std::u16string(text.getBuffer(), static_cast<std::size_t>(text.length()));
}

std::vector<Match> search(std::u16string_view name, std::u16string_view query, bool firstOnly)
{
    std::vector<Match> found;
    if (name.empty() || query.empty()) return found;
    const FoldedText haystack = fold(name);
    const icu::UnicodeString needle = fold(query).text;
    if (needle.isEmpty()) return found;
    std::int32_t from = 0;
    std::size_t boundaryFrom = 0;
    while (from <= haystack.text.length() - needle.length()) {
        const std::int32_t at = haystack.text.indexOf(needle, from);
        if (at < 0) break;
        const std::ptrdiff_t first = boundaryIndex(haystack, at, boundaryFrom);
        const std::ptrdiff_t last =
            first < 0 ? -1 : boundaryIndex(haystack, at + needle.length(), static_cast<std::size_t>(first));
        if (first < 0 || last < 0) {
            // Inside a character: a later start may still sit on a boundary.
            from = at + 1;
            continue;
        }
        const auto start = static_cast<std::size_t>(haystack.originalBoundaries[static_cast<std::size_t>(first)]);
        const auto end = static_cast<std::size_t>(haystack.originalBoundaries[static_cast<std::size_t>(last)]);
        found.push_back({start, end - start});
        if (firstOnly) break;
        from = at + needle.length();
        boundaryFrom = static_cast<std::size_t>(last);
    }
    return found;
}

} // namespace

std::vector<Match> matches(std::u16string_view name, std::u16string_view query)
{
    return search(name, query, false);
}

bool contains(std::string_view name, std::string_view query)
{
    if (query.empty()) return true;
    return !search(utf16(name), utf16(query), true).empty();
}

} // namespace Kelvary::FilenameSearch
