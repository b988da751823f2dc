#pragma once

// The small picture of a terminal session wherever the session is named (tabs, pane headers, the ssh
// connection panel, the drag ghost): the platform badge of an ssh session whose remote platform is known,
// else a symbol of its kind at its own size, centred in the square. The host store's saved profile wins over
// the copy of the host the session took when it was opened, so a platform detected later shows everywhere;
// the icon redraws whenever the session or the host store changes.

#include "Kelvary/Models/Hosts/HostPlatform.h"

#include <QPointer>
#include <QWidget>

#include <optional>
#include <string_view>

namespace Kelvary {

class HostStore;
class TerminalSession;

class TerminalSessionIcon : public QWidget {
    Q_OBJECT

public:
    // The size symbols are drawn at, whatever the square.
    static constexpr int symbolSize = 16;

    // `hostStore` may be absent: then only the session's own copy of the host counts.
    TerminalSessionIcon(HostStore* hostStore, TerminalSession& session, int size, QWidget* parent = nullptr);

    // A tab shows the icon of its active pane, which can change under it.
    void setSession(TerminalSession& session);

    std::optional<HostPlatform> currentPlatform() const;
    // The symbol drawn, or none while the badge is.
    std::optional<std::string_view> symbolName() const;
    int side() const { return size_; }

    QSize sizeHint() const override { return QSize(size_, size_); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<HostStore> hostStore_;
    QPointer<TerminalSession> session_;
    QMetaObject::Connection sessionConnection_;
    int size_;
};

} // namespace Kelvary
