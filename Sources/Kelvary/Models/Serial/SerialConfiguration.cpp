/*
 * Checks a serial line configuration and turns it into arguments for stty and screen. validated()
 * returns a trimmed, checked copy; the argument builders use the fields as they stand, so they
 * belong on that copy and not on the raw input. The raw-value functions convert parity and flow
 * control to names and back, the parsers by searching the arrays of enumerators.
 */
#include "Kelvary/Models/Serial/SerialConfiguration.h"

#include "Kelvary/Models/Serial/SerialDeviceFamilies.h"
#include "Kelvary/Models/Common/UnicodeText.h"

#include <sys/stat.h>

#include <algorithm>

namespace Kelvary {

namespace {

bool isCharacterDevice(const std::string& path)
{
    struct stat info {};
    // stat, not lstat: a /dev/serial/by-id name is a link to the device node.
    return ::stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

bool isAcceptedDevicePath(std::string_view path)
{
    // A NUL would end the string early in c_str(), so stat would look at a different path than the
    // one accepted.
    if (path.find('\n') != std::string_view::npos || path.find('\0') != std::string_view::npos) return false;
    return SerialDeviceFamilies::accepts(path);
}

} // namespace

std::string SerialConfigurationError::localizedDescription() const
{
    // Only configurationFailed shows its detail text to the user.
    switch (kind_) {
    case Kind::configurationFailed: return "無法設定 Serial Port：" + detail_;
    case Kind::invalidDevice: return "請選擇有效的本機 Serial Port。";
    case Kind::unsupportedBaudRate: return "不支援這個 Baud rate。";
    }
    return {};
}

std::string rawValue(SerialParity parity)
{
    switch (parity) {
    case SerialParity::none: return "none";
    case SerialParity::odd: return "odd";
    case SerialParity::even: return "even";
    }
    return {};
}

std::optional<SerialParity> serialParityFromRawValue(std::string_view raw)
{
    // An enumerator missing from the array could be written but not read back.
    for (SerialParity parity : allSerialParities) {
        if (rawValue(parity) == raw) return parity;
    }
    return std::nullopt;
}

std::string rawValue(SerialFlowControl flowControl)
{
    switch (flowControl) {
    case SerialFlowControl::none: return "none";
    case SerialFlowControl::rtsCts: return "rtsCts";
    case SerialFlowControl::xonXoff: return "xonXoff";
    }
    return {};
}

std::optional<SerialFlowControl> serialFlowControlFromRawValue(std::string_view raw)
{
    for (SerialFlowControl flowControl : allSerialFlowControls) {
        if (rawValue(flowControl) == raw) return flowControl;
    }
    return std::nullopt;
}

Result<SerialConfiguration, SerialConfigurationError> SerialConfiguration::validated(bool requireExistingDevice) const
{
    SerialConfiguration copy = *this;
    copy.devicePath = trimmed(devicePath);
    if (!isAcceptedDevicePath(copy.devicePath)) return fail(SerialConfigurationError::invalidDevice());
    // This test runs only on request, so with false a configuration can pass while its device is
    // unplugged.
    if (requireExistingDevice && !isCharacterDevice(copy.devicePath)) {
        return fail(SerialConfigurationError::invalidDevice());
    }
    if (std::find(supportedBaudRates.begin(), supportedBaudRates.end(), baudRate) == supportedBaudRates.end()) {
        return fail(SerialConfigurationError::unsupportedBaudRate());
    }
    if (dataBits < 5 || dataBits > 8 || (stopBits != 1 && stopBits != 2)) {
        return fail(SerialConfigurationError::invalidDevice());
    }
    return copy;
}

std::vector<std::string> SerialConfiguration::sttyArguments() const
{
    // With the default settings the whole list is -F, the path, 9600, cs8, -cstopb, -parenb,
    // -ixon, -ixoff and -crtscts.
    std::vector<std::string> arguments = {"-F", devicePath, std::to_string(baudRate), "cs" + std::to_string(dataBits),
                                          stopBits == 2 ? "cstopb" : "-cstopb"};
    // parenb turns parity on and parodd picks odd or even, so even needs -parodd to undo an
    // earlier odd setting.
    switch (parity) {
    case SerialParity::none: arguments.insert(arguments.end(), {"-parenb"}); break;
    case SerialParity::odd: arguments.insert(arguments.end(), {"parenb", "parodd"}); break;
    case SerialParity::even: arguments.insert(arguments.end(), {"parenb", "-parodd"}); break;
    }
    // All three switches are written in every case, since stty leaves unnamed settings as they are
    // and an earlier session's flow control would remain.
    switch (flowControl) {
    case SerialFlowControl::none: arguments.insert(arguments.end(), {"-ixon", "-ixoff", "-crtscts"}); break;
    case SerialFlowControl::rtsCts: arguments.insert(arguments.end(), {"-ixon", "-ixoff", "crtscts"}); break;
    case SerialFlowControl::xonXoff: arguments.insert(arguments.end(), {"ixon", "ixoff", "-crtscts"}); break;
    }
    return arguments;
}

std::string SerialConfiguration::screenMode() const
{
    // Parity, stop bits and hardware flow control stay as stty left them.
    const char* softwareFlow = flowControl == SerialFlowControl::xonXoff ? "ixon,ixoff" : "-ixon,-ixoff";
    // -istrip keeps the eighth bit of received bytes, which UTF-8 text needs.
    return std::to_string(baudRate) + ",cs" + std::to_string(dataBits) + "," + softwareFlow + ",-istrip";
}

std::vector<std::string> SerialConfiguration::screenArguments() const
{
    return {"-U", devicePath, screenMode()};
}

} // namespace Kelvary
