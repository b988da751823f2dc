/*
 * Sends the request as JSON text to the peer script's standard input and turns its output into
 * either a parsed reply or a failure message.
 */
#include "Support/Sync/VaultCryptoPeer.h"

#include "Support/TemporaryDirectory.h"

namespace TestSupport {

std::variant<nlohmann::json, VaultCryptoPeerFailure> runVaultCryptoPeer(const nlohmann::json& request)
{
    // Debian's own interpreter: its python3-cryptography and python3-argon2 are the independent implementations.
    const CommandResult result = runCommand(
        {"/usr/bin/python3", std::string(CORVANE_TEST_DATA_DIR) + "/vault_crypto_peer.py"}, request.dump());
    if (result.status != 0) {
        return VaultCryptoPeerFailure{"vault_crypto_peer.py failed (status " + std::to_string(result.status)
                                      + "): it needs the Debian packages python3, python3-cryptography and "
                                        "python3-argon2 (scripts/setup installs them)"};
    }
    // With exceptions switched off, malformed output gives a discarded value instead of a throw,
    // so it can be reported with the raw text. A JSON reply is returned as it is, whatever it
    // says.
    auto reply = nlohmann::json::parse(result.output, nullptr, false);
    if (reply.is_discarded()) return VaultCryptoPeerFailure{"vault_crypto_peer.py replied no JSON: " + result.output};
    return reply;
}

} // namespace TestSupport
