#pragma once

// The store behind the local pane of the SFTP window: one folder of this computer, read off the GUI thread,
// with back and forward history, and the few changes the pane offers (new folder, rename, permissions,
// Trash). A folder read is applied only while it is the newest one started, so reads may finish in any
// order. Changes never replace an existing item and never follow a symbolic link. GUI thread only; the
// signals fire when what they name has changed.

#include <QObject>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Kelvary/Models/SFTP/Browser/LocalFileEntry.h"
#include "Kelvary/Models/SFTP/Browser/SFTPDragPayload.h"
#include "Kelvary/Models/SFTP/Browser/SFTPListSort.h"
#include "Kelvary/Platform/Files/PrivateFile.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Formats/UUID.h"
#include "Kelvary/Services/SFTP/Browser/SFTPBrowserListing.h"
#include "Kelvary/Services/SFTP/Browser/SFTPFileOperationError.h"

namespace Kelvary {

class UserDefaults;

// Why a change of a local item did not happen: a refused name or destination, or the system's own failure.
struct LocalFileOperationFailure {
    std::optional<SFTPFileOperationError> refusal;
    // The text a sheet or the alert shows.
    std::string description;

    static LocalFileOperationFailure refused(SFTPFileOperationError error);
    static LocalFileOperationFailure system(const FileError& error);
};

class LocalFileBrowserStore : public QObject {
    Q_OBJECT

public:
    using Listing = SFTPBrowserListing<LocalBrowserListingTraits>;

    // Starts with the home folder (standardized) and reads it at once, adding no history. `sortPreferences`
    // may be null: the order is then neither read nor kept.
    LocalFileBrowserStore(const std::filesystem::path& homeFolder, UserDefaults* sortPreferences,
                          QObject* parent = nullptr);
    // The user's home folder and the application's preferences.
    explicit LocalFileBrowserStore(QObject* parent = nullptr);

    // Lexically: "." and ".." resolved, repeated and trailing slashes removed; links are not resolved.
    static std::filesystem::path standardized(const std::filesystem::path& path);
    // Trimmed of blanks and line breaks; empty, ".", "..", or holding "/" or NUL is refused as unsafe. The
    // one name check of both browser stores.
    static Result<std::string, SFTPFileOperationError> validatedName(std::string_view name);
    // The folder's entries in the order the system lists them, hidden ones included. Blocks on the file
    // system; fails when the folder or any of its items cannot be read.
    static Result<std::vector<LocalFileEntry>, FileError> loadEntries(const std::filesystem::path& folder);

    const std::filesystem::path& currentURL() const { return currentURL_; }
    const std::vector<LocalFileEntry>& entries() const { return listing_.entries(); }
    const std::vector<LocalFileEntry>& sortedEntries() const { return listing_.sortedEntries(); }
    const std::vector<LocalFileEntry>& visibleEntries() const { return listing_.visibleEntries(); }
    bool isLoading() const { return isLoading_; }
    bool hasLoadedDirectory() const { return hasLoadedDirectory_; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    void setErrorMessage(std::optional<std::string> message);

    bool showHiddenFiles() const { return listing_.showHiddenFiles(); }
    void setShowHiddenFiles(bool show);
    const std::string& searchQuery() const { return listing_.searchQuery(); }
    void setSearchQuery(std::string query);
    const SFTPListSort& sorting() const { return listing_.sorting(); }
    // Kept under "sftp.list.sort.local".
    void setSorting(const SFTPListSort& sorting);

    const Listing::Selection& selectedURLs() const { return listing_.selection(); }
    void setSelectedURLs(Listing::Selection selection);
    void toggleSelection(const LocalFileEntry& entry, bool extending);
    void selectAllVisible();
    std::vector<LocalFileEntry> selectedEntries() const { return listing_.selectedEntries(); }
    SFTPLocalDragPayload dragPayload(const LocalFileEntry& entry) const;
    // The shown entries that the payloads name, in display order.
    std::vector<LocalFileEntry> entries(const std::vector<SFTPLocalDragPayload>& payloads) const;

    bool canGoBack() const { return !backHistory_.empty(); }
    bool canGoForward() const { return !forwardHistory_.empty(); }
    void goBack();
    void goForward();
    void reload();
    void goToPath(const std::string& path);
    // A folder, or a link to one; anything else is ignored.
    void open(const LocalFileEntry& entry);

    Result<void, LocalFileOperationFailure> createDirectory(std::string_view name);
    Result<void, LocalFileOperationFailure> rename(const LocalFileEntry& entry, std::string_view newName);
    // Stops at the first item that cannot be moved; those moved before stay in the Trash.
    Result<void, LocalFileOperationFailure> moveSelectedToTrash();
    // A symbolic link is refused: its mode cannot be changed here, and changing it would reach the target.
    Result<void, LocalFileOperationFailure> setPermissions(std::uint32_t mode, const LocalFileEntry& entry);

    // The folders behind and ahead, the most recent last.
    const std::vector<std::filesystem::path>& backHistory() const { return backHistory_; }
    const std::vector<std::filesystem::path>& forwardHistory() const { return forwardHistory_; }

signals:
    // The folder, the lists, the filters or the order changed.
    void listingChanged();
    void selectionChanged();
    void loadingChanged();
    void errorMessageChanged();
    void historyChanged();

private:
    enum class Navigation { newFolder, back, forward, refresh };

    void loadDirectory(const std::filesystem::path& folder, Navigation navigation);
    void apply(const std::filesystem::path& folder, Navigation navigation,
               Result<std::vector<LocalFileEntry>, FileError> result);
    void setCurrentURL(const std::filesystem::path& folder);
    void setLoading(bool loading);
    void replaceSelection(Listing::Selection selection);

    std::filesystem::path currentURL_;
    Listing listing_;
    bool isLoading_ = false;
    UserDefaults* sortPreferences_ = nullptr;
    std::optional<std::string> errorMessage_;
    bool hasLoadedDirectory_ = false;
    std::vector<std::filesystem::path> backHistory_;
    std::vector<std::filesystem::path> forwardHistory_;
    UUID loadGeneration_;
};

} // namespace Kelvary
