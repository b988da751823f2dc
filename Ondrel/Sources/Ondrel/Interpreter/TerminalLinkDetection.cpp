// Link lookup for the view: OSC 8 hyperlinks read back from the cells' payloads, and URLs and paths
// recognised in the text around a cell. Recognition joins the rows the terminal wrapped, and rows that a
// program broke itself when the text on both sides of the break continues one link.
//
// The lookup runs on every pointer movement, so the text it examines is bounded: the rows joined around
// the asked row stop once they hold `implicitLinkCharacterLimit` characters, and every regular-expression
// run carries the engine's time limit (a time-out reads as no link).

#include <algorithm>
#include <array>
#include <map>
#include <memory>

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "Ondrel/Terminal.h"

namespace Ondrel {

namespace {

// Finds the link under a cell, first from the cell's own payload and then by matching a pattern
// over the joined text of neighbouring rows. linkMatch fixes the position, tries
// explicitLinkMatch, and goes on to implicitLinkMatch only in explicitAndImplicit mode. The
// implicit path builds an ImplicitLineMap whose offsets and cells run in parallel, so that a match
// given in UTF-16 offsets can be turned back into rows and columns. LinkScan serves one lookup and
// holds nothing but references to the terminal and the buffer.
constexpr const char* implicitLinkPatternText =
    R"re((?:https?://|mailto:|ftp://|file:|ssh:|git://|ssh://|tel:|magnet:|ipfs://|ipns://|gemini://|gopher://|news:)(?:(?:\[[:0-9a-fA-F]+\](?::[0-9]+)?)|[\w\-.~:/?#@!$&*+,;=%](?:(?:[\(\[]\w*[\)\]]))?)+(?<![,.])|(?:\.\.\/|\.\/|(?<!\w)~\/|(?:[\w][\w\-.]*\/)*(?<!\w)\$[A-Za-z_]\w*\/|\.[\w][\w\-.]*\/|(?<![\w~\/])\/(?!\/))(?:(?=[\w\-.~:\/?#@!$&*+;=%]*\.)[\w\-.~:\/?#@!$&*+;=%]+(?:(?<!:) (?!\w+:\/\/)[\w\-.~:\/?#@!$&*+;=%]*[\/.])*(?<!:)(?: +(?= *$))?|(?![\w\-.~:\/?#@!$&*+;=%]*\.)[\w\-.~:\/?#@!$&*+;=%]+(?:(?<!:) (?!\w+:\/\/)[\w\-.~:\/?#@!$&*+;=%]+)*(?<!:)(?: +(?= *$))?)|(?=[\w\-.~:\/?#@!$&*+;=%]*\.)(?<!\w)[\w][\w\-.]*\/[\w\-.~:\/?#@!$&*+;=%]+(?:(?<!:) (?!\w+:\/\/)[\w\-.~:\/?#@!$&*+;=%]*[\/.])*(?<!:)(?: +(?= *$))?)re";

// Characters that may stand on either side of a break for two rows to be joined; a quote, a space
// or a non-ASCII letter there keeps the rows apart.
constexpr std::string_view implicitContinuationCharacters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~:/?#[]@!$&*+,;=%()";

// Columns the seam test looks at on either side of a break.
constexpr int64_t seamWindow = 96;

// Compiled once per process; null when the pattern does not compile (then nothing is recognised).
const icu::RegexPattern* implicitLinkRegex() {
    // The pattern is released from its unique_ptr and never deleted, so matchers made from it can
    // rely on it for the life of the process. C++ runs the initialiser once even when threads race
    // to the first call.
    static const icu::RegexPattern* const pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError;
        std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
            icu::UnicodeString::fromUTF8(implicitLinkPatternText), 0, parseError, status));
        return U_FAILURE(status) ? nullptr : compiled.release();
    }();
    return pattern;
}

// Each scalar of the cluster must be ASCII and in the list, so an "e" followed by a combining
// accent fails on its second scalar. The empty cluster is refused first because all_of would
// accept it.
bool isContinuationCharacter(const GraphemeCluster& character) {
    static const std::array<bool, 128> table = [] {
        std::array<bool, 128> t{};
        for (char c : implicitContinuationCharacters) t[static_cast<unsigned char>(c)] = true;
        return t;
    }();
    if (character.empty()) return false;
    return std::all_of(character.begin(), character.end(), [](char32_t s) { return s < 128 && table[s]; });
}

// An empty cluster counts as blank; otherwise the first scalar alone decides.
bool isWhitespace(const GraphemeCluster& character) {
    return character.empty() || u_isUWhiteSpace(static_cast<UChar32>(character.front()));
}

// One match of the pattern as UTF-16 offsets.
struct RegexMatch {
    // The start is inclusive and the end exclusive, as ICU reports them.
    int32_t start = 0;
    int32_t end = 0;
};

// Every match over the text in order of position; stops early (keeping what was found) when the engine
// runs out of time or fails.
std::vector<RegexMatch> implicitLinkMatches(const icu::UnicodeString& text) {
    std::vector<RegexMatch> matches;
    const icu::RegexPattern* pattern = implicitLinkRegex();
    if (!pattern) return matches;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
    if (U_FAILURE(status) || !matcher) return matches;
    matcher->setTimeLimit(Terminal::implicitLinkRegexTimeLimit, status);
    if (U_FAILURE(status)) return matches;
    while (matcher->find(status) && U_SUCCESS(status)) {
        const int32_t start = matcher->start(status);
        const int32_t end = matcher->end(status);
        if (U_FAILURE(status)) break;
        matches.push_back({start, end});
    }
    return matches;
}

// Both users of the matches drop one that directly follows a dollar sign: in "$/a.b" a match
// starting at offset 1 is refused. A match at offset 0 has nothing before it and passes.
bool precededByDollar(const icu::UnicodeString& text, int32_t start) {
    return start > 0 && text.charAt(start - 1) == u'$';
}

// The cell behind one character of the joined text.
struct ImplicitCellRef {
    // A wide character has a single reference, placed at its left column with width 2, so its
    // range still covers both columns.
    int64_t row = 0;
    int64_t col = 0;
    int64_t width = 1;
};

// The joined text together with the way back to the screen. characterStarts has one entry more
// than cells, so a match that runs to the end of the text still finds its end: "ab" gives the
// starts 0, 1 and 2. The row and column are those of the asked cell, after clamping and after
// stepping off the second half of a wide character.
struct ImplicitLineMap {
    icu::UnicodeString text;
    // UTF-16 offset at which each character starts, plus the text's length at the end.
    std::vector<int32_t> characterStarts;
    std::vector<ImplicitCellRef> cells;
    int64_t row = 0;
    int64_t col = 0;
};

// The outermost non-blank characters of one row. When the last one is wide, lastColumn can be its
// right column, while lastCharacter is still the whole character.
struct LinkRowEdgeInfo {
    int64_t firstColumn = 0;
    GraphemeCluster firstCharacter;
    int64_t lastColumn = 0;
    GraphemeCluster lastCharacter;
};

// The lookups over one buffer of one terminal.
class LinkScan {
public:
    // Keeps references only, so a scan must not outlive the terminal or the buffer; its users
    // create it on the stack for one call.
    LinkScan(const Terminal& terminal, Buffer& buffer) : terminal(terminal), buffer(buffer) {}

    std::optional<uint16_t> payloadCode(const Position& at) const;
    std::optional<ImplicitLineMap> buildImplicitLineMap(const Position& at) const;
    std::optional<std::pair<int64_t, int64_t>> heuristicImplicitGroup(int64_t around) const;
    bool canJoinImplicitRows(int64_t upper, int64_t lower) const;
    std::optional<LinkRowEdgeInfo> linkRowEdgeInfo(int64_t row) const;
    bool seamContainsImplicitLink(int64_t upper, int64_t lower, int64_t upperLastCol, int64_t lowerFirstCol) const;
    icu::UnicodeString implicitLineSegmentText(const BufferLine& line, int64_t startCol, int64_t endCol) const;

    bool inBuffer(int64_t row) const { return row >= 0 && row < buffer.lines().count(); }
    // Dereferences without a check, so the row must have passed inBuffer first.
    const BufferLine& line(int64_t row) const { return *buffer.lines()[row]; }
    // A line's cell count and the terminal's width can differ; the smaller one bounds the column
    // indexes.
    int64_t width(const BufferLine& line) const { return std::min(line.count(), terminal.cols); }

    // An ordinary blank cell also has code 0, so only a left neighbour of width 2 marks a cell as
    // a second half.
    static bool isSecondHalf(const BufferLine& line, int64_t col) {
        return col > 0 && line[col].code == 0 && line[col - 1].width == 2;
    }
    GraphemeCluster characterOf(const CharData& cell) const {
        return cell.code == 0 ? GraphemeCluster(U" ") : terminal.character(cell.code);
    }
    // Rows joined on one side of the asked row before the character limit is reached.
    int64_t rowBudget() const {
        // Half of the character limit goes to each side, counted in full rows. If the limit were
        // 4096, a terminal of 80 columns would get 4096 / 2 / 80 = 25 rows. The inner max prevents
        // a division by zero, and the outer one allows at least one neighbour on very wide
        // terminals.
        return std::max<int64_t>(1, Terminal::implicitLinkCharacterLimit / 2 / std::max<int64_t>(terminal.cols, 1));
    }

private:
    const Terminal& terminal;
    Buffer& buffer;
};

// Columns outside the row read its nearest cell. The second half of a wide character that has no
// payload of its own takes the one from the cell to its left.
std::optional<uint16_t> LinkScan::payloadCode(const Position& at) const {
    if (!inBuffer(at.row)) return std::nullopt;
    const BufferLine& row = line(at.row);
    const int64_t w = width(row);
    if (w == 0) return std::nullopt;
    const int64_t col = std::clamp<int64_t>(at.col, 0, w - 1);
    if (row[col].payload.code != 0) return row[col].payload.code;
    if (row[col].code == 0 && col > 0 && row[col - 1].width == 2 && row[col - 1].payload.code != 0) {
        return row[col - 1].payload.code;
    }
    return std::nullopt;
}

// The first non-blank cell sets both edges and each later one moves the right edge, so "  ab "
// gives columns 2 and 3. A row that is blank or outside the buffer has no edges and can't be
// joined to another.
std::optional<LinkRowEdgeInfo> LinkScan::linkRowEdgeInfo(int64_t row) const {
    if (!inBuffer(row)) return std::nullopt;
    const BufferLine& l = line(row);
    const int64_t w = width(l);
    const int64_t trimmed = l.getTrimmedLength();
    if (w == 0 || trimmed == 0) return std::nullopt;
    std::optional<LinkRowEdgeInfo> info;
    for (int64_t col = 0; col < std::min(trimmed, w); col++) {
        const int64_t source = isSecondHalf(l, col) ? col - 1 : col;
        GraphemeCluster character = characterOf(l[source]);
        if (isWhitespace(character)) continue;
        if (!info) info = LinkRowEdgeInfo{col, character, col, character};
        info->lastColumn = col;
        info->lastCharacter = std::move(character);
    }
    return info;
}

// Takes the half-open column range from startCol to endCol, clamped to the line. Second halves are
// skipped so that a wide character enters the text once. A scalar above U+FFFF takes two UTF-16
// units, so text offsets must not be used as columns.
icu::UnicodeString LinkScan::implicitLineSegmentText(const BufferLine& l, int64_t startCol, int64_t endCol) const {
    icu::UnicodeString text;
    const int64_t end = std::min(endCol, l.count());
    for (int64_t col = std::max<int64_t>(startCol, 0); col < end; col++) {
        if (isSecondHalf(l, col)) continue;
        const GraphemeCluster character = characterOf(l[col]);
        for (char32_t s : character) text.append(static_cast<UChar32>(s));
    }
    return text;
}

// Decides whether one link runs across the break by matching a window of text from both rows. The
// lower part starts at the row's first non-blank column, so indentation doesn't cut the link in
// two.
bool LinkScan::seamContainsImplicitLink(int64_t upper, int64_t lower, int64_t upperLastCol,
                                        int64_t lowerFirstCol) const {
    if (!implicitLinkRegex() || !inBuffer(upper) || !inBuffer(lower)) return false;
    const BufferLine& upperLine = line(upper);
    const BufferLine& lowerLine = line(lower);
    // This is an exclusive end. With the last character in column 199 of a 200-column row it is
    // 200, and the window covers columns 104 to 199.
    const int64_t e = std::min(upperLastCol + 1, width(upperLine));
    if (e < 1) return false;
    icu::UnicodeString text = implicitLineSegmentText(upperLine, std::max<int64_t>(0, e - seamWindow), e);
    if (text.isEmpty()) return false;
    const int64_t limit = std::min({lowerFirstCol + seamWindow, lowerLine.getTrimmedLength(), width(lowerLine)});
    if (lowerFirstCol >= limit) return false;
    const icu::UnicodeString lowerText = implicitLineSegmentText(lowerLine, lowerFirstCol, limit);
    if (lowerText.isEmpty()) return false;
    const int32_t seam = text.length();
    text.append(lowerText);
    for (const RegexMatch& m : implicitLinkMatches(text)) {
        // The match needs text on both sides. With the seam at 20, a match from 5 to 20 stops at
        // the break and joins nothing, while one from 5 to 21 does.
        if (m.start < seam && seam < m.end && !precededByDollar(text, m.start)) return true;
    }
    return false;
}

bool LinkScan::canJoinImplicitRows(int64_t upper, int64_t lower) const {
    const auto upperEdge = linkRowEdgeInfo(upper);
    const auto lowerEdge = linkRowEdgeInfo(lower);
    if (!upperEdge || !lowerEdge) return false;
    const int64_t cols = terminal.cols;
    // The upper row must nearly fill the screen. With 80 columns the tolerance is 16, so its last
    // character must be in column 64 or later. Under ten columns a fifth would be 1 or 0, so 2 is
    // used instead.
    const int64_t tolerance = cols < 10 ? 2 : cols / 5;
    if (upperEdge->lastColumn < cols - tolerance) return false;
    // These table lookups come before the seam test because that one runs the regular expression.
    if (!isContinuationCharacter(upperEdge->lastCharacter) || !isContinuationCharacter(lowerEdge->firstCharacter)) {
        return false;
    }
    return seamContainsImplicitLink(upper, lower, upperEdge->lastColumn, lowerEdge->firstColumn);
}

// Grows the group one row at a time in both directions, judging each join by its two rows alone.
// Both returned rows are inclusive, and nothing is returned when neither neighbour joins.
std::optional<std::pair<int64_t, int64_t>> LinkScan::heuristicImplicitGroup(int64_t around) const {
    const int64_t budget = rowBudget();
    int64_t top = around;
    while (top > 0 && around - top < budget && canJoinImplicitRows(top - 1, top)) top--;
    int64_t bottom = around;
    while (inBuffer(bottom + 1) && bottom - around < budget && canJoinImplicitRows(bottom, bottom + 1)) bottom++;
    if (top == around && bottom == around) return std::nullopt;
    return std::make_pair(top, bottom);
}

// Builds the text around the asked cell from the rows marked as wrapped or, if there are none on
// either side, from the heuristic group; the two ways are not mixed. The result is absent when the
// asked cell contributes nothing to the text, as in the empty space after a row's last used cell.
std::optional<ImplicitLineMap> LinkScan::buildImplicitLineMap(const Position& at) const {
    if (!inBuffer(at.row)) return std::nullopt;
    const BufferLine& asked = line(at.row);
    const int64_t askedWidth = width(asked);
    if (askedWidth < 1) return std::nullopt;
    ImplicitLineMap map;
    map.row = at.row;
    map.col = std::clamp<int64_t>(at.col, 0, askedWidth - 1);
    // Only the left column of a wide character gets into the cell list, so the asked column moves
    // there as well.
    if (isSecondHalf(asked, map.col)) map.col -= 1;

    const int64_t budget = rowBudget();
    // A row's wrapped flag says that it continues the row above. The upward walk therefore tests
    // the row it stands on, and the downward walk tests the next one.
    int64_t first = at.row;
    while (first > 0 && at.row - first < budget && line(first).isWrapped()) first--;
    int64_t last = at.row;
    while (inBuffer(last + 1) && last - at.row < budget && line(last + 1).isWrapped()) last++;
    if (first == at.row && last == at.row) {
        if (auto group = heuristicImplicitGroup(at.row)) std::tie(first, last) = *group;
    }

    bool hit = false;
    for (int64_t r = first; r <= last; r++) {
        const BufferLine& l = line(r);
        const int64_t w = width(l);
        // Becomes the exclusive end of the last cell with a code: a wide character at column 10
        // makes it 12. Blank cells before that end stay in the text as spaces.
        int64_t used = 0;
        for (int64_t col = 0; col < w; col++) {
            if (l[col].code != 0) used = col + std::max<int64_t>(l[col].width, 1);
        }
        used = std::min(used, w);
        if (used == 0) continue;
        int64_t start = 0;
        if (r > first) {
            // A continuation row's indentation is layout, not part of the text.
            while (start < used && (isSecondHalf(l, start) || isWhitespace(characterOf(l[start])))) start++;
        }
        for (int64_t col = start; col < used; col++) {
            if (isSecondHalf(l, col)) continue;
            // The offset is taken before the append, so it points at the character's first unit;
            // this push and the one to cells must stay paired.
            map.characterStarts.push_back(map.text.length());
            for (char32_t s : characterOf(l[col])) map.text.append(static_cast<UChar32>(s));
            map.cells.push_back({r, col, std::max<int64_t>(l[col].width, 1)});
        }
        if (r == map.row && map.col >= start && map.col < used) hit = true;
    }
    map.characterStarts.push_back(map.text.length());
    if (map.text.isEmpty() || map.cells.empty() || !hit) return std::nullopt;
    return map;
}

// The character whose text starts exactly at a UTF-16 offset; absent inside a character.
std::optional<size_t> characterAt(const std::vector<int32_t>& starts, int32_t offset) {
    // The offsets never decrease, which the binary search needs. With the starts 0, 2 and 3,
    // offset 2 gives character 1, and offset 1, inside a surrogate pair, gives nothing.
    auto found = std::lower_bound(starts.begin(), starts.end(), offset);
    if (found == starts.end() || *found != offset) return std::nullopt;
    return static_cast<size_t>(found - starts.begin());
}

std::string utf8(const icu::UnicodeString& text, int32_t start, int32_t end) {
    std::string out;
    text.tempSubStringBetween(start, end).toUTF8String(out);
    return out;
}

} // namespace

// Turns a screen row into a buffer row by adding the scroll position: screen row 3 with yDisp 100
// is buffer row 103. Positions outside the buffer move to the nearest cell, so only an empty
// buffer gives no result.
std::optional<Position> Terminal::resolveLinkLocation(const LinkLookupLocation& location, Buffer& in) const {
    Position p = location.position;
    if (location.kind == LinkLookupLocation::Case::screen) p.row += in.yDisp();
    const int64_t count = in.lines().count();
    if (count == 0) return std::nullopt;
    p.col = std::clamp<int64_t>(p.col, 0, std::max<int64_t>(cols - 1, 0));
    p.row = std::clamp<int64_t>(p.row, 0, count - 1);
    return p;
}

// Widens from the asked cell to both sides while the neighbours carry the same payload code. It
// stays within one row, so for a hyperlink that covers several rows the range describes the asked
// row alone.
std::optional<Terminal::LinkMatch> Terminal::explicitLinkMatch(const Position& at, Buffer& in) const {
    LinkScan scan(*this, in);
    const auto code = scan.payloadCode(at);
    if (!code) return std::nullopt;
    const BufferLine& row = scan.line(at.row);
    const int64_t w = scan.width(row);
    const int64_t col = std::clamp<int64_t>(at.col, 0, w - 1);
    int64_t left = col;
    while (left > 0 && row[left - 1].payload.code == *code) left--;
    int64_t right = col;
    while (right < w && row[right].payload.code == *code) right++;

    auto payloadText = [&](int64_t c) -> std::optional<std::string> {
        if (c < 0) return std::nullopt;
        auto value = row[std::min(c, row.count() - 1)].getPayload();
        if (!value) return std::nullopt;
        // The pointer form of any_cast gives null for another type instead of throwing, so a
        // payload that is not a string reads as no link.
        if (const auto* text = std::any_cast<std::string>(&*value)) return *text;
        return std::nullopt;
    };
    // The second attempt serves the right half of a wide character, where the payload may be held
    // by the column to the left.
    auto text = payloadText(at.col);
    if (!text) text = payloadText(at.col - 1);
    if (!text) return std::nullopt;
    // The payload is the OSC 8 data: parameters, ";", then the URI (which may be empty).
    const auto separator = text->find(';');
    if (separator == std::string::npos) return std::nullopt;

    LinkMatch match;
    // Only the first semicolon separates, so "id=a;x;y" gives "x;y".
    match.text = text->substr(separator + 1);
    match.row = at.row;
    match.range = {left, right};
    match.isExplicit = true;
    match.rowRanges = {{at.row, match.range}};
    return match;
}

// Goes through the matches in text order and returns the first that covers the asked cell; links
// elsewhere in the joined rows are passed over.
std::optional<Terminal::LinkMatch> Terminal::implicitLinkMatch(const Position& at, Buffer& in) const {
    LinkScan scan(*this, in);
    const auto map = scan.buildImplicitLineMap(at);
    if (!map || !implicitLinkRegex()) return std::nullopt;
    for (const RegexMatch& m : implicitLinkMatches(map->text)) {
        if (m.end <= m.start || precededByDollar(map->text, m.start)) continue;
        const auto first = characterAt(map->characterStarts, m.start);
        const auto end = characterAt(map->characterStarts, m.end);
        // A match that begins or ends inside a character, such as between a letter and its
        // combining mark, can't be mapped to whole cells and is skipped.
        if (!first || !end || *first >= *end || *first >= map->cells.size()) continue;

        // Holds one column range per row. The map is ordered, so rowRanges lists the rows from top
        // to bottom.
        std::map<int64_t, LinkMatch::Range> rows;
        bool containsAsked = false;
        for (size_t k = *first; k < std::min(*end, map->cells.size()); k++) {
            const ImplicitCellRef& ref = map->cells[k];
            auto [entry, inserted] = rows.try_emplace(ref.row, LinkMatch::Range{ref.col, ref.col + ref.width});
            if (!inserted) {
                entry->second.lowerBound = std::min(entry->second.lowerBound, ref.col);
                entry->second.upperBound = std::max(entry->second.upperBound, ref.col + ref.width);
            }
            if (ref.row == map->row && map->col >= ref.col && map->col < ref.col + ref.width) containsAsked = true;
        }
        if (!containsAsked) continue;
        // The asked cell was found in the match, so this row already has an entry and the
        // subscript inserts nothing.
        const LinkMatch::Range asked = rows[map->row];
        if (asked.lowerBound >= asked.upperBound) continue;

        LinkMatch match;
        match.text = utf8(map->text, m.start, m.end);
        match.row = map->row;
        match.range = asked;
        match.isExplicit = false;
        for (const auto& [row, range] : rows) {
            if (range.lowerBound < range.upperBound) match.rowRanges.push_back({row, range});
        }
        return match;
    }
    return std::nullopt;
}

std::optional<Terminal::LinkMatch> Terminal::linkMatch(const LinkLookupLocation& at, LinkLookupMode mode) {
    Buffer& active = *buffer;
    const auto position = resolveLinkLocation(at, active);
    if (!position) return std::nullopt;
    // An explicit match with an empty URI still counts as found, so the pattern is not tried on
    // the text of such a cell.
    if (auto found = explicitLinkMatch(*position, active)) return found;
    if (mode != LinkLookupMode::explicitAndImplicit) return std::nullopt;
    return implicitLinkMatch(*position, active);
}

std::optional<std::string> Terminal::link(const LinkLookupLocation& at, LinkLookupMode mode) {
    auto found = linkMatch(at, mode);
    if (!found) return std::nullopt;
    return std::move(found->text);
}

} // namespace Ondrel
