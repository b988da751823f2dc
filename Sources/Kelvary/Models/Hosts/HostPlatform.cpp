/*
 * Translates platforms to their raw and display names and raw names back to platforms, all from
 * one constant table. Going out, the enumerator's value is the table index; coming back, the table
 * is searched by raw name.
 */
#include "Kelvary/Models/Hosts/HostPlatform.h"

namespace Kelvary {

namespace {

struct PlatformNames {
    HostPlatform platform;
    std::string_view raw;
    std::string_view title;
};

// Rows must stand in the order of the enumerators, because namesOf indexes by value without
// looking at the platform column: juniper has the value 14, so row 14 supplies "juniper" and
// "Junos".
constexpr std::array<PlatformNames, 17> platformNames = {{
    {HostPlatform::ubuntu, "ubuntu", "Ubuntu"},
    {HostPlatform::debian, "debian", "Debian"},
    {HostPlatform::almaLinux, "almaLinux", "AlmaLinux"},
    {HostPlatform::rockyLinux, "rockyLinux", "Rocky Linux"},
    {HostPlatform::centOS, "centOS", "CentOS"},
    {HostPlatform::redHat, "redHat", "Red Hat"},
    {HostPlatform::fedora, "fedora", "Fedora"},
    {HostPlatform::amazonLinux, "amazonLinux", "Amazon Linux"},
    {HostPlatform::alpine, "alpine", "Alpine Linux"},
    {HostPlatform::openSUSE, "openSUSE", "openSUSE"},
    {HostPlatform::archLinux, "archLinux", "Arch Linux"},
    {HostPlatform::macOS, "macOS", "macOS"},
    {HostPlatform::freeBSD, "freeBSD", "FreeBSD"},
    {HostPlatform::cisco, "cisco", "Cisco"},
    {HostPlatform::juniper, "juniper", "Junos"},
    {HostPlatform::arista, "arista", "Arista EOS"},
    {HostPlatform::openWrt, "openWrt", "OpenWrt"},
}};

const PlatformNames& namesOf(HostPlatform platform)
{
    return platformNames[static_cast<std::size_t>(platform)];
}

} // namespace

std::string rawValue(HostPlatform platform)
{
    return std::string(namesOf(platform).raw);
}

std::optional<HostPlatform> hostPlatformFromRawValue(std::string_view raw)
{
    // The match is exact, case included: "ubuntu" is found, while "Ubuntu" gives nullopt.
    for (const auto& names : platformNames) {
        if (raw == names.raw) return names.platform;
    }
    return std::nullopt;
}

std::string title(HostPlatform platform)
{
    return std::string(namesOf(platform).title);
}

} // namespace Kelvary
