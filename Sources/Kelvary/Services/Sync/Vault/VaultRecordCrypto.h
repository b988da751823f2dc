#pragma once

// Seals a synchronised item's payload into an encrypted record and opens it again. Each record has its own
// AES-256 key, derived with HKDF-SHA256 from the master key and the record's associated data, which binds the
// owning account, the record's identity, kind, versions, revision, writing device and deletion flag; AES-GCM
// authenticates the same bytes. A record moved to another account, identity or revision, or edited in any
// bound field, does not open. Pure functions: nothing is cached, any thread may call them.
//
// Associated data: label (20) 0x00 | len(owner) owner | record id (16) | len(type) type | format (4) |
// key version (4) | revision (8) | device id (16) | deleted (1): 78 + owner + type bytes.

#include "Kelvary/Models/Sync/EncryptedSyncRecord.h"
#include "Kelvary/Models/Sync/Vault/VaultCryptoError.h"
#include "Kelvary/Models/Sync/Vault/VaultMasterKey.h"
#include "Kelvary/Models/Sync/Vault/VaultRecordContext.h"
#include "Kelvary/Platform/Formats/Bytes.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Crypto/SecretBytes.h"

#include <optional>
#include <string_view>

namespace Kelvary::VaultRecordCrypto {

inline constexpr std::uint32_t supportedFormatVersion = 1;

// A given nonce must be 12 bytes (else `encryptionFailed`); without one a fresh random nonce is drawn. The same
// plaintext, context, key and nonce give the same record byte for byte.
Result<EncryptedSyncRecord, VaultCryptoError> encrypt(ByteView plaintext, const VaultRecordContext& context,
                                                      const VaultMasterKey& masterKey,
                                                      std::optional<ByteView> nonce = std::nullopt);

// Opens a record of any type (checking the type is the caller's business). Format, then key version, then
// revision are checked before anything is derived; every failure of the box itself is `authenticationFailed`.
Result<SecretBytes, VaultCryptoError> decrypt(const EncryptedSyncRecord& record, std::string_view ownerUID,
                                              const VaultMasterKey& masterKey);

// `invalidOwner` for an empty owner, `invalidMetadata` for a text too long to state its length.
Result<Bytes, VaultCryptoError> recordAAD(const VaultRecordContext& context);

} // namespace Kelvary::VaultRecordCrypto
