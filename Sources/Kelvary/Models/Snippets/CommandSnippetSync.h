#pragma once

// The snippet library as it is kept per cloud account: the schema-2 document of the snippets file, holding
// the offline partition "local" and one partition per account, each an ordered list of sync entries. Also the
// errors of snippet sync and the pure checks every stored partition must pass.

#include "Kelvary/Models/Snippets/CommandSnippet.h"
#include "Kelvary/Models/Common/DecodingError.h"
#include "Kelvary/Models/Sync/Partitions/SyncPartition.h"
#include "Kelvary/Platform/Result.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Kelvary {

enum class SnippetSyncError {
    invalidData,
    changed,
    capacity,
    conflict,
};

// The text shown to the user unchanged.
std::string errorDescription(SnippetSyncError error);

// What checking stored snippets can fail with: a sync rule, or a snippet rule of `CommandSnippet::validated()`.
using SnippetRuleError = std::variant<SnippetSyncError, CommandSnippetError>;
std::string errorDescription(const SnippetRuleError& error);

using SnippetSyncEntry = SyncEntry<CommandSnippet>;
using SnippetSyncPartition = SyncPartition<CommandSnippet>;
using SnippetRemoteValue = SyncRemoteValue<CommandSnippet>;

struct SnippetLibraryState {
    static constexpr std::int64_t currentSchemaVersion = 2;

    std::int64_t schemaVersion = currentSchemaVersion;
    // The partition in effect at the last write.
    std::optional<std::string> lastScope;
    // A new library holds only the empty, non-enrolled offline partition.
    std::map<std::string, SnippetSyncPartition> partitions = {{"local", SnippetSyncPartition{}}};

    friend bool operator==(const SnippetLibraryState&, const SnippetLibraryState&) = default;
};

namespace SnippetSyncPolicy {

// The partition key of a cloud account, the same one the bookmark library derives.
std::string scope(std::string_view project, std::string_view uid);

// The limits and invariants of one partition's entries. Stored snippets must already be in the form
// `validated()` returns: validation never rewrites them.
Result<void, SnippetRuleError> validate(const SnippetSyncPartition& partition);

// Starts the digest input of every snippet conflict copy; all computers must use these bytes.
inline constexpr std::string_view conflictCopyLabel = "corvane.snippet.conflict.1:";
inline constexpr std::string_view conflictCopyTitleMark = "（衝突副本）";
inline constexpr std::size_t conflictCopyTitleCharacters = 72;

// The canonical JSON of a snippet, as the conflict digest reads it: keys sorted, no white space, "/" escaped.
std::optional<std::string> canonicalJSON(const CommandSnippet& snippet);

// A copy whose identifier is the first 16 bytes of SHA-256 over the label, the base revision, ":" and the
// snippet's canonical JSON, and whose title is marked as a conflict copy. `invalidData` only for text that is
// not UTF-8, which no valid snippet holds.
Result<CommandSnippet, SnippetSyncError> conflictCopy(const CommandSnippet& snippet, std::uint64_t baseRevision);

// Folds one cloud listing into a copy of the partition (the three-way merge of SyncPartition.h) and returns it
// only when every rule held; the conflict copies are this kind's.
Result<SnippetSyncPartition, SnippetRuleError> merge(const SnippetSyncPartition& partition,
                                                     const std::vector<SnippetRemoteValue>& remote);

} // namespace SnippetSyncPolicy

// The schema-2 layout of "Command Snippets/snippets.json". Decoding checks types only; the store's state
// check and `SnippetSyncPolicy::validate` judge the content.
nlohmann::json encodeJSON(const SnippetLibraryState& state);
Result<SnippetLibraryState, DecodingError> decodeSnippetLibraryState(const nlohmann::json& value);

} // namespace Kelvary
