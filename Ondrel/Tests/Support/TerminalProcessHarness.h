// Runs a real program in a pseudo-terminal of a given size with the terminal's proposed environment,
// feeds everything it writes to a Terminal and writes the terminal's replies back to it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Support/ProcessHarness.h"
#include "Support/RecordingTerminalDelegate.h"

namespace OndrelTest {

struct TerminalProcessHarness {
    TerminalProcessHarness(int64_t cols, int64_t rows, TestLoop::Clock clock = TestLoop::Clock::Virtual);

    // The environment is `Terminal::getEnvironmentVariables("xterm-256color", true)` plus `extraEnvironment`.
    bool start(const std::string& executable, const std::vector<std::string>& args = {},
               const std::vector<std::string>& extraEnvironment = {});
    bool waitForExit() { return process.waitForExit(); }
    // Runs the loop until the row shows exactly `text`.
    bool waitForRow(int64_t row, const std::string& text);

    Ondrel::Terminal& terminal() { return *fixture.terminal; }
    RecordingTerminalDelegate& delegate() { return *fixture.delegate; }

    TerminalFixture fixture;
    ProcessHarness process;
};

}  // namespace OndrelTest
