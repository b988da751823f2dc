/*
 * Compares the calling thread with the one the application object lives in, read afresh on each
 * call.
 */
#include "Kelvary/Platform/Threads/GuiThread.h"

#include <QCoreApplication>
#include <QThread>

namespace Kelvary {

bool isGuiThread()
{
    const QCoreApplication* application = QCoreApplication::instance();
    return application != nullptr && QThread::currentThread() == application->thread();
}

} // namespace Kelvary
