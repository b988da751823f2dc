#pragma once

// The order of the rows of an SFTP pane: the sorting column and direction a header click chooses, the sort
// key of one row, the comparison of two keys (folders first, then the column, then the name, then the row's
// identity, so that the order is total), and each pane's choice kept in the user defaults as a small JSON
// object under "sftp.list.sort.<pane>".

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Kelvary/Platform/Formats/Bytes.h"
#include "Kelvary/Platform/Formats/Date.h"

namespace Kelvary {

class UserDefaults;
struct LocalFileEntry;
struct SFTPDirectoryEntry;

enum class SFTPListColumn {
    name,
    modified,
    size,
    kind,
};

// Also the order of the header's columns.
inline constexpr std::array<SFTPListColumn, 4> allSFTPListColumns = {
    SFTPListColumn::name,
    SFTPListColumn::modified,
    SFTPListColumn::size,
    SFTPListColumn::kind,
};

// "name", "modified", "size", "kind".
std::string rawValue(SFTPListColumn column);
std::optional<SFTPListColumn> sftpListColumnFromRawValue(std::string_view raw);
// "名稱", "修改日期", "大小", "類型".
std::string title(SFTPListColumn column);

// The sort key of one row, made afresh for every row each time a pane is sorted.
struct SFTPListItem {
    std::string name;
    // Different for every row of one pane: the last tie-break.
    std::string identity;
    // Rows of the folder group come first in either direction.
    bool directory = false;
    std::optional<Date> modified;
    // Absent for folders.
    std::optional<std::uint64_t> size;
    // The label of the item's kind.
    std::string kind;

    // A local row: a link to a folder sorts among the folders, without a size, under the kind "連結".
    static SFTPListItem local(const LocalFileEntry& entry);
    static SFTPListItem remote(const SFTPDirectoryEntry& entry);
};

// The pane names of the user-defaults keys.
inline constexpr std::string_view localSFTPPane = "local";
inline constexpr std::string_view remoteSFTPPane = "remote";

struct SFTPListSort {
    SFTPListColumn column = SFTPListColumn::name;
    bool ascending = true;

    // Name, ascending: used whenever no stored choice can be read.
    static constexpr SFTPListSort defaultSort() { return {}; }

    // A click on the current column turns the direction; another column starts ascending for names and
    // kinds, descending (newest, largest first) for dates and sizes.
    void select(SFTPListColumn clicked);

    // A strict total order on rows of different identity; no row precedes itself.
    bool precedes(const SFTPListItem& lhs, const SFTPListItem& rhs) const;

    // Orders `entries` by their keys, keeping the listed order of rows that compare the same.
    template <typename Entry, typename MakeItem>
    void sort(std::vector<Entry>& entries, MakeItem makeItem) const;

    // {"ascending":…,"column":"…"}; decoding needs both members, ignores others and refuses unknown columns.
    std::string encoded() const;
    static std::optional<SFTPListSort> decoded(ByteView bytes);

    // The key of a pane: "sftp.list.sort." followed by the pane name.
    static std::string userDefaultsKey(std::string_view pane);
    // Stores the encoded bytes as a data value; without a store nothing happens.
    void save(UserDefaults* defaults, std::string_view pane) const;
    // The stored sort, or the default when there is no store, no value or one that does not decode.
    static SFTPListSort load(const UserDefaults* defaults, std::string_view pane);

    friend constexpr bool operator==(const SFTPListSort&, const SFTPListSort&) = default;
};

template <typename Entry, typename MakeItem>
void SFTPListSort::sort(std::vector<Entry>& entries, MakeItem makeItem) const
{
    std::vector<std::pair<SFTPListItem, Entry>> keyed;
    keyed.reserve(entries.size());
    for (Entry& entry : entries) {
        SFTPListItem item = makeItem(std::as_const(entry));
        keyed.emplace_back(std::move(item), std::move(entry));
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [this](const auto& lhs, const auto& rhs) { return precedes(lhs.first, rhs.first); });
    entries.clear();
    for (auto& pair : keyed) entries.push_back(std::move(pair.second));
}

} // namespace Kelvary
