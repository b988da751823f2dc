/*
 * Turns a vault document into JSON and back, and words the errors of vault setup. Encoding and
 * decoding share one date coding, also handed down to both nested envelopes, so a date is read in
 * the form it was written. Decoding collects failures in a single reader and yields a document
 * only if none occurred.
 */
#include "Kelvary/Models/Sync/Vault/LocalVaultEnvelopeDocument.h"

#include "Kelvary/Models/Sync/SyncDateCoding.h"
#include "Kelvary/Models/Sync/SyncJSONReading.h"

namespace Kelvary {

namespace {

// An empty envelope comes back on failure, so the result means nothing until the caller has
// checked `reader.failed()`. A nested error is filed under `key`, which tells the two envelopes
// apart.
VaultKeyEnvelope requiredEnvelope(JSONObjectReader& reader, const char* key)
{
    const nlohmann::json* member = reader.requiredMember(key);
    if (member == nullptr) return {};
    auto envelope = decodeVaultKeyEnvelope(*member, secondsSince1970DateCoding());
    if (!envelope) {
        reader.fail(key, envelope.error());
        return {};
    }
    return std::move(envelope.value());
}

} // namespace

nlohmann::json encodeJSON(const LocalVaultEnvelopeDocument& document)
{
    const JSONDateCoding& dates = secondsSince1970DateCoding();
    nlohmann::json object{
        {"schemaVersion", document.schemaVersion},
        {"ownerUID", document.ownerUID},
        {"passphraseEnvelope", encodeJSON(document.passphraseEnvelope, dates)},
        {"recoveryEnvelope", encodeJSON(document.recoveryEnvelope, dates)},
        {"createdAt", dates.encode(document.createdAt)},
    };
    if (document.recoveryConfirmedAt) object["recoveryConfirmedAt"] = dates.encode(*document.recoveryConfirmedAt);
    return object;
}

Result<LocalVaultEnvelopeDocument, DecodingError> decodeLocalVaultEnvelopeDocument(const nlohmann::json& value)
{
    const JSONDateCoding& dates = secondsSince1970DateCoding();
    JSONObjectReader reader(value);
    LocalVaultEnvelopeDocument document;
    // The version is read but not compared with `currentSchemaVersion`; a decoded document may
    // carry another one.
    document.schemaVersion = SyncJSONReading::requiredUnsigned<std::uint32_t>(reader, "schemaVersion");
    document.ownerUID = reader.requiredString("ownerUID");
    document.passphraseEnvelope = requiredEnvelope(reader, "passphraseEnvelope");
    document.recoveryEnvelope = requiredEnvelope(reader, "recoveryEnvelope");
    document.createdAt = reader.requiredDate("createdAt", dates);
    document.recoveryConfirmedAt = reader.optionalDate("recoveryConfirmedAt", dates);
    // One check covers all the reads above, because each records its failure in the reader; until
    // here the fields may be placeholders.
    if (reader.failed()) return fail(*reader.error());
    return document;
}

std::string localizedDescription(VaultSetupError error)
{
    switch (error) {
    case VaultSetupError::invalidOwner: return "缺少有效的 Google 帳號識別。";
    case VaultSetupError::alreadyExists: return "這個帳號已經在本機建立加密保管庫。";
    case VaultSetupError::notFound: return "找不到這個帳號的本機加密保管庫。";
    case VaultSetupError::unsupportedDocument: return "本機加密保管庫使用尚未支援的格式。";
    case VaultSetupError::ownerMismatch: return "本機加密保管庫不屬於目前登入的帳號。";
    case VaultSetupError::missingLocalMasterKey: return "這台電腦的系統金鑰圈中沒有保管庫主金鑰。";
    case VaultSetupError::wrongPassphrase: return "同步密語無法開啟這個帳號的加密保管庫，請確認密語後再試。";
    case VaultSetupError::wrongRecoveryKey: return "這把復原金鑰無法開啟這個帳號的加密保管庫，請確認金鑰完整且屬於這個帳號。";
    }
    // Reached only by a value outside the enum; each named case returns above.
    return {};
}

} // namespace Kelvary
