#pragma once

// Saved host passwords as encrypted cloud records of type `password`, one per host. The record identifier is
// derived from the host identifier alone, so every computer of the account addresses the same record. The
// plaintext is a small JSON payload (sorted keys, compact, "/" escaped as "\/"): {"hostID": upper-case UUID,
// "passwordData": padded Base64, "schemaVersion": 1}, at most 5120 bytes. A password is 1 to 4096 bytes and,
// so that everything uploaded decrypts again, no longer than fits that payload (3774 bytes at most; less when
// its Base64 holds slashes). The content digest is keyed by the master key and bound to the host.
// Pure functions; any thread may call them. Password bytes never appear in an error.

#include "Kelvary/Models/Sync/EncryptedSyncRecord.h"
#include "Kelvary/Models/Sync/Vault/VaultMasterKey.h"
#include "Kelvary/Platform/Formats/Bytes.h"
#include "Kelvary/Platform/Crypto/SecretBytes.h"
#include "Kelvary/Platform/Formats/UUID.h"
#include "Kelvary/Services/Sync/Passwords/PasswordSyncFailure.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace Kelvary::PasswordSyncCodec {

inline constexpr std::size_t maximumPasswordBytes = 4096;
inline constexpr std::size_t maximumPayloadBytes = 5120;
inline constexpr std::uint32_t payloadSchemaVersion = 1;

// Fixed labels: record identifiers and digests agree between computers only while these bytes do.
inline constexpr std::string_view recordIdentifierLabel = "corvane.password.recordid.1";
inline constexpr std::string_view digestLabel = "corvane.password.digest.1";
inline constexpr std::string_view digestSaltLabel = "corvane.password.digest.salt.1";
static_assert(recordIdentifierLabel.size() == 27 && digestLabel.size() == 25 && digestSaltLabel.size() == 30);

struct DecryptedPassword {
    UUID hostID;
    SecretBytes passwordData;
};

// SHA-256 of label and host identifier bytes, cut to 16 bytes with the version-5 and RFC 4122 variant bits.
UUID recordID(const UUID& hostID);

// `invalidPayload` for no bytes; `passwordTooLarge` over 4096 bytes or when the payload would pass 5120 bytes.
Result<void, PasswordSyncError> validate(ByteView passwordData);

// The payload's JSON, in a buffer that wipes itself. The password must have passed `validate`.
SecretBytes encodePayload(const UUID& hostID, ByteView passwordData);

// HMAC-SHA256 of the password under an HKDF key of the master key and the host: 64 lower-case hex digits.
Result<std::string, PasswordSyncError> contentDigest(ByteView passwordData, const UUID& hostID,
                                                     const VaultMasterKey& masterKey);

// A live password record: a wrong type or a tombstone is `invalidPayload` before anything is decrypted; the
// record encryption's errors pass through; every content defect is `invalidPayload`, except a password over
// the bounds of `validate` in a well-formed payload (`passwordTooLarge`).
PasswordSyncResult<DecryptedPassword> decrypt(const EncryptedSyncRecord& record, std::string_view ownerUID,
                                              const VaultMasterKey& masterKey);

// A password tombstone: of type `password`, deleted, authenticating, with empty plaintext.
PasswordSyncResult<void> validateTombstone(const EncryptedSyncRecord& record, std::string_view ownerUID,
                                           const VaultMasterKey& masterKey);

} // namespace Kelvary::PasswordSyncCodec
