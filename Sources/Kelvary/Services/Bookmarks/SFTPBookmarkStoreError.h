#pragma once

// Everything an operation of the bookmark store can fail with: a bookmark rule, limit or refusal, a sync rule
// or a moved-on account, or the file system while writing.

#include "Kelvary/Models/Bookmarks/SFTPDirectoryBookmark.h"
#include "Kelvary/Models/Bookmarks/SFTPBookmarkSync.h"
#include "Kelvary/Platform/Files/PrivateFile.h"

#include <string>
#include <variant>

namespace Kelvary {

class SFTPBookmarkStoreError {
public:
    using Value = std::variant<BookmarkError, BookmarkSyncError, FileError>;

    SFTPBookmarkStoreError() = default;
    SFTPBookmarkStoreError(BookmarkError error) : value_(error) {}
    SFTPBookmarkStoreError(BookmarkSyncError error) : value_(error) {}
    SFTPBookmarkStoreError(FileError error) : value_(std::move(error)) {}
    SFTPBookmarkStoreError(const BookmarkRuleError& error)
        : value_(std::visit([](auto rule) { return Value(rule); }, error))
    {
    }

    const Value& value() const { return value_; }
    template <typename T>
    const T* as() const
    {
        return std::get_if<T>(&value_);
    }
    // The text shown to the user unchanged.
    std::string description() const;

private:
    Value value_;
};

} // namespace Kelvary
