#pragma once

// Keeps a second copy of the application from using the same data folder: the first instance holds a lock
// file in the folder for as long as it runs, readable and writable by the user alone. A lock left by a process
// that died is taken over.

#include <QLockFile>
#include <QString>

#include <optional>

namespace Kelvary {

class SingleInstanceGuard {
public:
    // Guards `dataFolder`, which must exist; the lock file is ".instance.lock" inside it.
    explicit SingleInstanceGuard(const QString& dataFolder);
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    // Returns at once: true when this guard now holds the folder (or already did).
    bool tryAcquire();
    bool isHeld() const { return lock_.isLocked(); }
    void release();

    // The process that holds the folder, when `tryAcquire` failed because another instance runs.
    std::optional<qint64> holderProcessID() const;
    QString lockFilePath() const { return path_; }

private:
    QString path_;
    QLockFile lock_;
};

} // namespace Kelvary
