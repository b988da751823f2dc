/*
 * Gives the shared partition code what it needs to handle snippets: their errors, their JSON
 * conversion and their way of making conflict copies. A merge hands these over as a set of rules,
 * among them the same `validate` that callers can use directly. The library state is written and
 * read as a whole, with each snippet going through the functions for a single one.
 */
#include "Kelvary/Models/Snippets/CommandSnippetSync.h"

#include "Kelvary/Models/Sync/Partitions/AccountPartitionKey.h"
#include "Kelvary/Models/Common/JSONObjectReader.h"
#include "Kelvary/Models/Common/UnicodeCharacters.h"
#include "Kelvary/Platform/Formats/Json.h"

namespace Kelvary {

std::string errorDescription(SnippetSyncError error)
{
    switch (error) {
    case SnippetSyncError::invalidData: return "指令同步資料無法驗證；已保留本機內容。";
    case SnippetSyncError::changed: return "指令或帳號已變更，請重新檢視後再操作。";
    case SnippetSyncError::capacity: return "指令同步已達容量上限；原有內容及待處理變更已保留。";
    case SnippetSyncError::conflict: return "有指令衝突副本待確認，請在指令庫檢視。";
    }
    return {};
}

std::string errorDescription(const SnippetRuleError& error)
{
    // The generic lambda picks the overload for whichever error enum the variant holds.
    return std::visit([](auto value) { return errorDescription(value); }, error);
}

namespace SnippetSyncPolicy {

std::string scope(std::string_view project, std::string_view uid)
{
    return AccountPartitionKey::of(project, uid);
}

Result<void, SnippetRuleError> validate(const SnippetSyncPartition& partition)
{
    return validateSyncPartition(partition, SnippetRuleError(SnippetSyncError::capacity),
                                 SnippetRuleError(SnippetSyncError::invalidData));
}

std::optional<std::string> canonicalJSON(const CommandSnippet& snippet)
{
    // The conflict digest reads these bytes, so a change to the members `encodeJSON` writes also
    // changes the identifiers of conflict copies.
    return Json::compact(encodeJSON(snippet));
}

Result<CommandSnippet, SnippetSyncError> conflictCopy(const CommandSnippet& snippet, std::uint64_t baseRevision)
{
    const std::optional<std::string> json = canonicalJSON(snippet);
    if (!json) return fail(SnippetSyncError::invalidData);
    CommandSnippet copy = snippet;
    // Derived from the untouched snippet, before the title is marked. The same snippet and base
    // revision therefore give the same identifier again, not a second copy.
    copy.id = conflictCopyIdentifier(conflictCopyLabel, baseRevision, *json);
    // Cuts at a character boundary and leaves room for the mark: an 80-character title keeps 72,
    // and the 6 of the mark make 78, within the limit of 80.
    copy.title = snippet.title.substr(0, endOfFirstCharacters(snippet.title, conflictCopyTitleCharacters));
    copy.title += conflictCopyTitleMark;
    return copy;
}

Result<SnippetSyncPartition, SnippetRuleError> merge(const SnippetSyncPartition& partition,
                                                     const std::vector<SnippetRemoteValue>& remote)
{
    SyncMergeRules<CommandSnippet, SnippetRuleError> rules{
        .invalidData = SnippetSyncError::invalidData,
        .conflict = SnippetSyncError::conflict,
        .conflictCopy = [](const CommandSnippet& source, std::uint64_t baseRevision)
            -> Result<CommandSnippet, SnippetRuleError> {
            // The shared merge works with the wider rule error, so a sync error is wrapped in the
            // variant before it is passed on.
            auto copy = conflictCopy(source, baseRevision);
            if (!copy.ok()) return fail(SnippetRuleError(copy.error()));
            return std::move(copy.value());
        },
        .beforeValidation = {},
        .validate = [](const SnippetSyncPartition& merged) { return validate(merged); },
    };
    return mergeSyncPartition(partition, remote, rules);
}

} // namespace SnippetSyncPolicy

nlohmann::json encodeJSON(const SnippetLibraryState& state)
{
    nlohmann::json object = {
        {"schemaVersion", state.schemaVersion},
        {"partitions", encodeSyncPartitions(state.partitions, [](const CommandSnippet& s) { return encodeJSON(s); })},
    };
    // Left out when there is no scope, not written as null; the decoder reads the member as
    // optional.
    if (state.lastScope) object["lastScope"] = *state.lastScope;
    return object;
}

Result<SnippetLibraryState, DecodingError> decodeSnippetLibraryState(const nlohmann::json& value)
{
    JSONObjectReader reader(value);
    SnippetLibraryState state;
    state.schemaVersion = reader.requiredInt64("schemaVersion");
    state.lastScope = reader.optionalString("lastScope");
    const nlohmann::json* partitions = reader.requiredMember("partitions");
    // Has to precede the dereference of `partitions`, which relies on a missing member having been
    // recorded as a failure.
    if (reader.failed()) return fail(*reader.error());
    auto decoded = decodeSyncPartitions<CommandSnippet>(*partitions, decodeCommandSnippet);
    if (!decoded.ok()) return fail(decoded.error().nested("partitions"));
    // Replaces the whole map, including the default "local" entry of a new state, so a file
    // without that partition decodes to a state without it.
    state.partitions = std::move(decoded.value());
    return state;
}

} // namespace Kelvary
