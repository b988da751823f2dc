/*
 * Derives key bytes from a password with Argon2id and turns away unusable parameters before
 * libsodium is touched. deriveKey checks the salt length and the limits first, then goes through
 * the one-time library start in sodiumReady, then hashes straight into a SecretBytes, so the key
 * is not copied through a plain buffer on its way out.
 */
#include "Kelvary/Platform/Crypto/Argon2id.h"

#include <sodium.h>

namespace Kelvary::Argon2id {

namespace {

bool sodiumReady()
{
    // sodium_init is safe to call from several threads and returns 1 once it has already run.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

} // namespace

Result<SecretBytes, Argon2idError> deriveKey(ByteView password, ByteView salt, std::uint64_t operationsLimit,
                                             std::size_t memoryLimitBytes, std::size_t outputLength)
{
    // The salt must match exactly because crypto_pwhash takes only a pointer to it and reads a
    // fixed 16 bytes.
    if (salt.size() != crypto_pwhash_argon2id_SALTBYTES
        || operationsLimit < crypto_pwhash_argon2id_OPSLIMIT_MIN
        || operationsLimit > crypto_pwhash_argon2id_OPSLIMIT_MAX
        || memoryLimitBytes < crypto_pwhash_argon2id_MEMLIMIT_MIN
        || memoryLimitBytes > crypto_pwhash_argon2id_MEMLIMIT_MAX
        || outputLength < crypto_pwhash_argon2id_BYTES_MIN
        || outputLength > crypto_pwhash_argon2id_BYTES_MAX
        || password.size() > crypto_pwhash_argon2id_PASSWD_MAX) {
        return fail(Argon2idError::invalidParameters);
    }
    if (!sodiumReady()) {
        return fail(Argon2idError::derivationFailed);
    }
    static const char empty = 0;
    // An empty view may carry a null pointer, so a valid address goes in with length 0.
    const char* passwordBytes = password.empty() ? &empty : reinterpret_cast<const char*>(password.data());
    SecretBytes output(outputLength);
    int status = crypto_pwhash(output.data(), output.size(), passwordBytes, password.size(), salt.data(),
                               operationsLimit, memoryLimitBytes, crypto_pwhash_ALG_ARGON2ID13);
    if (status != 0) {
        output.clear();
        return fail(Argon2idError::derivationFailed);
    }
    return output;
}

} // namespace Kelvary::Argon2id
