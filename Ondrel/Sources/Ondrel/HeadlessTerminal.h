// A terminal without a view: a child program runs in a pseudo-terminal and its output is interpreted into
// a `Terminal` whose buffers a caller reads, while nothing is drawn. The terminal's replies go back to the
// child, inline bitmaps are collected in `images`, and the child's end is reported through `onEnd`.
// Everything but `send` runs on the injected executor, which is also the process host's delivery queue.
#pragma once

#include "Ondrel/Executor.h"
#include "Ondrel/Process/LocalProcess.h"
#include "Ondrel/Terminal.h"
#include "Ondrel/TerminalDelegate.h"
#include "Ondrel/TerminalOptions.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Ondrel {

class HeadlessTerminal : public TerminalDelegate,
                         public LocalProcessDelegate,
                         public std::enable_shared_from_this<HeadlessTerminal> {
    struct Token {};

public:
    using EndHandler = std::function<void(std::optional<std::int32_t>)>;

    struct Image {
        std::vector<std::uint8_t> bytes;
        std::int64_t width = 0;
        std::int64_t height = 0;
    };

    // Both the terminal and the process host hold their delegate weakly, so the object lives in a
    // shared pointer from the start.
    static std::shared_ptr<HeadlessTerminal> create(std::shared_ptr<Executor> queue, TerminalOptions options,
                                                    EndHandler onEnd);

    HeadlessTerminal(Token, std::shared_ptr<Executor> queue, EndHandler onEnd);
    ~HeadlessTerminal() override;
    HeadlessTerminal(const HeadlessTerminal&) = delete;
    HeadlessTerminal& operator=(const HeadlessTerminal&) = delete;

    // User input for the child; any thread. Dropped while no child runs.
    void send(std::span<const std::uint8_t> data);
    void send(std::string_view text);

    // The history size of the normal screen; absent keeps no history.
    void changeScrollback(std::optional<std::int64_t> scrollback);

    // Resizes the terminal and, while the child runs, its pseudo-terminal, so the child gets SIGWINCH.
    void resize(std::int64_t cols, std::int64_t rows);

    // LocalProcessDelegate
    void processTerminated(LocalProcess& source, std::optional<std::int32_t> exitCode) override;
    void dataReceived(std::span<const std::uint8_t> slice) override;
    winsize getWindowSize() override;
    void processStartFailed(LocalProcess& source, int errorNumber) override;

    // TerminalDelegate
    void send(Terminal& source, std::span<const std::uint8_t> data) override;
    void hostCurrentDirectoryUpdated(Terminal& source) override;
    void mouseModeChanged(Terminal& source) override {}
    void colorChanged(Terminal& source, std::optional<std::int64_t> idx) override {}
    void createImageFromBitmap(Terminal& source, std::vector<std::uint8_t>& bytes, std::int64_t width,
                               std::int64_t height) override;

    std::unique_ptr<Terminal> terminal;
    std::unique_ptr<LocalProcess> process;
    EndHandler onEnd;
    // The working directory the program reported last (OSC 7).
    std::optional<std::string> dir;
    const std::shared_ptr<Executor> queue;
    std::vector<Image> images;
    // The errno of a start that failed, so a caller can tell a child that never ran from one that ended.
    std::optional<int> startError;
};

}  // namespace Ondrel
