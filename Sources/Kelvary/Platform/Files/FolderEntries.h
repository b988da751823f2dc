#pragma once

// The direct entries of one folder, read and removed through one open descriptor of that folder without
// following symbolic links, neither to the folder nor to an entry: a folder swapped for a link half-way
// cannot send the removal elsewhere, and a link is removed itself, never its target.

#include <functional>
#include <string>
#include <string_view>

#include "Kelvary/Platform/Files/PrivateFile.h"
#include "Kelvary/Platform/Result.h"

namespace Kelvary {

enum class FolderEntryKind { regularFile, fifo, symbolicLink, folder, other };

struct FolderEntry {
    std::string_view name;
    FolderEntryKind kind = FolderEntryKind::other;
};

namespace FolderEntries {

// Removes, in listing order, every entry not starting with "." that `shouldRemove` picks, and returns how
// many went. Where there is no folder (nothing there, a file, a symbolic link) there is nothing to remove.
// A failure to list, to read an entry's kind or to remove ends the pass and leaves the rest in place.
// `shouldRemove` is asked for folders too, which the system refuses to unlink: never pick one.
Result<int, FileError> removeMatching(const std::string& folder,
                                      const std::function<bool(const FolderEntry&)>& shouldRemove);

} // namespace FolderEntries

} // namespace Kelvary
