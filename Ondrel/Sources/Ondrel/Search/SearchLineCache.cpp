/*
 * Builds the text of whole logical lines from buffer rows and keeps it in one slot per row.
 * `initLinesCache` comes before a search and either keeps the slots or replaces them all with
 * empty ones; `line` then fills a slot when it is first asked for. Only age and row count are
 * checked there, so text changed in place calls for `invalidate`.
 */
#include "Ondrel/Search/SearchLineCache.h"

#include <chrono>

#include "Ondrel/Terminal.h"
#include "Ondrel/Interpreter/TerminalTextExtraction.h"

namespace Ondrel {

namespace {

constexpr double cacheLifetimeSeconds = 15;

double wallClock() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Surrogates are left out because they have no valid UTF-8 form.
bool isValidScalar(int64_t v) { return v >= 0 && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF); }

} // namespace

// An empty `clock` falls back to the wall clock. One passed in must count in seconds, like the
// lifetime.
SearchLineCache::SearchLineCache(Terminal& terminal, Clock clock)
    : terminal(terminal), clock_(clock ? std::move(clock) : Clock(wallClock)) {}

void SearchLineCache::initLinesCache() {
    const double now = clock_();
    const int64_t count = terminal.getBuffer().lines().count();
    // The lifetime runs from the last use, not from the build: calls at 0, 10 and 20 seconds all
    // keep the same slots.
    if (linesCache && now - lastAccessTimestamp < cacheLifetimeSeconds && int64_t(linesCache->size()) == count) {
        lastAccessTimestamp = now;
        return;
    }
    linesCache.emplace(size_t(count));
    lastAccessTimestamp = now;
}

void SearchLineCache::invalidate() {
    linesCache.reset();
    lastAccessTimestamp = 0;
}

SearchLineCache::Entry SearchLineCache::translateBufferLineToStringWithWrap(int64_t lineIndex, bool trimRight) {
    // One offset per row of the line, beginning with 0. An index out of range returns this with
    // empty text, so `lineOffsets` is never empty.
    Entry entry{{}, {0}};
    Buffer& buffer = terminal.getBuffer();
    const int64_t count = buffer.lines().count();
    if (lineIndex < 0 || lineIndex >= count) return entry;
    for (int64_t row = lineIndex; row < count; row++) {
        const BufferLine& bufferLine = *buffer.lines()[row];
        // A search reads every row once: a compact history row is decoded into scratch, not kept decoded.
        const std::span<const CharData> line = bufferLine.readCells(scratchCells_);
        const bool continued = row + 1 < count && buffer.lines()[row + 1]->isWrapped();
        int64_t length = int64_t(line.size());
        // Only the last row is trimmed; blanks at the end of a continued row lie inside the line
        // and belong to its text.
        if (trimRight && !continued) length = std::min(length, bufferLine.getTrimmedLength());
        std::string text;
        for (int64_t col = 0; col < length; col++) {
            const CharData& cell = line[size_t(col)];
            if (cell.code == 0 && col > 0 && line[size_t(col - 1)].width == 2) continue;
            if (cell.code > CharData::graphemeIndexBase) {
                for (char32_t s : terminal.getCharacter(cell)) CharData::appendUtf8(text, s);
            } else {
                // An unwritten cell or an invalid code becomes a space, so it still takes up one
                // character.
                CharData::appendUtf8(text, cell.code == 0 || !isValidScalar(cell.code) ? U' ' : char32_t(cell.code));
            }
            if (cell.width == 2 && col + 1 < length && line[size_t(col + 1)].code == 0) col++;
        }
        // A wide character that did not fit moved to the next row and left an empty cell behind.
        if (continued && length > 0 && line[size_t(length - 1)].code == 0 && line[size_t(length - 1)].width <= 1 &&
            buffer.lines()[row + 1]->count() > 0 && buffer.lines()[row + 1]->cell(0).width == 2 && !text.empty()) {
            text.pop_back();
        }
        entry.lineAsString += text;
        if (!continued) break;
        // Where the next row's text starts: after a first row of 80 characters the offsets are {0,
        // 80}.
        entry.lineOffsets.push_back(entry.lineOffsets.back() + graphemeCount(text));
    }
    return entry;
}

void SearchLineCache::setLineInCache(int64_t row, Entry entry) {
    if (!linesCache || row < 0 || row >= int64_t(linesCache->size())) return;
    (*linesCache)[size_t(row)] = std::move(entry);
}

// The reference holds until the slots are rebuilt or dropped or this row is set again. Outside the
// cache it points to `scratch_`, which the next such call overwrites.
const SearchLineCache::Entry& SearchLineCache::line(int64_t row) {
    if (linesCache && row >= 0 && row < int64_t(linesCache->size())) {
        auto& slot = (*linesCache)[size_t(row)];
        if (!slot) slot = translateBufferLineToStringWithWrap(row, true);
        return *slot;
    }
    scratch_ = translateBufferLineToStringWithWrap(row, true);
    return scratch_;
}

} // namespace Ondrel
