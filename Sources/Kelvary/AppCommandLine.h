#pragma once

// The command line of the `corvane` executable, read before the GUI starts, so that `--help` and `--version`
// answer without a display and a mistyped option is refused instead of starting the application. Corvane takes
// no arguments of its own beyond those two; Qt's standard options (`-platform`, `-style`, `-reverse`, ...) pass
// through to Qt unchanged.

#include <string>
#include <string_view>
#include <vector>

#include "Kelvary/Platform/Application/AppInfoValues.h"

namespace Kelvary {

struct AppCommandLine {
    enum class Action { run, help, version, refuse };

    Action action = Action::run;
    // The line that says what was refused.
    std::string refusal;

    // Exit statuses of a process that does not run the application.
    static constexpr int helpStatus = 0;
    static constexpr int usageStatus = 2;

    // `arguments` without the program's own name.
    static AppCommandLine parse(const std::vector<std::string>& arguments);
    static AppCommandLine parse(int argc, char** argv);

    static std::string usage();
    static std::string help();
    // "Corvane 0.1.0 · Build 812.7a5b6a5c01 · 2026-12-18", as the settings window shows it.
    static std::string version(const AppInfoValues& info);
};

} // namespace Kelvary
