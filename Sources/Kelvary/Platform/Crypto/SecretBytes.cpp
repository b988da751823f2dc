/*
 * Keeps secret bytes in one heap block with a single owner and wipes that block before it is
 * released. Destruction and move assignment both go through clear, and duplicate is the explicit
 * way to a second block.
 */
#include "Kelvary/Platform/Crypto/SecretBytes.h"

#include <openssl/crypto.h>

#include <cstring>

namespace Kelvary {

void secureZero(void* memory, std::size_t size)
{
    if (memory != nullptr && size > 0) {
        OPENSSL_cleanse(memory, size);
    }
}

bool constantTimeEquals(ByteView a, ByteView b)
{
    if (a.size() != b.size()) {
        return false;
    }
    // Two empty views are equal without handing their possibly null pointers to CRYPTO_memcmp.
    if (a.empty()) {
        return true;
    }
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

SecretBytes::SecretBytes(std::size_t size)
{
    if (size == 0) {
        return;
    }
    // make_unique value-initialises the array, which is what makes the new bytes zero.
    bytes_ = std::make_unique<std::uint8_t[]>(size);
    size_ = size;
}

SecretBytes::SecretBytes(ByteView bytes) : SecretBytes(bytes.size())
{
    if (!bytes.empty()) {
        std::memcpy(bytes_.get(), bytes.data(), bytes.size());
    }
}

SecretBytes SecretBytes::fromString(std::string_view text)
{
    return SecretBytes(byteView(text));
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)), size_(other.size_)
{
    // Without this the source would report its old size over a null pointer.
    other.size_ = 0;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept
{
    // Self-assignment must skip clear, which would destroy the contents.
    if (this != &other) {
        clear();
        bytes_ = std::move(other.bytes_);
        size_ = other.size_;
        other.size_ = 0;
    }
    return *this;
}

SecretBytes::~SecretBytes()
{
    clear();
}

SecretBytes SecretBytes::duplicate() const
{
    return SecretBytes(view());
}

void SecretBytes::clear()
{
    // Wiping needs both pointer and size, so it comes before they are reset; a second clear does
    // nothing.
    secureZero(bytes_.get(), size_);
    bytes_.reset();
    size_ = 0;
}

bool SecretBytes::equals(ByteView other) const
{
    return constantTimeEquals(view(), other);
}

} // namespace Kelvary
