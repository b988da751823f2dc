#pragma once

// What the connection log page reads of the automatic sync and asks of it: whether sync is on, the state of
// the connection-log pass and its last success, and one round each time the page is shown. The automatic
// sync implements it; until it exists the page is given none and shows no sync line.

// Qt first: moc cannot parse <compare> (under the identifiers) unless a Qt header came before it.
#include <QObject>

#include "Kelvary/Platform/Formats/Date.h"

#include <optional>
#include <string>

namespace Kelvary {

struct AutomaticConnectionAuditSyncStatus {
    enum class Kind {
        failed, // with a message, shown as it stands
        disabled,
        idle,
        scheduled,
        syncing,
        cancelled,
    };
    Kind kind = Kind::idle;
    std::string message;

    friend bool operator==(const AutomaticConnectionAuditSyncStatus&, const AutomaticConnectionAuditSyncStatus&) = default;
};

class ConnectionAuditLogSync : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The coordinator's enabled flag.
    virtual bool isEnabled() const = 0;
    virtual AutomaticConnectionAuditSyncStatus status() const = 0;
    virtual std::optional<Date> lastSuccessfulSyncAt() const = 0;
    // A round with the trigger "logsOpened"; returns at once, whatever the coordinator decides.
    virtual void requestLogsOpened() = 0;

signals:
    // Any of the three values changed.
    void changed();
};

} // namespace Kelvary
