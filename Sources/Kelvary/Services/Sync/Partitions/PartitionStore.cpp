/*
 * Setters taking a Changes compare, assign and mark a flag; notify later turns the flags into
 * signals. One Changes can pass through several setters, so slots run only after the whole
 * operation has assigned its values.
 */
#include "Kelvary/Services/Sync/Partitions/PartitionStore.h"

namespace Kelvary {

// Must not call notify: notifyLists is still pure virtual while this constructor runs.
PartitionStoreBase::PartitionStoreBase(std::string filePath, QObject* parent)
    : QObject(parent),
      filePath_(std::move(filePath)),
      generation_(UUID::random()),
      activeScope_(AccountPartitionKey::offline),
      syncMessage_(savedOnThisComputer)
{
}

void PartitionStoreBase::setSyncMessage(std::string message)
{
    Changes changes;
    setSyncMessage(std::move(message), changes);
    notify(changes);
}

void PartitionStoreBase::setAccountScope(std::optional<std::string> scope)
{
    accountScope_ = std::move(scope);
    // Renewed even when the same scope is bound again, so a pass holding the earlier generation
    // fails validateScope.
    renewGeneration();
}

void PartitionStoreBase::setActiveScope(std::string scope, Changes& changes)
{
    if (scope == activeScope_) return;
    activeScope_ = std::move(scope);
    changes.activeScope = true;
}

void PartitionStoreBase::setSyncMessage(std::string message, Changes& changes)
{
    if (message == syncMessage_) return;
    syncMessage_ = std::move(message);
    changes.syncMessage = true;
}

void PartitionStoreBase::setLoadError(std::optional<std::string> error, Changes& changes)
{
    // Failing again with the same text emits nothing; going from an error to nullopt does.
    if (error == loadError_) return;
    loadError_ = std::move(error);
    changes.loadError = true;
}

void PartitionStoreBase::countLocalChange(Changes& changes)
{
    ++changeRevision_;
    changes.changeRevision = true;
}

void PartitionStoreBase::notify(const Changes& changes)
{
    if (changes.loadError) emit loadErrorChanged();
    if (changes.activeScope) emit activeScopeChanged();
    // Directly connected slots may already read the new activeScope and changeRevision here,
    // though the latter's signal comes last.
    notifyLists(changes);
    if (changes.syncMessage) emit syncMessageChanged();
    if (changes.changeRevision) emit changeRevisionChanged();
}

} // namespace Kelvary
