#pragma once

// The four fixed ASCII labels of the vault's cryptography. Every build that must read another's records and
// envelopes has to use exactly these bytes: changing one makes every stored record and envelope unreadable.

#include <string_view>

namespace Kelvary::VaultCryptoLabels {

// Starts every record's associated data.
inline constexpr std::string_view recordAssociatedData = "corvane.record.aad.1";
// The HKDF salt of every record key.
inline constexpr std::string_view recordKeySalt = "corvane.record.hkdf.1";
// Starts every envelope's associated data.
inline constexpr std::string_view envelopeAssociatedData = "corvane.envelope.aad.1";
// The HKDF info of the recovery key's wrapping key.
inline constexpr std::string_view recoveryWrappingInfo = "corvane.recovery.wrap.1";

constexpr bool isPrintableASCII(std::string_view text)
{
    for (char character : text) {
        if (character < 0x20 || character > 0x7e) return false;
    }
    return true;
}

static_assert(recordAssociatedData.size() == 20 && isPrintableASCII(recordAssociatedData));
static_assert(recordKeySalt.size() == 21 && isPrintableASCII(recordKeySalt));
static_assert(envelopeAssociatedData.size() == 22 && isPrintableASCII(envelopeAssociatedData));
static_assert(recoveryWrappingInfo.size() == 23 && isPrintableASCII(recoveryWrappingInfo));

} // namespace Kelvary::VaultCryptoLabels
