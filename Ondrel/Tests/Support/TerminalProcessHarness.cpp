#include "Support/TerminalProcessHarness.h"

namespace OndrelTest {

TerminalProcessHarness::TerminalProcessHarness(int64_t cols, int64_t rows, TestLoop::Clock clock)
    : fixture(optionsWithSize(cols, rows)), process(clock) {
    process.recorder->windowSize = winsize{static_cast<unsigned short>(rows), static_cast<unsigned short>(cols), 0, 0};
    process.recorder->onData = [this](std::span<const std::uint8_t> data) { fixture.terminal->feed(data); };
    fixture.delegate->onSend = [this](Ondrel::Terminal&, const std::vector<uint8_t>& reply) {
        process.process->send(std::span<const std::uint8_t>(reply));
    };
}

bool TerminalProcessHarness::start(const std::string& executable, const std::vector<std::string>& args,
                                   const std::vector<std::string>& extraEnvironment) {
    std::vector<std::string> environment = Ondrel::Terminal::getEnvironmentVariables("xterm-256color", true);
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    return process.start(executable, args, environment);
}

bool TerminalProcessHarness::waitForRow(int64_t row, const std::string& text) {
    return process.loop->runUntil([this, row, text] { return rowText(*fixture.terminal, row) == text; });
}

}  // namespace OndrelTest
