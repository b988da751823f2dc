#pragma once

// The small picture of a terminal session in tabs and the drag ghost: the badge of the remote system once
// one is known for an ssh session (the host store's copy of the host wins over the session's own), else
// a symbol for the kind of session. Redraws when the session or the host store changes.

// Qt first: moc cannot parse <compare> (under the identifiers) unless a Qt header came before it.
#include <QPointer>
#include <QWidget>

#include "Kelvary/Models/HostPlatform.h"

#include <optional>
#include <string_view>

namespace Kelvary {

class HostStore;
class TerminalSession;

class TerminalSessionIcon : public QWidget {
    Q_OBJECT

public:
    TerminalSessionIcon(HostStore& hostStore, TerminalSession& session, int size, QWidget* parent = nullptr);

    void setSession(TerminalSession& session);
    // The platform whose badge shows, or none while a symbol does.
    std::optional<HostPlatform> currentPlatform() const;
    // The symbol drawn while no badge is; empty while a badge is.
    std::string_view symbolName() const;
    QSize sizeHint() const override { return {size_, size_}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    HostStore& hostStore_;
    QPointer<TerminalSession> session_;
    QMetaObject::Connection sessionConnection_;
    int size_;
};

} // namespace Kelvary
