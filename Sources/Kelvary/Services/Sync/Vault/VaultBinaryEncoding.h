#pragma once

// The byte builder of every associated-data layout of the vault: a label written raw, then fields appended
// in a fixed order, integers big-endian, UUIDs as their 16 bytes in text order, and texts and byte strings
// after a 32-bit big-endian length.

#include "Kelvary/Models/Sync/Vault/VaultCryptoError.h"
#include "Kelvary/Platform/Formats/Bytes.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Formats/UUID.h"

#include <cstdint>
#include <string_view>

namespace Kelvary {

class VaultBinaryEncoding {
public:
    explicit VaultBinaryEncoding(std::string_view label);

    void appendByte(std::uint8_t byte) { bytes_.push_back(byte); }
    void appendUInt32(std::uint32_t value);
    void appendUInt64(std::uint64_t value);
    void appendUUID(const UUID& uuid);
    // `invalidMetadata` for more bytes than a 32-bit length can state; nothing is appended then.
    Result<void, VaultCryptoError> appendLengthPrefixed(ByteView bytes);
    Result<void, VaultCryptoError> appendLengthPrefixed(std::string_view text) { return appendLengthPrefixed(byteView(text)); }

    const Bytes& bytes() const { return bytes_; }
    Bytes take() { return std::move(bytes_); }

private:
    Bytes bytes_;
};

} // namespace Kelvary
