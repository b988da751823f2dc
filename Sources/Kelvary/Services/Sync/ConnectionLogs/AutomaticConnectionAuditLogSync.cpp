/*
 * Puts the page's interface over two other objects and keeps no copy of their state, so each read
 * asks the store or the coordinator afresh. Their three change signals all lead into the one
 * inherited `changed`, which doesn't tell a listener which value moved. Opening the page only
 * hands the coordinator a trigger; no pass is started from here.
 */
#include "Kelvary/Services/Sync/ConnectionLogs/AutomaticConnectionAuditLogSync.h"

#include "Kelvary/Services/Sync/ConnectionLogs/AutomaticConnectionAuditSyncStore.h"
#include "Kelvary/Services/Sync/Automatic/AutomaticSyncCoordinator.h"

namespace Kelvary {

AutomaticConnectionAuditLogSync::AutomaticConnectionAuditLogSync(AutomaticConnectionAuditSyncStore& store,
                                                                 AutomaticSyncCoordinator& coordinator,
                                                                 QObject* parent)
    : ConnectionAuditLogSync(parent), store_(store), coordinator_(coordinator)
{
    // Signal to signal: Qt drops each connection when either end is destroyed.
    connect(&store_, &AutomaticConnectionAuditSyncStore::statusChanged, this, &ConnectionAuditLogSync::changed);
    connect(&store_, &AutomaticConnectionAuditSyncStore::lastSuccessfulSyncAtChanged, this,
            &ConnectionAuditLogSync::changed);
    connect(&coordinator_, &AutomaticSyncCoordinator::isEnabledChanged, this, &ConnectionAuditLogSync::changed);
}

bool AutomaticConnectionAuditLogSync::isEnabled() const
{
    return coordinator_.isEnabled();
}

AutomaticConnectionAuditSyncStatus AutomaticConnectionAuditLogSync::status() const
{
    return store_.status();
}

std::optional<Date> AutomaticConnectionAuditLogSync::lastSuccessfulSyncAt() const
{
    return store_.lastSuccessfulSyncAt();
}

void AutomaticConnectionAuditLogSync::requestLogsOpened()
{
    coordinator_.request(AutomaticSyncTrigger::logsOpened);
}

} // namespace Kelvary
