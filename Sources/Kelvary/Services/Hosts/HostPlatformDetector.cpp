#include "Kelvary/Services/Hosts/HostPlatformDetector.h"

#include "Kelvary/Services/SSH/TerminalPromptText.h"

#include <algorithm>

namespace Kelvary {

const std::vector<HostPlatformDetector::Keywords>& HostPlatformDetector::table()
{
    static const std::vector<Keywords> keywords = {
        {HostPlatform::ubuntu, {"ubuntu ", "ubuntu linux", "ubuntu release", "id=ubuntu"}},
        {HostPlatform::debian, {"debian gnu/linux", "debian release", "id=debian"}},
        {HostPlatform::almaLinux, {"almalinux", "almalinux-release"}},
        {HostPlatform::rockyLinux, {"rocky linux", "rocky-release"}},
        {HostPlatform::centOS, {"centos linux", "centos-release"}},
        {HostPlatform::redHat, {"red hat enterprise linux", "redhat-release", "rhel "}},
        {HostPlatform::fedora, {"fedora linux", "fedora release"}},
        {HostPlatform::amazonLinux, {"amazon linux", "amzn"}},
        {HostPlatform::alpine, {"alpine linux", "alpine-release"}},
        {HostPlatform::openSUSE, {"opensuse", "suse linux enterprise"}},
        {HostPlatform::archLinux, {"arch linux", "archlinux"}},
        {HostPlatform::macOS, {"darwin kernel version", "darwin ", "macos "}},
        {HostPlatform::freeBSD, {"freebsd ", "freebsd/"}},
        {HostPlatform::cisco, {"cisco ios", "cisco nx-os", "ios xe software"}},
        {HostPlatform::juniper, {"junos ", "juniper networks"}},
        {HostPlatform::arista, {"arista networks eos", "arista eos"}},
        {HostPlatform::openWrt, {"openwrt", "openwrt release"}},
    };
    return keywords;
}

std::optional<HostPlatform> HostPlatformDetector::consume(ByteView slice)
{
    if (detected_) return std::nullopt;
    buffer_.append(lowercasedText(decodedTerminalText(slice)));
    keepLastCharacters(buffer_, maximumBufferCharacters);

    for (const Keywords& row : table()) {
        const bool named = std::any_of(row.keywords.begin(), row.keywords.end(),
                                       [&](std::string_view keyword) { return containsText(buffer_, keyword); });
        if (!named) continue;
        detected_ = true;
        std::string().swap(buffer_);
        return row.platform;
    }
    return std::nullopt;
}

} // namespace Kelvary
