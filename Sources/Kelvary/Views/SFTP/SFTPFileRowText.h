#pragma once

// What one row of either SFTP file list shows, derived from its entry alone: name, symbol and its tint, the
// permission line, date, size and kind columns, the tooltip and the spoken summary; and where the search
// text matched in the name. Pure values, so the list's delegate paints tens of thousands of rows from them
// and tests read them without widgets.

#include <QColor>
#include <QString>
#include <QTimeZone>

#include <cstdint>
#include <optional>
#include <vector>

#include "Kelvary/Models/SFTP/Browser/FilenameSearch.h"
#include "Kelvary/Models/SFTP/SFTPFileKind.h"

namespace Kelvary {

struct LocalFileEntry;
struct SFTPDirectoryEntry;

struct SFTPFileRowContent {
    QString name;
    const char* symbol = "doc";
    // The accent colour for what opens as a folder, the secondary colour otherwise.
    bool accentTint = false;
    QString permissionLine;
    QString dateText;
    QString sizeText;
    QString kindText;
    QString helpText;
    QString accessibilityLabel;

    friend bool operator==(const SFTPFileRowContent&, const SFTPFileRowContent&) = default;
};

namespace SFTPFileRowText {

// The mode in base 8 without leading zeros ("644", "4755", "7", "0").
QString octal(std::uint32_t mode);

// From the twelve permission bits of `permissions` (any file-type bits are dropped), or "權限未知".
QString permissionDisplayText(std::optional<std::uint32_t> permissions, SFTPFileKind kind);
QString permissionHelpText(std::optional<std::uint32_t> permissions, SFTPFileKind kind);
QString permissionAccessibilityText(std::optional<std::uint32_t> permissions, SFTPFileKind kind);

SFTPFileRowContent localFileRow(const LocalFileEntry& entry, const QTimeZone& zone = QTimeZone::systemTimeZone());
SFTPFileRowContent remoteFileRow(const SFTPDirectoryEntry& entry, const QTimeZone& zone = QTimeZone::systemTimeZone());

// The runs of `name` to highlight for `query`, in UTF-16 positions of the QString.
std::vector<FilenameSearch::Match> highlightRuns(const QString& name, const QString& query);

// The highlighted runs' colour in a light or a dark appearance.
QColor highlightColor(bool dark);

} // namespace SFTPFileRowText

} // namespace Kelvary
