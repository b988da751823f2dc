#pragma once

// The remote operating systems the host library recognises and shows a badge for. A host keeps the platform
// that was last detected on it; the badge's icon and colour belong to the library views.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace Kelvary {

enum class HostPlatform {
    ubuntu,
    debian,
    almaLinux,
    rockyLinux,
    centOS,
    redHat,
    fedora,
    amazonLinux,
    alpine,
    openSUSE,
    archLinux,
    macOS,
    freeBSD,
    cisco,
    juniper,
    arista,
    openWrt,
};

inline constexpr std::array<HostPlatform, 17> allHostPlatforms = {
    HostPlatform::ubuntu,  HostPlatform::debian,   HostPlatform::almaLinux, HostPlatform::rockyLinux,
    HostPlatform::centOS,  HostPlatform::redHat,   HostPlatform::fedora,    HostPlatform::amazonLinux,
    HostPlatform::alpine,  HostPlatform::openSUSE, HostPlatform::archLinux, HostPlatform::macOS,
    HostPlatform::freeBSD, HostPlatform::cisco,    HostPlatform::juniper,   HostPlatform::arista,
    HostPlatform::openWrt,
};

std::string rawValue(HostPlatform platform);
std::optional<HostPlatform> hostPlatformFromRawValue(std::string_view raw);

// Display name, for example "Rocky Linux" or "Junos".
std::string title(HostPlatform platform);

} // namespace Kelvary
