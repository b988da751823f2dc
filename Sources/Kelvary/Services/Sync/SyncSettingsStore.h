#pragma once

// The user's one switch for end-to-end-encrypted cloud sync, kept per cloud account in the user's
// preferences, and whether sync can be offered at all. Host metadata sync and password sync are one switch:
// the two flags it publishes are always equal after any of its operations. One instance for the application,
// GUI thread only; the automatic sync store hands it the current account, the views and passes read it.
//
// Keys (booleans; a missing key, or a value of another type, reads as false):
//   cloudSync.all.enabled.v2.<account>   the account's own switch, the one that counts
//   cloudSync.metadata.enabled.v1        mirror of the last value set, for any account
//   cloudSync.passwords.enabled.v1       mirror of the last value set
//   cloudSync.lastContext.enabled.v1     whether sync was on in the most recent account context

#include <QObject>

#include "Kelvary/Models/Sync/SyncFeatureAvailability.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Application/UserDefaults.h"

#include <optional>
#include <string>

namespace Kelvary {

enum class SyncSettingsError {
    backendNotConfigured,
    signedOut,
};

std::string localizedDescription(SyncSettingsError error);

class SyncSettingsStore : public QObject {
    Q_OBJECT

public:
    static constexpr const char* accountSwitchKeyPrefix = "cloudSync.all.enabled.v2.";
    static constexpr const char* metadataMirrorKey = "cloudSync.metadata.enabled.v1";
    static constexpr const char* passwordsMirrorKey = "cloudSync.passwords.enabled.v1";
    static constexpr const char* lastContextKey = "cloudSync.lastContext.enabled.v1";

    // Both flags off and no account; reads nothing yet. `defaults` must outlive the store.
    SyncSettingsStore(UserDefaults& defaults, SyncFeatureAvailability availability, QObject* parent = nullptr);

    bool metadataSyncEnabled() const { return metadataSyncEnabled_; }
    bool passwordSyncEnabled() const { return passwordSyncEnabled_; }
    SyncFeatureAvailability availability() const { return availability_; }
    const std::optional<std::string>& ownerUID() const { return ownerUID_; }

    // Switches to another account context (none when signed out): the flags show that account's stored
    // switch, or off when the service is not configured. With an account, the shown value is also recorded as
    // the last context's.
    void setContext(SyncFeatureAvailability availability, const std::optional<std::string>& ownerUID);

    // Turning on needs a configured service and an account, checked in that order; nothing changes when it
    // fails. Turning off always succeeds.
    Result<void, SyncSettingsError> setMetadataSyncEnabled(bool enabled);

    // Whether the last known account context had sync on; answers before any context is set, for the session
    // recovery of the automatic sync coordinator.
    bool sessionRecoveryEnabled() const;

signals:
    void availabilityChanged();
    void metadataSyncEnabledChanged();
    void passwordSyncEnabledChanged();

private:
    void publishAvailability(SyncFeatureAvailability availability);
    void publishEnabled(bool enabled);
    QString accountSwitchKey(const std::string& ownerUID) const;

    bool metadataSyncEnabled_ = false;
    bool passwordSyncEnabled_ = false;
    SyncFeatureAvailability availability_;
    UserDefaults& defaults_;
    std::optional<std::string> ownerUID_;
};

} // namespace Kelvary
