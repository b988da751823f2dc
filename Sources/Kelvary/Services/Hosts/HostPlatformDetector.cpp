/*
 * Gathers terminal output slice by slice into a bounded lower-case buffer and looks for platform
 * keywords in it. Each call searches just the new text plus a short overlap, so a keyword split
 * between two slices is still found. The first hit empties the buffer and turns later calls into
 * no-ops.
 */
#include "Kelvary/Services/Hosts/HostPlatformDetector.h"

#include "Kelvary/Services/SSH/TerminalPromptText.h"

#include <algorithm>

namespace Kelvary {

const std::vector<HostPlatformDetector::Keywords>& HostPlatformDetector::table()
{
    // Row order outranks position in the text: if one search covers both "debian gnu/linux" and a
    // later "ubuntu ", Ubuntu wins. Keywords must stay lower-case, since they are compared with
    // lowercased text. A trailing blank is part of the match, so "rhel8" does not satisfy "rhel ".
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

namespace {

std::size_t longestKeyword()
{
    // Computed once from the table, so a longer keyword added there widens the overlap in
    // `consume` by itself.
    static const std::size_t longest = [] {
        std::size_t most = 0;
        for (const auto& row : HostPlatformDetector::table())
            for (std::string_view keyword : row.keywords) most = std::max(most, keyword.size());
        return most;
    }();
    return longest;
}

} // namespace

std::optional<HostPlatform> HostPlatformDetector::consume(ByteView slice)
{
    if (detected_) return std::nullopt;
    const std::size_t searched = buffer_.size();
    buffer_.append(lowercasedText(decodedTerminalText(slice)));
    const std::size_t appended = buffer_.size();
    keepLastCharacters(buffer_, maximumBufferCharacters);

    // What the buffer held was searched when it came, and no keyword was in it: one that is there now ends
    // in the new text, so only that and the few bytes before it are searched, not the whole buffer again.
    const std::size_t dropped = appended - buffer_.size();
    // Old bytes still in the buffer after trimming. With 32768 searched and 100 dropped, 32668
    // remain; the longest keyword has 24 bytes, so the overlap is 23 and the search starts at
    // 32645. The start never exceeds the buffer's size, which `substr` requires.
    const std::size_t kept = searched > dropped ? searched - dropped : 0;
    const std::size_t overlap = longestKeyword() > 0 ? longestKeyword() - 1 : 0;
    const std::string_view fresh = std::string_view(buffer_).substr(kept > overlap ? kept - overlap : 0);
    for (const Keywords& row : table()) {
        const bool named = std::any_of(row.keywords.begin(), row.keywords.end(),
                                       [&](std::string_view keyword) { return containsText(fresh, keyword); });
        if (!named) continue;
        detected_ = true;
        // Swapping with a temporary gives the memory back, which `clear()` need not do. `fresh`
        // points into the old buffer and must not be used from here on; `row` belongs to the
        // static table and stays valid.
        std::string().swap(buffer_);
        return row.platform;
    }
    return std::nullopt;
}

} // namespace Kelvary
