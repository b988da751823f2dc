#pragma once

// Applies a serial configuration's line settings to its device once, with stty, before screen opens it.
// Blocks the calling thread until stty has exited (it returns at once: GNU stty opens the device without
// waiting for a carrier).

#include "Kelvary/Models/Serial/SerialConfiguration.h"
#include "Kelvary/Models/Serial/SerialConfigurationError.h"
#include "Kelvary/Platform/Result.h"

#include <string>

namespace Kelvary {

// Validates the configuration (the device must exist) and runs stty with its arguments. A refusal carries
// what stty wrote on its standard error, or "stty 結束碼 N" when that was empty or not UTF-8; a stty that
// cannot be started carries the reason. `sttyExecutable` is the program run in stty's place.
Result<void, SerialConfigurationError> prepareDevice(
    const SerialConfiguration& configuration,
    const std::string& sttyExecutable = std::string(SerialConfiguration::sttyExecutable));

} // namespace Kelvary
