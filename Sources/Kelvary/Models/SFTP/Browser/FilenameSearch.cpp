#include "Kelvary/Models/SFTP/Browser/FilenameSearch.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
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
    if (std::all_of(original.begin(), original.end(), [](char16_t c) { return c < 0x80; })) {
        // Every ASCII character is a cluster of its own, except a carriage return with its line feed.
        std::int32_t start = 0;
        while (start < text.length()) {
            const bool lineBreak =
                text.charAt(start) == u'\r' && start + 1 < text.length() && text.charAt(start + 1) == u'\n';
            const std::int32_t end = start + (lineBreak ? 2 : 1);
            append(start, end);
            start = end;
        }
    } else if (icu::BreakIterator* iterator = characterIterator()) {
        iterator->setText(text);
        std::int32_t start = iterator->first();
        for (std::int32_t end = iterator->next(); end != icu::BreakIterator::DONE; end = iterator->next()) {
            append(start, end);
            start = end;
        }
    } else {
        // Without break rules every code point stands alone.
        std::int32_t start = 0;
        while (start < text.length()) {
            const std::int32_t end = text.moveIndex32(start, 1);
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

bool isASCII(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char lowerASCII(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c;
}

// Both texts ASCII, the needle folded: a carriage return and its line feed are the only two characters
// that make one cluster, so a match may not start or end between them.
bool foundInASCII(std::string_view name, const std::u16string& needle)
{
    const std::size_t m = needle.size();
    if (m > name.size()) return false;
    for (std::size_t i = 0; i + m <= name.size(); ++i) {
        std::size_t k = 0;
        while (k < m && static_cast<char16_t>(lowerASCII(name[i + k])) == needle[k]) ++k;
        if (k < m) continue;
        const bool splitsAtStart = i > 0 && name[i - 1] == '\r' && name[i] == '\n';
        const bool splitsAtEnd = name[i + m - 1] == '\r' && i + m < name.size() && name[i + m] == '\n';
        if (!splitsAtStart && !splitsAtEnd) return true;
    }
    return false;
}

std::vector<Match> findMatches(const FoldedText& haystack, const icu::UnicodeString& needle, bool firstOnly)
{
    std::vector<Match> found;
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
    if (name.empty() || query.empty()) return {};
    return findMatches(fold(name), fold(query).text, false);
}

bool contains(std::string_view name, std::string_view query)
{
    return Query(query).foundIn(name);
}

Query::Query(std::string_view utf8)
{
    const icu::UnicodeString folded = fold(utf16(utf8)).text;
    folded_.assign(folded.getBuffer(), static_cast<std::size_t>(folded.length()));
    ascii_ = std::all_of(folded_.begin(), folded_.end(), [](char16_t c) { return c < 0x80; });
}

bool Query::foundIn(std::string_view name) const
{
    if (folded_.empty()) return true;
    if (isASCII(name)) {
        // A folded ASCII name is ASCII: only an ASCII needle can be in it.
        return ascii_ && foundInASCII(name, folded_);
    }
    const icu::UnicodeString needle(false, folded_.data(), static_cast<std::int32_t>(folded_.size()));
    return !findMatches(fold(utf16(name)), needle, true).empty();
}

} // namespace Kelvary::FilenameSearch
