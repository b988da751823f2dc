/*
 * Computes digests, MACs, derived keys, random bytes and AES-GCM boxes by driving OpenSSL, with
 * each function setting up what it needs and releasing it before it returns; only SHA256Stream
 * keeps a context between calls. Inputs pass as views and are not stored. Random output funnels
 * through fillRandom, which seal also reaches, by way of randomBytes, when the caller gives no
 * nonce. Keys and opened plaintext come back as SecretBytes, while MACs, nonces, ciphertext and
 * tags are plain Bytes.
 */
#include "Kelvary/Platform/Crypto/Crypto.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

namespace Kelvary {

namespace {

// OpenSSL treats a null pointer as "not given" even with length 0; an empty input must still be an input.
const unsigned char* nonNull(ByteView bytes)
{
    // Static, so the address stays valid after the return; it is always paired with length 0, so
    // the byte is not read as input.
    static const unsigned char empty = 0;
    return bytes.empty() ? &empty : bytes.data();
}

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

// Several OpenSSL calls take their length as int. A size above 2147483647 would turn negative or
// wrap in the cast, so callers test it here first.
bool fitsInt(std::size_t size)
{
    return size <= static_cast<std::size_t>(INT_MAX);
}

// Shared body of both HMAC functions. Failure shows only as an empty result, which cannot be
// mistaken for a MAC since a real one is 20 bytes (SHA-1) or 32 (SHA-256). Only the key length
// needs the int check; HMAC takes the message length as size_t.
Bytes hmac(const EVP_MD* digest, ByteView key, ByteView message)
{
    unsigned char output[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!fitsInt(key.size())
        || HMAC(digest, nonNull(key), static_cast<int>(key.size()), nonNull(message), message.size(), output,
                &length)
               == nullptr) {
        return {};
    }
    // The buffer has room for the largest digest, so `length` cuts it to the real one. The stack
    // copy is wiped once the result holds the bytes.
    Bytes result(output, output + length);
    secureZero(output, sizeof output);
    return result;
}

} // namespace

namespace Crypto {

SHA256Digest sha256(ByteView data)
{
    SHA256Digest digest{};
    unsigned int length = 0;
    EVP_Digest(nonNull(data), data.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return digest;
}

SHA256Stream::SHA256Stream() : context_(EVP_MD_CTX_new())
{
    EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_sha256(), nullptr);
}

SHA256Stream::~SHA256Stream()
{
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_));
}

// Chunk borders do not affect the digest: feeding "ab" and then "c" gives the same hash as "abc".
// An empty chunk changes nothing.
void SHA256Stream::update(ByteView data)
{
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), nonNull(data), data.size());
}

std::string SHA256Stream::finishHex()
{
    SHA256Digest digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest.data(), &length);
    return hexString(digest);
}

std::string sha256Hex(ByteView data)
{
    SHA256Digest digest = sha256(data);
    return hexString(digest);
}

Bytes hmacSHA256(ByteView key, ByteView message)
{
    return hmac(EVP_sha256(), key, message);
}

Bytes hmacSHA1(ByteView key, ByteView message)
{
    return hmac(EVP_sha1(), key, message);
}

Result<SecretBytes, CryptoError> hkdfSHA256(ByteView inputKeyMaterial, ByteView salt, ByteView info,
                                            std::size_t length)
{
    // HKDF numbers its 32-byte output blocks with a single byte, so 255 blocks are the ceiling:
    // 8160 passes, 8161 is refused.
    if (length == 0 || length > 255 * sha256Length) {
        return fail(CryptoError::invalidOutputLength);
    }
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr);
    if (kdf == nullptr) {
        return fail(CryptoError::operationFailed);
    }
    EVP_KDF_CTX* context = EVP_KDF_CTX_new(kdf);
    // The context holds its own reference to the algorithm, so this one can go at once, before the
    // null check; the paths below then have only the context to free.
    EVP_KDF_free(kdf);
    if (context == nullptr) {
        return fail(CryptoError::operationFailed);
    }
    char digestName[] = "SHA256";
    // The entries point at the caller's bytes instead of copying them, so those must stay alive
    // until the derive call is done. The const_casts are there because OSSL_PARAM has no const
    // data pointer; derivation only reads them. Length 0 for the digest name lets OpenSSL measure
    // the string itself.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digestName, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<unsigned char*>(nonNull(inputKeyMaterial)),
                                          inputKeyMaterial.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<unsigned char*>(nonNull(salt)),
                                          salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<unsigned char*>(nonNull(info)),
                                          info.size()),
        OSSL_PARAM_construct_end(),
    };
    SecretBytes output(length);
    int status = EVP_KDF_derive(context, output.data(), output.size(), params);
    EVP_KDF_CTX_free(context);
    if (status <= 0) {
        ERR_clear_error();
        return fail(CryptoError::operationFailed);
    }
    return output;
}

std::int32_t fillRandom(std::span<std::uint8_t> buffer)
{
    if (buffer.empty()) {
        return 0;
    }
    if (!fitsInt(buffer.size())) {
        return -1;
    }
    if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) == 1) {
        return 0;
    }
    secureZero(buffer.data(), buffer.size());
    // The code has to be taken before the queue is cleared. If the queue is empty, or the reason
    // part is 0, the status becomes -1, so a failure can never look like the 0 that means success.
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    std::int32_t status = static_cast<std::int32_t>(ERR_GET_REASON(code));
    return status != 0 ? status : -1;
}

Result<SecretBytes, std::int32_t> randomSecret(std::size_t count)
{
    // The random bytes are written straight into the wiping buffer, so no plain copy is left
    // behind.
    SecretBytes bytes(count);
    std::int32_t status = fillRandom(bytes.mutableView());
    if (status != 0) {
        return fail(status);
    }
    return bytes;
}

Result<Bytes, std::int32_t> randomBytes(std::size_t count)
{
    Bytes bytes(count);
    std::int32_t status = fillRandom(bytes);
    if (status != 0) {
        return fail(status);
    }
    return bytes;
}

} // namespace Crypto

namespace AESGCM {

Result<AESGCMSealedBox, CryptoError> seal(ByteView key, ByteView plaintext, ByteView associatedData,
                                          std::optional<ByteView> nonce)
{
    if (key.size() != Crypto::aes256KeyLength) {
        return fail(CryptoError::invalidKeyLength);
    }
    // Only a caller's nonce needs this check, as a drawn one has the right length by construction.
    // Reusing a nonce with the same key breaks GCM, so whoever passes one must keep it unique.
    if (nonce && nonce->size() != Crypto::aesGcmNonceLength) {
        return fail(CryptoError::invalidNonceLength);
    }
    if (!fitsInt(plaintext.size()) || !fitsInt(associatedData.size())) {
        return fail(CryptoError::operationFailed);
    }
    AESGCMSealedBox box;
    if (nonce) {
        box.nonce.assign(nonce->begin(), nonce->end());
    } else {
        auto random = Crypto::randomBytes(Crypto::aesGcmNonceLength);
        if (!random) {
            return fail(CryptoError::operationFailed);
        }
        box.nonce = std::move(random.value());
    }

    CipherContext context(EVP_CIPHER_CTX_new());
    box.ciphertext.resize(plaintext.size());
    box.tag.resize(Crypto::aesGcmTagLength);
    int length = 0;
    // The order is fixed: cipher, nonce length, then key and nonce, because the length must be
    // known when the nonce is read. Associated data goes in before the plaintext, with a null
    // output since it is authenticated but not encrypted. The tag exists only after the final
    // step, which adds no bytes in GCM, so the end of the ciphertext is a fine address for it. The
    // first failing step stops the chain.
    bool sealed = context
        && EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(box.nonce.size()), nullptr) == 1
        && EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key.data(), box.nonce.data()) == 1
        && (associatedData.empty()
            || EVP_EncryptUpdate(context.get(), nullptr, &length, associatedData.data(),
                                 static_cast<int>(associatedData.size()))
                == 1)
        && (plaintext.empty()
            || EVP_EncryptUpdate(context.get(), box.ciphertext.data(), &length, plaintext.data(),
                                 static_cast<int>(plaintext.size()))
                == 1)
        && EVP_EncryptFinal_ex(context.get(), box.ciphertext.data() + box.ciphertext.size(), &length) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(box.tag.size()),
                               box.tag.data())
            == 1;
    if (!sealed) {
        ERR_clear_error();
        return fail(CryptoError::operationFailed);
    }
    return box;
}

Result<SecretBytes, CryptoError> open(ByteView key, ByteView nonce, ByteView ciphertext, ByteView tag,
                                      ByteView associatedData)
{
    if (key.size() != Crypto::aes256KeyLength) {
        return fail(CryptoError::invalidKeyLength);
    }
    if (nonce.size() != Crypto::aesGcmNonceLength) {
        return fail(CryptoError::invalidNonceLength);
    }
    if (tag.size() != Crypto::aesGcmTagLength) {
        return fail(CryptoError::invalidTagLength);
    }
    if (!fitsInt(ciphertext.size()) || !fitsInt(associatedData.size())) {
        return fail(CryptoError::operationFailed);
    }

    CipherContext context(EVP_CIPHER_CTX_new());
    // GCM ciphertext is exactly as long as its plaintext, so this size fits without padding. On an
    // early return the destructor wipes whatever was decrypted.
    SecretBytes plaintext(ciphertext.size());
    // GCM writes nothing in the final step, but it still gets a real address, even when the
    // plaintext is empty and its data pointer is null.
    unsigned char finalBlock[16];
    int length = 0;
    // Mirrors the steps of seal, except that the expected tag is handed over at the end; it must
    // be set before the final call, which does the comparison.
    bool prepared = context
        && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1
        && EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key.data(), nonce.data()) == 1
        && (associatedData.empty()
            || EVP_DecryptUpdate(context.get(), nullptr, &length, associatedData.data(),
                                 static_cast<int>(associatedData.size()))
                == 1)
        && (ciphertext.empty()
            || EVP_DecryptUpdate(context.get(), plaintext.data(), &length, ciphertext.data(),
                                 static_cast<int>(ciphertext.size()))
                == 1)
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()),
                               const_cast<unsigned char*>(tag.data()))
            == 1;
    if (!prepared) {
        ERR_clear_error();
        return fail(CryptoError::operationFailed);
    }
    // Up to here the decrypted bytes are unverified. A wrong key, nonce, tag or associated data,
    // or altered ciphertext, shows up only now, so the plaintext is wiped before the error goes
    // out.
    if (EVP_DecryptFinal_ex(context.get(), finalBlock, &length) != 1) {
        ERR_clear_error();
        plaintext.clear();
        return fail(CryptoError::authenticationFailed);
    }
    return plaintext;
}

} // namespace AESGCM

} // namespace Kelvary
