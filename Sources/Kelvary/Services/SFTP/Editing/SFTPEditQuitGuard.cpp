#include "Kelvary/Services/SFTP/Editing/SFTPEditQuitGuard.h"

#include <QCoreApplication>

#include "Kelvary/Services/SFTP/Editing/SFTPExternalEditStore.h"

namespace Kelvary {

SFTPEditQuitGuard::SFTPEditQuitGuard(Question ask, SFTPExternalEditStore* store, QObject* parent)
    : QObject(parent), ask_(std::move(ask)), store_(store)
{
}

SFTPExternalEditStore& SFTPEditQuitGuard::store()
{
    return store_ != nullptr ? *store_ : SFTPExternalEditStore::shared();
}

bool SFTPEditQuitGuard::shouldTerminate()
{
    if (quitting_) return true;
    if (!store().needsQuitConfirmation()) return true;
    if (!ask_ || ask_() != Choice::keepCopiesAndQuit) return false;
    store().pauseForQuit();
    quitting_ = true;
    return true;
}

void SFTPEditQuitGuard::quitWithoutAsking()
{
    if (!quitting_) store().pauseForQuit();
    quitting_ = true;
    // exit, not quit: Qt 6's quit asks the windows to close, and their close would ask the question again.
    QCoreApplication::exit(0);
}

} // namespace Kelvary
