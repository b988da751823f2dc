/*
 * Turns a host password into the JSON payload of its cloud record and back, and derives the record
 * identifier and the content digest. The payload is assembled by hand from fixed pieces, so its
 * bytes and length are known exactly and the password stays in wiping buffers. validate sits on
 * both sides: contentDigest runs it before hashing and decrypt runs it on what it opened. Opening
 * a record goes through type, decryption, size, shape, host binding and password bounds, in that
 * order.
 */
#include "Kelvary/Services/Sync/Passwords/PasswordSyncCodec.h"

#include "Kelvary/Platform/Formats/Base64.h"
#include "Kelvary/Platform/Crypto/Crypto.h"
#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Services/Sync/Vault/VaultRecordCrypto.h"

#include <algorithm>
#include <cstring>

namespace Kelvary::PasswordSyncCodec {

namespace {

constexpr std::string_view payloadPrefix = "{\"hostID\":\"";
constexpr std::string_view payloadMiddle = "\",\"passwordData\":\"";
constexpr std::string_view payloadSuffix = "\",\"schemaVersion\":1}";
constexpr std::size_t uuidTextLength = 36;
constexpr std::size_t payloadFrameBytes = payloadPrefix.size() + uuidTextLength + payloadMiddle.size() + payloadSuffix.size();
// 11 bytes of prefix, 36 of identifier, 18 of middle and 20 of suffix. A changed piece would alter
// both the payload and the longest password that fits.
static_assert(payloadFrameBytes == 85);

// Base64 text of the password with every "/" written as "\/", as the payload carries it.
SecretBytes escapedBase64(ByteView passwordData)
{
    // Slashes are counted first so that the buffer is allocated once at its final size. The bytes
    // ff ff ff encode to four slashes and so take 8 bytes here.
    SecretBytes plain = Base64::encodeSecret(passwordData);
    const auto slashes = static_cast<std::size_t>(std::count(plain.data(), plain.data() + plain.size(), '/'));
    SecretBytes escaped(plain.size() + slashes);
    std::size_t out = 0;
    for (std::uint8_t character : plain.view()) {
        if (character == '/') escaped.data()[out++] = '\\';
        escaped.data()[out++] = character;
    }
    return escaped;
}

// For 3774 bytes the Base64 is 5032 long and the payload 5117, which fits with up to three
// slashes; a fourth makes 5121. For 3775 bytes the Base64 is 5036 and the payload 5121 even
// without slashes.
std::size_t payloadLength(ByteView passwordData)
{
    SecretBytes escaped = escapedBase64(passwordData);
    return payloadFrameBytes + escaped.size();
}

// The caller must have sized the buffer for all the pieces, as nothing here checks the room left.
void append(SecretBytes& buffer, std::size_t& offset, ByteView bytes)
{
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (bytes.empty()) return;
    std::memcpy(buffer.data() + offset, bytes.data(), bytes.size());
    offset += bytes.size();
}

void wipe(std::string& text)
{
    if (!text.empty()) secureZero(text.data(), text.size());
}

struct ParsedPayload {
    UUID hostID;
    SecretBytes passwordData;
};

std::optional<ParsedPayload> parsePayload(ByteView plaintext)
{
    std::optional<nlohmann::json> document = Json::parse(plaintext);
    if (!document || !document->is_object()) return std::nullopt;
    std::optional<ParsedPayload> parsed;
    const auto host = document->find("hostID");
    const auto password = document->find("passwordData");
    const auto schema = document->find("schemaVersion");
    // Other members and any key order are accepted; a version written as 1.0 is not an integer and
    // fails.
    const bool shaped = host != document->end() && host->is_string() && password != document->end()
        && password->is_string() && schema != document->end() && schema->is_number_integer();
    if (shaped) {
        std::optional<UUID> hostID = UUID::parse(host->get_ref<const std::string&>());
        std::optional<SecretBytes> bytes = Base64::decodeSecret(password->get_ref<const std::string&>());
        // Read by its own signedness, so a negative version is compared as it is and not wrapped
        // to a large unsigned number.
        const bool versionOne = schema->is_number_unsigned() ? schema->get<std::uint64_t>() == payloadSchemaVersion
                                                             : schema->get<std::int64_t>() == payloadSchemaVersion;
        if (hostID && bytes && versionOne) parsed = ParsedPayload{*hostID, std::move(*bytes)};
    }
    // The parsed document holds the Base64 in an ordinary string that does not wipe itself. This
    // runs after the decoding has read it, and also when the shape or version was wrong.
    if (password != document->end() && password->is_string()) wipe(password->get_ref<std::string&>());
    return parsed;
}

} // namespace

UUID recordID(const UUID& hostID)
{
    Bytes input(recordIdentifierLabel.begin(), recordIdentifierLabel.end());
    input.insert(input.end(), hostID.bytes().begin(), hostID.bytes().end());
    const Crypto::SHA256Digest digest = Crypto::sha256(ByteView(input.data(), input.size()));
    UUID::Storage bytes{};
    std::copy_n(digest.begin(), bytes.size(), bytes.begin());
    // The high half of byte 6 becomes 5 and the top two bits of byte 8 become 10, so ab turns into
    // 5b and ff into bf.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x50);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
    return UUID(bytes);
}

Result<void, PasswordSyncError> validate(ByteView passwordData)
{
    if (passwordData.empty()) return fail(PasswordSyncError::invalidPayload);
    // Tested before the payload length, so that an oversized input is never encoded just to be
    // measured.
    if (passwordData.size() > maximumPasswordBytes) return fail(PasswordSyncError::passwordTooLarge);
    // Every computer refuses to open a payload over the limit, so a password that would make one never leaves.
    if (payloadLength(passwordData) > maximumPayloadBytes) return fail(PasswordSyncError::passwordTooLarge);
    return {};
}

SecretBytes encodePayload(const UUID& hostID, ByteView passwordData)
{
    const SecretBytes escaped = escapedBase64(passwordData);
    const std::string host = hostID.uuidString();
    SecretBytes payload(payloadFrameBytes + escaped.size());
    std::size_t offset = 0;
    append(payload, offset, byteView(payloadPrefix));
    append(payload, offset, byteView(host));
    append(payload, offset, byteView(payloadMiddle));
    append(payload, offset, escaped.view());
    append(payload, offset, byteView(payloadSuffix));
    return payload;
}

Result<std::string, PasswordSyncError> contentDigest(ByteView passwordData, const UUID& hostID,
                                                     const VaultMasterKey& masterKey)
{
    if (auto valid = validate(passwordData); !valid) return fail(valid.error());
    // With the host in the derivation, the same password on two hosts gives two unrelated digests.
    Bytes info(digestLabel.begin(), digestLabel.end());
    info.insert(info.end(), hostID.bytes().begin(), hostID.bytes().end());
    auto key = Crypto::hkdfSHA256(masterKey.rawRepresentation().view(), byteView(digestSaltLabel),
                                  ByteView(info.data(), info.size()), 32);
    if (!key) return fail(PasswordSyncError::invalidPayload);
    const Bytes code = Crypto::hmacSHA256(key->view(), passwordData);
    return hexString(ByteView(code.data(), code.size()));
}

PasswordSyncResult<DecryptedPassword> decrypt(const EncryptedSyncRecord& record, std::string_view ownerUID,
                                              const VaultMasterKey& masterKey)
{
    if (record.recordType != SyncRecordType::password || record.deleted) return fail(PasswordSyncError::invalidPayload);
    auto plaintext = VaultRecordCrypto::decrypt(record, ownerUID, masterKey);
    if (!plaintext) return fail(plaintext.error());
    if (plaintext->size() > maximumPayloadBytes) return fail(PasswordSyncError::invalidPayload);
    std::optional<ParsedPayload> payload = parsePayload(plaintext->view());
    if (!payload) return fail(PasswordSyncError::invalidPayload);
    // Ties the content to its address: a payload naming another host is refused even though it
    // decrypted.
    if (recordID(payload->hostID) != record.id) return fail(PasswordSyncError::invalidPayload);
    // Empty Base64 decodes without error, so a payload with no password is caught here.
    if (auto valid = validate(payload->passwordData.view()); !valid) return fail(valid.error());
    return DecryptedPassword{payload->hostID, std::move(payload->passwordData)};
}

PasswordSyncResult<void> validateTombstone(const EncryptedSyncRecord& record, std::string_view ownerUID,
                                           const VaultMasterKey& masterKey)
{
    if (record.recordType != SyncRecordType::password || !record.deleted) return fail(PasswordSyncError::invalidPayload);
    // Decrypted although nothing is expected inside, because that is what proves the deletion was
    // sealed under the account's key.
    auto plaintext = VaultRecordCrypto::decrypt(record, ownerUID, masterKey);
    if (!plaintext) return fail(plaintext.error());
    if (!plaintext->empty()) return fail(PasswordSyncError::invalidPayload);
    return {};
}

} // namespace Kelvary::PasswordSyncCodec
