#include "Kelvary/Views/SFTPApplicationOpening.h"

#include "Kelvary/Platform/DesktopLaunch.h"

namespace Kelvary::SFTPApplicationPicker {

void open(const std::filesystem::path& file, const std::filesystem::path& application)
{
    // gio reads a relative path against its own working folder, which is ours; make that explicit.
    DesktopLaunch::launchEntry(std::filesystem::absolute(application).string(), std::filesystem::absolute(file).string());
}

} // namespace Kelvary::SFTPApplicationPicker
