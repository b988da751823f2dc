#pragma once

// An account's vault as it rests on this computer and in the cloud: whose it is, the master key wrapped under
// the passphrase and under the recovery key, when it was made and when the user confirmed having kept the
// recovery key. It holds no secret in the clear. Also the small summary the settings show, and the errors of
// the vault's life cycle.

#include "Kelvary/Models/Common/DecodingError.h"
#include "Kelvary/Models/Sync/Vault/VaultKeyEnvelope.h"
#include "Kelvary/Platform/Formats/Date.h"
#include "Kelvary/Platform/Result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace Kelvary {

struct LocalVaultEnvelopeDocument {
    static constexpr std::uint32_t currentSchemaVersion = 1;

    std::uint32_t schemaVersion = currentSchemaVersion;
    std::string ownerUID;
    VaultKeyEnvelope passphraseEnvelope;
    VaultKeyEnvelope recoveryEnvelope;
    // Whole milliseconds when written by this system.
    Date createdAt;
    std::optional<Date> recoveryConfirmedAt;

    friend bool operator==(const LocalVaultEnvelopeDocument&, const LocalVaultEnvelopeDocument&) = default;
};

// Keys named as the fields, dates (the envelopes' too) as seconds since 1970; an absent confirmation is left
// out. Decoding needs the first five keys, reads a missing or null confirmation as absent and ignores other
// keys.
nlohmann::json encodeJSON(const LocalVaultEnvelopeDocument& document);
Result<LocalVaultEnvelopeDocument, DecodingError> decodeLocalVaultEnvelopeDocument(const nlohmann::json& value);

struct LocalVaultSummary {
    Date createdAt;
    // The passphrase envelope's master key version.
    std::uint32_t keyVersion = 1;
    bool recoveryConfirmed = false;

    friend bool operator==(const LocalVaultSummary&, const LocalVaultSummary&) = default;
};

enum class VaultSetupError {
    invalidOwner,
    alreadyExists,
    notFound,
    unsupportedDocument,
    ownerMismatch,
    missingLocalMasterKey,
    // The passphrase, or the recovery key, does not open the account's envelope.
    wrongPassphrase,
    wrongRecoveryKey,
};

// The text the user sees, unchanged.
std::string localizedDescription(VaultSetupError error);

} // namespace Kelvary
