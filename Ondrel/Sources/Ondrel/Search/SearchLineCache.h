#pragma once

// The text of each logical line of the active buffer, built once and reused while the user steps
// through matches. An entry sits at the row where its logical line starts and records where each of
// its rows begins in the text. The cache forgets itself after 15 idle seconds or when the line count
// changes; the wall clock is injected so tests can move it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Ondrel/Cells/CharData.h"

namespace Ondrel {

class Terminal;

class SearchLineCache {
public:
    struct Entry {
        std::string lineAsString;          // UTF-8
        std::vector<int64_t> lineOffsets;  // character offset where each row's text starts; first is 0
    };
    // Seconds on the wall clock.
    using Clock = std::function<double()>;

    explicit SearchLineCache(Terminal& terminal, Clock clock = nullptr);

    void initLinesCache();
    void invalidate();
    Entry translateBufferLineToStringWithWrap(int64_t lineIndex, bool trimRight);
    void setLineInCache(int64_t row, Entry entry);
    // The logical line starting at the row, from the cache or built (and stored).
    const Entry& line(int64_t row);

    Terminal& terminal;
    std::optional<std::vector<std::optional<Entry>>> linesCache;
    double lastAccessTimestamp = 0;

private:
    Clock clock_;
    Entry scratch_;
    std::vector<CharData> scratchCells_;
};

} // namespace Ondrel
