/*
 * Selects the hosts that match a search text and returns copies of them in a fixed order. The
 * query is trimmed and folded once, each host's texts and port are tested against it, and the kept
 * hosts are sorted through pointers and prepared keys.
 */
#include "Kelvary/Models/Credentials/ProtectedCredentialsList.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "Kelvary/Models/Common/LocalizedComparison.h"
#include "Kelvary/Models/Common/UnicodeText.h"

namespace Kelvary::ProtectedCredentialsList {

namespace {

icu::UnicodeString folded(std::string_view text)
{
    // Composing first makes both spellings of "É" fold to the same code units, so a plain
    // substring search finds either.
    const std::string canonical = canonicalForm(text);
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(canonical.data(), static_cast<std::int32_t>(canonical.size())));
    unicode.foldCase(U_FOLD_CASE_DEFAULT);
    return unicode;
}

bool containsFolded(std::string_view text, const icu::UnicodeString& needle)
{
    return folded(text).indexOf(needle) >= 0;
}

// Holds the keys computed once per kept host, so sorting only compares strings. The pointer refers
// into the caller's vector, which must stay unchanged until the hosts are copied out.
struct SortEntry {
    std::string titleKey;
    std::string addressKey;
    std::string idText;
    const HostProfile* host;
};

} // namespace

std::string displayTitle(const HostProfile& host)
{
    std::string title = trimmed(host.name);
    return title.empty() ? host.hostname : title;
}

std::vector<HostProfile> filtered(const std::vector<HostProfile>& hosts, std::string_view query)
{
    const std::string needle = trimmed(query);
    const icu::UnicodeString foldedNeedle = folded(needle);

    std::vector<SortEntry> kept;
    kept.reserve(hosts.size());
    for (const auto& host : hosts) {
        const std::string title = displayTitle(host);
        // A blank query keeps every host. The port is searched as decimal text, so "22" finds both
        // 22 and 2222.
        const bool matches = needle.empty() || containsFolded(title, foldedNeedle)
                          || containsFolded(host.hostname, foldedNeedle) || containsFolded(host.username, foldedNeedle)
                          || std::to_string(host.port).find(needle) != std::string::npos;
        if (!matches) continue;
        kept.push_back({localizedStandardSortKey(title), localizedStandardSortKey(host.addressDescription()),
                        host.id.uuidString(), &host});
    }
    // The identifier decides between hosts with equal title and address keys.
    std::stable_sort(kept.begin(), kept.end(), [](const SortEntry& lhs, const SortEntry& rhs) {
        if (lhs.titleKey != rhs.titleKey) return lhs.titleKey < rhs.titleKey;
        if (lhs.addressKey != rhs.addressKey) return lhs.addressKey < rhs.addressKey;
        return lhs.idText < rhs.idText;
    });

    std::vector<HostProfile> result;
    result.reserve(kept.size());
    for (const auto& entry : kept) result.push_back(*entry.host);
    return result;
}

} // namespace Kelvary::ProtectedCredentialsList
