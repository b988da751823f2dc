#pragma once

// What kind of item a row of either SFTP pane shows: the letter that starts its permission text and the
// label of the kind column. Remote kinds come from the file-type bits of a permissions word; local kinds
// from what the file system says of the item itself (see LocalFileEntry).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Kelvary {

enum class SFTPFileKind {
    directory,
    regularFile,
    symbolicLink,
    other,
};

inline constexpr std::array<SFTPFileKind, 4> allSFTPFileKinds = {
    SFTPFileKind::directory,
    SFTPFileKind::regularFile,
    SFTPFileKind::symbolicLink,
    SFTPFileKind::other,
};

// "directory", "regularFile", "symbolicLink", "other".
std::string rawValue(SFTPFileKind kind);
std::optional<SFTPFileKind> sftpFileKindFromRawValue(std::string_view raw);

// "d", "-", "l" or "?".
std::string letter(SFTPFileKind kind);
// "資料夾", "檔案", "連結" or "其他".
std::string label(SFTPFileKind kind);

// The one rule for remote items: the file-type bits (0o170000) of the mode word decide; no word is `other`.
SFTPFileKind remoteFileKind(std::optional<std::uint32_t> permissions);

inline constexpr std::uint32_t fileTypeMask = 0170000;
inline constexpr std::uint32_t directoryTypeBits = 0040000;
inline constexpr std::uint32_t regularFileTypeBits = 0100000;
inline constexpr std::uint32_t symbolicLinkTypeBits = 0120000;

} // namespace Kelvary
