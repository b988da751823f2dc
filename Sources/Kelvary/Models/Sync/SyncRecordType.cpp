/*
 * Converts record types to their stored names and back, with rawValue() as the single source of
 * the spellings. A value outside the enumerators gives an empty name.
 */
#include "Kelvary/Models/Sync/SyncRecordType.h"

namespace Kelvary {

std::string_view rawValue(SyncRecordType type)
{
    switch (type) {
    case SyncRecordType::group: return "group";
    case SyncRecordType::host: return "host";
    case SyncRecordType::password: return "password";
    case SyncRecordType::sftpBookmark: return "sftpBookmark";
    case SyncRecordType::commandSnippet: return "commandSnippet";
    case SyncRecordType::connectionAudit: return "connectionAudit";
    case SyncRecordType::vaultKeyEnvelope: return "vaultKeyEnvelope";
    }
    return {};
}

std::optional<SyncRecordType> syncRecordTypeFromRawValue(std::string_view raw)
{
    // Only types listed in allSyncRecordTypes can be read back. The match is exact, so "Host"
    // gives nullopt.
    for (SyncRecordType type : allSyncRecordTypes) {
        if (raw == rawValue(type)) return type;
    }
    return std::nullopt;
}

} // namespace Kelvary
