#pragma once

// How the SFTP window hands a local file or folder to the desktop: with the default application for it, or
// with the application of a given desktop entry. The answer comes back once, on the GUI thread: nothing
// when the launch went through, else the launcher's own message for the "SFTP 操作失敗" alert.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace Kelvary {

class DesktopLauncher;

struct SFTPDesktopOpener {
    using Done = std::function<void(std::optional<std::string> failure)>;
    // `application`: the desktop entry's identifier or path; absent for the default application.
    using Open = std::function<void(const std::filesystem::path& item, const std::optional<std::string>& application,
                                    Done done)>;

    Open open;

    // `gio open` for the default application, `gio launch ENTRY` for a chosen one; the launcher must outlive
    // every use.
    static SFTPDesktopOpener through(const DesktopLauncher& launcher);

    // Runs `open`, or gio with the application's environment when it is empty.
    void operator()(const std::filesystem::path& item, const std::optional<std::string>& application, Done done) const;
};

} // namespace Kelvary
