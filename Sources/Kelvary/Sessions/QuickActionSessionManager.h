#pragma once

#include <QMetaObject>
#include <QObject>

#include <functional>
#include <memory>
#include <vector>

namespace Kelvary {

class TerminalSession;

// What the palette follows of the session manager: its sessions in order, and its change notification.
class QuickActionSessionManager {
public:
    virtual ~QuickActionSessionManager() = default;

    virtual const std::vector<std::shared_ptr<TerminalSession>>& sessions() const = 0;
    // `handler` runs on every change of the manager until the returned connection is cut or `context` goes.
    virtual QMetaObject::Connection observeChanges(QObject* context, std::function<void()> handler) = 0;
};

} // namespace Kelvary
