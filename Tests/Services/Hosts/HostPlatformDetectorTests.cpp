// Test labels: ssh
#include "Kelvary/Services/Hosts/HostPlatformDetector.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace Kelvary;

namespace {

// Feeds terminal output to the platform detector and checks which system it names. consume() adds
// a slice to a bounded buffer, searches it and returns a platform only from the call that finds
// it; after that the detector stays silent. When several names are present, the order of the
// detector's table decides and not their place in the text. The tests cover typical banners, names
// split across slices, and the buffer limit.
ByteView bytes(const std::string& text)
{
    return byteView(text);
}

// Takes a new detector each time, because one that has found a platform reports nothing more.
std::optional<HostPlatform> detectIn(const std::string& output)
{
    HostPlatformDetector detector;
    return detector.consume(bytes(output));
}

} // namespace

TEST(HostPlatformDetector, OutputOfEachKindOfHost)
{
    struct Case {
        std::string output;
        std::optional<HostPlatform> platform;
    };
    // Near misses belong to the table too: "Ubuntu22" runs the name into digits and does not
    // count, and a bare "GNU/Linux" names no distribution.
    const std::vector<Case> cases = {
        {"Welcome to Ubuntu 22.04.3 LTS (GNU/Linux 5.15.0-91-generic x86_64)", HostPlatform::ubuntu},
        {"Welcome to Ubuntu22", std::nullopt},
        {"ID=debian\nVERSION_ID=\"12\"\n", HostPlatform::debian},
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"", HostPlatform::debian},
        {"Darwin mac.local 23.1.0 Darwin Kernel Version 23.1.0: Mon Oct  9 21:27:27 PDT 2023", HostPlatform::macOS},
        {"NAME=\"AlmaLinux\"", HostPlatform::almaLinux},
        {"Rocky Linux release 9.3 (Blue Onyx)", HostPlatform::rockyLinux},
        {"CentOS Linux release 7.9.2009 (Core)", HostPlatform::centOS},
        {"Red Hat Enterprise Linux release 9.3 (Plow)", HostPlatform::redHat},
        {"Fedora release 39 (Thirty Nine)", HostPlatform::fedora},
        {"ID=\"amzn\"", HostPlatform::amazonLinux},
        {"3.19.0\nLinux alpine 6.6 Alpine Linux", HostPlatform::alpine},
        {"NAME=\"openSUSE Leap\"", HostPlatform::openSUSE},
        {"NAME=\"Arch Linux\"", HostPlatform::archLinux},
        {"FreeBSD 14.0-RELEASE", HostPlatform::freeBSD},
        {"Cisco IOS Software, C2960 Software", HostPlatform::cisco},
        {"--- JUNOS 21.4R3 built", HostPlatform::juniper},
        {"Arista Networks EOS shell", HostPlatform::arista},
        {"OpenWrt 23.05.2", HostPlatform::openWrt},
        {"Linux host 6.1.0 x86_64 GNU/Linux", std::nullopt},
        // Earlier rows win.
        {"debian release\nubuntu 20.04", HostPlatform::ubuntu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(detectIn(c.output), c.platform);
    }
}

TEST(HostPlatformDetector, AKeywordSplitAcrossSlicesAndOnlyOnce)
{
    HostPlatformDetector detector;
    // "Debian" alone is not enough here; the match is complete only when the next slice turns
    // "GNU/Li" into "GNU/Linux".
    EXPECT_EQ(detector.consume(bytes("Last login: today\r\nThe programs included with the Debian GNU/Li")), std::nullopt);
    EXPECT_EQ(detector.consume(bytes("nux system are free software;")), HostPlatform::debian);
    EXPECT_TRUE(detector.detected());
    EXPECT_EQ(detector.consume(bytes("Welcome to Ubuntu 22.04")), std::nullopt);
}

TEST(HostPlatformDetector, KeepsTheLast32768Characters)
{
    HostPlatformDetector detector;
    // These are 40006 characters, so the first 7238 are dropped, and "ubuntu" goes with them.
    EXPECT_EQ(detector.consume(bytes("ubuntu" + std::string(40000, '.'))), std::nullopt);
    EXPECT_EQ(detector.buffer().size(), HostPlatformDetector::maximumBufferCharacters);
    // The two bytes after the space are one letter in UTF-8, and they must not disturb the search
    // in the next slice.
    EXPECT_EQ(detector.consume(bytes(" \xC3\x84")), std::nullopt);
    EXPECT_EQ(detector.consume(bytes("ID=Fedora linux")), HostPlatform::fedora);
}

// Each slice is searched only where a keyword could end in it: a keyword arriving a byte at a time after
// long output, ASCII or not, is still found, and the first platform of the table still wins in one slice.
TEST(HostPlatformDetector, AKeywordArrivingByteByByteAfterLongOutput)
{
    struct Case {
        const char* name;
        std::string before;
        std::string keyword;
        HostPlatform expected;
    };
    std::string accented;
    // This makes 40000 bytes but only 20000 characters, so the buffer stays below its limit while
    // byte and character positions differ. The ASCII case below has 90000 characters and overflows
    // it.
    for (int i = 0; i < 20000; ++i) accented += "\xC3\xA9";
    const Case cases[] = {
        {"after ASCII lines", [] {
             std::string lines;
             for (int i = 0; i < 30000; ++i) lines += "y\r\n";
             return lines;
         }(), "Debian GNU/Linux", HostPlatform::debian},
        {"after accented letters", accented, "Arch Linux", HostPlatform::archLinux},
    };
    for (const Case& each : cases) {
        HostPlatformDetector detector;
        EXPECT_EQ(detector.consume(bytes(each.before)), std::nullopt) << each.name;
        std::optional<HostPlatform> found;
        // Stops at the first hit, since the next call would return nothing and overwrite the
        // result.
        for (std::size_t i = 0; i < each.keyword.size() && !found; ++i)
            found = detector.consume(bytes(each.keyword.substr(i, 1)));
        EXPECT_EQ(found, each.expected) << each.name;
    }
    HostPlatformDetector detector;
    EXPECT_EQ(detector.consume(bytes("Welcome to FreeBSD ")), HostPlatform::freeBSD);
    HostPlatformDetector both;
    EXPECT_EQ(both.consume(bytes("fedora linux")), HostPlatform::fedora);
    HostPlatformDetector order;
    // The filler puts the next slice behind earlier text, so the table's order is also checked
    // away from the start of the buffer.
    EXPECT_EQ(order.consume(bytes(std::string(100, '.'))), std::nullopt);
    // FreeBSD comes first in the text, but Ubuntu comes first in the table.
    EXPECT_EQ(order.consume(bytes("FreeBSD/amd64, Ubuntu Linux")), HostPlatform::ubuntu) << "the table's order";
}
