/*
 * Keeps one JSON document per account on disk, under a name computed from the account identifier.
 * Loading goes from path to bounded read, parsing, decoding and then the schema and owner checks,
 * and the first failure ends it. Saving prepares the folder, encodes the whole document and only
 * then writes.
 */
#include "Kelvary/Services/Sync/Vault/VaultEnvelopeStore.h"

#include "Kelvary/Platform/Crypto/Crypto.h"
#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Platform/Files/PrivateFile.h"
#include "Kelvary/Services/Common/AppPaths.h"

namespace Kelvary {

VaultEnvelopeStore VaultEnvelopeStore::inApplicationSupport()
{
    return VaultEnvelopeStore{AppPaths::pathInRoot(AppPaths::syncFolderName)};
}

// Hashing gives a name of fixed length and plain characters, so an identifier containing "/"
// cannot change the path.
std::string VaultEnvelopeStore::ownerDigest(std::string_view ownerUID)
{
    return Crypto::sha256Hex(byteView(ownerUID));
}

Result<std::string, VaultError> VaultEnvelopeStore::documentURL(std::string_view ownerUID) const
{
    if (ownerUID.empty()) return fail(VaultError(VaultSetupError::invalidOwner));
    return directory + "/vault-" + ownerDigest(ownerUID) + ".json";
}

Result<std::optional<LocalVaultEnvelopeDocument>, VaultError> VaultEnvelopeStore::load(std::string_view ownerUID) const
{
    auto path = documentURL(ownerUID);
    if (!path) return fail(path.error());
    // Also false when "Sync" is something other than a folder: there is no document then.
    if (!PrivateFile::exists(path.value())) return std::optional<LocalVaultEnvelopeDocument>();
    // The limit stops an oversized file from being taken into memory and parsed.
    auto bytes = PrivateFile::read(path.value(), maximumFileSize);
    if (!bytes) return fail(VaultError(bytes.error()));
    std::optional<nlohmann::json> json = Json::parse(ByteView(bytes.value()));
    if (!json) return fail(VaultError(DecodingError({}, "不是有效的 JSON")));
    auto document = decodeLocalVaultEnvelopeDocument(*json);
    if (!document) return fail(VaultError(document.error()));
    // Checked after decoding, so a document of another schema whose fields do not decode gives a
    // decoding error instead of this one.
    if (document->schemaVersion != LocalVaultEnvelopeDocument::currentSchemaVersion) {
        return fail(VaultError(VaultSetupError::unsupportedDocument));
    }
    // The file name alone proves nothing, since a file can be copied or renamed; the owner inside
    // must match too.
    if (document->ownerUID != ownerUID) return fail(VaultError(VaultSetupError::ownerMismatch));
    return std::optional<LocalVaultEnvelopeDocument>(std::move(document.value()));
}

Result<void, VaultError> VaultEnvelopeStore::save(const LocalVaultEnvelopeDocument& document) const
{
    if (document.ownerUID.empty()) return fail(VaultError(VaultSetupError::invalidOwner));
    if (auto prepared = PrivateFile::createDirectory(directory); !prepared) return fail(VaultError(prepared.error()));
    auto path = documentURL(document.ownerUID);
    if (!path) return fail(path.error());
    // The text is complete before the file is touched, so a document that cannot be encoded leaves
    // the earlier file in place.
    std::optional<std::string> text = Json::compact(encodeJSON(document));
    if (!text) return fail(VaultError(DecodingError({}, "無法編碼為 JSON")));
    if (auto written = PrivateFile::write(path.value(), byteView(*text)); !written) return fail(VaultError(written.error()));
    return {};
}

} // namespace Kelvary
