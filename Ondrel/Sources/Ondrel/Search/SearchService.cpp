/*
 * Steps from one match to the next and lists matches, leaving the matching itself to the engine,
 * which shares one line cache with this service. Each step hands the engine the previous term and
 * selection, then stores the new ones for the step after it. Listing starts at the buffer's origin
 * and leaves that stored state alone.
 */
#include "Ondrel/Search/SearchService.h"

#include <algorithm>

#include "Ondrel/Terminal.h"

namespace Ondrel {

// The parameter hides the member and has already been moved from, so the later initialisers must
// read this->terminal.
SearchService::SearchService(std::shared_ptr<Terminal> terminal, SearchLineCache::Clock clock)
    : terminal(std::move(terminal)),
      lineCache(std::make_shared<SearchLineCache>(*this->terminal, std::move(clock))),
      engine(*this->terminal, lineCache) {}

std::optional<SearchResult> SearchService::findNext(const std::string& term,
                                                    const std::optional<SearchOptions>& options) {
    return step(term, options, true);
}

std::optional<SearchResult> SearchService::findPrevious(const std::string& term,
                                                        const std::optional<SearchOptions>& options) {
    return step(term, options, false);
}

std::optional<SearchResult> SearchService::step(const std::string& term, const std::optional<SearchOptions>& options,
                                                bool forward) {
    if (term.empty()) {
        lastResult.reset();
        lastSelection.reset();
        state.cachedSearchTerm.reset();
        state.lastSearchOptions.reset();
        return std::nullopt;
    }
    state.lastSearchOptions = options;
    auto result = forward ? engine.findNextWithSelection(term, options, state.cachedSearchTerm, lastSelection)
                          : engine.findPreviousWithSelection(term, options, state.cachedSearchTerm, lastSelection);
    // Stored only after the engine call, which is given the previous term.
    state.cachedSearchTerm = term;
    lastResult = result;
    if (!result) {
        lastSelection.reset();
        return result;
    }
    const int64_t w = std::max<int64_t>(terminal->cols, 1);
    // Counts cells from the buffer's origin to find where the match ends: at 80 columns, column
    // 78, row 3 and size 5 give 323, which is column 3 of row 4.
    const int64_t p = result->col + result->row * w + result->size;
    lastSelection = SearchSelection{Position(result->col, result->row), Position(p % w, p / w)};
    return result;
}

std::vector<SearchResult> SearchService::findAll(const std::string& term, const std::optional<SearchOptions>& options,
                                                 int64_t limit) {
    std::vector<SearchResult> out;
    if (term.empty() || limit <= 0) return out;
    auto match = engine.find(term, 0, 0, options);
    while (match) {
        if (!out.empty() && out.back().row == match->row && out.back().col == match->col) break;
        out.push_back(*match);
        if (int64_t(out.size()) >= limit) break;
        const int64_t w = std::max<int64_t>(terminal->cols, 1);
        // Advances by at least one cell, so an empty match cannot hold the scan in place; getting
        // the same match twice ends the loop.
        const int64_t p = match->col + match->row * w + std::max<int64_t>(match->size, 1);
        match = engine.find(term, p / w, p % w, options);
    }
    return out;
}

// Keeps the previous term and options; reset drops those too.
void SearchService::invalidate() {
    lineCache->invalidate();
    lastResult.reset();
    lastSelection.reset();
}

void SearchService::reset() {
    invalidate();
    state.cachedSearchTerm.reset();
    state.lastSearchOptions.reset();
}

} // namespace Ondrel
