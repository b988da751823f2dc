#pragma once

// This computer's copy of each account's vault envelope document: "vault-<owner digest>.json" in one folder
// (the "Sync" folder of the application-support root), where the owner digest is the lower-case hexadecimal
// SHA-256 of the account identifier. Compact JSON with sorted keys; folder 0700 (tightened on every save),
// file 0600 from the moment it exists, replaced atomically. No cache: every load reads the file, and a file
// of another schema, another owner or over the size limit is reported and left as it is.

#include "Kelvary/Models/Sync/Vault/LocalVaultEnvelopeDocument.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Services/Sync/Vault/VaultError.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace Kelvary {

struct VaultEnvelopeStore {
    // A cloud copy is at most 64 KiB; anything this much larger is no document of ours.
    static constexpr std::size_t maximumFileSize = 1024 * 1024;

    std::string directory;

    // Over the "Sync" folder of the application-support root.
    static VaultEnvelopeStore inApplicationSupport();

    // 64 lower-case hexadecimal digits of SHA-256 over the identifier's UTF-8 bytes.
    static std::string ownerDigest(std::string_view ownerUID);
    // `invalidOwner` for an empty identifier (which is not trimmed first).
    Result<std::string, VaultError> documentURL(std::string_view ownerUID) const;

    // None when the account has no file; creates nothing. `unsupportedDocument` for another schema version,
    // `ownerMismatch` for another account's document; read and decoding errors as they come.
    Result<std::optional<LocalVaultEnvelopeDocument>, VaultError> load(std::string_view ownerUID) const;
    // `invalidOwner` for a document without owner, before anything is touched. Checks neither the schema
    // version nor the envelopes: callers save only documents they built or validated.
    Result<void, VaultError> save(const LocalVaultEnvelopeDocument& document) const;
};

} // namespace Kelvary
