/*
 * Supplies the fixed operation rows and the search that filters, ranks and orders palette rows for
 * a typed query. A query that parses as an SSH endpoint selects rows by equal endpoint and adds a
 * one-time connection row; other queries are split into terms that must all occur in a row's text.
 * Both sides of a text comparison pass through the same folding. Passing rows are sorted as
 * pointers into the caller's list and copied only into the final result.
 */
#include "Kelvary/Models/QuickActions/QuickAction.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <tuple>
#include <type_traits>
#include <unordered_set>

#include "Kelvary/Models/Common/HashCombine.h"
#include "Kelvary/Models/Common/UnicodeText.h"

namespace Kelvary {

namespace {

// Limits saved hosts only, and only while the query is blank; the other sections are shown in
// full.
constexpr std::size_t blankQueryHostLimit = 6;

struct OperationRow {
    QuickActionOperation operation;
    const char* title;
    const char* symbol;
    const char* keywords;
};

// The order here is the order `operations()` returns. Keep the array size equal to the number of
// rows: a larger size would still compile and leave null title pointers, which `operations()`
// would assign to strings.
constexpr std::array<OperationRow, 7> operationRows = {{
    {QuickActionOperation::hosts, "返回所有主機", "server.rack", "hosts 首頁 主機 群組"},
    {QuickActionOperation::sftp, "開啟 SFTP", "folder", "sftp 檔案 傳輸 上傳 下載"},
    {QuickActionOperation::terminal, "開啟本機 Terminal", "terminal", "terminal local 本地 本機 終端"},
    {QuickActionOperation::serial, "開啟 Serial 設定", "cable.connector", "serial 串列 串口"},
    {QuickActionOperation::knownHosts, "查看 Known Hosts", "checkmark.shield", "known hosts 指紋 信任"},
    {QuickActionOperation::logs, "查看 Logs", "clock.arrow.circlepath", "logs log 連線 紀錄 記錄 歷史"},
    {QuickActionOperation::snippets, "開啟常用指令庫", "curlybraces", "snippet command 常用 指令庫 指令"},
}};

// The default Unicode lower-case mapping, whatever the process locale, in composed form so that substring
// tests compare characters rather than spellings of them.
std::string folded(std::string_view text)
{
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
    // The root locale keeps the result independent of user settings; under Turkish rules "I" would
    // become a dotless "ı" and "SERIAL" would no longer match "serial".
    unicode.toLower(icu::Locale::getRoot());
    std::string result;
    unicode.toUTF8String(result);
    return canonicalForm(result);
}

bool isQueryTrimmable(UChar32 value)
{
    // Tab, the line breaks and U+0085 are control characters, not separators, so the category test
    // below would miss them. That test covers the ordinary space and others such as the
    // ideographic space U+3000.
    if (value == 0x09 || (value >= 0x0A && value <= 0x0D) || value == 0x85) return true;
    const auto category = U_GET_GC_MASK(value);
    return (category & U_GC_Z_MASK) != 0;
}

std::string_view trimmedQuery(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 value;
        U8_NEXT(bytes, next, length, value);
        if (value < 0 || !isQueryTrimmable(value)) break;
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t previous = end;
        UChar32 value;
        U8_PREV(bytes, start, previous, value);
        // A malformed sequence gives a negative value and stops the trimming, so broken bytes stay
        // in the query.
        if (value < 0 || !isQueryTrimmable(value)) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

std::vector<std::string> termsOf(const std::string& normalizedQuery)
{
    std::vector<std::string> terms;
    const auto* bytes = reinterpret_cast<const uint8_t*>(normalizedQuery.data());
    const auto length = static_cast<int32_t>(normalizedQuery.size());
    int32_t offset = 0;
    int32_t termStart = 0;
    while (offset < length) {
        const int32_t begin = offset;
        UChar32 value;
        U8_NEXT(bytes, offset, length, value);
        if (value >= 0 && u_isUWhiteSpace(value)) {
            // A run of white space adds no empty terms. In "known  hosts" the first space closes
            // "known" at 5 and moves the term start to 6; at the second space the term would be
            // empty, so only the start moves, to 7.
            if (begin > termStart) terms.push_back(normalizedQuery.substr(termStart, begin - termStart));
            termStart = offset;
        }
    }
    if (length > termStart) terms.push_back(normalizedQuery.substr(termStart));
    return terms;
}

// A row that passed the filter. The pointer refers to the caller's list, which must stay unchanged
// until the results are copied out.
struct Candidate {
    const QuickActionItem* item;
    int rank;
    std::size_t position;
};

int rankOf(const QuickActionItem& item, const std::string& normalizedQuery)
{
    // An empty query is a prefix of every title; giving all rows the same rank leaves them in list
    // order within their section.
    if (normalizedQuery.empty()) return 2;
    const std::string title = folded(item.title);
    if (title == normalizedQuery) return 0;
    // Lower ranks come first: 0 for the whole title, 1 for its beginning, 2 for a match elsewhere.
    // "查看" ranks "查看 Logs" as 1, while "sftp" ranks "開啟 SFTP" as 2. A title shorter than the query
    // compares unequal.
    if (title.compare(0, normalizedQuery.size(), normalizedQuery) == 0) return 1;
    return 2;
}

bool matchesTerms(const QuickActionItem& item, const std::vector<std::string>& terms)
{
    if (terms.empty()) return true;
    // Terms may match in different fields, so "sftp 上傳" finds the SFTP row. Since terms hold no
    // white space, the joining spaces keep a term from matching across the seam between two
    // fields.
    const std::string text = folded(item.title + " " + item.detail + " " + item.keywords);
    return std::all_of(terms.begin(), terms.end(),
                       [&](const std::string& term) { return text.find(term) != std::string::npos; });
}

} // namespace

std::string rawValue(QuickActionOperation operation)
{
    switch (operation) {
    case QuickActionOperation::hosts: return "hosts";
    case QuickActionOperation::sftp: return "sftp";
    case QuickActionOperation::terminal: return "terminal";
    case QuickActionOperation::serial: return "serial";
    case QuickActionOperation::knownHosts: return "knownHosts";
    case QuickActionOperation::logs: return "logs";
    case QuickActionOperation::snippets: return "snippets";
    }
    return {};
}

std::optional<QuickActionOperation> quickActionOperationFromRawValue(std::string_view raw)
{
    // Inverts `rawValue` by trying each listed operation, so the names are kept in one place. An
    // operation missing from the list could be written but not read back.
    for (auto operation : allQuickActionOperations) {
        if (rawValue(operation) == raw) return operation;
    }
    return std::nullopt;
}

std::optional<QuickActionItem::Section> quickActionSectionFromRawValue(int raw)
{
    // The bounds follow the first and last values of `Section`; the cast itself rejects nothing,
    // so a new section has to widen them.
    if (raw < 0 || raw > 3) return std::nullopt;
    return static_cast<QuickActionItem::Section>(raw);
}

std::vector<QuickActionItem> QuickActionItem::operations()
{
    std::vector<QuickActionItem> rows;
    rows.reserve(operationRows.size());
    for (const auto& row : operationRows) {
        QuickActionItem item;
        item.id = QuickActionDestination::operation(row.operation);
        item.section = Section::operations;
        item.title = row.title;
        item.hint = "操作";
        item.symbol = row.symbol;
        item.keywords = row.keywords;
        rows.push_back(std::move(item));
    }
    return rows;
}

QuickActionItem QuickActionItem::temporary(const QuickSSHRequest& request)
{
    QuickActionItem item;
    item.id = QuickActionDestination::temporarySSH(request);
    item.section = Section::temporary;
    item.title = "臨時連線：" + request.endpointText();
    item.detail = "不加入主機庫";
    item.hint = "連線";
    item.symbol = "terminal";
    // The endpoint makes this row comparable with a typed connection text, just like rows that
    // carry one from elsewhere.
    item.endpoint = request;
    return item;
}

std::vector<QuickActionItem> QuickActionSearch::results(const std::vector<QuickActionItem>& items,
                                                        std::string_view query)
{
    const std::string normalizedQuery = folded(trimmedQuery(query));
    const std::vector<std::string> terms = termsOf(normalizedQuery);
    // Parsed from the text as typed, because the folded query has lost its letter case.
    const std::optional<QuickSSHRequest> request = QuickSSHRequest::parse(query);

    // A saved host with an open saved-host session is listed through that session only.
    std::unordered_set<UUID> openHosts;
    // Collected in a pass of its own, since a session may stand after its host in the list.
    // Sessions count even when they do not match the query, and a session without a host id hides
    // nothing.
    for (const auto& item : items) {
        if (item.section == QuickActionItem::Section::sessions && item.hostID) openHosts.insert(*item.hostID);
    }

    std::vector<Candidate> passing;
    for (std::size_t position = 0; position < items.size(); ++position) {
        const QuickActionItem& item = items[position];
        if (item.section == QuickActionItem::Section::hosts && item.hostID && openHosts.count(*item.hostID)) continue;
        // A parsed request replaces the term search altogether. Rows without an endpoint never
        // equal it, so the rows from `operations()` drop out.
        const bool passes = request ? item.endpoint == request : matchesTerms(item, terms);
        if (!passes) continue;
        passing.push_back({&item, rankOf(item, normalizedQuery), position});
    }
    // Section comes before rank, so a session of rank 2 still precedes a host of rank 0. The
    // position is unique and settles every tie, which is why an unstable sort gives a fixed order.
    std::sort(passing.begin(), passing.end(), [](const Candidate& lhs, const Candidate& rhs) {
        return std::tuple(static_cast<int>(lhs.item->section), lhs.rank, lhs.position)
            < std::tuple(static_cast<int>(rhs.item->section), rhs.rank, rhs.position);
    });

    std::vector<QuickActionItem> result;
    result.reserve(passing.size() + 1);
    const bool blankQuery = !request && normalizedQuery.empty();
    std::size_t hostsKept = 0;
    for (const auto& candidate : passing) {
        if (blankQuery && candidate.item->section == QuickActionItem::Section::hosts) {
            // Goes on instead of stopping, because later sections follow the hosts. With nine
            // hosts and seven operations passing, six hosts and all seven operations are kept.
            if (hostsKept == blankQueryHostLimit) continue;
            ++hostsKept;
        }
        result.push_back(*candidate.item);
    }
    // Added after filtering and sorting, so it is always the last row and needs no match of its
    // own.
    if (request) result.push_back(QuickActionItem::temporary(*request));
    return result;
}

} // namespace Kelvary

std::size_t std::hash<Kelvary::QuickActionDestination>::operator()(
    const Kelvary::QuickActionDestination& value) const noexcept
{
    // Starting from the index of the held alternative lets a session and a host with the same UUID
    // begin from different seeds.
    std::size_t seed = value.value.index();
    std::visit(
        [&](const auto& payload) {
            using Payload = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<Payload, Kelvary::QuickActionDestination::Session>) {
                Kelvary::hashField(seed, payload.sessionID);
            } else if constexpr (std::is_same_v<Payload, Kelvary::QuickActionDestination::Host>) {
                Kelvary::hashField(seed, payload.hostID);
            } else if constexpr (std::is_same_v<Payload, Kelvary::QuickActionDestination::TemporarySSH>) {
                Kelvary::hashField(seed, payload.request);
            } else {
                // Reached by `Operation` only. A further alternative in the variant would land
                // here too and fail to compile unless it had an `operation` member.
                Kelvary::hashField(seed, static_cast<int>(payload.operation));
            }
        },
        value.value);
    return seed;
}
