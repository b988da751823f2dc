#pragma once

// Bookmarked folders of the SFTP window: folders on this computer, and folders on a remote host together with
// the host and login they belong to. The validation rules here are the one definition of a valid bookmark,
// applied by the store to what it saves and loads and by the sync policy to what arrives from the cloud.

#include "Kelvary/Models/Common/DecodingError.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Formats/UUID.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace Kelvary {

enum class BookmarkError {
    invalid,
    duplicate,
    changed,
    unreadable,
    unsupportedVersion,
    limit,
};

// The text shown to the user unchanged.
std::string errorDescription(BookmarkError error);

// The host and login of a remote-folder bookmark. Equal and hashed over all four fields; texts by canonical
// equivalence, so the hash is taken of their NFC forms.
struct SFTPBookmarkTarget {
    UUID hostID;
    std::string hostname;
    std::int64_t port = 22;
    std::string username;

    // The same target when its host name, port and login name are usable, else `invalid`.
    Result<SFTPBookmarkTarget, BookmarkError> validated() const;

    friend bool operator==(const SFTPBookmarkTarget& lhs, const SFTPBookmarkTarget& rhs);
};

struct RemoteDirectoryBookmark {
    UUID id = UUID::random();
    // Held in the form `BookmarkValidation::name` returns.
    std::string title;
    std::string path;
    SFTPBookmarkTarget target;

    // A copy with the title in the form `BookmarkValidation::name` returns, or `invalid` when the title, the
    // path or the target breaks its rule, checked in that order. Path and target are only checked.
    Result<RemoteDirectoryBookmark, BookmarkError> validated() const;

    friend bool operator==(const RemoteDirectoryBookmark& lhs, const RemoteDirectoryBookmark& rhs);
};

struct LocalDirectoryBookmark {
    UUID id = UUID::random();
    std::string title;
    std::string path;

    // A copy with the title in the form `BookmarkValidation::name` returns, or `invalid` when the title or the
    // path breaks its rule, the title checked first.
    Result<LocalDirectoryBookmark, BookmarkError> validated() const;

    friend bool operator==(const LocalDirectoryBookmark& lhs, const LocalDirectoryBookmark& rhs);
};

namespace BookmarkValidation {

inline constexpr std::size_t maximumTitleCharacters = 100;
inline constexpr std::size_t maximumPathBytes = 16384;
inline constexpr std::size_t maximumHostnameBytes = 1024;
inline constexpr std::size_t maximumUsernameBytes = 1024;

// The title trimmed of white space and line breaks at both ends: not empty, at most 100 characters, and
// without control or format characters.
Result<std::string, BookmarkError> name(std::string_view title);
// An absolute path of at most 16384 UTF-8 bytes without control or format characters, taken exactly as it
// stands: no trimming, no collapsing of "/" or resolving of "..".
Result<void, BookmarkError> path(std::string_view path);

} // namespace BookmarkValidation

// Every member is required and of its JSON type; other members are ignored. Decoding checks nothing more:
// the callers apply the rules. UUIDs are written in upper case and read in either.
nlohmann::json encodeJSON(const SFTPBookmarkTarget& target);
Result<SFTPBookmarkTarget, DecodingError> decodeSFTPBookmarkTarget(const nlohmann::json& value);
nlohmann::json encodeJSON(const RemoteDirectoryBookmark& bookmark);
Result<RemoteDirectoryBookmark, DecodingError> decodeRemoteDirectoryBookmark(const nlohmann::json& value);
nlohmann::json encodeJSON(const LocalDirectoryBookmark& bookmark);
Result<LocalDirectoryBookmark, DecodingError> decodeLocalDirectoryBookmark(const nlohmann::json& value);

} // namespace Kelvary

template <>
struct std::hash<Kelvary::SFTPBookmarkTarget> {
    std::size_t operator()(const Kelvary::SFTPBookmarkTarget& target) const noexcept;
};
