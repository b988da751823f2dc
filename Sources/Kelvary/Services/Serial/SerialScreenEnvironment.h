#pragma once

// What screen needs in a serial session's environment: SCREENDIR, a private socket folder under the user's
// runtime folder (screen's compiled-in /run/screen may be missing or closed to the user), and SCREENRC, a
// generated screenrc that reads the user's ~/.screenrc and then turns autodetach off. Without that last line
// screen's backend detaches when the pane closes and keeps the serial device open, busy for the next stty.

#include "Kelvary/Models/Serial/SerialConfigurationError.h"
#include "Kelvary/Platform/Result.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Kelvary {

struct SerialScreenEnvironment {
    // Under the runtime folder: "<folder>/screen" is the socket folder, "<folder>/screenrc" the generated file.
    static constexpr std::string_view folderName = "corvane";

    std::string socketDirectory;
    std::string screenrcPath;

    // "SCREENDIR=…" and "SCREENRC=…", to add to the session's environment.
    std::vector<std::string> variables() const;

    // Creates the folders (0700, owned by this user) and writes the screenrc (0600) afresh, for the user's
    // runtime folder ($XDG_RUNTIME_DIR, or Qt's private fallback) and home folder ($HOME, or the passwd entry).
    static Result<SerialScreenEnvironment, SerialConfigurationError> prepare();
    static Result<SerialScreenEnvironment, SerialConfigurationError> prepare(const std::string& runtimeDirectory,
                                                                              const std::string& homeDirectory);

    // The generated screenrc: `source` of the user's screenrc when one is given, then "autodetach off".
    // Nothing when that path cannot be written on a screenrc line (it holds a line break).
    static std::optional<std::string> screenrcText(const std::optional<std::string>& userScreenrc);
};

} // namespace Kelvary
