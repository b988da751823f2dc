#pragma once

// How a serial session talks to a local device: the device path and its line settings. The settings are
// applied by stty and the device is then driven by screen, so besides its validation the value only knows
// the argument lists it hands those two programs.

#include "Kelvary/Models/Serial/SerialConfigurationError.h"
#include "Kelvary/Platform/Result.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Kelvary {

enum class SerialParity {
    none,
    odd,
    even,
};

inline constexpr std::array<SerialParity, 3> allSerialParities = {SerialParity::none, SerialParity::odd,
                                                                  SerialParity::even};

std::string rawValue(SerialParity parity);
std::optional<SerialParity> serialParityFromRawValue(std::string_view raw);

enum class SerialFlowControl {
    none,
    rtsCts,
    xonXoff,
};

inline constexpr std::array<SerialFlowControl, 3> allSerialFlowControls = {
    SerialFlowControl::none, SerialFlowControl::rtsCts, SerialFlowControl::xonXoff};

std::string rawValue(SerialFlowControl flowControl);
std::optional<SerialFlowControl> serialFlowControlFromRawValue(std::string_view raw);

struct SerialConfiguration {
    static constexpr std::array<int, 10> supportedBaudRates = {300,   1200,  2400,   4800,   9600,
                                                               19200, 38400, 57600, 115200, 230400};
    static constexpr std::string_view sttyExecutable = "/bin/stty";
    static constexpr std::string_view screenExecutable = "/usr/bin/screen";

    std::string devicePath;
    int baudRate = 9600;
    int dataBits = 8;
    int stopBits = 1;
    SerialParity parity = SerialParity::none;
    SerialFlowControl flowControl = SerialFlowControl::none;

    // A copy with `devicePath` trimmed, or the first rule broken: the path must name a device of an accepted
    // serial family (and, when asked, an existing character device, a link being followed), then the baud
    // rate must be offered, then the data and stop bits must be in range. The receiver is unchanged.
    Result<SerialConfiguration, SerialConfigurationError> validated(bool requireExistingDevice) const;

    // The arguments for stty, which applies every line setting: "-F", the device, the speed, the character
    // size, the stop bits, the parity and the flow control.
    std::vector<std::string> sttyArguments() const;
    // The line-settings argument of screen, for example "9600,cs8,-ixon,-ixoff,-istrip".
    std::string screenMode() const;
    // The arguments for screen: "-U", the device and `screenMode()`.
    std::vector<std::string> screenArguments() const;

    friend bool operator==(const SerialConfiguration&, const SerialConfiguration&) = default;
};

} // namespace Kelvary
