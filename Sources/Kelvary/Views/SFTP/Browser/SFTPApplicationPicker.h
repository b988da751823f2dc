#pragma once

// Opening a local file with an application the user picks. There are no application bundles here: the
// chooser lists the desktop's `.desktop` entries, starting in /usr/share/applications, and accepts only an
// entry of `Type=Application`; the file then opens with `gio launch ENTRY FILE`, whose outcome is not
// reported.

#include <optional>
#include <string>

class QWidget;

namespace Kelvary {

class DesktopLauncher;

namespace SFTPApplicationPicker {

inline constexpr const char* applicationsFolder = "/usr/share/applications";

// Runs the chooser modally; the chosen entry, or nothing when cancelled or not an application entry.
std::optional<std::string> chooseApplication(QWidget* parent);

// Whether the file is a desktop entry whose [Desktop Entry] group says `Type=Application`.
bool isApplicationEntry(const std::string& path);

// Starts the application of `entry` on `file` and returns at once; without a launcher, gio with the
// application's environment.
void open(const std::string& file, const std::string& entry, const DesktopLauncher& launcher);
void open(const std::string& file, const std::string& entry);

} // namespace SFTPApplicationPicker

} // namespace Kelvary
