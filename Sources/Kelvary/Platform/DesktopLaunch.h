#pragma once

// Hands files and folders to the desktop: programs started detached (their own session, standard streams on
// /dev/null, none of our descriptors, reaped off the GUI thread, their outcome never waited for), an
// application's `.desktop` entry launched on a file through `gio launch`, and a file or folder shown selected
// in the file manager through org.freedesktop.FileManager1, or its folder opened when no file manager
// answers on the session bus.

#include <functional>
#include <string>
#include <vector>

namespace Kelvary::DesktopLaunch {

// Starts `program` (searched in PATH) with `arguments`, passed as they stand: no shell reads them. Returns
// at once; false when the program could not be started. `ended`, when given, gets the child's exit status
// (128 + the signal when a signal ended it) on a thread of its own once the child has been reaped.
bool startDetached(const std::string& program, const std::vector<std::string>& arguments,
                   std::function<void(int status)> ended = {});

// `gio launch ENTRY FILE`: opens the file with the application the `.desktop` entry describes.
bool launchEntry(const std::string& desktopEntry, const std::string& file, std::function<void(int status)> ended = {});

// Shows the item (an absolute path, file or folder) selected in the file manager; without one on the session
// bus, opens the folder that holds it with `gio open`. Runs on the GUI thread and returns at once.
void showItem(const std::string& path);

} // namespace Kelvary::DesktopLaunch
