#pragma once

// Find-in-buffer as the view uses it, one per terminal: find-next and find-previous step from the
// previous match and wrap around the buffer; find-all lists matches in buffer order. The view calls
// `invalidate` whenever the terminal gets output or changes size, and `reset` when the search ends.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Ondrel/Search/SearchEngine.h"
#include "Ondrel/Search/SearchLineCache.h"
#include "Ondrel/Search/SearchOptions.h"
#include "Ondrel/Search/SearchState.h"

namespace Ondrel {

class Terminal;

class SearchService {
public:
    explicit SearchService(std::shared_ptr<Terminal> terminal, SearchLineCache::Clock clock = nullptr);

    std::optional<SearchResult> findNext(const std::string& term, const std::optional<SearchOptions>& options = {});
    std::optional<SearchResult> findPrevious(const std::string& term,
                                             const std::optional<SearchOptions>& options = {});
    std::vector<SearchResult> findAll(const std::string& term, const std::optional<SearchOptions>& options,
                                      int64_t limit);
    void invalidate();
    void reset();

    std::shared_ptr<Terminal> terminal;
    SearchState state;
    std::shared_ptr<SearchLineCache> lineCache;
    SearchEngine engine;
    std::optional<SearchSelection> lastSelection;
    std::optional<SearchResult> lastResult;

private:
    std::optional<SearchResult> step(const std::string& term, const std::optional<SearchOptions>& options,
                                     bool forward);
};

} // namespace Ondrel
