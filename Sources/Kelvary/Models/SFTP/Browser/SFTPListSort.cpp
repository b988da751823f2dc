/*
 * Orders the rows of a file listing and remembers the chosen order for each pane. Local and remote
 * entries are first reduced to the same SFTPListItem, so one comparison serves both. The
 * comparison puts folders first, then applies the selected column, then the name, and finally the
 * identity. The column and direction are stored as a small JSON object in UserDefaults, and
 * anything missing or unreadable there falls back to the default sort.
 */
#include "Kelvary/Models/SFTP/Browser/SFTPListSort.h"

#include <QByteArray>
#include <QString>

#include "Kelvary/Models/SFTP/Browser/LocalFileEntry.h"
#include "Kelvary/Models/Common/LocalizedComparison.h"
#include "Kelvary/Models/SFTP/SFTPDirectoryEntry.h"
#include "Kelvary/Models/Common/UnicodeText.h"
#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Platform/Application/UserDefaults.h"

namespace Kelvary {

namespace {

// These names are part of the stored format: after a rename, decoded would no longer find the
// members of sorts saved earlier.
constexpr const char* columnMember = "column";
constexpr const char* ascendingMember = "ascending";

template <typename T>
int threeWay(const T& lhs, const T& rhs)
{
    if (lhs < rhs) return -1;
    return rhs < lhs ? 1 : 0;
}

// Rows with a value come before rows without one in either direction: `decided` holds that final answer.
template <typename T>
int compareOptional(const std::optional<T>& lhs, const std::optional<T>& rhs, std::optional<bool>& decided)
{
    // If only one side has a value, the result goes into `decided` and the returned 0 is not to be
    // used. A size of 10 against no size sets it to true, the reverse to false.
    if (lhs.has_value() != rhs.has_value()) {
        decided = lhs.has_value();
        return 0;
    }
    if (!lhs) return 0;
    return threeWay(*lhs, *rhs);
}

// Code-point order of the canonical forms; a Linux folder can hold two names that differ only in their
// normalization (or in bytes that are not UTF-8 at all), and their raw bytes then keep the order total.
bool identityPrecedes(const std::string& lhs, const std::string& rhs)
{
    // A strict order must not place an item before itself; this also saves building two canonical
    // forms for identical names.
    if (lhs == rhs) return false;
    const std::string lhsCanonical = canonicalForm(lhs);
    const std::string rhsCanonical = canonicalForm(rhs);
    if (lhsCanonical != rhsCanonical) return lhsCanonical < rhsCanonical;
    return lhs < rhs;
}

} // namespace

// These strings are saved with the sort, separately from the titles shown to the user, so a title
// can change without affecting stored settings.
std::string rawValue(SFTPListColumn column)
{
    switch (column) {
    case SFTPListColumn::name: return "name";
    case SFTPListColumn::modified: return "modified";
    case SFTPListColumn::size: return "size";
    case SFTPListColumn::kind: return "kind";
    }
    return "name";
}

std::optional<SFTPListColumn> sftpListColumnFromRawValue(std::string_view raw)
{
    // Searches by way of rawValue, so the two directions cannot disagree. A new column must also
    // be in allSFTPListColumns to be found.
    for (SFTPListColumn column : allSFTPListColumns) {
        if (rawValue(column) == raw) return column;
    }
    return std::nullopt;
}

std::string title(SFTPListColumn column)
{
    switch (column) {
    case SFTPListColumn::name: return "名稱";
    case SFTPListColumn::modified: return "修改日期";
    case SFTPListColumn::size: return "大小";
    case SFTPListColumn::kind: return "類型";
    }
    return "名稱";
}

SFTPListItem SFTPListItem::local(const LocalFileEntry& entry)
{
    SFTPListItem item;
    item.name = entry.url.filename().string();
    item.identity = entry.url.string();
    // A link to a folder counts as a folder for grouping, although its kind label still comes from
    // symbolicLink.
    item.directory = entry.isNavigableDirectory();
    item.modified = entry.modificationDate;
    // Folders carry no size, so sorting by size finds them all equal and leaves them in name
    // order.
    if (!item.directory) item.size = entry.size;
    item.kind = label(entry.kind());
    return item;
}

SFTPListItem SFTPListItem::remote(const SFTPDirectoryEntry& entry)
{
    SFTPListItem item;
    item.name = entry.name;
    item.identity = entry.name;
    item.directory = entry.isDirectory();
    item.modified = entry.attributes.modificationTime;
    if (!item.directory) item.size = entry.attributes.size;
    item.kind = label(entry.kind());
    return item;
}

void SFTPListSort::select(SFTPListColumn clicked)
{
    if (clicked == column) {
        ascending = !ascending;
        return;
    }
    column = clicked;
    // A newly chosen name or kind column starts ascending; size and date start descending, with
    // the largest or newest first.
    ascending = clicked == SFTPListColumn::name || clicked == SFTPListColumn::kind;
}

bool SFTPListSort::precedes(const SFTPListItem& lhs, const SFTPListItem& rhs) const
{
    // Decided before the direction is looked at, so folders stay on top in descending order too.
    if (lhs.directory != rhs.directory) return lhs.directory;

    int order = 0;
    std::optional<bool> decided;
    switch (column) {
    case SFTPListColumn::name: order = localizedStandardCompare(lhs.name, rhs.name); break;
    case SFTPListColumn::kind: order = localizedStandardCompare(lhs.kind, rhs.kind); break;
    case SFTPListColumn::size: order = compareOptional(lhs.size, rhs.size, decided); break;
    case SFTPListColumn::modified: order = compareOptional(lhs.modified, rhs.modified, decided); break;
    }
    // Must come before the direction is applied, or rows without a value would move to the top
    // when the order is reversed.
    if (decided) return *decided;
    if (order != 0) return ascending ? order < 0 : order > 0;

    // Rows the column cannot tell apart are always alphabetical, whatever the direction.
    const int byName = localizedStandardCompare(lhs.name, rhs.name);
    if (byName != 0) return byName < 0;
    return identityPrecedes(lhs.identity, rhs.identity);
}

std::string SFTPListSort::encoded() const
{
    const nlohmann::json value = {{columnMember, rawValue(column)}, {ascendingMember, ascending}};
    return Json::compact(value).value_or(std::string());
}

std::optional<SFTPListSort> SFTPListSort::decoded(ByteView bytes)
{
    const auto value = Json::parse(bytes);
    if (!value || !value->is_object()) return std::nullopt;
    const auto columnValue = value->find(columnMember);
    const auto ascendingValue = value->find(ascendingMember);
    if (columnValue == value->end() || !columnValue->is_string()) return std::nullopt;
    if (ascendingValue == value->end() || !ascendingValue->is_boolean()) return std::nullopt;
    const auto decodedColumn = sftpListColumnFromRawValue(columnValue->get<std::string>());
    if (!decodedColumn) return std::nullopt;
    return SFTPListSort{*decodedColumn, ascendingValue->get<bool>()};
}

std::string SFTPListSort::userDefaultsKey(std::string_view pane)
{
    return "sftp.list.sort." + std::string(pane);
}

void SFTPListSort::save(UserDefaults* defaults, std::string_view pane) const
{
    const std::string bytes = encoded();
    // If encoding gave nothing, the previously saved sort is left in place rather than overwritten
    // with empty data.
    if (bytes.empty() || defaults == nullptr) return;
    defaults->set(QString::fromStdString(userDefaultsKey(pane)),
                  QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

SFTPListSort SFTPListSort::load(const UserDefaults* defaults, std::string_view pane)
{
    if (defaults == nullptr) return defaultSort();
    const auto stored = defaults->dataValue(QString::fromStdString(userDefaultsKey(pane)));
    if (!stored) return defaultSort();
    // This view borrows the bytes of `stored`, which must therefore live until decoding is done.
    const ByteView bytes(reinterpret_cast<const std::uint8_t*>(stored->constData()),
                         static_cast<std::size_t>(stored->size()));
    return decoded(bytes).value_or(defaultSort());
}

} // namespace Kelvary
