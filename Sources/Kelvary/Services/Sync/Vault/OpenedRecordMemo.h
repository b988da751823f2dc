#pragma once

// What this process already opened and found sound of records that never change once written: tombstones
// (hosts, groups and passwords) and connection audit records. A record is known by its owner, the key it was
// opened with (by a tag derived from it, never the key) and the digest of its sealed bytes
// (`MetadataSyncCodec::encryptedRecordDigest`), so a record of the same id with other bytes, or the same bytes
// under another key, is opened again. The passes consult it so that a round over an unchanged collection opens no record; what
// it holds is what opening the record would give again. In memory only, bounded; any thread.

#include "Kelvary/Models/Audit/ConnectionAuditRecord.h"
#include "Kelvary/Models/Sync/Vault/VaultMasterKey.h"

#include <optional>
#include <string>
#include <string_view>

namespace Kelvary::OpenedRecordMemo {

// Whether this tombstone was opened and found empty and sound.
bool knowsTombstone(std::string_view ownerUID, const VaultMasterKey& key, std::string_view recordDigest);
void rememberTombstone(std::string_view ownerUID, const VaultMasterKey& key, std::string_view recordDigest);

// The connection audit record this sealed record opened to, if it was opened and accepted before.
std::optional<ConnectionAuditRecord> auditRecord(std::string_view ownerUID, const VaultMasterKey& key,
                                                 std::string_view recordDigest);
// The part of a memo's key that names the owner and the master key: a digest under the key, never the key.
std::string scopeOf(std::string_view ownerUID, const VaultMasterKey& key);

void rememberAuditRecord(std::string_view ownerUID, const VaultMasterKey& key, std::string_view recordDigest,
                         const ConnectionAuditRecord& record);

} // namespace Kelvary::OpenedRecordMemo
