// Test labels: ssh peer
// The real stty on a socat pseudo-terminal standing in for a serial port: the settings a pty can take
// are applied, and what it refuses comes back in stty's own words.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Kelvary/Models/Serial/SerialDeviceFamilies.h"
#include "Kelvary/Services/Serial/SerialDevicePreparation.h"
#include "Support/TemporaryDirectory.h"
#include "peers/SocatPtyPair.h"

using namespace Kelvary;

namespace {

// Applies serial configurations to a socat pseudo-terminal through prepareDevice and judges the
// outcome from outside it, either by reading the terminal's settings back with tcgetattr or by
// comparing the error that came back. The fixture owns the pty pair, keeps its path registered as
// a serial device while a test runs, and builds configurations aimed at that path. settingsOf
// opens a descriptor of its own, so it sees what the terminal holds and not what prepareDevice
// believes it set. Cases within a test share one terminal, so the settings left by one case are
// the starting point of the next.
std::optional<termios> settingsOf(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    termios settings{};
    const bool read = ::tcgetattr(fd, &settings) == 0;
    ::close(fd);
    if (!read) return std::nullopt;
    return settings;
}

// Covers just the rates in the case table. A rate added there needs an entry here too, since an
// unknown one yields B0 and the speed comparison would then be made against that.
speed_t speedConstant(int baud)
{
    switch (baud) {
    case 300: return B300;
    case 9600: return B9600;
    case 115200: return B115200;
    case 230400: return B230400;
    }
    return B0;
}

class SerialSttyPeer : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test works on a pty that
    // was never made.
    void SetUp() override { ASSERT_TRUE(pair.ready()) << "socat did not make its pseudo-terminals"; }

    SerialConfiguration on(int baud, int dataBits, int stopBits, SerialParity parity, SerialFlowControl flow) const
    {
        SerialConfiguration value;
        value.devicePath = pair.device();
        value.baudRate = baud;
        value.dataBits = dataBits;
        value.stopBits = stopBits;
        value.parity = parity;
        value.flowControl = flow;
        return value;
    }

    // Must stay above device: members are initialised in declaration order and device's
    // initialiser calls pair.device(). Destruction runs in reverse, so the registration goes
    // before the pty it names.
    TestPeers::SocatPtyPair pair;
    SerialDeviceFamilies::ScopedExtension device{pair.device()};
};

} // namespace

TEST_F(SerialSttyPeer, EightDataBitsWithoutParityTakeEveryStopBitAndFlowControl)
{
    struct Case {
        int baud;
        int stopBits;
        SerialFlowControl flow;
    };
    // Each flow control is paired with both one and two stop bits. Stop bits also alternate from
    // case to case on the same terminal, so CSTOPB has to be cleared again as well as set.
    const std::vector<Case> cases = {
        {9600, 1, SerialFlowControl::none},    {115200, 2, SerialFlowControl::none},
        {300, 1, SerialFlowControl::rtsCts},   {230400, 2, SerialFlowControl::rtsCts},
        {9600, 1, SerialFlowControl::xonXoff}, {115200, 2, SerialFlowControl::xonXoff},
    };
    for (const Case& c : cases) {
        const auto result = prepareDevice(on(c.baud, 8, c.stopBits, SerialParity::none, c.flow));
        ASSERT_TRUE(result) << c.baud << ": " << result.error().localizedDescription();

        const auto settings = settingsOf(pair.device());
        ASSERT_TRUE(settings);
        EXPECT_EQ(::cfgetospeed(&*settings), speedConstant(c.baud)) << c.baud;
        // CSIZE masks a field of several bits, so the whole field is compared with CS8 instead of
        // testing for a single flag.
        EXPECT_EQ(settings->c_cflag & CSIZE, tcflag_t(CS8));
        EXPECT_EQ((settings->c_cflag & CSTOPB) != 0, c.stopBits == 2) << c.baud;
        EXPECT_EQ(settings->c_cflag & PARENB, 0u);
        EXPECT_EQ((settings->c_iflag & IXON) != 0, c.flow == SerialFlowControl::xonXoff) << c.baud;
        EXPECT_EQ((settings->c_iflag & IXOFF) != 0, c.flow == SerialFlowControl::xonXoff) << c.baud;
    }
}

TEST_F(SerialSttyPeer, WhatAPseudoTerminalRefusesComesBackInSttysWords)
{
    struct Case {
        int dataBits;
        SerialParity parity;
    };
    const std::vector<Case> cases = {
        {7, SerialParity::none}, {6, SerialParity::none}, {5, SerialParity::none},
        {8, SerialParity::odd},  {8, SerialParity::even}, {7, SerialParity::even},
    };
    for (const Case& c : cases) {
        // Back to a state the pty accepts, so each refusal is judged on its own.
        ASSERT_TRUE(prepareDevice(on(9600, 8, 1, SerialParity::none, SerialFlowControl::none)));
        const auto result = prepareDevice(on(9600, c.dataBits, 1, c.parity, SerialFlowControl::none));
        ASSERT_FALSE(result) << c.dataBits << " " << rawValue(c.parity);
        EXPECT_EQ(result.error().kind(), SerialConfigurationError::Kind::configurationFailed);
        const std::string& detail = result.error().detail();
        // rfind with start position 0 can match just at the beginning, which makes this a prefix
        // test.
        EXPECT_EQ(detail.rfind("stty: " + pair.device() + ": ", 0), 0u) << detail;
        // stty words a refusal in two ways: the first when the settings read back differ from
        // those asked for, the second when the system call itself fails with EINVAL.
        const bool sttysReason = detail.ends_with("unable to perform all requested operations") ||
                                 detail.ends_with("Invalid argument");
        EXPECT_TRUE(sttysReason) << detail;
        EXPECT_EQ(result.error().localizedDescription(), "無法設定 Serial Port：" + detail);
    }
}

TEST_F(SerialSttyPeer, AMissingPathOrARegularFileIsNoDevice)
{
    TestSupport::TemporaryDirectory folder;
    const std::string regular = folder.file("ttyUSB0");
    std::ofstream(regular) << "";
    const std::string missing = folder.file("ttyUSB1");
    // Both paths are registered like the pty's, so a refusal here comes from what is found at the
    // path and not from an unknown name.
    SerialDeviceFamilies::ScopedExtension regularFile(regular);
    SerialDeviceFamilies::ScopedExtension missingPath(missing);
    for (const std::string& path : {regular, missing}) {
        SerialConfiguration value = on(9600, 8, 1, SerialParity::none, SerialFlowControl::none);
        value.devicePath = path;
        const auto result = prepareDevice(value);
        ASSERT_FALSE(result) << path;
        EXPECT_EQ(result.error(), SerialConfigurationError::invalidDevice()) << path;
    }
    // The pseudo-terminal itself is accepted only through the test's own entry in the device table.
    SerialConfiguration direct = on(9600, 8, 1, SerialParity::none, SerialFlowControl::none);
    direct.devicePath = pair.deviceNode();
    // Confirms that the path is the raw pts node and not the registered name, otherwise the
    // refusal below would prove nothing about unregistered devices.
    ASSERT_EQ(direct.devicePath.rfind("/dev/pts/", 0), 0u);
    EXPECT_EQ(prepareDevice(direct).error(), SerialConfigurationError::invalidDevice());
}
