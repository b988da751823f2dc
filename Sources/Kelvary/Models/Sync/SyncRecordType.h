#pragma once

// The kind of item an encrypted sync record carries. The raw value is what a cloud document stores in its
// "recordType" field and what the record's associated data binds, so it never changes for a case.

#include <array>
#include <optional>
#include <string_view>

namespace Kelvary {

enum class SyncRecordType {
    group,
    host,
    password,
    sftpBookmark,
    commandSnippet,
    connectionAudit,
    vaultKeyEnvelope,
};

inline constexpr std::array<SyncRecordType, 7> allSyncRecordTypes = {
    SyncRecordType::group,          SyncRecordType::host,           SyncRecordType::password,
    SyncRecordType::sftpBookmark,   SyncRecordType::commandSnippet, SyncRecordType::connectionAudit,
    SyncRecordType::vaultKeyEnvelope,
};

std::string_view rawValue(SyncRecordType type);
// Only an exact raw value names a type: no trimming, no case folding.
std::optional<SyncRecordType> syncRecordTypeFromRawValue(std::string_view raw);

} // namespace Kelvary
