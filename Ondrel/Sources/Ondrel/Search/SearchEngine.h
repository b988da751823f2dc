#pragma once

// Finds a term in the active buffer of a terminal, one logical line at a time, so a match may run over
// a soft wrap. Plain and regular-expression search (ICU syntax, run under a time limit so a pathological
// pattern cannot hang the caller), either case, optionally whole words only. Matches come back in cells.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Ondrel/Cells/CharData.h"
#include "Ondrel/Search/SearchLineCache.h"
#include "Ondrel/Search/SearchOptions.h"

namespace Ondrel {

class Terminal;

class SearchEngine {
public:
    // Roughly milliseconds of matching work one logical line may cost a regular expression.
    static constexpr int32_t regexTimeLimit = 200;

    SearchEngine(Terminal& terminal, std::shared_ptr<SearchLineCache> lineCache);

    // The first match at or after the cell, searching forward to the end of the buffer.
    std::optional<SearchResult> find(const std::string& term, int64_t startRow, int64_t startCol,
                                     const std::optional<SearchOptions>& searchOptions);
    std::optional<SearchResult> findNextWithSelection(const std::string& term,
                                                      const std::optional<SearchOptions>& searchOptions,
                                                      const std::optional<std::string>& cachedSearchTerm,
                                                      const std::optional<SearchSelection>& previous);
    std::optional<SearchResult> findPreviousWithSelection(const std::string& term,
                                                          const std::optional<SearchOptions>& searchOptions,
                                                          const std::optional<std::string>& cachedSearchTerm,
                                                          const std::optional<SearchSelection>& previous);

    Terminal& terminal;
    std::shared_ptr<SearchLineCache> lineCache;
    std::set<std::string> nonWordCharacters;

    static std::set<std::string> defaultNonWordCharacters();

private:
    struct SearchPosition {
        int64_t col;
        int64_t row;
    };

    std::optional<SearchResult> findInLine(const std::string& term, SearchPosition& position,
                                           const std::optional<SearchOptions>& options, bool reverse);
    int64_t bufferColsToStringOffset(int64_t startRow, int64_t cols);
    int64_t stringLengthToBufferSize(int64_t row, int64_t offset);
    int64_t lineCount();

    // Where a compact history row is decoded for reading, so that a search does not keep rows decoded.
    std::vector<CharData> scratch_;
};

} // namespace Ondrel
