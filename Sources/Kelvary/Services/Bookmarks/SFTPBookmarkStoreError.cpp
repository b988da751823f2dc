/*
 * Asks the variant for each kind of error in turn; whatever is neither file nor bookmark error is
 * sync.
 */
#include "Kelvary/Services/Bookmarks/SFTPBookmarkStoreError.h"

namespace Kelvary {

std::string SFTPBookmarkStoreError::description() const
{
    if (const auto* file = as<FileError>()) return file->description();
    if (const auto* bookmark = as<BookmarkError>()) return errorDescription(*bookmark);
    return errorDescription(std::get<BookmarkSyncError>(value_));
}

} // namespace Kelvary
