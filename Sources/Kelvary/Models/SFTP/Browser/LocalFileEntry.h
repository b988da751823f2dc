#pragma once

// One examined item of a local folder, as the local SFTP pane lists it. Every value describes the item
// itself (a symbolic link keeps its own flags, size, date and mode); only a link's target folder is looked
// up through the link, so that such a link can be opened like a folder.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "Kelvary/Models/SFTP/SFTPFileKind.h"
#include "Kelvary/Platform/Formats/Date.h"
#include "Kelvary/Platform/Files/PrivateFile.h"
#include "Kelvary/Platform/Result.h"

namespace Kelvary {

struct LocalFileEntry {
    // The item as the caller named it, unchanged; also the entry's identity.
    std::filesystem::path url;
    bool isDirectory = false;
    bool isSymbolicLink = false;
    // Only for a symbolic link whose target is a folder: that folder, every link in its path resolved.
    std::optional<std::filesystem::path> symbolicLinkTargetDirectoryURL;
    std::optional<std::uint64_t> size;
    std::optional<Date> modificationDate;
    // The twelve permission bits (0o7777) of the item.
    std::optional<std::uint32_t> permissions;

    // Examines the item without following it (lstat), and a link's target with realpath and stat. Fails only
    // when the item itself cannot be examined, with the error the system reported; a dangling link is no
    // failure. Blocks on the file system.
    static Result<LocalFileEntry, FileError> inspect(const std::filesystem::path& url);

    const std::filesystem::path& id() const { return url; }

    // The folder that opening the item shows: a link's target folder, the item itself when it is a folder.
    std::optional<std::filesystem::path> navigableDirectoryURL() const;
    bool isNavigableDirectory() const { return navigableDirectoryURL().has_value(); }

    // A link is `symbolicLink`, else a folder `directory`, else `regularFile` (never `other`).
    SFTPFileKind kind() const;

    friend bool operator==(const LocalFileEntry&, const LocalFileEntry&) = default;
};

} // namespace Kelvary
