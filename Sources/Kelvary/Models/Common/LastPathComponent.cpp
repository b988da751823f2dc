/*
 * Finds the last component by searching backwards, without touching the file system.
 */
#include "Kelvary/Models/Common/LastPathComponent.h"

namespace Kelvary {

std::string lastPathComponent(std::string_view path)
{
    const auto end = path.find_last_not_of('/');
    if (end == std::string_view::npos) return path.empty() ? std::string() : std::string("/");
    // "/var/log//" is cut to "/var/log", then everything after its last slash gives "log".
    const std::string_view trimmed = path.substr(0, end + 1);
    const auto slash = trimmed.rfind('/');
    return std::string(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
}

} // namespace Kelvary
