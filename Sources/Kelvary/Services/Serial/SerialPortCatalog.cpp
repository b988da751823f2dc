/*
 * Lists one folder, keeps the names that look like serial ports and returns them as sorted full
 * paths. USB names pass on their prefix alone, while ttyS names also need a non-zero type read
 * from the class folder. Nothing is cached, so each call reads the folders again.
 */
#include "Kelvary/Services/Serial/SerialPortCatalog.h"

#include <dirent.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <memory>
#include <string_view>

namespace Kelvary::SerialPortCatalog {

namespace {

// The name must be longer than the prefix: "ttyS0" passes for "ttyS", a bare "ttyS" does not.
bool hasPrefixAndName(std::string_view name, std::string_view prefix)
{
    return name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix;
}

// The kernel registers a ttyS line for every possible 8250 port; type 0 (PORT_UNKNOWN) means no UART
// answered there, and opening such a line fails.
bool hasUart(const std::string& ttyClassDirectory, const std::string& name)
{
    std::ifstream file(ttyClassDirectory + "/" + name + "/type");
    std::string text;
    // A missing, unreadable or empty type file counts as no UART.
    if (!std::getline(file, text)) return false;
    int type = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), type);
    return error == std::errc() && end != text.data() && type != 0;
}

bool isOfferedPort(const std::string& ttyClassDirectory, const std::string& name)
{
    if (hasPrefixAndName(name, "ttyUSB") || hasPrefixAndName(name, "ttyACM")) return true;
    return hasPrefixAndName(name, "ttyS") && hasUart(ttyClassDirectory, name);
}

} // namespace

std::vector<std::string> availablePorts()
{
    return availablePorts("/dev", "/sys/class/tty");
}

std::vector<std::string> availablePorts(const std::string& deviceDirectory, const std::string& ttyClassDirectory)
{
    std::vector<std::string> ports;
    std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(deviceDirectory.c_str()), ::closedir);
    if (!directory) return ports;
    while (const dirent* entry = ::readdir(directory.get())) {
        const std::string name = entry->d_name;
        if (isOfferedPort(ttyClassDirectory, name)) ports.push_back(deviceDirectory + "/" + name);
    }
    // Byte order, not numeric order: ttyS10 comes before ttyS2.
    std::sort(ports.begin(), ports.end());
    return ports;
}

} // namespace Kelvary::SerialPortCatalog
