#pragma once

// Moves files, folders and links (never a link's target) into the desktop's trash as the FreeDesktop trash
// rule has it: whatever lies on the file system of the home trash ($XDG_DATA_HOME/Trash) goes there; whatever
// lies on another volume goes to that volume's own trash, `$topdir/.Trash/$uid` where the administrator
// prepared `$topdir/.Trash` (a real folder with the sticky bit), else `$topdir/.Trash-$uid`. Nothing is ever
// copied between volumes: where the volume offers no trash, the move fails and the file stays where it was.
// Each trashed item gets its `info/NAME.trashinfo` (original path, deletion date) first, under a name that no
// other trashed item has, so that the desktop's trash lists it and can put it back.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Kelvary/Platform/Files/PrivateFile.h"
#include "Kelvary/Platform/Result.h"

namespace Kelvary {

// The file system a path lies on: its device and the folder it is mounted on.
struct TrashVolume {
    std::uint64_t device = 0;
    std::string topDirectory;
};

class Trash {
public:
    // The volume of an existing path (not following a final link); nothing when the path cannot be read.
    using VolumeOf = std::function<std::optional<TrashVolume>(const std::string& path)>;

    // This user's trash: the home trash under the data home the desktop names, volumes as mounted.
    static Trash forUser();
    Trash(std::string dataHome, VolumeOf volumeOf, uid_t user);

    // Where an absolute path went: its new path under the chosen trash's `files` folder.
    Result<std::string, FileError> moveToTrash(const std::string& path) const;

    // The volume as the system has it: the device of the path, and the highest folder above it on that device.
    static std::optional<TrashVolume> mountedVolume(const std::string& path);

    // The trash line's form of a path: every byte outside the URI's unreserved characters and '/' as %XX.
    static std::string escapedPath(const std::string& path);

private:
    struct Target {
        std::string folder;
        // Where the info file's Path is relative to (a volume's trash), empty for the home trash.
        std::string relativeTo;
    };

    Result<Target, FileError> targetFor(const std::string& path) const;
    std::optional<std::string> volumeTrash(const TrashVolume& volume) const;

    std::string dataHome_;
    VolumeOf volumeOf_;
    uid_t user_;
};

} // namespace Kelvary
