#pragma once

// What the connection log page sees of the automatic sync: the coordinator's switch, the connection-log pass's
// status and last success, and a `logsOpened` request to the coordinator when the page is shown (which the
// coordinator ignores within a minute of a successful round).

#include "Kelvary/Services/Audit/ConnectionAuditLogSync.h"

namespace Kelvary {

class AutomaticConnectionAuditSyncStore;
class AutomaticSyncCoordinator;

class AutomaticConnectionAuditLogSync : public ConnectionAuditLogSync {
    Q_OBJECT

public:
    // Both must outlive this object.
    AutomaticConnectionAuditLogSync(AutomaticConnectionAuditSyncStore& store, AutomaticSyncCoordinator& coordinator,
                                    QObject* parent = nullptr);

    bool isEnabled() const override;
    AutomaticConnectionAuditSyncStatus status() const override;
    std::optional<Date> lastSuccessfulSyncAt() const override;
    void requestLogsOpened() override;

private:
    AutomaticConnectionAuditSyncStore& store_;
    AutomaticSyncCoordinator& coordinator_;
};

} // namespace Kelvary
