#pragma once

// A buffer for key material, passwords and tokens: it cannot be copied by accident, it overwrites its bytes
// with zeros when it is cleared, reassigned or destroyed, and its equality takes the same time wherever the
// first difference lies.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "Kelvary/Platform/Formats/Bytes.h"

namespace Kelvary {

class SecretBytes {
public:
    SecretBytes() = default;
    // `size` zero bytes, to be filled in place.
    explicit SecretBytes(std::size_t size);
    explicit SecretBytes(ByteView bytes);
    static SecretBytes fromString(std::string_view text);

    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes();

    // An explicit second copy, for the places that must hand one out and keep their own.
    SecretBytes duplicate() const;

    std::uint8_t* data() { return bytes_.get(); }
    const std::uint8_t* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    ByteView view() const { return {bytes_.get(), size_}; }
    std::span<std::uint8_t> mutableView() { return {bytes_.get(), size_}; }

    // Zeroes and releases the bytes; the buffer is empty afterwards.
    void clear();

    // Constant-time in the contents; only the lengths may be told apart by timing.
    bool equals(ByteView other) const;
    bool operator==(const SecretBytes& other) const { return equals(other.view()); }

private:
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t size_ = 0;
};

// Constant-time comparison of two byte strings of equal length; different lengths compare unequal at once.
bool constantTimeEquals(ByteView a, ByteView b);

// Overwrites memory with zeros in a way the optimiser keeps.
void secureZero(void* memory, std::size_t size);

} // namespace Kelvary
