/*
 * Holds at most one pending request; consuming goes through the same setter as requesting, so
 * listeners are signalled only when the value really changes.
 */
#include "Kelvary/Services/Transfer/DataTransferCoordinator.h"

namespace Kelvary {

DataTransferCoordinator::DataTransferCoordinator(QObject* parent) : QObject(parent) {}

void DataTransferCoordinator::setRequestedAction(std::optional<DataTransferAction> action)
{
    if (requestedAction_ == action) return;
    requestedAction_ = action;
    emit requestedActionChanged();
}

void DataTransferCoordinator::consume(DataTransferAction action)
{
    if (requestedAction_ == action) setRequestedAction(std::nullopt);
}

} // namespace Kelvary
