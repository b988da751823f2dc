#pragma once

// A POSIX permission mode of twelve bits (0o7777) as the permission sheet edits it and the panes show it:
// rights per access class, the three special bits, the ten-character symbolic text and typed octal input.
// File-type bits never enter a mode.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Kelvary/Models/SFTP/SFTPFileKind.h"

namespace Kelvary {

class SFTPPermissionMode {
public:
    // The raw value is the bit shift of the class.
    enum class AccessClass : std::uint32_t { owner = 6, group = 3, others = 0 };
    static constexpr std::array<AccessClass, 3> allAccessClasses = {AccessClass::owner, AccessClass::group,
                                                                    AccessClass::others};
    static std::optional<AccessClass> accessClass(std::uint32_t rawValue);

    enum class AccessRight { read, write, execute };

    // The raw value is the bit itself.
    enum class SpecialRight : std::uint32_t { setUserID = 04000, setGroupID = 02000, sticky = 01000 };
    static constexpr std::array<SpecialRight, 3> allSpecialRights = {SpecialRight::setUserID, SpecialRight::setGroupID,
                                                                     SpecialRight::sticky};
    static std::optional<SpecialRight> specialRight(std::uint32_t rawValue);

    static constexpr std::uint32_t permissionMask = 07777;

    constexpr SFTPPermissionMode() = default;
    // From a whole mode word: the file-type bits are dropped.
    explicit constexpr SFTPPermissionMode(std::uint32_t permissions) : rawValue_(permissions & permissionMask) {}

    // Three or four octal digits (0o000 to 0o7777), white space and line breaks around them allowed; anything
    // else gives no mode.
    static std::optional<SFTPPermissionMode> fromOctalString(std::string_view text);

    constexpr std::uint32_t rawValue() const { return rawValue_; }

    // The right's bit shifted by the class: owner write is 0o200, group read 0o040, others execute 0o001.
    static constexpr std::uint32_t bit(AccessRight right, AccessClass accessClass)
    {
        const std::uint32_t base = right == AccessRight::read ? 4u : (right == AccessRight::write ? 2u : 1u);
        return base << static_cast<std::uint32_t>(accessClass);
    }

    bool contains(AccessRight right, AccessClass accessClass) const { return (rawValue_ & bit(right, accessClass)) != 0; }
    void set(AccessRight right, AccessClass accessClass, bool enabled);

    bool contains(SpecialRight special) const { return (rawValue_ & static_cast<std::uint32_t>(special)) != 0; }
    void set(SpecialRight special, bool enabled);

    // Ten characters: the kind's letter, then rwx per class with s/S and t/T for the special bits.
    std::string symbolicString(SFTPFileKind kind) const;

    friend constexpr bool operator==(const SFTPPermissionMode&, const SFTPPermissionMode&) = default;

private:
    void setBit(std::uint32_t bit, bool enabled);

    std::uint32_t rawValue_ = 0;
};

} // namespace Kelvary
