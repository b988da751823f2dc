/*
 * Splits the text at line feeds, turns each non-empty line into a record or nothing, drops records
 * whose id was already seen, and sorts the rest. A line is handled as byte spans into the original
 * text: trimmed, cut into fields, then checked for a decodable key and for agreement with ssh's
 * reading. Trimming and splitting judge white space by Unicode code point, while the ssh check
 * compares single bytes.
 */
#include "Kelvary/Models/KnownHosts/KnownHostsParser.h"

#include "Kelvary/Models/Common/LocalizedComparison.h"
#include "Kelvary/Platform/Formats/Base64.h"
#include "Kelvary/Platform/Crypto/Crypto.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <unordered_set>

namespace Kelvary::KnownHostsParser {

namespace {

// A half-open byte range: `end` is the offset after the last byte, and equal ends mean empty.
struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// Code points are judged one at a time; a malformed sequence is never white space.
class CodePoints {
public:
    // Only the pointer and the length are kept, so the text must outlive this object.
    explicit CodePoints(std::string_view text)
        : bytes_(reinterpret_cast<const std::uint8_t*>(text.data())), length_(static_cast<std::int32_t>(text.size()))
    {
    }

    // The offset after the code point at `offset`, and whether that code point is white space.
    std::size_t next(std::size_t offset, bool& isWhiteSpace) const
    {
        std::int32_t position = static_cast<std::int32_t>(offset);
        UChar32 codePoint = 0;
        // Malformed bytes give a negative code point, yet the position still moves forward, so
        // loops built on this always advance.
        U8_NEXT(bytes_, position, length_, codePoint);
        isWhiteSpace = codePoint >= 0 && u_isUWhiteSpace(codePoint);
        return static_cast<std::size_t>(position);
    }

    // The offset of the code point that ends at `offset`, and whether it is white space.
    std::size_t previous(std::size_t offset, std::size_t start, bool& isWhiteSpace) const
    {
        std::int32_t position = static_cast<std::int32_t>(offset);
        UChar32 codePoint = 0;
        U8_PREV(bytes_, static_cast<std::int32_t>(start), position, codePoint);
        isWhiteSpace = codePoint >= 0 && u_isUWhiteSpace(codePoint);
        return static_cast<std::size_t>(position);
    }

private:
    const std::uint8_t* bytes_;
    std::int32_t length_;
};

Span trimmedSpan(const CodePoints& points, std::size_t length)
{
    Span span{0, length};
    bool white = false;
    while (span.begin < span.end) {
        const std::size_t after = points.next(span.begin, white);
        if (!white) break;
        span.begin = after;
    }
    // A line of white space alone was already used up from the front, so this loop does not run
    // and the span comes out empty.
    while (span.end > span.begin) {
        const std::size_t before = points.previous(span.end, span.begin, white);
        if (!white) break;
        span.end = before;
    }
    return span;
}

std::vector<Span> fieldsOf(const CodePoints& points, Span line)
{
    std::vector<Span> fields;
    std::size_t offset = line.begin;
    std::optional<std::size_t> fieldStart;
    bool white = false;
    while (offset < line.end) {
        const std::size_t after = points.next(offset, white);
        if (white && fieldStart) {
            fields.push_back({*fieldStart, offset});
            fieldStart.reset();
        } else if (!white && !fieldStart) {
            fieldStart = offset;
        }
        offset = after;
    }
    // A field that reaches the end of the line has no white space after it to close it. "h  k"
    // gives the spans 0 to 1 and, from here, 3 to 4.
    if (fieldStart) fields.push_back({*fieldStart, line.end});
    return fields;
}

// ssh skips only spaces and tabs before the host field, ends the key blob at the next space or tab, and its
// Base64 reader passes over the other ASCII white space inside the blob.
bool sshReadsTrimmedLineAlike(std::string_view line, Span trimmed, std::size_t keyStart)
{
    for (std::size_t i = 0; i < trimmed.begin; ++i) {
        if (line[i] != ' ' && line[i] != '\t') return false;
    }
    // Looks at the bytes trimmed off that ssh would still count as key. In "host ssh-rsa AAAA\r"
    // the trimmed line ends at 17 and the blob at 18, so only the CR is tested, and it passes. A
    // trailing no-break space would fail. When a space and a comment follow the key, the blob ends
    // before the trimmed line does and nothing is tested.
    std::size_t blobEnd = line.find_first_of(" \t", keyStart);
    if (blobEnd == std::string_view::npos) blobEnd = line.size();
    for (std::size_t i = trimmed.end; i < blobEnd; ++i) {
        if (line[i] != '\v' && line[i] != '\f' && line[i] != '\r') return false;
    }
    return true;
}

std::string_view slice(std::string_view text, Span span)
{
    return text.substr(span.begin, span.end - span.begin);
}

std::optional<KnownHostRecord> recordOf(std::string_view line)
{
    const CodePoints points(line);
    const Span trimmed = trimmedSpan(points, line.size());
    if (trimmed.begin == trimmed.end || line[trimmed.begin] == '#') return std::nullopt;

    const std::vector<Span> fields = fieldsOf(points, trimmed);
    std::size_t first = 0;
    KnownHostRecord record;
    if (!fields.empty() && line[fields.front().begin] == '@') {
        record.marker = std::string(slice(line, fields.front()));
        first = 1;
    }
    // Host, key type and key are required, so a line needs three fields, or four when a marker
    // comes first.
    if (fields.size() < first + 3) return std::nullopt;
    const Span key = fields[first + 2];
    // Decoded only as a test; the record keeps the key text as written.
    if (!Base64::decode(slice(line, key))) return std::nullopt;
    if (!sshReadsTrimmedLineAlike(line, trimmed, key.begin)) return std::nullopt;

    record.hostField = std::string(slice(line, fields[first]));
    record.keyType = std::string(slice(line, fields[first + 1]));
    record.keyData = std::string(slice(line, key));
    for (std::size_t i = first + 3; i < fields.size(); ++i) {
        if (!record.comment.empty()) record.comment += ' ';
        record.comment += slice(line, fields[i]);
    }
    record.rawLine = std::string(slice(line, trimmed));
    // Hashing the trimmed line gives lines that differ only in their outer white space the same
    // id, and `parse` drops repeats by it.
    record.id = Crypto::sha256Hex(byteView(record.rawLine));
    return record;
}

// Collation keys order exactly as the comparison does, and are computed once per record instead of twice
// per comparison.
void sortByDisplayHost(std::vector<KnownHostRecord>& records)
{
    std::vector<std::string> keys;
    keys.reserve(records.size());
    for (const auto& record : records) keys.push_back(localizedStandardSortKey(record.displayHost()));
    std::vector<std::size_t> order(records.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Positions are sorted instead of records because `keys` is indexed by the original position.
    // The stable sort keeps records with equal keys in file order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    std::vector<KnownHostRecord> sorted;
    sorted.reserve(records.size());
    // Each position occurs once in `order`, so no record is moved from twice.
    for (std::size_t index : order) sorted.push_back(std::move(records[index]));
    records = std::move(sorted);
}

} // namespace

std::vector<KnownHostRecord> parse(std::string_view text)
{
    std::vector<KnownHostRecord> records;
    std::unordered_set<std::string> seen;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) {
            // The insertion reports false for an id already present, so the first of repeated
            // lines is kept. The set holds its own copy of the id, which leaves the record free to
            // be moved.
            if (auto record = recordOf(text.substr(start, end - start)); record && seen.insert(record->id).second) {
                records.push_back(std::move(*record));
            }
        }
        // Steps over the LF. For a last line without one, `end` is the text size, so `start`
        // passes it and the loop ends.
        start = end + 1;
    }
    sortByDisplayHost(records);
    return records;
}

} // namespace Kelvary::KnownHostsParser
