#include "Kelvary/Platform/Application/SingleInstanceGuard.h"

#include "Kelvary/Platform/Files/PrivateFile.h"

#include <QFile>

namespace Kelvary {

SingleInstanceGuard::SingleInstanceGuard(const QString& dataFolder)
    : path_(dataFolder + QStringLiteral("/.instance.lock")), lock_(path_)
{
    // The instance holds the lock for its whole run, however long: only a dead owner makes it stale.
    lock_.setStaleLockTime(0);
}

SingleInstanceGuard::~SingleInstanceGuard()
{
    release();
}

bool SingleInstanceGuard::tryAcquire()
{
    if (lock_.isLocked()) return true;
    if (!lock_.tryLock(0)) return false;
    // QLockFile creates the file as the umask allows; like every file of the data folder it is the user's only.
    (void)PrivateFile::setMode(QFile::encodeName(path_).toStdString(), PrivateFile::fileMode);
    return true;
}

void SingleInstanceGuard::release()
{
    if (lock_.isLocked()) lock_.unlock();
}

std::optional<qint64> SingleInstanceGuard::holderProcessID() const
{
    qint64 pid = 0;
    QString hostname;
    QString application;
    if (lock_.isLocked() || lock_.error() != QLockFile::LockFailedError
        || !lock_.getLockInfo(&pid, &hostname, &application)) {
        return std::nullopt;
    }
    return pid;
}

} // namespace Kelvary
