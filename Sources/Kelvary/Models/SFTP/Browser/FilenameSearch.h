#pragma once

// The one case-insensitive search of file names that the SFTP panes use twice: to filter a listing and to
// highlight what matched in each shown name. Both texts are compared in normalization form C with Unicode's
// default case folding, and a match starts and ends only on boundaries of user-perceived characters, so a
// precomposed and a decomposed "é" are the same name, and "e" is never found inside either of them.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace Kelvary::FilenameSearch {

// A run of UTF-16 code units of the searched name.
struct Match {
    std::size_t start = 0;
    std::size_t length = 0;

    friend bool operator==(const Match&, const Match&) = default;
};

// Every non-overlapping match of `query` in `name`, left to right, as positions in `name` itself (not in its
// normalized form). The query is used as typed: not trimmed, not split. An empty name or query has none.
std::vector<Match> matches(std::u16string_view name, std::u16string_view query);

// Whether `name` contains `query` under the same comparison; an empty query is in every name. UTF-8 texts
// (ill-formed sequences read as U+FFFD).
bool contains(std::string_view name, std::string_view query);

// A search text folded once, for filtering a whole listing with it.
class Query {
public:
    explicit Query(std::string_view utf8);

    bool isEmpty() const { return folded_.empty(); }
    // As `contains`; true for every name when the query is empty.
    bool foundIn(std::string_view name) const;

private:
    std::u16string folded_;
    bool ascii_ = true;
};

} // namespace Kelvary::FilenameSearch
