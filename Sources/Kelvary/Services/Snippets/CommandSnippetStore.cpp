/*
 * Supplies the snippet-specific parts of the shared partition store: reading either file schema,
 * comparing snippets, choosing the partition for an account and announcing changes. A change such
 * as approveConflict edits a candidate copy of the state and hands it to commit.
 */
#include "Kelvary/Services/Snippets/CommandSnippetStore.h"

#include <unordered_set>
#include <utility>

namespace Kelvary {

namespace {

// The schema-1 library, one flat list, as the offline partition of never synchronised snippets.
Result<SnippetLibraryState, CommandSnippetError> convertFlatLibrary(const nlohmann::json& document)
{
    auto flat = decodeCommandSnippetDocument(document);
    if (!flat.ok()) return fail(CommandSnippetError::unreadable);
    SnippetLibraryState state;
    auto& entries = state.partitions[std::string(AccountPartitionKey::offline)].entries;
    std::unordered_set<UUID> identifiers;
    for (const auto& snippet : flat.value().snippets) {
        // A repeated identifier or a snippet that breaks a rule refuses the whole file; skipping
        // it would lose it at the next write.
        if (!identifiers.insert(snippet.id).second) return fail(CommandSnippetError::unreadable);
        auto normalised = snippet.validated();
        if (!normalised.ok()) return fail(CommandSnippetError::unreadable);
        entries.push_back({snippet.id, std::move(normalised.value()), std::nullopt, 0, false});
    }
    return state;
}

} // namespace

// A version other than 1 or the current one gets its own error, so it can be told apart from a
// damaged file.
Result<SnippetLibraryState, CommandSnippetError> SnippetStoreKind::decode(std::int64_t schemaVersion,
                                                                          const nlohmann::json& document)
{
    if (schemaVersion == 1) return convertFlatLibrary(document);
    if (schemaVersion != SnippetLibraryState::currentSchemaVersion) return fail(CommandSnippetError::unsupportedVersion);
    auto decoded = decodeSnippetLibraryState(document);
    if (!decoded.ok()) return fail(CommandSnippetError::unreadable);
    return std::move(decoded.value());
}

bool SnippetStoreKind::identical(const CommandSnippet& lhs, const CommandSnippet& rhs)
{
    return lhs.id == rhs.id && lhs.title == rhs.title && lhs.command == rhs.command && lhs.category == rhs.category
        && lhs.note == rhs.note;
}

// The header declares this instantiation extern, so the template's code has to be emitted once,
// here, for the program to link.
template class PartitionStore<SnippetStoreKind>;

CommandSnippetStore::CommandSnippetStore(std::string filePath, Writer persist, QObject* parent)
    : PartitionStore(std::move(filePath), std::move(persist), parent)
{
    // Called from this body, where virtual calls already reach this class's notifyLists; from the
    // base constructor they would not.
    reload();
}

void CommandSnippetStore::bindScope(const std::optional<std::string>& scope)
{
    if (scope == accountScope()) return;
    if (!scope) {
        // The last account's partition stays shown, offline.
        rebind(scope, activeScope(), savedOffline);
        return;
    }
    // An account without a partition of its own is shown the offline one until it has one and is
    // bound afresh.
    std::string target = state().partitions.contains(*scope) ? *scope : offlineKey;
    const bool enrolled = partitionNamed(target).enrolled;
    rebind(scope, std::move(target), enrolled ? waitingForSync : savedOnThisComputer);
}

Result<void, CommandSnippetStoreError> CommandSnippetStore::approveConflict(const UUID& id)
{
    SnippetLibraryState candidate = candidateState();
    SnippetSyncEntry* entry = candidate.partitions[activeScope()].entry(id);
    // A snippet that is gone or deleted by now cannot be approved; only the candidate has been
    // touched at this point.
    if (entry == nullptr || !entry->isLive()) return fail(SnippetSyncError::changed);
    entry->needsReview = false;
    return commit(std::move(candidate), true, std::nullopt);
}

void CommandSnippetStore::notifyLists(const Changes& changes)
{
    if (changes.items) emit snippetsChanged();
}

} // namespace Kelvary
