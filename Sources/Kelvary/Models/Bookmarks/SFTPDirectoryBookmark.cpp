/*
 * Checks, compares, hashes and converts bookmarks. Validation runs from the bookmark to the title
 * and path rules and, for a remote one, on to its target; the first broken rule ends it, and
 * success yields a copy. Comparison treats canonically equivalent text as equal, and the hash
 * follows the same equivalence. Reading JSON is a separate step that builds a bookmark without
 * validating it, so a decoded value has yet to go through the rules.
 */
#include "Kelvary/Models/Bookmarks/SFTPDirectoryBookmark.h"

#include "Kelvary/Models/Common/HashCombine.h"
#include "Kelvary/Models/Common/JSONObjectReader.h"
#include "Kelvary/Models/Common/UnicodeCharacters.h"
#include "Kelvary/Models/Common/UnicodeText.h"

namespace Kelvary {

namespace {

// Bytes that are not UTF-8 can be neither judged by character nor written into the bookmark file.
bool isPlainText(std::string_view text)
{
    // The UTF-8 check comes first so that the character scan is given well-formed text only.
    return isWellFormedUTF8(text) && !containsControlOrFormat(text);
}

bool hasLengthInRange(std::string_view text, std::size_t maximum)
{
    // Counts bytes, not characters: 400 characters of three bytes each make 1200 and exceed a
    // limit of 1024.
    return !text.empty() && text.size() <= maximum;
}

} // namespace

std::string errorDescription(BookmarkError error)
{
    switch (error) {
    case BookmarkError::invalid: return "書籤名稱或目錄路徑無效。";
    case BookmarkError::duplicate: return "這個目錄已加入書籤。";
    case BookmarkError::changed: return "書籤、帳號或連線已變更，請重新開啟後再操作。";
    case BookmarkError::unreadable: return "書籤資料無法讀寫；原有檔案已保留。";
    case BookmarkError::unsupportedVersion: return "書籤資料來自較新的版本；已停止寫入並保留原檔。";
    case BookmarkError::limit: return "書籤已達容量上限；原有內容已保留。";
    }
    return {};
}

Result<SFTPBookmarkTarget, BookmarkError> SFTPBookmarkTarget::validated() const
{
    using namespace BookmarkValidation;
    if (!hasLengthInRange(hostname, maximumHostnameBytes)) return fail(BookmarkError::invalid);
    if (port < 1 || port > 65535) return fail(BookmarkError::invalid);
    if (!hasLengthInRange(username, maximumUsernameBytes)) return fail(BookmarkError::invalid);
    if (!isPlainText(hostname) || !isPlainText(username)) return fail(BookmarkError::invalid);
    return *this;
}

bool operator==(const SFTPBookmarkTarget& lhs, const SFTPBookmarkTarget& rhs)
{
    // An accented letter stored as one code point equals the same letter stored as base plus
    // combining mark. Upper and lower case stay different.
    return lhs.hostID == rhs.hostID && canonicallyEqual(lhs.hostname, rhs.hostname) && lhs.port == rhs.port
        && canonicallyEqual(lhs.username, rhs.username);
}

bool operator==(const RemoteDirectoryBookmark& lhs, const RemoteDirectoryBookmark& rhs)
{
    return lhs.id == rhs.id && canonicallyEqual(lhs.title, rhs.title) && canonicallyEqual(lhs.path, rhs.path)
        && lhs.target == rhs.target;
}

bool operator==(const LocalDirectoryBookmark& lhs, const LocalDirectoryBookmark& rhs)
{
    return lhs.id == rhs.id && canonicallyEqual(lhs.title, rhs.title) && canonicallyEqual(lhs.path, rhs.path);
}

Result<RemoteDirectoryBookmark, BookmarkError> RemoteDirectoryBookmark::validated() const
{
    auto name = BookmarkValidation::name(title);
    if (!name.ok()) return fail(name.error());
    if (auto checked = BookmarkValidation::path(path); !checked.ok()) return fail(checked.error());
    if (auto checked = target.validated(); !checked.ok()) return fail(checked.error());
    // Copied only after every rule has passed. A title of " Logs " comes back as "Logs", while
    // path and target keep their bytes.
    RemoteDirectoryBookmark normalised = *this;
    normalised.title = std::move(name.value());
    return normalised;
}

Result<LocalDirectoryBookmark, BookmarkError> LocalDirectoryBookmark::validated() const
{
    auto name = BookmarkValidation::name(title);
    if (!name.ok()) return fail(name.error());
    // Local paths obey the same rule as remote ones, so they too must start with "/".
    if (auto checked = BookmarkValidation::path(path); !checked.ok()) return fail(checked.error());
    LocalDirectoryBookmark normalised = *this;
    normalised.title = std::move(name.value());
    return normalised;
}

namespace BookmarkValidation {

Result<std::string, BookmarkError> name(std::string_view title)
{
    if (!isWellFormedUTF8(title)) return fail(BookmarkError::invalid);
    std::string result = trimmed(title);
    // Length is measured after trimming, so 100 letters with spaces around them pass and 101 do
    // not.
    if (result.empty() || !hasAtMostCharacters(result, maximumTitleCharacters)) return fail(BookmarkError::invalid);
    // Also after trimming: a line break at the end has already gone, but one inside the title is a
    // control character and gets it refused.
    if (containsControlOrFormat(result)) return fail(BookmarkError::invalid);
    return result;
}

Result<void, BookmarkError> path(std::string_view path)
{
    // The empty test must come first, since `front()` on an empty view is undefined.
    if (path.empty() || path.front() != '/') return fail(BookmarkError::invalid);
    if (path.size() > maximumPathBytes) return fail(BookmarkError::invalid);
    if (!isPlainText(path)) return fail(BookmarkError::invalid);
    return {};
}

} // namespace BookmarkValidation

nlohmann::json encodeJSON(const SFTPBookmarkTarget& target)
{
    return nlohmann::json{
        {"hostID", target.hostID.uuidString()},
        {"hostname", target.hostname},
        {"port", target.port},
        {"username", target.username},
    };
}

Result<SFTPBookmarkTarget, DecodingError> decodeSFTPBookmarkTarget(const nlohmann::json& value)
{
    JSONObjectReader reader(value);
    SFTPBookmarkTarget target;
    target.hostID = reader.requiredUUID("hostID");
    target.hostname = reader.requiredString("hostname");
    target.port = reader.requiredInt64("port");
    target.username = reader.requiredString("username");
    // The reader remembers a failure while the later members are still read, so the target may be
    // handed out only after this check.
    if (reader.failed()) return fail(*reader.error());
    return target;
}

nlohmann::json encodeJSON(const RemoteDirectoryBookmark& bookmark)
{
    return nlohmann::json{
        {"id", bookmark.id.uuidString()},
        {"title", bookmark.title},
        {"path", bookmark.path},
        {"target", encodeJSON(bookmark.target)},
    };
}

Result<RemoteDirectoryBookmark, DecodingError> decodeRemoteDirectoryBookmark(const nlohmann::json& value)
{
    JSONObjectReader reader(value);
    RemoteDirectoryBookmark bookmark;
    bookmark.id = reader.requiredUUID("id");
    bookmark.title = reader.requiredString("title");
    bookmark.path = reader.requiredString("path");
    // A missing target gives null here; a malformed one is recorded in the reader under its member
    // name, so the check below covers both.
    if (const nlohmann::json* member = reader.requiredMember("target")) {
        auto target = decodeSFTPBookmarkTarget(*member);
        if (target.ok())
            bookmark.target = std::move(target.value());
        else
            reader.fail("target", target.error());
    }
    if (reader.failed()) return fail(*reader.error());
    return bookmark;
}

nlohmann::json encodeJSON(const LocalDirectoryBookmark& bookmark)
{
    return nlohmann::json{
        {"id", bookmark.id.uuidString()},
        {"title", bookmark.title},
        {"path", bookmark.path},
    };
}

Result<LocalDirectoryBookmark, DecodingError> decodeLocalDirectoryBookmark(const nlohmann::json& value)
{
    JSONObjectReader reader(value);
    LocalDirectoryBookmark bookmark;
    // The default member value is a fresh random identifier, which the one from the document
    // replaces.
    bookmark.id = reader.requiredUUID("id");
    bookmark.title = reader.requiredString("title");
    bookmark.path = reader.requiredString("path");
    if (reader.failed()) return fail(*reader.error());
    return bookmark;
}

} // namespace Kelvary

std::size_t std::hash<Kelvary::SFTPBookmarkTarget>::operator()(const Kelvary::SFTPBookmarkTarget& target) const noexcept
{
    using namespace Kelvary;
    std::size_t seed = 0;
    hashField(seed, target.hostID);
    // Equal targets must hash alike, or lookups in a hashed container would miss them. Both
    // spellings of an accented host name therefore have to be brought to one form before hashing.
    hashField(seed, canonicalForm(target.hostname));
    hashField(seed, target.port);
    hashField(seed, canonicalForm(target.username));
    return seed;
}
