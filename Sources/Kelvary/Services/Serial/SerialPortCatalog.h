#pragma once

// The serial devices the connect sheet offers: USB serial adapters (ttyUSB*), USB modems (ttyACM*) and the
// on-board ports (ttyS*) that have a UART behind them, sorted by name. Stateless; never fails.

#include <string>
#include <vector>

namespace Kelvary::SerialPortCatalog {

// The ports under /dev, judged by /sys/class/tty.
std::vector<std::string> availablePorts();

// The same over other folders: names are listed in `deviceDirectory` and returned joined to it; a ttyS name
// counts when `<ttyClassDirectory>/<name>/type` holds a number other than 0. A folder that cannot be listed
// gives no ports.
std::vector<std::string> availablePorts(const std::string& deviceDirectory, const std::string& ttyClassDirectory);

} // namespace Kelvary::SerialPortCatalog
