#pragma once

// Notices changes that other programs make in the folder the local pane shows: items created, deleted,
// renamed or re-permissioned there (inotify through QFileSystemWatcher). A burst of changes, such as a copy
// of many files, is reported once, at the end of the debounce interval that its first change started. It
// watches one folder at a time and reports nothing for a folder it no longer watches. GUI thread only.

#include <QObject>
#include <QTimer>

#include <chrono>
#include <filesystem>

class QFileSystemWatcher;

namespace Kelvary {

class SFTPLocalFolderWatcher : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds defaultDebounce{250};

    explicit SFTPLocalFolderWatcher(QObject* parent = nullptr, std::chrono::milliseconds debounce = defaultDebounce);

    // Watches `folder` from now on instead of the folder before; the same folder again changes nothing.
    void watch(const std::filesystem::path& folder);
    const std::filesystem::path& folder() const { return folder_; }

signals:
    // The watched folder's contents changed (or the folder itself went).
    void changed();

private:
    QFileSystemWatcher* watcher_;
    QTimer quiet_;
    std::filesystem::path folder_;
};

} // namespace Kelvary
