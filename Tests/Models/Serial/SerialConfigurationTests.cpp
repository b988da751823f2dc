// Test labels: ssh
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Kelvary/Models/Serial/SerialConfiguration.h"
#include "Kelvary/Models/Serial/SerialDeviceFamilies.h"
#include "Support/TemporaryDirectory.h"

using namespace Kelvary;
using Kind = SerialConfigurationError::Kind;

namespace {

// Nothing is checked here, so the tables can also hold settings that validation refuses. Parity
// and flow control keep their defaults; a test that needs others sets them on the returned value.
SerialConfiguration configuration(std::string path, int baud = 9600, int dataBits = 8, int stopBits = 1)
{
    SerialConfiguration value;
    value.devicePath = std::move(path);
    value.baudRate = baud;
    value.dataBits = dataBits;
    value.stopBits = stopBits;
    return value;
}

// The validation's answer in one comparable form: the trimmed path, or the kind of error.
struct Outcome {
    // Exactly one of the two fields is set. The stream operator below depends on that: it
    // dereferences the error whenever the path is absent.
    std::optional<std::string> path;
    std::optional<Kind> error;
    // Both fields take part, so a refusal can't equal an accepted path, and two refusals are equal
    // only when their kinds are.
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

Outcome accepted(std::string path) { return {std::move(path), std::nullopt}; }
Outcome refused(Kind kind) { return {std::nullopt, kind}; }

// Folds the result of validated into an Outcome. Of a success only the path is kept, so a change
// to another setting would go unnoticed here; the test of the validated copy compares the whole
// value.
Outcome outcome(const SerialConfiguration& value, bool requireExistingDevice)
{
    auto result = value.validated(requireExistingDevice);
    if (!result) return refused(result.error().kind());
    return accepted(result->devicePath);
}

// GoogleTest finds this operator by argument-dependent lookup when it prints a mismatch, so it has
// to stay in the namespace of Outcome. The kind appears as its number.
std::ostream& operator<<(std::ostream& out, const Outcome& value)
{
    if (value.path) return out << "accepted " << *value.path;
    return out << "refused " << static_cast<int>(*value.error);
}

} // namespace

// The argument false keeps the file system out, so the rows pass or fail the same way on a machine
// without serial ports. The path is trimmed at both ends and must then match a device family as a
// whole; text after a line end, a NUL or a ".." that would lead out of the folder is refused.
TEST(SerialConfiguration, ValidationOfTheTextAlone)
{
    struct Case {
        SerialConfiguration value;
        Outcome expected;
    };
    // The row with the NUL passes its length, 14: twelve characters of path, the NUL and the "x".
    // Without the length the string would end at the NUL and the row would hold a valid path.
    // Among the line settings, 5 to 8 data bits and 1 or 2 stop bits form the range, with 4, 9, 0
    // and 3 just outside it. Those faults report invalidDevice; only the baud rate has a kind of
    // its own.
    const std::vector<Case> cases = {
        {configuration("/dev/ttyUSB0"), accepted("/dev/ttyUSB0")},
        {configuration("  /dev/ttyACM3 \t\n"), accepted("/dev/ttyACM3")},
        {configuration("\u3000/dev/ttyS1\u00a0"), accepted("/dev/ttyS1")},
        {configuration("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"),
         accepted("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0")},
        // Outside the families.
        {configuration(""), refused(Kind::invalidDevice)},
        {configuration("/dev/ttyUSB0\nmore"), refused(Kind::invalidDevice)},
        {configuration(std::string("/dev/ttyUSB0\0x", 14)), refused(Kind::invalidDevice)},
        {configuration("/tmp/ttyUSB0"), refused(Kind::invalidDevice)},
        {configuration("/dev/sda"), refused(Kind::invalidDevice)},
        {configuration("/dev/pts/3"), refused(Kind::invalidDevice)},
        {configuration("/dev/tty"), refused(Kind::invalidDevice)},
        {configuration("/dev/ttyUSB"), refused(Kind::invalidDevice)},
        {configuration("/dev/cu.usbserial-1"), refused(Kind::invalidDevice)},
        {configuration("dev/ttyUSB0"), refused(Kind::invalidDevice)},
        {configuration("/dev/ttyUSB0/../sda"), refused(Kind::invalidDevice)},
        {configuration("/dev/serial/by-id/../../pts/0"), refused(Kind::invalidDevice)},
        {configuration("/dev/serial/by-id/.hidden"), refused(Kind::invalidDevice)},
        {configuration("/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0"), refused(Kind::invalidDevice)},
        // The line settings.
        {configuration("/dev/ttyUSB0", 250000), refused(Kind::unsupportedBaudRate)},
        {configuration("/dev/ttyUSB0", 0), refused(Kind::unsupportedBaudRate)},
        {configuration("/dev/ttyUSB0", 9600, 4), refused(Kind::invalidDevice)},
        {configuration("/dev/ttyUSB0", 9600, 9), refused(Kind::invalidDevice)},
        {configuration("/dev/ttyUSB0", 9600, 8, 3), refused(Kind::invalidDevice)},
        {configuration("/dev/ttyUSB0", 9600, 8, 0), refused(Kind::invalidDevice)},
        {configuration("/dev/ttyUSB0", 9600, 5, 2), accepted("/dev/ttyUSB0")},
        // The device is judged before the baud rate.
        {configuration("/tmp/x", 250000), refused(Kind::invalidDevice)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outcome(c.value, false), c.expected) << c.value.devicePath;
    }
    // Ties the public list to the validation: a rate that is added to the list but not accepted
    // fails here, with the rate in the message.
    for (int baud : SerialConfiguration::supportedBaudRates) {
        EXPECT_EQ(outcome(configuration("/dev/ttyUSB0", baud), false), accepted("/dev/ttyUSB0")) << baud;
    }
}

// validated returns a corrected copy and leaves the receiver as it was, so a caller must go on
// with the result; the original still carries the spaces around its path.
TEST(SerialConfiguration, ValidatedCopyKeepsTheSettingsAndLeavesTheReceiver)
{
    // Every setting here differs from its default (9600, 8, 1, none, none). A field that the copy
    // forgot would fall back to its default and show up in the comparison.
    SerialConfiguration value = configuration(" /dev/ttyUSB0 ", 115200, 7, 2);
    value.parity = SerialParity::even;
    value.flowControl = SerialFlowControl::rtsCts;
    auto result = value.validated(false);
    ASSERT_TRUE(result);
    SerialConfiguration expected = value;
    expected.devicePath = "/dev/ttyUSB0";
    EXPECT_EQ(*result, expected);
    EXPECT_EQ(value.devicePath, " /dev/ttyUSB0 ");
}

// With the argument true the path must also lead to a character device. Links are followed for
// that check, yet the accepted path is the link's own and not its target. A missing file, a
// regular file, a directory, a dangling link and a FIFO are all refused with the same kind.
TEST(SerialConfiguration, AnExistingDeviceMustBeACharacterDevice)
{
    TestSupport::TemporaryDirectory folder;
    const std::string missing = folder.file("missing");
    const std::string regular = folder.file("regular");
    const std::string directory = folder.file("directory");
    const std::string link = folder.file("link");
    const std::string dangling = folder.file("dangling");
    const std::string fifo = folder.file("fifo");
    // The unnamed stream is destroyed at the end of the statement, so the file is written and
    // closed before anything looks at it.
    std::ofstream(regular) << "not a device";
    // The set-up steps are fatal on failure. If mkdir failed quietly, the directory row would
    // still be refused, but for being missing, and would prove nothing about directories.
    ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
    ASSERT_EQ(::symlink("/dev/null", link.c_str()), 0);
    ASSERT_EQ(::symlink(missing.c_str(), dangling.c_str()), 0);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    struct Case {
        std::string path;
        int baud;
        Outcome expected;
    };
    // The last two rows fix the order of the checks. A missing device with 250000 baud reports the
    // device, so the file is looked at before the rate; /dev/null with the same rate gets past the
    // file check and reports the rate.
    const std::vector<Case> cases = {
        {"/dev/null", 9600, accepted("/dev/null")},
        {link, 9600, accepted(link)},
        {missing, 9600, refused(Kind::invalidDevice)},
        {regular, 9600, refused(Kind::invalidDevice)},
        {directory, 9600, refused(Kind::invalidDevice)},
        {dangling, 9600, refused(Kind::invalidDevice)},
        {fifo, 9600, refused(Kind::invalidDevice)},
        {missing, 250000, refused(Kind::invalidDevice)},
        {"/dev/null", 250000, refused(Kind::unsupportedBaudRate)},
    };
    // The paths lie outside the standard families, so without an extension each of them would be
    // refused for its text and the file type would never be reached. The vector keeps the
    // extensions alive until the test ends, because a path is accepted only as long as its
    // extension lives.
    std::vector<std::unique_ptr<SerialDeviceFamilies::ScopedExtension>> extensions;
    // The first element is spelled as std::string because a braced list in a range-based for needs
    // elements of one type.
    for (const std::string& path : {std::string("/dev/null"), link, missing, regular, directory, dangling, fifo}) {
        extensions.push_back(std::make_unique<SerialDeviceFamilies::ScopedExtension>(path));
    }
    for (const Case& c : cases) {
        // The second check below takes 9600 instead of the row's rate; with 250000 it would be
        // refused for the rate and say nothing about the path.
        EXPECT_EQ(outcome(configuration(c.path, c.baud), true), c.expected) << c.path;
        // Without the existence check only the text is judged.
        EXPECT_EQ(outcome(configuration(c.path, 9600), false), accepted(c.path)) << c.path;
    }
    // This path needs no extension, as it belongs to the ttyUSB family, so it is the existence
    // check that refuses it. The test counts on the machine having no such device.
    EXPECT_EQ(outcome(configuration("/dev/ttyUSB99"), true), refused(Kind::invalidDevice));
}

// The path contains the glob characters [ ] * and ?, which an extension must take literally. Read
// as a pattern, "[1]" would match "1", "*" nothing and "?" the "x", and "/tmp/corvane-pty1x" would
// be accepted.
TEST(SerialConfiguration, AnExtensionAcceptsExactlyItsPathWhileItLives)
{
    const std::string path = "/tmp/corvane-pty[1]*?";
    EXPECT_FALSE(SerialDeviceFamilies::accepts(path));
    {
        SerialDeviceFamilies::ScopedExtension extension(path);
        EXPECT_TRUE(SerialDeviceFamilies::accepts(path));
        EXPECT_FALSE(SerialDeviceFamilies::accepts("/tmp/corvane-pty1x"));
        EXPECT_FALSE(SerialDeviceFamilies::accepts("/tmp/corvane-pty[1]*?/more"));
        // An extension adds one pattern to the standard ones while it lives.
        EXPECT_EQ(SerialDeviceFamilies::patterns().size(), SerialDeviceFamilies::standardPatterns.size() + 1);
    }
    // The block has ended, and the destructor has taken the pattern back. One left behind would
    // widen what later tests in the same process accept.
    EXPECT_FALSE(SerialDeviceFamilies::accepts(path));
    EXPECT_EQ(SerialDeviceFamilies::patterns().size(), SerialDeviceFamilies::standardPatterns.size());
}

// The order is part of the expectation: speed, data bits, stop bits, parity, software flow
// control, hardware flow control. Settings that are off are written out with a minus, because stty
// changes only what it is told and the port would otherwise keep what an earlier program set. Even
// parity is "parenb" with "-parodd" and odd is "parenb" with "parodd"; without parity, parodd is
// not mentioned.
TEST(SerialConfiguration, SttyArguments)
{
    struct Case {
        int baud, dataBits, stopBits;
        SerialParity parity;
        SerialFlowControl flow;
        std::vector<std::string> tail; // after "-F", the device
    };
    using P = SerialParity;
    using F = SerialFlowControl;
    const std::vector<Case> cases = {
        {9600, 8, 1, P::none, F::none, {"9600", "cs8", "-cstopb", "-parenb", "-ixon", "-ixoff", "-crtscts"}},
        {9600, 8, 2, P::even, F::rtsCts, {"9600", "cs8", "cstopb", "parenb", "-parodd", "-ixon", "-ixoff", "crtscts"}},
        {115200, 7, 1, P::odd, F::xonXoff, {"115200", "cs7", "-cstopb", "parenb", "parodd", "ixon", "ixoff", "-crtscts"}},
        {300, 5, 2, P::none, F::rtsCts, {"300", "cs5", "cstopb", "-parenb", "-ixon", "-ixoff", "crtscts"}},
    };
    for (const Case& c : cases) {
        SerialConfiguration value = configuration("/dev/ttyUSB0", c.baud, c.dataBits, c.stopBits);
        value.parity = c.parity;
        value.flowControl = c.flow;
        // The option -F makes stty act on the named device instead of its standard input. It is
        // the same in each row, so the table holds only what follows.
        std::vector<std::string> expected = {"-F", "/dev/ttyUSB0"};
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(value.sttyArguments(), expected) << c.baud << " " << c.dataBits;
    }
}

TEST(SerialConfiguration, ScreenModeAndCommandLine)
{
    struct Case {
        int baud, dataBits;
        SerialParity parity;
        SerialFlowControl flow;
        std::string mode;
    };
    const std::vector<Case> cases = {
        {9600, 8, SerialParity::none, SerialFlowControl::none, "9600,cs8,-ixon,-ixoff,-istrip"},
        {115200, 7, SerialParity::even, SerialFlowControl::xonXoff, "115200,cs7,ixon,ixoff,-istrip"},
        // Hardware flow control and parity are stty's, not screen's.
        {230400, 8, SerialParity::odd, SerialFlowControl::rtsCts, "230400,cs8,-ixon,-ixoff,-istrip"},
    };
    for (const Case& c : cases) {
        // Two stop bits are set in each row and yet do not appear in the mode: they too have to be
        // set through stty.
        SerialConfiguration value = configuration("/dev/ttyACM0", c.baud, c.dataBits, 2);
        value.parity = c.parity;
        value.flowControl = c.flow;
        EXPECT_EQ(value.screenMode(), c.mode);
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ(value.screenArguments(), (std::vector<std::string>{"-U", "/dev/ttyACM0", c.mode}));
    }
    EXPECT_EQ(SerialConfiguration::screenExecutable, "/usr/bin/screen");
    EXPECT_EQ(SerialConfiguration::sttyExecutable, "/bin/stty");
}

TEST(SerialConfiguration, DefaultsCasesAndDescriptions)
{
    const SerialConfiguration fresh;
    // A fresh value has usable line settings but an empty path, which validation refuses until a
    // device is chosen.
    EXPECT_EQ(fresh, configuration("", 9600, 8, 1));
    EXPECT_EQ(fresh.parity, SerialParity::none);
    EXPECT_EQ(fresh.flowControl, SerialFlowControl::none);

    std::vector<std::string> parities;
    // Each name must read back to its own case. Collecting the names also pins the order of the
    // list, which the round trip alone would not notice.
    for (SerialParity parity : allSerialParities) {
        parities.push_back(rawValue(parity));
        EXPECT_EQ(serialParityFromRawValue(rawValue(parity)), parity);
    }
    EXPECT_EQ(parities, (std::vector<std::string>{"none", "odd", "even"}));
    std::vector<std::string> flows;
    for (SerialFlowControl flow : allSerialFlowControls) {
        flows.push_back(rawValue(flow));
        EXPECT_EQ(serialFlowControlFromRawValue(rawValue(flow)), flow);
    }
    EXPECT_EQ(flows, (std::vector<std::string>{"none", "rtsCts", "xonXoff"}));
    // Raw names are matched with their case: "None" and "rtscts" find nothing.
    EXPECT_FALSE(serialParityFromRawValue("None"));
    EXPECT_FALSE(serialFlowControlFromRawValue("rtscts"));

    EXPECT_EQ(SerialConfigurationError::configurationFailed("stty 結束碼 1").localizedDescription(),
              "無法設定 Serial Port：stty 結束碼 1");
    EXPECT_EQ(SerialConfigurationError::invalidDevice().localizedDescription(), "請選擇有效的本機 Serial Port。");
    EXPECT_EQ(SerialConfigurationError::unsupportedBaudRate().localizedDescription(), "不支援這個 Baud rate。");
}
