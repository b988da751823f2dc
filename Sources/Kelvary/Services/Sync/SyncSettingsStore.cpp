/*
 * Publishes whether sync is available and switched on, and keeps the choice in the preferences
 * under one key per account plus shared keys. A context change reads the account's key into the
 * flags, while a user's change goes from the flags out to the keys. Both go through the same
 * publish helpers, which signal only real changes.
 */
#include "Kelvary/Services/Sync/SyncSettingsStore.h"

namespace Kelvary {

std::string localizedDescription(SyncSettingsError error)
{
    switch (error) {
    case SyncSettingsError::backendNotConfigured: return "雲端同步服務尚未完成設定，目前只能使用純本機模式。";
    case SyncSettingsError::signedOut: return "請先登入要用來同步的 Google 帳戶。";
    }
    return {};
}

SyncSettingsStore::SyncSettingsStore(UserDefaults& defaults, SyncFeatureAvailability availability, QObject* parent)
    : QObject(parent), availability_(availability), defaults_(defaults)
{
}

void SyncSettingsStore::setContext(SyncFeatureAvailability availability, const std::optional<std::string>& ownerUID)
{
    // Availability goes first, so a slot connected directly to its signal still sees the previous
    // account and flags; the flag signals come once both are new.
    publishAvailability(availability);
    ownerUID_ = ownerUID;
    bool enabled = false;
    // An empty account identifier is used as it is: its key then ends with the dot.
    if (availability == SyncFeatureAvailability::ready && ownerUID) {
        enabled = defaults_.boolValue(accountSwitchKey(*ownerUID)).value_or(false);
    }
    publishEnabled(enabled);
    // Signed out, the last context stays the last signed-in one, which session recovery asks about.
    if (ownerUID) defaults_.set(QString::fromLatin1(lastContextKey), enabled);
}

Result<void, SyncSettingsError> SyncSettingsStore::setMetadataSyncEnabled(bool enabled)
{
    if (enabled && availability_ != SyncFeatureAvailability::ready) return fail(SyncSettingsError::backendNotConfigured);
    if (enabled && !ownerUID_) return fail(SyncSettingsError::signedOut);
    // Directly connected slots run before the keys below are written, so the preferences still
    // hold the old values for them.
    publishEnabled(enabled);
    // Turning off while signed out has no account key to write, but still clears both mirrors and
    // the last context.
    if (ownerUID_) defaults_.set(accountSwitchKey(*ownerUID_), enabled);
    defaults_.set(QString::fromLatin1(metadataMirrorKey), enabled);
    defaults_.set(QString::fromLatin1(passwordsMirrorKey), enabled);
    defaults_.set(QString::fromLatin1(lastContextKey), enabled);
    return {};
}

bool SyncSettingsStore::sessionRecoveryEnabled() const
{
    // A stored false wins even if the mirror holds true; the mirror counts only when this key has
    // no boolean.
    if (auto lastContext = defaults_.boolValue(QString::fromLatin1(lastContextKey))) return *lastContext;
    return defaults_.boolValue(QString::fromLatin1(metadataMirrorKey)).value_or(false);
}

void SyncSettingsStore::publishAvailability(SyncFeatureAvailability availability)
{
    if (availability_ == availability) return;
    availability_ = availability;
    emit availabilityChanged();
}

void SyncSettingsStore::publishEnabled(bool enabled)
{
    // Each flag is compared by itself. During the first signal the password flag still has its old
    // value.
    if (metadataSyncEnabled_ != enabled) {
        metadataSyncEnabled_ = enabled;
        emit metadataSyncEnabledChanged();
    }
    if (passwordSyncEnabled_ != enabled) {
        passwordSyncEnabled_ = enabled;
        emit passwordSyncEnabledChanged();
    }
}

QString SyncSettingsStore::accountSwitchKey(const std::string& ownerUID) const
{
    return QString::fromLatin1(accountSwitchKeyPrefix) + QString::fromStdString(ownerUID);
}

} // namespace Kelvary
