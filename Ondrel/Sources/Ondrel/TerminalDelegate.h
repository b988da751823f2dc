#pragma once

// The host's side of a terminal. Everything that leaves the emulator goes through its delegate: bytes for
// the program, what the window may want to show (titles, cursor, colours, screen switches, progress), the
// few questions only the host can answer (cell size, shown colours, clipboard, trust), and decoded images.
// Also the small values these calls carry, and the environment proposed to a program run in a terminal.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Ondrel/Process/ChildEnvironment.h"
#include "Ondrel/Cells/Colors.h"
#include "Ondrel/TerminalOptions.h"

namespace Ondrel {

class Terminal;

// The state carried by an OSC 9;4 progress report.
enum class ProgressReportState : int64_t {
    remove = 0,
    set = 1,
    error = 2,
    indeterminate = 3,
    pause = 4,
};

// Absent for any raw value outside 0 ... 4.
std::optional<ProgressReportState> progressReportStateFromRawValue(int64_t rawValue);

struct ProgressReport {
    ProgressReportState state = ProgressReportState::remove;
    // The percentage, when the state carries one.
    std::optional<uint8_t> progress;

    friend bool operator==(const ProgressReport&, const ProgressReport&) = default;
};

// The requested extent of an inline image along one axis.
struct ImageSizeRequest {
    enum class Case : uint8_t { cells, pixels, percent, auto_ };

    Case kind = Case::auto_;
    // The count of cells or pixels, or the percentage; 0 for `auto_`.
    int64_t value = 0;

    static constexpr ImageSizeRequest cells(int64_t n) { return {Case::cells, n}; }
    static constexpr ImageSizeRequest pixels(int64_t n) { return {Case::pixels, n}; }
    static constexpr ImageSizeRequest percent(int64_t n) { return {Case::percent, n}; }
    // No explicit extent: the image's own.
    static constexpr ImageSizeRequest auto_() { return {Case::auto_, 0}; }

    friend bool operator==(const ImageSizeRequest&, const ImageSizeRequest&) = default;
};

// A window operation (CSI Ps t) that a host may carry out or answer. Hosts decide: the default delegate
// does nothing, so a program cannot move, resize or raise the user's window unless its host lets it.
struct WindowManipulationCommand {
    enum class Case : uint8_t {
        moveWindowTo,     // x, y
        resizeWindowTo,   // width, height in pixels
        resizeTo,         // cols, rows
        resizeTerminal,   // cols, rows
        resizeToLines,    // lines
        deiconifyWindow,
        iconifyWindow,
        bringToFront,
        sendToBack,
        refreshWindow,
        restoreMaximizedWindow,
        maximizeWindow,
        maximizeWindowVertically,
        maximizeWindowHorizontally,
        undoFullScreen,
        switchToFullScreen,
        toggleFullScreen,
        reportTerminalState,
        reportTerminalPosition,
        reportTextAreaPosition,
        reportTextAreaPixelDimension,
        reportTerminalWindowPixelDimension,
        reportSizeOfScreenInPixels,
        reportCellSizeInPixels,
        reportTextAreaCharacters,
        reportScreenSizeCharacters,
        reportIconLabel,
        reportWindowTitle,
    };

    Case kind = Case::refreshWindow;
    // The payload in the order the case names it (x then y, width then height, cols then rows, lines);
    // 0 where the case has none.
    int64_t first = 0;
    int64_t second = 0;

    constexpr WindowManipulationCommand() = default;
    constexpr explicit WindowManipulationCommand(Case kind, int64_t first = 0, int64_t second = 0)
        : kind(kind), first(first), second(second) {}

    static constexpr WindowManipulationCommand moveWindowTo(int64_t x, int64_t y) {
        return WindowManipulationCommand(Case::moveWindowTo, x, y);
    }
    static constexpr WindowManipulationCommand resizeWindowTo(int64_t width, int64_t height) {
        return WindowManipulationCommand(Case::resizeWindowTo, width, height);
    }
    static constexpr WindowManipulationCommand resizeTo(int64_t cols, int64_t rows) {
        return WindowManipulationCommand(Case::resizeTo, cols, rows);
    }
    static constexpr WindowManipulationCommand resizeTerminal(int64_t cols, int64_t rows) {
        return WindowManipulationCommand(Case::resizeTerminal, cols, rows);
    }
    static constexpr WindowManipulationCommand resizeTo(int64_t lines) {
        return WindowManipulationCommand(Case::resizeToLines, lines);
    }

    constexpr int64_t x() const { return first; }
    constexpr int64_t y() const { return second; }
    constexpr int64_t width() const { return first; }
    constexpr int64_t height() const { return second; }
    constexpr int64_t cols() const { return first; }
    constexpr int64_t rows() const { return second; }
    constexpr int64_t lines() const { return first; }

    friend bool operator==(const WindowManipulationCommand&, const WindowManipulationCommand&) = default;
};

struct CellSizeInPixels {
    int64_t width = 0;
    int64_t height = 0;

    friend bool operator==(const CellSizeInPixels&, const CellSizeInPixels&) = default;
};

// The default colours a host actually shows.
struct HostColors {
    Color foreground;
    Color background;
};

// What a host implements to hear from its terminal. Only `send` must be implemented; every other call has a
// default, and a host's own version replaces that default completely.
//
// The default colour handlers store into the terminal's own colour properties. Each of the terminal's
// setters notifies the delegate unless that notification is already running, which keeps the defaults
// from recursing: called from inside the setter's notification they only store the value; called by a
// host directly they are an ordinary assignment, with its one notification.
//
// Every call happens synchronously on the thread that feeds the terminal, in the middle of a byte stream.
class TerminalDelegate {
public:
    virtual ~TerminalDelegate() = default;

    // The cursor became visible or hidden.
    virtual void showCursor(Terminal& source) {}
    virtual void hideCursor(Terminal& source) {}

    virtual void setTerminalTitle(Terminal& source, const std::string& title) {}
    virtual void setTerminalIconTitle(Terminal& source, const std::string& title) {}

    // A window operation arrived. For the report operations a present result is the complete reply sent to
    // the program instead of the terminal's own. The default carries out nothing and answers nothing.
    virtual std::optional<std::vector<uint8_t>> windowCommand(Terminal& source,
                                                              const WindowManipulationCommand& command) {
        return std::nullopt;
    }

    // DECCOLM switched the terminal between 80 and 132 columns.
    virtual void sizeChanged(Terminal& source) {}

    // Bytes for the program: replies, reports, focus reports, user input and prompt-click cursor keys.
    virtual void send(Terminal& source, std::span<const uint8_t> data) = 0;

    // Output scrolled the viewport; `yDisp` is the new first visible line.
    virtual void scrolled(Terminal& source, int64_t yDisp) {}
    virtual void linefeed(Terminal& source) {}
    // The active screen switched between normal and alternate, or the terminal was fully reset.
    virtual void bufferActivated(Terminal& source) {}
    virtual void synchronizedOutputChanged(Terminal& source, bool active) {}
    virtual void bell(Terminal& source) {}
    virtual void selectionChanged(Terminal& source) {}

    // Asked before honouring a current-directory or current-document report and before answering a
    // rectangular checksum request.
    virtual bool isProcessTrusted(Terminal& source) { return true; }

    // Absent when the host does not know; the terminal then uses its built-in answers.
    virtual std::optional<CellSizeInPixels> cellSizeInPixels(Terminal& source) { return std::nullopt; }

    virtual void mouseModeChanged(Terminal& source) {}
    virtual void cursorStyleChanged(Terminal& source, CursorStyle newStyle) {}
    virtual void hostCurrentDirectoryUpdated(Terminal& source) {}
    virtual void hostCurrentDocumentUpdated(Terminal& source) {}

    // A palette entry changed; with no index, the whole palette was rebuilt or reset, or reverse video
    // changed.
    virtual void colorChanged(Terminal& source, std::optional<int64_t> idx) {}

    // The default colours changed. The defaults keep them in the terminal's own properties.
    virtual void setForegroundColor(Terminal& source, const Color& color);
    virtual void setBackgroundColor(Terminal& source, const Color& color);
    // Absent: back to the host's default cursor colour.
    virtual void setCursorColor(Terminal& source, std::optional<Color> color);

    // The colours the host actually shows, for colour queries.
    virtual HostColors getColors(Terminal& source);

    // The raw payload of an OSC 1337 sequence.
    virtual void inlineImageContent(Terminal& source, std::span<const uint8_t> content) {}

    // OSC 52 asked to place data on the clipboard.
    virtual void clipboardCopy(Terminal& source, const std::vector<uint8_t>& content) {}
    // OSC 52 asked for the clipboard. Handing it out lets any program in the terminal, including one on a
    // remote host, read what the user copied elsewhere; a host answers only where the user allowed it. The
    // default answers nothing, and then the program gets no reply.
    virtual std::optional<std::vector<uint8_t>> clipboardRead(Terminal& source) { return std::nullopt; }

    virtual void notify(Terminal& source, const std::string& title, const std::string& body) {}
    virtual void progressReport(Terminal& source, const ProgressReport& report) {}

    // A decoded sixel or Kitty image to show at the cursor: RGBA pixels with straight alpha, four bytes each,
    // take over or modify in place.
    virtual void createImageFromBitmap(Terminal& source, std::vector<uint8_t>& bytes, int64_t width,
                                       int64_t height) {}
    // An encoded image file from OSC 1337 with the extent the program asked for.
    virtual void createImage(Terminal& source, const std::vector<uint8_t>& data, ImageSizeRequest width,
                             ImageSizeRequest height, bool preserveAspectRatio) {}
};

} // namespace Ondrel
