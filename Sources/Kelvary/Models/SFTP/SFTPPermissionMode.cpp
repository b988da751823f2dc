/*
 * Converts permission modes between typed octal text, single rights and the symbolic text of a
 * listing. Parsed or toggled, a value stays within permissionMask: the constructor masks it, and
 * both set() overloads pass setBit only bits derived from the enumerations, so setBit itself does
 * not mask.
 */
#include "Kelvary/Models/SFTP/SFTPPermissionMode.h"

#include "Kelvary/Models/Common/UnicodeText.h"

namespace Kelvary {

// The others class has raw value 0, so 0 is a valid class here and differs from the empty result.
std::optional<SFTPPermissionMode::AccessClass> SFTPPermissionMode::accessClass(std::uint32_t rawValue)
{
    for (AccessClass candidate : allAccessClasses) {
        if (static_cast<std::uint32_t>(candidate) == rawValue) return candidate;
    }
    return std::nullopt;
}

std::optional<SFTPPermissionMode::SpecialRight> SFTPPermissionMode::specialRight(std::uint32_t rawValue)
{
    for (SpecialRight candidate : allSpecialRights) {
        if (static_cast<std::uint32_t>(candidate) == rawValue) return candidate;
    }
    return std::nullopt;
}

std::optional<SFTPPermissionMode> SFTPPermissionMode::fromOctalString(std::string_view text)
{
    // Digits of other scripts are several bytes long in UTF-8, so counting bytes of ASCII octal digits
    // accepts exactly the texts of three or four characters "0" to "7".
    const std::string digits = trimmed(text);
    // The length is checked after trimming, which also keeps the sum below from overflowing.
    if (digits.size() != 3 && digits.size() != 4) return std::nullopt;
    std::uint32_t value = 0;
    for (char digit : digits) {
        if (digit < '0' || digit > '7') return std::nullopt;
        // "755" runs 7, 61, 493, which is 0755; "0755" gives the same.
        value = value * 8 + static_cast<std::uint32_t>(digit - '0');
    }
    if (value > permissionMask) return std::nullopt;
    return SFTPPermissionMode(value);
}

void SFTPPermissionMode::setBit(std::uint32_t bit, bool enabled)
{
    if (enabled) {
        rawValue_ |= bit;
    } else {
        // Clearing leaves the other bits untouched, and clearing an unset bit changes nothing.
        rawValue_ &= ~bit;
    }
}

void SFTPPermissionMode::set(AccessRight right, AccessClass accessClass, bool enabled)
{
    setBit(bit(right, accessClass), enabled);
}

void SFTPPermissionMode::set(SpecialRight special, bool enabled)
{
    setBit(static_cast<std::uint32_t>(special), enabled);
}

std::string SFTPPermissionMode::symbolicString(SFTPFileKind kind) const
{
    auto has = [this](std::uint32_t bit) { return (rawValue_ & bit) != 0; };
    // The execute position shows the special bit of its class: lower case when execute is set too.
    auto execute = [&](std::uint32_t executeBit, SpecialRight special, char withExecute, char without) {
        // 04755 has owner execute and gives s, so the text reads rwsr-xr-x after the kind letter;
        // 04644 lacks it and gives S, as in rwSr--r--.
        if (contains(special)) return has(executeBit) ? withExecute : without;
        return has(executeBit) ? 'x' : '-';
    };
    std::string text = letter(kind);
    text += has(0400) ? 'r' : '-';
    text += has(0200) ? 'w' : '-';
    text += execute(0100, SpecialRight::setUserID, 's', 'S');
    text += has(0040) ? 'r' : '-';
    text += has(0020) ? 'w' : '-';
    text += execute(0010, SpecialRight::setGroupID, 's', 'S');
    text += has(0004) ? 'r' : '-';
    text += has(0002) ? 'w' : '-';
    text += execute(0001, SpecialRight::sticky, 't', 'T');
    return text;
}

} // namespace Kelvary
