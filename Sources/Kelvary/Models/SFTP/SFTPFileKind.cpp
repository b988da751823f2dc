/*
 * Maps file kinds to raw names, display letters and labels, and derives a remote kind from a mode
 * word. The parser searches allSFTPFileKinds through rawValue(), so a new kind must enter that
 * array as well as the switches to be readable.
 */
#include "Kelvary/Models/SFTP/SFTPFileKind.h"

namespace Kelvary {

std::string rawValue(SFTPFileKind kind)
{
    switch (kind) {
    case SFTPFileKind::directory: return "directory";
    case SFTPFileKind::regularFile: return "regularFile";
    case SFTPFileKind::symbolicLink: return "symbolicLink";
    case SFTPFileKind::other: return "other";
    }
    // Reached only by a value outside the enumerators.
    return "other";
}

std::optional<SFTPFileKind> sftpFileKindFromRawValue(std::string_view raw)
{
    for (SFTPFileKind kind : allSFTPFileKinds) {
        if (rawValue(kind) == raw) return kind;
    }
    return std::nullopt;
}

std::string letter(SFTPFileKind kind)
{
    switch (kind) {
    case SFTPFileKind::directory: return "d";
    case SFTPFileKind::regularFile: return "-";
    case SFTPFileKind::symbolicLink: return "l";
    case SFTPFileKind::other: return "?";
    }
    return "?";
}

std::string label(SFTPFileKind kind)
{
    switch (kind) {
    case SFTPFileKind::directory: return "資料夾";
    case SFTPFileKind::regularFile: return "檔案";
    case SFTPFileKind::symbolicLink: return "連結";
    case SFTPFileKind::other: return "其他";
    }
    return "其他";
}

// Masking drops the permission bits before the comparison: 0100644 & 0170000 is 0100000, a regular
// file, while a socket's 0140000 falls to other.
SFTPFileKind remoteFileKind(std::optional<std::uint32_t> permissions)
{
    if (!permissions) return SFTPFileKind::other;
    switch (*permissions & fileTypeMask) {
    case symbolicLinkTypeBits: return SFTPFileKind::symbolicLink;
    case regularFileTypeBits: return SFTPFileKind::regularFile;
    case directoryTypeBits: return SFTPFileKind::directory;
    default: return SFTPFileKind::other;
    }
}

} // namespace Kelvary
