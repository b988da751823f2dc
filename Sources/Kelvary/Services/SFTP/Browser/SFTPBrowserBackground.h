#pragma once

// How the browser stores run blocking work: local work on the shared thread pool, the work of one SFTP
// connection on one of that connection's own serial workers (what waits, waits in its queue and holds no
// thread of anyone else's), with the result handed back to the GUI thread, where the store
// decides whether it still applies (its generation). A store that is gone by then gets nothing; the work
// itself always runs to its end.

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include "Kelvary/Platform/Threads/SerialWorker.h"

#include <memory>
#include <type_traits>
#include <utility>

namespace Kelvary::SFTPBrowserBackground {

template <typename Work, typename Finish>
void run(QObject* context, Work work, Finish finish)
{
    using Value = std::invoke_result_t<Work&>;
    QPointer<QObject> guard(context);
    auto shared = std::make_shared<std::pair<Work, Finish>>(std::move(work), std::move(finish));
    QThreadPool::globalInstance()->start([guard, shared] {
        auto value = std::make_shared<Value>(shared->first());
        QCoreApplication* application = QCoreApplication::instance();
        if (application == nullptr) return;
        QMetaObject::invokeMethod(
            application,
            [guard, shared, value] {
                if (guard) shared->second(std::move(*value));
            },
            Qt::QueuedConnection);
    });
}

template <typename Work, typename Finish>
void run(SerialWorker& connection, QObject* context, Work work, Finish finish)
{
    runThenHandBack(connection, context, std::move(work), std::move(finish));
}

} // namespace Kelvary::SFTPBrowserBackground
