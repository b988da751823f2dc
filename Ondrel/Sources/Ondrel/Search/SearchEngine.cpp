/*
 * Translates between three units: cells of the buffer, characters (grapheme clusters) of a logical
 * line, and the UTF-16 indices ICU works with. `findInLine` does the matching: it climbs to the
 * line's head row, takes the text from the cache, turns the starting column into a character
 * offset, and converts the hit back to cells. The public searches choose the order in which rows
 * are tried; next and previous wrap round the buffer, `find` does not. They refresh the line cache
 * first. `findInLine` may change the position passed to it, and the backward loops build on that.
 */
#include "Ondrel/Search/SearchEngine.h"

#include <algorithm>
#include <vector>

#include <unicode/brkiter.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "Ondrel/Terminal.h"
#include "Ondrel/Interpreter/TerminalTextExtraction.h"

namespace Ondrel {

namespace {

// A logical line as UTF-16 for ICU, with the UTF-16 index where each grapheme cluster starts (one
// extra entry for the end), so matches convert to character offsets and back.
struct ClusterText {
    icu::UnicodeString text;
    // For "a", an emoji outside the basic plane and "b" this is {0, 1, 3, 4}: three characters in
    // four UTF-16 units. Empty text gives {0}, so the end entry is present even then.
    std::vector<int32_t> starts;

    explicit ClusterText(const std::string& utf8)
        : text(icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), int32_t(utf8.size())))) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) {
            // Without a break iterator each code point counts as a character; moveIndex32 steps
            // over surrogate pairs whole.
            for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) starts.push_back(i);
        } else {
            it->setText(text);
            for (int32_t b = it->first(); b != icu::BreakIterator::DONE && b < text.length(); b = it->next()) {
                starts.push_back(b);
            }
        }
        starts.push_back(text.length());
    }

    int64_t characters() const { return int64_t(starts.size()) - 1; }
    // Clamped, so an offset beyond either end maps to that end of the text.
    int32_t utf16(int64_t offset) const { return starts[size_t(std::clamp<int64_t>(offset, 0, characters()))]; }
    // The character holding a UTF-16 index (rounded down) or the first one starting at or after it.
    int64_t floorOffset(int32_t index) const {
        // With starts {0, 1, 3, 4}, index 2 lies inside character 1: this gives 1, while
        // `ceilOffset` gives 2. A match is widened this way to whole characters.
        return int64_t(std::upper_bound(starts.begin(), starts.end(), index) - starts.begin()) - 1;
    }
    int64_t ceilOffset(int32_t index) const {
        return int64_t(std::lower_bound(starts.begin(), starts.end(), index) - starts.begin());
    }
    // Needs an offset from 0 to characters() - 1, since it reads the next entry too; `between`
    // clamps instead.
    std::string cluster(int64_t offset) const {
        std::string out;
        text.tempSubStringBetween(starts[size_t(offset)], starts[size_t(offset) + 1]).toUTF8String(out);
        return out;
    }
    std::string between(int64_t from, int64_t to) const {
        std::string out;
        text.tempSubStringBetween(utf16(from), utf16(to)).toUTF8String(out);
        return out;
    }
};

struct Match {
    int64_t start;   // characters
    int64_t length;  // characters
};

// A matcher over the text (which must outlive it), or none when the pattern does not compile.
std::unique_ptr<icu::RegexMatcher> makeMatcher(const std::string& term, bool literal, bool caseInsensitive,
                                               const icu::UnicodeString& text) {
    uint32_t flags = 0;
    if (literal) flags |= UREGEX_LITERAL;
    if (caseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
    UErrorCode status = U_ZERO_ERROR;
    auto matcher = std::make_unique<icu::RegexMatcher>(
        icu::UnicodeString::fromUTF8(icu::StringPiece(term.data(), int32_t(term.size()))), text, flags, status);
    if (U_FAILURE(status)) return nullptr;
    matcher->setTimeLimit(SearchEngine::regexTimeLimit, status);
    if (U_FAILURE(status)) return nullptr;
    return matcher;
}

// The next match inside [from, to) of UTF-16 indices; a time-out or error counts as none.
std::optional<std::pair<int32_t, int32_t>> nextMatch(icu::RegexMatcher& matcher, int32_t from, int32_t to,
                                                     bool fresh) {
    UErrorCode status = U_ZERO_ERROR;
    // Setting the region also resets the matcher. Without `fresh`, find goes on after the previous
    // match within the old region, and `from` and `to` are not used.
    if (fresh) {
        matcher.region(from, to, status);
        if (U_FAILURE(status)) return std::nullopt;
    }
    if (!matcher.find(status) || U_FAILURE(status)) return std::nullopt;
    int32_t start = matcher.start(status);
    int32_t end = matcher.end(status);
    if (U_FAILURE(status)) return std::nullopt;
    return std::make_pair(start, end);
}

} // namespace

// Each entry is compared with a whole cluster. Letters, digits, the underscore and everything
// outside ASCII are absent and so count as parts of words: "foo" in "foo_bar" is not a whole word.
std::set<std::string> SearchEngine::defaultNonWordCharacters() {
    std::set<std::string> out;
    for (char c : std::string_view(" ~!@#$%^&*()+`-=[]{}|\\;:\"',./<>?")) out.insert(std::string(1, c));
    return out;
}

// The searches use `lineCache` without a check, so it must not be null, and it must serve the same
// terminal because both index rows alike.
SearchEngine::SearchEngine(Terminal& terminal, std::shared_ptr<SearchLineCache> lineCache)
    : terminal(terminal), lineCache(std::move(lineCache)), nonWordCharacters(defaultNonWordCharacters()) {}

int64_t SearchEngine::lineCount() { return terminal.getBuffer().lines().count(); }

// Counts the characters in the first `cols` cells from `startRow`, running on into wrapped rows.
// With 80 columns, 85 means the whole first row and 5 cells of the next.
int64_t SearchEngine::bufferColsToStringOffset(int64_t startRow, int64_t cols) {
    Buffer& buffer = terminal.getBuffer();
    int64_t n = cols;
    int64_t count = 0;
    for (int64_t row = startRow; row >= 0 && row < lineCount() && n > 0;) {
        const std::span<const CharData> line = buffer.lines()[row]->readCells(scratch_);
        const int64_t limit = std::min(n, terminal.cols);
        const int64_t cells = int64_t(line.size());
        // Columns past a short row read its last cell, as a row's own reads do.
        for (int64_t i = 0; i < limit && cells > 0; i++) {
            // The second half of a wide character has width 0 and is not counted, so one narrow
            // and one wide character fill three cells but count as two.
            if (line[size_t(std::min(i, cells - 1))].width > 0) count++;
        }
        if (row + 1 >= lineCount() || !buffer.lines()[row + 1]->isWrapped()) break;
        n -= terminal.cols;
        if (n <= 0) break;
        row++;
    }
    return count;
}

// The reverse direction, within one row: how many cells the first `offset` characters take up.
// Each wide character met pushes the target one cell on, so for a narrow, a wide and a narrow
// character, offset 2 gives 3, the column where the last one starts.
int64_t SearchEngine::stringLengthToBufferSize(int64_t row, int64_t offset) {
    if (row < 0 || row >= lineCount() || offset == 0) return 0;
    const std::span<const CharData> line = terminal.getBuffer().lines()[row]->readCells(scratch_);
    const int64_t cells = int64_t(line.size());
    int64_t target = offset;
    for (int64_t i = 0; i < target && i < cells; i++) {
        if (line[size_t(i)].width == 2 && i + 1 < cells && line[size_t(i + 1)].width == 0) target++;
    }
    return target;
}

std::optional<SearchResult> SearchEngine::findInLine(const std::string& term, SearchPosition& position,
                                                     const std::optional<SearchOptions>& options, bool reverse) {
    if (position.row < 0 || position.row >= lineCount()) return std::nullopt;
    Buffer& buffer = terminal.getBuffer();
    // The text is cached for the whole line from its head row, so a position on a continuation row
    // is restated from there: with 80 columns, row 3 column 5 becomes row 2 column 85. A reverse
    // search stops after adding the width, and its caller goes up a row with the enlarged column.
    if (buffer.lines()[position.row]->isWrapped()) {
        position.col += terminal.cols;
        if (reverse) return std::nullopt;
        position.row -= 1;
        return findInLine(term, position, options, reverse);
    }
    const SearchLineCache::Entry& entry = lineCache->line(position.row);
    const ClusterText text(entry.lineAsString);
    const std::vector<int64_t> offsets = entry.lineOffsets;
    // Trailing cells trimmed from the text can still be counted in the buffer, hence the cap.
    const int64_t k = std::min(bufferColsToStringOffset(position.row, position.col), text.characters());
    const bool caseInsensitive = !(options && options->caseSensitive);
    const bool isRegex = options && options->regex;

    auto matcher = makeMatcher(term, !isRegex, caseInsensitive, text.text);
    if (!matcher) return std::nullopt;
    std::optional<Match> match;
    const int64_t termLength = graphemeCount(term);
    auto toMatch = [&](std::pair<int32_t, int32_t> m) {
        int64_t start = text.floorOffset(m.first);
        // A plain match has the length of the term; a regular expression's length is known only
        // from where the match ends.
        int64_t length = isRegex ? text.ceilOffset(m.second) - start : termLength;
        return Match{start, length};
    };
    if (!reverse) {
        if (auto m = nextMatch(*matcher, text.utf16(k), text.text.length(), true)) match = toMatch(*m);
    } else if (isRegex) {
        // ICU searches only forwards, so the matches ending by `k` are walked from the start and
        // the last one is kept.
        for (auto m = nextMatch(*matcher, 0, text.utf16(k), true); m; m = nextMatch(*matcher, 0, 0, false)) {
            match = toMatch(*m);
        }
    } else if (k >= termLength) {
        // Occurrences may overlap, so restart one character after each hit instead of after its end.
        for (int64_t from = 0; from <= k;) {
            auto m = nextMatch(*matcher, text.utf16(from), text.utf16(k), true);
            if (!m) break;
            match = toMatch(*m);
            from = match->start + 1;
        }
    }
    // An expression such as `x*` can match without taking a character; that counts as no match in
    // this line.
    if (!match || match->length <= 0) return std::nullopt;

    // A plain search returns the term as given, whose case may differ from the buffer's text.
    std::string found = isRegex ? text.between(match->start, match->start + match->length) : term;
    if (options && options->wholeWord) {
        // The start and end of the logical line count as word boundaries; a soft wrap does not.
        const int64_t before = match->start - 1;
        const int64_t after = match->start + match->length;
        if (before >= 0 && !nonWordCharacters.contains(text.cluster(before))) return std::nullopt;
        if (after < text.characters() && !nonWordCharacters.contains(text.cluster(after))) return std::nullopt;
    }

    const int64_t e = match->start;
    const int64_t eEnd = e + match->length;
    const int64_t last = int64_t(offsets.size()) - 1;
    // Finds the rows, relative to the head, where the match starts (j) and ends (i). With offsets
    // {0, 80, 160}, a match of 10 at 75 ends at 85, so j = 0 and i = 1.
    int64_t j = last;
    for (int64_t idx = 0; idx + 1 < int64_t(offsets.size()); idx++) {
        if (e < offsets[size_t(idx) + 1]) {
            j = idx;
            break;
        }
    }
    int64_t i = last;
    for (int64_t m = j + 1; m < int64_t(offsets.size()); m++) {
        if (eEnd < offsets[size_t(m)]) {
            i = m - 1;
            break;
        }
    }
    const int64_t c = stringLengthToBufferSize(position.row + j, e - offsets[size_t(j)]);
    const int64_t cEnd = stringLengthToBufferSize(position.row + i, eEnd - offsets[size_t(i)]);
    // The size is in cells and spans the wraps: from column 75 to column 5 of the next row, 5 - 75
    // + 80 gives 10.
    return SearchResult{std::move(found), c, position.row + j, cEnd - c + terminal.cols * (i - j)};
}

std::optional<SearchResult> SearchEngine::find(const std::string& term, int64_t startRow, int64_t startCol,
                                               const std::optional<SearchOptions>& searchOptions) {
    if (term.empty() || startCol > terminal.cols) return std::nullopt;
    lineCache->initLinesCache();
    SearchPosition position{startCol, startRow};
    if (auto r = findInLine(term, position, searchOptions, false)) return r;
    for (int64_t row = startRow + 1; row < lineCount(); row++) {
        SearchPosition p{0, row};
        if (auto r = findInLine(term, p, searchOptions, false)) return r;
    }
    return std::nullopt;
}

std::optional<SearchResult> SearchEngine::findNextWithSelection(const std::string& term,
                                                                const std::optional<SearchOptions>& searchOptions,
                                                                const std::optional<std::string>& cachedSearchTerm,
                                                                const std::optional<SearchSelection>& previous) {
    if (term.empty()) return std::nullopt;
    lineCache->initLinesCache();
    Position start(0, 0);
    // The same term goes on after the previous match. A changed one starts at that match again, so
    // a term being typed can grow in place.
    if (previous) start = cachedSearchTerm == term ? previous->end : previous->start;
    SearchPosition position{start.col, start.row};
    if (auto r = findInLine(term, position, searchOptions, false)) return r;
    for (int64_t row = start.row + 1; row < lineCount(); row++) {
        SearchPosition p{0, row};
        if (auto r = findInLine(term, p, searchOptions, false)) return r;
    }
    for (int64_t row = 0; row < start.row; row++) {
        SearchPosition p{0, row};
        if (auto r = findInLine(term, p, searchOptions, false)) return r;
    }
    // The rows above are done; this looks at the previous match's own line from its first column,
    // so a sole match is found again.
    if (previous) {
        SearchPosition p{0, previous->start.row};
        if (auto r = findInLine(term, p, searchOptions, false)) return r;
    }
    return std::nullopt;
}

std::optional<SearchResult> SearchEngine::findPreviousWithSelection(
    const std::string& term, const std::optional<SearchOptions>& searchOptions,
    const std::optional<std::string>& cachedSearchTerm, const std::optional<SearchSelection>& previous) {
    if (term.empty()) return std::nullopt;
    lineCache->initLinesCache();
    SearchPosition position{terminal.cols, lineCount() - 1};
    if (previous) {
        position = {previous->start.col, previous->start.row};
        if (cachedSearchTerm != term) {
            // A copy, because the forward search may move the position to the head row.
            SearchPosition forward = position;
            if (auto r = findInLine(term, forward, searchOptions, false)) return r;
            position = {previous->end.col, previous->end.row};
        }
    }
    const int64_t startRow = position.row;
    if (auto r = findInLine(term, position, searchOptions, true)) return r;
    // On a continuation row `findInLine` has already added a width, and that sum must be kept:
    // column 10 became 90, which covers the row above and 10 cells of this one. Otherwise the
    // column is raised to take in the whole row above.
    position.col = std::max(position.col, terminal.cols);
    for (int64_t row = startRow - 1; row >= 0; row--) {
        position.row = row;
        if (auto r = findInLine(term, position, searchOptions, true)) return r;
    }
    position.col = terminal.cols;
    // Starts over from the bottom. The loop includes `startRow`, so if that row heads its line,
    // matches after the starting cell are found as well.
    for (int64_t row = lineCount() - 1; row >= startRow; row--) {
        position.row = row;
        if (auto r = findInLine(term, position, searchOptions, true)) return r;
    }
    return std::nullopt;
}

} // namespace Ondrel
