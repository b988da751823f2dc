#pragma once

// Hands a file to the desktop's applications through gio: `gio open PATH` opens it with the default
// application for its type, `gio launch ENTRY PATH` with the application of one `.desktop` entry. gio runs as
// a child with an argument list (no shell), so any name reaches it as one argument. Both return at once; gio's
// outcome (exit 0, or its own message) is handed to an optional completion on the GUI thread. An application
// gio starts inherits gio's output streams: they are read and discarded until that application closes them,
// so it never writes into a closed pipe.

#include <functional>
#include <map>
#include <string>

#include "Kelvary/Platform/Result.h"

namespace Kelvary {

class DesktopLauncher {
public:
    // Success, or the text to show: gio's own message, or why it could not be started.
    using Completion = std::function<void(Result<void, std::string>)>;

    static constexpr const char* defaultExecutable = "/usr/bin/gio";

    // The environment of this process, as it is when called.
    static std::map<std::string, std::string> processEnvironment();

    // The application's launcher: gio with this process's environment at the time of each call.
    DesktopLauncher() = default;
    // A launcher with a fixed environment (the tests' own XDG folders) or another program.
    explicit DesktopLauncher(std::map<std::string, std::string> environment,
                             std::string executable = defaultExecutable);

    // `path` must be absolute; anything else fails at once without starting gio.
    void open(const std::string& path, Completion completion = {}) const;
    void launch(const std::string& desktopEntry, const std::string& path, Completion completion = {}) const;
    // Opens a web address in the default browser (`gio open -- URL`): only http and https addresses, and
    // file:/// addresses of local documents, which open with the default application for their type.
    void openURL(const std::string& url, Completion completion = {}) const;

private:
    void run(std::vector<std::string> arguments, Completion completion) const;

    bool fixedEnvironment_ = false;
    std::map<std::string, std::string> environment_;
    std::string executable_ = defaultExecutable;
};

} // namespace Kelvary
