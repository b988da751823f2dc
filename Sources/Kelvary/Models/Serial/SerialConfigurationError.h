#pragma once

// Why a serial connection could not be set up: the line settings were refused (with stty's own words), the
// device is not a usable local serial port, or the baud rate is not offered. The description is shown as is.

#include <string>
#include <utility>

namespace Kelvary {

class SerialConfigurationError {
public:
    enum class Kind {
        configurationFailed,
        invalidDevice,
        unsupportedBaudRate,
    };

    // Only for storage that needs a value before one is assigned (a successful Result<void, …>).
    SerialConfigurationError() : SerialConfigurationError(Kind::invalidDevice, {}) {}

    static SerialConfigurationError configurationFailed(std::string detail)
    {
        return {Kind::configurationFailed, std::move(detail)};
    }
    static SerialConfigurationError invalidDevice() { return {Kind::invalidDevice, {}}; }
    static SerialConfigurationError unsupportedBaudRate() { return {Kind::unsupportedBaudRate, {}}; }

    Kind kind() const { return kind_; }
    // What `configurationFailed` carries; empty for the other kinds.
    const std::string& detail() const { return detail_; }
    std::string localizedDescription() const;

    friend bool operator==(const SerialConfigurationError&, const SerialConfigurationError&) = default;

private:
    SerialConfigurationError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

    Kind kind_;
    std::string detail_;
};

} // namespace Kelvary
