#pragma once

// The application's sync stores as the settings window receives them: the account and sync page reads and
// drives them, the activation and self-test sheets pass them on to the stores that do the work. The
// application creates each once and keeps it for the life of the process; the window never creates or
// replaces one, and every one must outlive the window. The window makes one store of its own, the sync
// self-test, from the dependencies given here.

#include "Kelvary/Services/Sync/Diagnostics/SyncDiagnosticsStore.h"

namespace Kelvary {

class AutomaticConnectionAuditSyncStore;
class AutomaticMetadataSyncStore;
class AutomaticSyncCoordinator;
class CloudAccountStore;
class SyncDiagnosticsJournal;
class SyncSettingsStore;
class UnifiedSyncSetupStore;
class VaultSetupStore;

struct SettingsSyncStores {
    SyncSettingsStore& syncSettings;
    CloudAccountStore& cloudAccount;
    VaultSetupStore& vaultSetup;
    AutomaticMetadataSyncStore& automaticMetadataSync;
    AutomaticConnectionAuditSyncStore& automaticConnectionAuditSync;
    AutomaticSyncCoordinator& automaticSyncCoordinator;
    UnifiedSyncSetupStore& unifiedSyncSetup;
    // The journal whose summary the page copies: the process's shared one.
    SyncDiagnosticsJournal& journal;
    // What the window's self-test talks to; the application's own where left empty.
    SyncDiagnosticsStore::Dependencies diagnostics = {};
};

} // namespace Kelvary
