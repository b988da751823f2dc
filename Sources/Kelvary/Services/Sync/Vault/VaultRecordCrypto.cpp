/*
 * Sealing and opening walk the same path: the context is checked against the master key, written
 * out as associated data, used to derive the record's key, and authenticated once more by AES-GCM.
 * A sealed record carries its context in clear, except the owner. Opening rebuilds the context
 * from those fields and the caller's owner, so a difference in a bound field changes both the
 * derived key and the authenticated bytes.
 */
#include "Kelvary/Services/Sync/Vault/VaultRecordCrypto.h"

#include "Kelvary/Platform/Crypto/Crypto.h"
#include "Kelvary/Services/Sync/Vault/VaultBinaryEncoding.h"
#include "Kelvary/Services/Sync/Vault/VaultCryptoLabels.h"

namespace Kelvary::VaultRecordCrypto {

namespace {

using Kind = VaultCryptoError::Kind;

// Runs before any derivation, so that a mismatch is reported as its own kind and not as a failed
// authentication. A record of key version 1 met with a master key of version 2 stops as
// `unsupportedKeyVersion`. Revision 0 is refused, so usable revisions start at 1.
Result<void, VaultCryptoError> validate(const VaultRecordContext& context, const VaultMasterKey& masterKey)
{
    if (context.formatVersion != supportedFormatVersion) return fail(VaultCryptoError(Kind::unsupportedFormat));
    if (context.keyVersion != masterKey.version()) return fail(VaultCryptoError(Kind::unsupportedKeyVersion));
    if (context.revision == 0) return fail(VaultCryptoError(Kind::invalidMetadata));
    return {};
}

// The master key is the input secret, the fixed label the salt, and the associated data the part
// that differs between records: one changed byte there gives an unrelated key.
Result<SecretBytes, CryptoError> recordKey(const VaultMasterKey& masterKey, const Bytes& associatedData)
{
    return Crypto::hkdfSHA256(masterKey.rawRepresentation().view(), byteView(VaultCryptoLabels::recordKeySalt),
                              associatedData, Crypto::aes256KeyLength);
}

// The owner is not stored in the record and must come from the caller. Every field that
// `recordAAD` reads has to be copied here as well; one left out would keep sealed records from
// opening.
VaultRecordContext contextOf(const EncryptedSyncRecord& record, std::string_view ownerUID)
{
    return VaultRecordContext{
        .ownerUID = std::string(ownerUID),
        .recordID = record.id,
        .recordType = record.recordType,
        .keyVersion = record.keyVersion,
        .formatVersion = record.formatVersion,
        .revision = record.revision,
        .modifiedAt = record.modifiedAt,
        .modifiedByDeviceID = record.modifiedByDeviceID,
        .deleted = record.deleted,
    };
}

} // namespace

// Field order and widths are part of the stored format: a change here leaves existing records
// unopenable. An owner of 10 bytes and a type of 8 give 78 + 10 + 8 = 96 bytes, each text preceded
// by a 4-byte length.
Result<Bytes, VaultCryptoError> recordAAD(const VaultRecordContext& context)
{
    if (context.ownerUID.empty()) return fail(VaultCryptoError(Kind::invalidOwner));
    VaultBinaryEncoding encoding(VaultCryptoLabels::recordAssociatedData);
    encoding.appendByte(0x00);
    if (auto appended = encoding.appendLengthPrefixed(context.ownerUID); !appended) return fail(appended.error());
    encoding.appendUUID(context.recordID);
    if (auto appended = encoding.appendLengthPrefixed(rawValue(context.recordType)); !appended) return fail(appended.error());
    encoding.appendUInt32(context.formatVersion);
    encoding.appendUInt32(context.keyVersion);
    encoding.appendUInt64(context.revision);
    encoding.appendUUID(context.modifiedByDeviceID);
    encoding.appendByte(context.deleted ? 0x01 : 0x00);
    return encoding.take();
}

Result<EncryptedSyncRecord, VaultCryptoError> encrypt(ByteView plaintext, const VaultRecordContext& context,
                                                      const VaultMasterKey& masterKey, std::optional<ByteView> nonce)
{
    if (auto valid = validate(context, masterKey); !valid) return fail(valid.error());
    auto associatedData = recordAAD(context);
    if (!associatedData) return fail(associatedData.error());
    auto key = recordKey(masterKey, associatedData.value());
    if (!key) return fail(VaultCryptoError(Kind::encryptionFailed));
    // The same context and master key derive the same key again, so only the nonce separates two
    // sealings of one context. A caller that passes a nonce must not reuse it there for a
    // different plaintext.
    auto box = AESGCM::seal(key->view(), plaintext, associatedData.value(), nonce);
    if (!box) return fail(VaultCryptoError(Kind::encryptionFailed));
    return EncryptedSyncRecord{
        .id = context.recordID,
        .recordType = context.recordType,
        .ciphertext = std::move(box->ciphertext),
        .nonce = std::move(box->nonce),
        .authenticationTag = std::move(box->tag),
        .keyVersion = context.keyVersion,
        .formatVersion = context.formatVersion,
        .revision = context.revision,
        .modifiedAt = context.modifiedAt,
        .modifiedByDeviceID = context.modifiedByDeviceID,
        .deleted = context.deleted,
    };
}

Result<SecretBytes, VaultCryptoError> decrypt(const EncryptedSyncRecord& record, std::string_view ownerUID,
                                              const VaultMasterKey& masterKey)
{
    const VaultRecordContext context = contextOf(record, ownerUID);
    if (auto valid = validate(context, masterKey); !valid) return fail(valid.error());
    auto associatedData = recordAAD(context);
    if (!associatedData) return fail(associatedData.error());
    auto key = recordKey(masterKey, associatedData.value());
    if (!key) return fail(VaultCryptoError(Kind::authenticationFailed));
    // AESGCM::open refuses a nonce other than 12 bytes and a tag other than 16 before OpenSSL sees them:
    // OpenSSL itself would accept both.
    auto plaintext = AESGCM::open(key->view(), record.nonce, record.ciphertext, record.authenticationTag,
                                  associatedData.value());
    if (!plaintext) return fail(VaultCryptoError(Kind::authenticationFailed));
    return std::move(plaintext.value());
}

} // namespace Kelvary::VaultRecordCrypto
