#pragma once

// The host library's transfer files: the export document "corvane-host-export-v1", the decoding of that
// format and of the Termius-shaped "corvane-termius-host-export-v1", the checks and parent-first order of
// imported groups, and the merge of an import into an inventory. Pure functions of their arguments: nothing
// here reads a file, a store or a secret.
//
// Group paths and the host-name part of a connection's duplicate key are compared under the import fold:
// trimmed of white space and line breaks, then case and diacritics folded independently of the user's
// locale. Paths join names with " / ".

#include "Kelvary/Models/Hosts/HostGroup.h"
#include "Kelvary/Models/Hosts/HostProfile.h"
#include "Kelvary/Models/Hosts/InventoryDocument.h"
#include "Kelvary/Models/Transfer/HostImportMergeResult.h"
#include "Kelvary/Models/Transfer/HostImportPayload.h"
#include "Kelvary/Models/Transfer/HostTransferError.h"
#include "Kelvary/Platform/Formats/Bytes.h"
#include "Kelvary/Platform/Formats/Date.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Formats/UUID.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Kelvary::HostTransferService {

inline constexpr std::size_t maximumImportBytes = 10 * 1024 * 1024;
inline constexpr std::size_t maximumImportRecords = 10000;
// All group paths of one import together. A deep chain of long names would otherwise grow quadratically:
// a 10,000-deep chain in a 2 MB file spells out more than half a gigabyte of paths.
inline constexpr std::uint64_t maximumGroupPathBytes = 16 * 1024 * 1024;
inline constexpr std::string_view missingGroupPathPrefix = "__missing_group_path__:";
inline constexpr std::string_view exportFormatNote =
    "Host metadata only. Passwords, passphrases, private keys, tokens, and local private-key paths are excluded.";

// The export document of the groups and hosts as given (order, references and texts unchanged), pretty-printed
// with sorted keys. No password, key or key path is ever written.
Result<Bytes, HostTransferEncodingError> exportData(const std::vector<HostGroup>& groups,
                                                    const std::vector<HostProfile>& hosts, Date now = Date::now());

// A transfer file's groups and hosts, or why the file was refused.
Result<HostImportPayload, HostTransferError> decodeImport(ByteView data);

// Dates of transfer files: internet date-time with or without fractional seconds (a zone required), else
// "yyyy-MM-ddTHH:mm:ss" read as UTC. Anything else, and the empty text, is no date.
std::optional<Date> parseDate(const std::optional<std::string>& text);

// The import fold of a text.
std::string importFolded(std::string_view text);

// The groups keyed by source identifier, names trimmed; refuses an empty identifier or name, the reserved
// name "未分類", a repeated identifier and a missing parent.
Result<std::unordered_map<std::string, HostImportGroup>, HostTransferError> validatedImportedGroups(
    const std::vector<HostImportGroup>& groups);
// Every identifier, each after its ancestors, starting from the smallest identifier; refuses a cycle.
Result<std::vector<std::string>, HostTransferError> topologicallySortedGroupIDs(
    const std::unordered_map<std::string, HostImportGroup>& groups);
// Source identifier to the path of trimmed names from the top down, after the two checks above; refuses paths
// that would take more than `maximumGroupPathBytes` together.
Result<std::unordered_map<std::string, std::string>, HostTransferError> importedGroupPaths(
    const std::vector<HostImportGroup>& groups);

// Stored group identifier to its path. A group whose parent is missing counts as top level; a stored cycle is
// cut where the walk meets a group it already passed.
std::unordered_map<UUID, std::string> existingGroupPaths(const std::vector<HostGroup>& groups);

// The inventory with the import fitted in: imported groups matched to stored ones by folded path or created,
// hosts checked and placed, duplicates skipped or kept. Only group problems of the file fail the merge;
// single hosts are counted and described. `now` dates what the file leaves undated.
Result<HostImportMergeResult, HostTransferError> merge(const InventoryDocument& existing,
                                                       const HostImportPayload& payload,
                                                       HostImportDuplicatePolicy duplicatePolicy, Date now = Date::now());

} // namespace Kelvary::HostTransferService
