#include "Kelvary/Views/SFTP/Browser/SFTPLocalFolderWatcher.h"

#include <QFileSystemWatcher>

namespace Kelvary {

SFTPLocalFolderWatcher::SFTPLocalFolderWatcher(QObject* parent, std::chrono::milliseconds debounce)
    : QObject(parent), watcher_(new QFileSystemWatcher(this))
{
    quiet_.setSingleShot(true);
    quiet_.setInterval(debounce);
    connect(&quiet_, &QTimer::timeout, this, &SFTPLocalFolderWatcher::changed);
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this, [this](const QString& path) {
        if (std::filesystem::path(path.toStdString()) != folder_) return;
        // The first change of a burst starts the interval and the ones during it wait for its end: a folder
        // that never stays quiet (a file written to all the time) is still read again, a few times a second
        // at most.
        if (!quiet_.isActive()) quiet_.start();
    });
}

void SFTPLocalFolderWatcher::watch(const std::filesystem::path& folder)
{
    if (folder == folder_) {
        // A folder deleted and made again under the same name has lost its watch.
        if (!folder_.empty() && watcher_->directories().isEmpty()) watcher_->addPath(QString::fromStdString(folder_.string()));
        return;
    }
    quiet_.stop();
    if (const QStringList watched = watcher_->directories(); !watched.isEmpty()) watcher_->removePaths(watched);
    folder_ = folder;
    if (!folder_.empty()) watcher_->addPath(QString::fromStdString(folder_.string()));
}

} // namespace Kelvary
