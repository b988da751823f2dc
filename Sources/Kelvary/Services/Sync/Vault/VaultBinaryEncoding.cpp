/*
 * Appends fields to one growing buffer without names or type marks, so a reader or a second writer
 * must follow the same order to get the same bytes.
 */
#include "Kelvary/Services/Sync/Vault/VaultBinaryEncoding.h"

#include <limits>

namespace Kelvary {

VaultBinaryEncoding::VaultBinaryEncoding(std::string_view label) : bytes_(bytesOf(label)) {}

void VaultBinaryEncoding::appendUInt32(std::uint32_t value)
{
    // Highest byte first, whatever the machine's own order: 0x01020304 becomes 01 02 03 04.
    for (int shift = 24; shift >= 0; shift -= 8) bytes_.push_back(static_cast<std::uint8_t>(value >> shift));
}

void VaultBinaryEncoding::appendUInt64(std::uint64_t value)
{
    for (int shift = 56; shift >= 0; shift -= 8) bytes_.push_back(static_cast<std::uint8_t>(value >> shift));
}

void VaultBinaryEncoding::appendUUID(const UUID& uuid)
{
    bytes_.insert(bytes_.end(), uuid.bytes().begin(), uuid.bytes().end());
}

Result<void, VaultCryptoError> VaultBinaryEncoding::appendLengthPrefixed(ByteView bytes)
{
    // Without this check the cast would wrap: a size of 2^32 + 5 would be written as 5.
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) return fail(VaultCryptoError(VaultCryptoError::Kind::invalidMetadata));
    appendUInt32(static_cast<std::uint32_t>(bytes.size()));
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return {};
}

} // namespace Kelvary
