#pragma once

// Hosts and groups as encrypted cloud records, and the two digests with which three-way sync recognises
// change. A record's plaintext is a small JSON payload of schema version 1 (sorted keys, compact, dates as
// seconds since 1970); a host's key path and legacy group name never travel, only whether a key file is
// needed. Nothing from a record enters the inventory before it passes the checks a local value passes.
//
//   content digest          SHA-256 of the payload JSON of a local host or group as hosts.json keeps it (its dates
//                           in whole seconds): what this computer holds, also after a restart
//   encrypted record digest SHA-256 of a whole record's JSON as fetched (what the cloud holds)
//
// Both are 64 lower-case hexadecimal digits, compared only with digests made on the same computer. Pure
// functions; any thread may call them.

#include "Kelvary/Models/Hosts/HostGroup.h"
#include "Kelvary/Models/Hosts/HostProfile.h"
#include "Kelvary/Models/Sync/Hosts/DecryptedMetadataRecord.h"
#include "Kelvary/Models/Sync/EncryptedSyncRecord.h"
#include "Kelvary/Models/Sync/Hosts/MetadataSyncCodecError.h"
#include "Kelvary/Models/Sync/Hosts/MetadataSyncFailure.h"
#include "Kelvary/Models/Sync/Vault/VaultMasterKey.h"
#include "Kelvary/Models/Sync/Vault/VaultRecordContext.h"
#include "Kelvary/Platform/Result.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace Kelvary::MetadataSyncCodec {

// Bytes of payload JSON; a payload of exactly the limit is accepted.
inline constexpr std::size_t maximumGroupPayloadBytes = 16'384;
inline constexpr std::size_t maximumHostPayloadBytes = 65'536;
// User-perceived characters: a group's name after trimming, a host's name as it stands, a host's notes.
inline constexpr std::size_t maximumNameCharacters = 512;
inline constexpr std::size_t maximumNotesCharacters = 16'384;
// The key path a private-key host is checked with, since its own path stays on the computer that has the key.
inline constexpr std::string_view privateKeyPathPlaceholder = "/Corvane/local-private-key-required";

// A group, a host or a tombstone. In this order: a type other than group or host (`unsupportedRecordType`,
// the ciphertext untouched); the record encryption's own errors; a tombstone with plaintext, an oversized,
// undecodable or failing payload (`invalidPayload`); a payload naming another identity (`recordIdentityMismatch`).
// A host arrives without a key path.
Result<DecryptedMetadataRecord, MetadataSyncFailure> decrypt(const EncryptedSyncRecord& record, std::string_view ownerUID,
                                                             const VaultMasterKey& masterKey);

// The caller fills the context (owner, the value's id and type, the key's version, format 1, the revision and
// modification time it writes, this device, not deleted); the nonce is fresh. `invalidPayload` for a value that
// fails the checks, `payloadTooLarge` for JSON over the type's limit, or the record encryption's errors.
Result<EncryptedSyncRecord, MetadataSyncFailure> encrypt(const HostGroup& group, const VaultRecordContext& context,
                                                         const VaultMasterKey& masterKey);
Result<EncryptedSyncRecord, MetadataSyncFailure> encrypt(const HostProfile& host, const VaultRecordContext& context,
                                                         const VaultMasterKey& masterKey);

// `invalidPayload` for a value that could not be uploaded (it fails the checks, or holds text that is not UTF-8).
Result<std::string, MetadataSyncCodecError> contentDigest(const HostGroup& group);
Result<std::string, MetadataSyncCodecError> contentDigest(const HostProfile& host);

// Whether two values agree in every field, byte for byte: what the same digest needs, where the values' own
// equality compares text canonically.
bool exactlyEqual(const HostGroup& lhs, const HostGroup& rhs);
bool exactlyEqual(const HostProfile& lhs, const HostProfile& rhs);

// Of a record of any type; `invalidPayload` only for a modification time JSON cannot carry.
Result<std::string, MetadataSyncCodecError> encryptedRecordDigest(const EncryptedSyncRecord& record);

} // namespace Kelvary::MetadataSyncCodec
