#pragma once

// The one owner of the user's command snippets and of "Command Snippets/snippets.json". It holds the whole
// per-account library, knows which account it is bound to and which partition is shown, carries out the
// user's changes and the hooks a sync pass uses (the partition store's: PartitionStore.h), and rewrites the
// whole file inside every change. A file it cannot read, or one of another schema version, is kept untouched
// and every write is refused until a reload succeeds. The schema-1 file, one flat list, is read as the offline
// partition and written as schema 2 by the first change.

#include "Kelvary/Models/Snippets/CommandSnippet.h"
#include "Kelvary/Models/Snippets/CommandSnippetSync.h"
#include "Kelvary/Platform/Formats/UUID.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Services/Snippets/CommandSnippetStoreError.h"
#include "Kelvary/Services/Sync/Partitions/PartitionStore.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Kelvary {

// What the snippet library brings to its partition store.
struct SnippetStoreKind {
    using Value = CommandSnippet;
    using LibraryState = SnippetLibraryState;
    using ItemError = CommandSnippetError;
    using SyncError = SnippetSyncError;

    static constexpr CommandSnippetError fileTooLarge = CommandSnippetError::storageLimit;
    // While no account is bound, a load shows the partition of the last write.
    static constexpr bool showsLastScopeOnLoad = true;

    // Schema 2 as it stands, schema 1 converted.
    static Result<SnippetLibraryState, CommandSnippetError> decode(std::int64_t schemaVersion,
                                                                   const nlohmann::json& document);
    static Result<void, SnippetRuleError> validateUnpartitioned(const SnippetLibraryState&) { return {}; }
    static constexpr auto validate = &SnippetSyncPolicy::validate;
    static constexpr auto merge = &SnippetSyncPolicy::merge;
    static std::optional<CommandSnippetError> collision(const SnippetSyncPartition&, const CommandSnippet&)
    {
        return std::nullopt;
    }
    // In entry order.
    static std::vector<CommandSnippet> displayed(std::vector<CommandSnippet> snippets) { return snippets; }
    static bool identical(const CommandSnippet& lhs, const CommandSnippet& rhs);
};

extern template class PartitionStore<SnippetStoreKind>;

class CommandSnippetStore : public PartitionStore<SnippetStoreKind> {
    Q_OBJECT

public:
    // Loads the file at once; a failed load only sets `loadError`.
    explicit CommandSnippetStore(std::string filePath, Writer persist = writePrivateFile, QObject* parent = nullptr);

    // The live snippets of the active partition, in entry order.
    const std::vector<CommandSnippet>& snippets() const { return items(); }

    using PartitionStore::reload;
    using PartitionStore::save;

    // Binds the store to an account's partition key, or to none. Binding the bound key again does nothing.
    void bindScope(const std::optional<std::string>& scope);
    // A conflict copy goes away; any other snippet leaves a tombstone for sync.
    Result<void, CommandSnippetStoreError> deleteSnippet(const UUID& id) { return deleteEntry(id); }
    // Keeps a conflict copy as an ordinary snippet.
    Result<void, CommandSnippetStoreError> approveConflict(const UUID& id);

signals:
    void snippetsChanged();

private:
    void notifyLists(const Changes& changes) override;
};

} // namespace Kelvary
