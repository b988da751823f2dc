/*
 * Navigation requests end in `loadDirectory()`, which marks the read with a new generation and
 * lists the folder on a pool thread; `apply()` then moves history, folder and entries forward
 * together. Until that result arrives, the pane keeps describing the folder it last showed, and a
 * failed read leaves it there. The filter and selection setters compare the listing before and
 * after a change to decide which signals to emit. Changes to items run synchronously on the
 * calling thread and, on success, end in `reload()`, so the list shows them only after that read
 * returns.
 */
#include "Kelvary/Services/SFTP/Browser/LocalFileBrowserStore.h"

#include <QDir>
#include <QString>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <unordered_set>

#include "Kelvary/Models/Common/UnicodeText.h"
#include "Kelvary/Platform/Application/UserDefaults.h"
#include "Kelvary/Platform/Files/Trash.h"
#include "Kelvary/Services/SFTP/Browser/SFTPBrowserBackground.h"
#include "Kelvary/Services/SFTP/Browser/SFTPLocalFiles.h"

namespace Kelvary {

LocalFileOperationFailure LocalFileOperationFailure::refused(SFTPFileOperationError error)
{
    LocalFileOperationFailure failure;
    // The text is taken before `error` is moved into `refusal`; after the move its contents could
    // no longer be relied on.
    failure.description = error.errorDescription();
    failure.refusal = std::move(error);
    return failure;
}

// Leaves `refusal` empty, which is how a caller tells a system failure from a refused request.
LocalFileOperationFailure LocalFileOperationFailure::system(const FileError& error)
{
    LocalFileOperationFailure failure;
    failure.description = error.description();
    return failure;
}

LocalFileBrowserStore::LocalFileBrowserStore(const std::filesystem::path& homeFolder, UserDefaults* sortPreferences,
                                             QObject* parent)
    : QObject(parent),
      currentURL_(standardized(homeFolder)),
      listing_(SFTPListSort::load(sortPreferences, localSFTPPane)),
      sortPreferences_(sortPreferences),
      loadGeneration_(UUID::random())
{
    // The result is delivered through the event loop, so whoever creates the store can still
    // connect its signals in time for it. The `loadingChanged()` for the start of this read fires
    // inside the constructor, before anyone can connect; the initial state has to be read from
    // `isLoading()`.
    loadDirectory(currentURL_, Navigation::refresh);
}

LocalFileBrowserStore::LocalFileBrowserStore(QObject* parent)
    : LocalFileBrowserStore(std::filesystem::path(QDir::homePath().toStdString()), &UserDefaults::standard(), parent)
{
}

std::filesystem::path LocalFileBrowserStore::standardized(const std::filesystem::path& path)
{
    // Works on the text alone, without touching the disk: "/a/b/../c/" becomes "/a/c/" here and
    // "/a/c" after the loop below. The loop's size check keeps the root "/" intact.
    std::filesystem::path normal = path.lexically_normal();
    std::string text = normal.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    // An empty path stays empty when normalized, so it is given the name of the working directory.
    if (text.empty()) text = ".";
    return std::filesystem::path(text);
}

Result<std::string, SFTPFileOperationError> LocalFileBrowserStore::validatedName(std::string_view name)
{
    std::string trimmedName = trimmed(name);
    // The name is later joined to a folder with `/`. A slash would let it reach into another
    // folder, or replace the whole path if it came first, and a NUL would cut the path short in
    // the system calls. The checks run on the trimmed text, so " .. " is refused as well and "
    // notes " is accepted as "notes".
    const bool unsafe = trimmedName.empty() || trimmedName == "." || trimmedName == ".."
                     || trimmedName.find('/') != std::string::npos || trimmedName.find('\0') != std::string::npos;
    if (unsafe) return fail(SFTPFileOperationError::unsafeName(std::move(trimmedName)));
    return trimmedName;
}

Result<std::vector<LocalFileEntry>, FileError> LocalFileBrowserStore::loadEntries(const std::filesystem::path& folder)
{
    const std::string path = folder.string();
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(FileError::fromErrno("讀取資料夾", path, errno));
    // On success the stream owns `fd` and `closedir` closes both. On failure the descriptor is
    // still ours, so it is closed by hand, with `errno` saved first because `close` may overwrite
    // it.
    DIR* directory = ::fdopendir(fd);
    if (directory == nullptr) {
        const int code = errno;
        ::close(fd);
        return fail(FileError::fromErrno("讀取資料夾", path, code));
    }
    std::unique_ptr<DIR, int (*)(DIR*)> guard(directory, ::closedir);

    std::vector<LocalFileEntry> entries;
    for (;;) {
        // `readdir` returns null both at the end and on an error, and only `errno` tells them
        // apart. It is cleared before each call because `inspect` or the end of an earlier call
        // may have left a value in it.
        errno = 0;
        const dirent* item = ::readdir(directory);
        if (item == nullptr) {
            if (errno != 0) return fail(FileError::fromErrno("讀取資料夾", path, errno));
            break;
        }
        const std::string_view name = item->d_name;
        if (name == "." || name == "..") continue;
        auto entry = LocalFileEntry::inspect(folder / std::string(name));
        // One item that cannot be inspected fails the whole read, so the pane gets a complete
        // listing or none.
        if (!entry) return fail(entry.error());
        entries.push_back(std::move(entry.value()));
    }
    return entries;
}

void LocalFileBrowserStore::setErrorMessage(std::optional<std::string> message)
{
    if (errorMessage_ == message) return;
    errorMessage_ = std::move(message);
    emit errorMessageChanged();
}

void LocalFileBrowserStore::setShowHiddenFiles(bool show)
{
    if (listing_.showHiddenFiles() == show) return;
    // A copy, not a reference: the listing prunes its selection while it rebuilds the shown
    // entries, and a reference would compare the new selection with itself. Hiding dotfiles while
    // ".profile" is selected drops that key, and the comparison below then reports it.
    const auto selection = listing_.selection();
    listing_.setShowHiddenFiles(show);
    emit listingChanged();
    if (listing_.selection() != selection) emit selectionChanged();
}

void LocalFileBrowserStore::setSearchQuery(std::string query)
{
    if (listing_.searchQuery() == query) return;
    const auto selection = listing_.selection();
    listing_.setSearchQuery(std::move(query));
    emit listingChanged();
    if (listing_.selection() != selection) emit selectionChanged();
}

void LocalFileBrowserStore::setSorting(const SFTPListSort& sorting)
{
    // Saved before the early return, so choosing the order already in use still writes it to the
    // preferences.
    sorting.save(sortPreferences_, localSFTPPane);
    if (listing_.sorting() == sorting) return;
    listing_.setSorting(sorting);
    emit listingChanged();
}

void LocalFileBrowserStore::replaceSelection(Listing::Selection selection)
{
    if (listing_.selection() == selection) return;
    listing_.setSelection(std::move(selection));
    emit selectionChanged();
}

void LocalFileBrowserStore::setSelectedURLs(Listing::Selection selection)
{
    replaceSelection(std::move(selection));
}

void LocalFileBrowserStore::toggleSelection(const LocalFileEntry& entry, bool extending)
{
    const auto before = listing_.selection();
    listing_.toggleSelection(entry, extending);
    if (listing_.selection() != before) emit selectionChanged();
}

void LocalFileBrowserStore::selectAllVisible()
{
    const auto before = listing_.selection();
    listing_.selectAllVisible();
    if (listing_.selection() != before) emit selectionChanged();
}

SFTPLocalDragPayload LocalFileBrowserStore::dragPayload(const LocalFileEntry& entry) const
{
    // Paths are standardized here and again when `entries()` matches them, so both sides compare
    // the same spelling of a path.
    SFTPLocalDragPayload payload;
    for (const LocalFileEntry& dragged : listing_.draggedEntries(entry)) {
        payload.paths.push_back(standardized(dragged.url).string());
    }
    return payload;
}

std::vector<LocalFileEntry> LocalFileBrowserStore::entries(const std::vector<SFTPLocalDragPayload>& payloads) const
{
    // Gathering the paths in a set makes a path named by several payloads yield its entry once.
    // Walking the shown entries rather than the set gives the display order and skips paths that
    // are filtered out or belong to another folder.
    std::unordered_set<std::string> paths;
    for (const auto& payload : payloads) paths.insert(payload.paths.begin(), payload.paths.end());
    std::vector<LocalFileEntry> found;
    for (const LocalFileEntry& entry : listing_.visibleEntries()) {
        if (paths.count(standardized(entry.url).string()) != 0) found.push_back(entry);
    }
    return found;
}

void LocalFileBrowserStore::goBack()
{
    if (backHistory_.empty()) return;
    // The history is not popped yet, because the read may fail or be overtaken. Calling this twice
    // before a result arrives asks for the same folder twice, and the pane moves back one step.
    loadDirectory(backHistory_.back(), Navigation::back);
}

void LocalFileBrowserStore::goForward()
{
    if (forwardHistory_.empty()) return;
    loadDirectory(forwardHistory_.back(), Navigation::forward);
}

void LocalFileBrowserStore::reload()
{
    loadDirectory(currentURL_, Navigation::refresh);
}

void LocalFileBrowserStore::goToPath(const std::string& path)
{
    // Standardized before the comparison, so "/a/b/" typed while "/a/b" is shown starts no read
    // and adds no history.
    const auto folder = standardized(std::filesystem::path(path));
    if (folder == currentURL_) return;
    loadDirectory(folder, Navigation::newFolder);
}

void LocalFileBrowserStore::open(const LocalFileEntry& entry)
{
    const auto target = entry.navigableDirectoryURL();
    if (!target) return;
    const auto folder = standardized(*target);
    if (folder == currentURL_) return;
    loadDirectory(folder, Navigation::newFolder);
}

void LocalFileBrowserStore::setLoading(bool loading)
{
    if (isLoading_ == loading) return;
    isLoading_ = loading;
    emit loadingChanged();
}

void LocalFileBrowserStore::loadDirectory(const std::filesystem::path& folder, Navigation navigation)
{
    const UUID generation = UUID::random();
    // Replacing the stored generation is what makes the results of reads still running stale;
    // those reads are not stopped.
    loadGeneration_ = generation;
    setLoading(true);
    // The work captures only its own copy of the folder and never `this`, since it runs on another
    // thread and may outlive the store. The copy also matters for back and forward, which pass a
    // reference to a history element that `apply()` pops.
    SFTPBrowserBackground::run(
        this, [folder] { return loadEntries(folder); },
        [this, folder, navigation, generation](Result<std::vector<LocalFileEntry>, FileError> result) {
            // A newer load has started: it alone may change the pane, and it clears the flag itself.
            if (loadGeneration_ != generation) return;
            apply(folder, navigation, std::move(result));
        });
}

void LocalFileBrowserStore::apply(const std::filesystem::path& folder, Navigation navigation,
                                  Result<std::vector<LocalFileEntry>, FileError> result)
{
    // A failure touches neither history nor folder nor lists, so the user stays where they were
    // and can try the same step again.
    if (!result) {
        setLoading(false);
        setErrorMessage(result.error().description());
        return;
    }
    const std::filesystem::path previous = currentURL_;
    // With back [A, B] and C shown, going back to B leaves back [A] and forward [C]; going forward
    // again restores both. The popped element is the folder that was loaded, because history
    // changes only here and a newer request would have made this result stale. `historyChanged()`
    // fires while `currentURL()` still names the folder being left.
    switch (navigation) {
    case Navigation::newFolder:
        backHistory_.push_back(previous);
        forwardHistory_.clear();
        emit historyChanged();
        break;
    case Navigation::back:
        backHistory_.pop_back();
        forwardHistory_.push_back(previous);
        emit historyChanged();
        break;
    case Navigation::forward:
        forwardHistory_.pop_back();
        backHistory_.push_back(previous);
        emit historyChanged();
        break;
    case Navigation::refresh:
        break;
    }
    // Copied before the clearing and pruning below, so that the whole switch causes at most one
    // `selectionChanged()`.
    const auto selectionBefore = listing_.selection();
    // A refresh of the same folder keeps the selection, and `setEntries` then drops the keys of
    // items that have disappeared.
    if (folder != previous) listing_.setSelection({});
    // Comes before `setEntries` so that the new entries are not filtered by the search typed in
    // the old folder. `listingChanged()` waits until folder, search and entries agree.
    setCurrentURL(folder);
    listing_.setEntries(std::move(result.value()));
    emit listingChanged();
    if (listing_.selection() != selectionBefore) emit selectionChanged();
    hasLoadedDirectory_ = true;
    setLoading(false);
}

void LocalFileBrowserStore::setCurrentURL(const std::filesystem::path& folder)
{
    if (currentURL_ == folder) return;
    currentURL_ = folder;
    // Another folder starts with an empty search.
    listing_.setSearchQuery(std::string());
}

Result<void, LocalFileOperationFailure> LocalFileBrowserStore::createDirectory(std::string_view name)
{
    auto checked = validatedName(name);
    if (!checked) return fail(LocalFileOperationFailure::refused(checked.error()));
    const std::string target = (currentURL_ / checked.value()).string();
    // Covers the common case early; the `alreadyExists` branch below gives the same refusal when
    // the name is taken between this check and the creation.
    if (SFTPLocalFiles::exists(target)) {
        return fail(LocalFileOperationFailure::refused(SFTPFileOperationError::destinationExists(checked.value())));
    }
    // The umask would narrow a plain mkdir; the folder gets exactly rwxr-xr-x.
    auto created = SFTPLocalFiles::createFolder(target, 0755);
    if (!created) {
        if (created.error().kind == FileError::Kind::alreadyExists) {
            return fail(LocalFileOperationFailure::refused(SFTPFileOperationError::destinationExists(checked.value())));
        }
        return fail(LocalFileOperationFailure::system(created.error()));
    }
    reload();
    return {};
}

Result<void, LocalFileOperationFailure> LocalFileBrowserStore::rename(const LocalFileEntry& entry,
                                                                       std::string_view newName)
{
    auto checked = validatedName(newName);
    if (!checked) return fail(LocalFileOperationFailure::refused(checked.error()));
    // Built from the item's own parent, not from `currentURL_`, so the item stays in its folder
    // even if the pane has moved on.
    const std::filesystem::path destination = entry.url.parent_path() / checked.value();
    const auto refusedExisting = [&] {
        return fail(LocalFileOperationFailure::refused(SFTPFileOperationError::destinationExists(checked.value())));
    };
    if (SFTPLocalFiles::exists(destination.string())) return refusedExisting();
    // Never replaces what another program put there after the check above.
    auto moved = SFTPLocalFiles::moveWithoutReplacing(entry.url.string(), destination.string());
    if (!moved) {
        if (moved.error().kind == FileError::Kind::alreadyExists) return refusedExisting();
        return fail(LocalFileOperationFailure::system(moved.error()));
    }
    // Selects the item under its new path before the read that will list it. The rebuild after
    // that read prunes keys that are not shown, so the old path would be dropped and the renamed
    // item would end up unselected.
    replaceSelection({destination.string()});
    reload();
    return {};
}

Result<void, LocalFileOperationFailure> LocalFileBrowserStore::moveSelectedToTrash()
{
    const Trash trash = Trash::forUser();
    // Iterates over a copy of the selected entries, limited to those shown; a selected key without
    // a shown entry is not moved.
    for (const LocalFileEntry& entry : listing_.selectedEntries()) {
        if (auto moved = trash.moveToTrash(entry.url.string()); !moved) {
            LocalFileOperationFailure failure;
            failure.description = moved.error().description();
            return fail(std::move(failure));
        }
    }
    replaceSelection({});
    reload();
    return {};
}

Result<void, LocalFileOperationFailure> LocalFileBrowserStore::setPermissions(std::uint32_t mode,
                                                                               const LocalFileEntry& entry)
{
    const std::string path = entry.url.string();
    struct stat info {};
    // `lstat` describes the link itself where `stat` would describe its target, so a link can be
    // recognized and refused before any mode is changed.
    if (::lstat(path.c_str(), &info) != 0) {
        return fail(LocalFileOperationFailure::system(FileError::fromErrno("變更權限", path, errno)));
    }
    if (S_ISLNK(info.st_mode)) {
        return fail(LocalFileOperationFailure::refused(
            SFTPFileOperationError::symbolicLinkTransferUnsupported(entry.url.filename().string())));
    }
    // Without following: a link put in the item's place since the check is refused by the system, not
    // followed to its target.
    if (::fchmodat(AT_FDCWD, path.c_str(), static_cast<mode_t>(mode), AT_SYMLINK_NOFOLLOW) != 0) {
        const int code = errno;
        // The system's answer for a link when told not to follow it, reported with the same
        // refusal as the check above.
        if (code == EOPNOTSUPP) {
            return fail(LocalFileOperationFailure::refused(
                SFTPFileOperationError::symbolicLinkTransferUnsupported(entry.url.filename().string())));
        }
        return fail(LocalFileOperationFailure::system(FileError::fromErrno("變更權限", path, code)));
    }
    reload();
    return {};
}

} // namespace Kelvary
