#pragma once

// Whether a recovery key shown to the user really opens the vault: the master key that an envelope's recovery
// wrapping gives for the key as the user would type it back in.

#include <optional>
#include <string>
#include <utility>

#include "Kelvary/Models/Sync/Vault/LocalVaultEnvelopeDocument.h"
#include "Kelvary/Models/Sync/Vault/VaultMasterKey.h"
#include "Kelvary/Platform/Crypto/SecretBytes.h"
#include "Kelvary/Services/Sync/Vault/VaultKeyEnvelopeCrypto.h"
#include "Kelvary/Services/Sync/Vault/VaultSetupService.h"

namespace TestSupport {

// None when the text is no recovery key, or opens nothing of `ownerUID`'s envelope.
inline std::optional<Kelvary::VaultMasterKey> masterKeyOpenedByRecoveryKey(
    const Kelvary::LocalVaultEnvelopeDocument& document, const std::string& ownerUID, const std::string& recoveryKey)
{
    auto parsed = Kelvary::VaultSetupService::parseRecoveryKeyText(Kelvary::SecretBytes::fromString(recoveryKey));
    if (!parsed) return std::nullopt;
    auto opened = Kelvary::VaultKeyEnvelopeCrypto::openWithRecoveryKey(document.recoveryEnvelope, ownerUID, *parsed);
    if (!opened) return std::nullopt;
    return std::move(*opened);
}

} // namespace TestSupport
