#pragma once

// The device paths a serial session may open: one table of patterns, the Linux serial families
// /dev/ttyUSB*, /dev/ttyACM*, /dev/ttyS* and /dev/serial/by-id/*. A `*` stays within one path component and
// never matches a leading dot, so no ".." leads out of a family. Only tests add to the table (the
// pseudo-terminal that stands in for a port); /dev/pts is never in it otherwise.

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace Kelvary::SerialDeviceFamilies {

inline constexpr std::array<std::string_view, 4> standardPatterns = {
    "/dev/ttyUSB?*",
    "/dev/ttyACM?*",
    "/dev/ttyS?*",
    "/dev/serial/by-id/?*",
};

// Whether the path belongs to a family of the table (the text alone; nothing is looked up).
bool accepts(std::string_view path);

// The table as it stands: the standard patterns, then what is added.
std::vector<std::string> patterns();

// Adds one exact path to the table for as long as it lives.
class ScopedExtension {
public:
    explicit ScopedExtension(std::string exactPath);
    ~ScopedExtension();
    ScopedExtension(const ScopedExtension&) = delete;
    ScopedExtension& operator=(const ScopedExtension&) = delete;

private:
    std::string pattern_;
};

} // namespace Kelvary::SerialDeviceFamilies
