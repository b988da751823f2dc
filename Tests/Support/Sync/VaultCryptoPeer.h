#pragma once

// Runs Data/vault_crypto_peer.py, the independent python3 sealer and opener of records and envelopes, with
// one JSON request; the reply, or a failure that names the Debian packages it needs.

#include <nlohmann/json.hpp>

#include <string>
#include <variant>

namespace TestSupport {

struct VaultCryptoPeerFailure {
    std::string message;
};

std::variant<nlohmann::json, VaultCryptoPeerFailure> runVaultCryptoPeer(const nlohmann::json& request);

} // namespace TestSupport
