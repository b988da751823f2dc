#pragma once

// Shows a file or folder selected in the desktop's file manager through org.freedesktop.FileManager1 on the
// session bus; when no file manager answers there, opens the folder that holds it with gio instead.

#include <string>

#include "Kelvary/Platform/DesktopLauncher.h"

namespace Kelvary::DesktopFileViewer {

// `path` is absolute. Runs on the GUI thread and returns at once; the outcome is not reported.
void showItem(const std::string& path, const DesktopLauncher& launcher = DesktopLauncher());

} // namespace Kelvary::DesktopFileViewer
