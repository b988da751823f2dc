// Test labels: ssh
#include "Kelvary/Services/Hosts/HostPlatformDetector.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace Kelvary;

namespace {

ByteView bytes(const std::string& text)
{
    return byteView(text);
}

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
    EXPECT_EQ(detector.consume(bytes("Last login: today\r\nThe programs included with the Debian GNU/Li")), std::nullopt);
    EXPECT_EQ(detector.consume(bytes("nux system are free software;")), HostPlatform::debian);
    EXPECT_TRUE(detector.detected());
    EXPECT_EQ(detector.consume(bytes("Welcome to Ubuntu 22.04")), std::nullopt);
}

TEST(HostPlatformDetector, KeepsTheLast32768Characters)
{
    HostPlatformDetector detector;
    EXPECT_EQ(detector.consume(bytes("ubuntu" + std::string(40000, '.'))), std::nullopt);
    EXPECT_EQ(detector.buffer().size(), HostPlatformDetector::maximumBufferCharacters);
    EXPECT_EQ(detector.consume(bytes(" \xC3\x84")), std::nullopt);
    EXPECT_EQ(detector.consume(bytes("ID=Fedora linux")), HostPlatform::fedora);
}
