/*
 * Turns a local or remote directory entry into the finished texts, symbol and tint of one list
 * row, so that painting needs no further lookups in the entry. Both builders fill in the name and
 * the kind text first and then call finish, which adds the permission texts and joins the spoken
 * label from those two. Missing values become visible placeholders, never empty cells. The search
 * highlight's runs and colour are worked out here too.
 */
#include "Kelvary/Views/SFTP/SFTPFileRowText.h"

#include "Kelvary/Models/SFTP/Browser/LocalFileEntry.h"
#include "Kelvary/Models/SFTP/SFTPDirectoryEntry.h"
#include "Kelvary/Models/SFTP/SFTPPermissionMode.h"
#include "Kelvary/Views/SFTP/SFTPDisplayFormatter.h"
#include "Kelvary/Views/Common/SheetStyle.h"

namespace Kelvary::SFTPFileRowText {

namespace {

using SheetStyle::text;

QString symbolic(std::uint32_t permissions, SFTPFileKind kind)
{
    return QString::fromStdString(SFTPPermissionMode(permissions).symbolicString(kind));
}

// A folder shows the dash even when a size is known. A size of 0 is a known size and gives "0
// 位元組".
QString sizeText(bool folder, std::optional<std::uint64_t> size)
{
    if (folder || !size) return text("—");
    return SFTPDisplayFormatter::byteCount(*size);
}

QString kindText(SFTPFileKind kind)
{
    return QString::fromStdString(label(kind));
}

// Needs row.name and row.kindText already set; called earlier, it would leave gaps in the spoken
// label.
void finish(SFTPFileRowContent& row, std::optional<std::uint32_t> permissions, SFTPFileKind kind)
{
    row.permissionLine = permissionDisplayText(permissions, kind);
    row.helpText = permissionHelpText(permissions, kind);
    row.accessibilityLabel =
        row.name + text("，") + row.kindText + text("，") + permissionAccessibilityText(permissions, kind);
}

} // namespace

QString octal(std::uint32_t mode)
{
    // Bits outside the mask are cut off first, and the digits get no leading zeros: a masked octal
    // 044 reads "44".
    return QString::number(mode & SFTPPermissionMode::permissionMask, 8);
}

QString permissionDisplayText(std::optional<std::uint32_t> permissions, SFTPFileKind kind)
{
    // Only a missing value counts as unknown; a mode of 0 is still written out in symbols.
    if (!permissions) return text("權限未知");
    return symbolic(*permissions, kind);
}

QString permissionHelpText(std::optional<std::uint32_t> permissions, SFTPFileKind kind)
{
    if (!permissions) return text("權限未知");
    return text("權限：") + symbolic(*permissions, kind) + text("（") + octal(*permissions) + text("）");
}

QString permissionAccessibilityText(std::optional<std::uint32_t> permissions, SFTPFileKind kind)
{
    if (!permissions) return text("權限未知");
    // Spells out "八進位" where the tooltip uses brackets, since this text is meant to be heard.
    return text("權限 ") + symbolic(*permissions, kind) + text("，八進位 ") + octal(*permissions);
}

SFTPFileRowContent localFileRow(const LocalFileEntry& entry, const QTimeZone& zone)
{
    SFTPFileRowContent row;
    std::filesystem::path name = entry.url.filename();
    // A path ending in a slash has an empty filename: "/srv/data/" falls back to its parent path
    // "/srv/data" and gives "data". For "/" that is empty as well, and the whole path is shown.
    if (name.empty()) name = entry.url.parent_path().filename();
    row.name = QString::fromStdString(name.empty() ? entry.url.string() : name.string());
    // The link flag is tested first, so an entry that is both link and directory gets the arrow.
    row.symbol = entry.isSymbolicLink ? "arrowshape.turn.up.right.fill" : (entry.isDirectory ? "folder.fill" : "doc");
    row.accentTint = entry.isNavigableDirectory();
    row.dateText = SFTPDisplayFormatter::date(entry.modificationDate, zone);
    row.sizeText = sizeText(entry.isNavigableDirectory(), entry.size);
    const SFTPFileKind kind = entry.kind();
    row.kindText = kindText(kind);
    finish(row, entry.permissions, kind);
    return row;
}

SFTPFileRowContent remoteFileRow(const SFTPDirectoryEntry& entry, const QTimeZone& zone)
{
    SFTPFileRowContent row;
    row.name = QString::fromStdString(entry.name);
    const SFTPFileKind kind = entry.kind();
    // The kind alone decides here, so a remote link gets neither folder symbol nor accent, and its
    // size is shown when known.
    row.symbol = kind == SFTPFileKind::directory
        ? "folder.fill"
        : (kind == SFTPFileKind::symbolicLink ? "arrowshape.turn.up.right.fill" : "doc");
    row.accentTint = kind == SFTPFileKind::directory;
    row.dateText = SFTPDisplayFormatter::date(entry.attributes.modificationTime, zone);
    row.sizeText = sizeText(kind == SFTPFileKind::directory, entry.attributes.size);
    row.kindText = kindText(kind);
    finish(row, entry.attributes.permissions, kind);
    return row;
}

std::vector<FilenameSearch::Match> highlightRuns(const QString& name, const QString& query)
{
    // The views borrow the strings' UTF-16 data without copying it, so they are good only for this
    // call.
    return FilenameSearch::matches(std::u16string_view(reinterpret_cast<const char16_t*>(name.utf16()),
                                                       static_cast<std::size_t>(name.size())),
                                   std::u16string_view(reinterpret_cast<const char16_t*>(query.utf16()),
                                                       static_cast<std::size_t>(query.size())));
}

QColor highlightColor(bool dark)
{
    // A light orange for dark backgrounds and a deep one for light backgrounds keep the match
    // readable on both.
    return dark ? QColor::fromRgbF(1.0f, 0.6f, 0.43f) : QColor::fromRgbF(0.64f, 0.18f, 0.02f);
}

} // namespace Kelvary::SFTPFileRowText
