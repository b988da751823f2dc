#pragma once

// What the previous find-next or find-previous was asked: its term tells a repeated search from a
// changed one.

#include <optional>
#include <string>

#include "Ondrel/Search/SearchOptions.h"

namespace Ondrel {

class SearchState {
public:
    std::optional<std::string> cachedSearchTerm;
    std::optional<SearchOptions> lastSearchOptions;
};

} // namespace Ondrel
