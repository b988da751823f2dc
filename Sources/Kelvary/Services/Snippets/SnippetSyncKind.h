/*
 * Collects, as static members of one type, what templates over a sync kind use to work on
 * snippets. The snippet codec and engine pass this type to the shared templates, and its function
 * members point back at those same codec and engine functions. Everything is resolved at compile
 * time and no object of the type is needed.
 */
#pragma once

// Snippet sync as the shared sync code sees it (PartitionSyncKind.h): the snippet store's snippets in the
// "commandSnippets" collection, their codec and engine, and the automatic snippet pass's binding, journal
// component and texts.

#include "Kelvary/Models/Snippets/CommandSnippet.h"
#include "Kelvary/Models/Snippets/CommandSnippetSync.h"
#include "Kelvary/Services/Snippets/CommandSnippetStore.h"
#include "Kelvary/Services/Snippets/CommandSnippetSyncCodec.h"
#include "Kelvary/Services/Snippets/SnippetSyncEngine.h"
#include "Kelvary/Services/Sync/Automatic/AutomaticSnippetSync.h"
#include "Kelvary/Services/Sync/Diagnostics/SyncDiagnosticsJournal.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreSnippetBackend.h"
#include "Kelvary/Services/Sync/Partitions/PartitionSyncKind.h"

#include <string>

namespace Kelvary {

struct SnippetSyncKind : PartitionSyncKind<CommandSnippetStore, SnippetSyncCollection, CommandSnippetError, SnippetSyncPass> {
    static constexpr auto decode = &decodeCommandSnippet;
    // Addresses of plain functions, for which their declarations are enough; the bodies that
    // instantiate the shared templates with this type stay in their own source files.
    static constexpr auto encrypt = &CommandSnippetSyncCodec::encrypt;
    static constexpr auto open = &CommandSnippetSyncCodec::open;
    static constexpr auto perform = &SnippetSyncEngine::perform;

    // Gives the store's bindScope a name that does not depend on the store's type.
    static void bind(CommandSnippetStore& store, const std::string& scope) { store.bindScope(scope); }
    static constexpr SyncDiagnosticsJournal::Component component = SyncDiagnosticsJournal::Component::snippets;
    static constexpr const char* runningText = AutomaticSnippetSync::runningText;
    static constexpr const char* changesRemainText = AutomaticSnippetSync::changesRemainText;
    static constexpr const char* permissionDeniedText = AutomaticSnippetSync::permissionDeniedText;
    static constexpr const char* writtenFirstText = AutomaticSnippetSync::writtenFirstText;
    static constexpr const char* serviceRetryText = AutomaticSnippetSync::serviceRetryText;
};

} // namespace Kelvary
