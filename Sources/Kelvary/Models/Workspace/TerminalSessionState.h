#pragma once

// What kind of process a terminal session runs and the connection state it publishes, with the status text
// that tabs, pane headers and the quick-action list show; and two tests on the bytes a terminal view is about
// to send: a bare Return, and one vertical mouse-wheel report.

#include "Kelvary/Platform/Formats/Bytes.h"

#include <cstdint>
#include <optional>
#include <string>

namespace Kelvary {

enum class TerminalSessionKind {
    ssh,    // an interactive connection through the system's ssh client
    local,  // a local login shell
    serial, // a serial line
};

class SessionState {
public:
    enum class Case {
        disconnected, // no longer connected; carries its process's exit code when there is one
        failed,       // starting or keeping the session failed; the message is shown unchanged
        connecting,   // the process runs and the connection is being made
        connected,    // the connection is up
    };

    // A session that has just been made is connecting.
    SessionState() = default;

    static SessionState disconnected(std::optional<std::int32_t> exitCode = std::nullopt);
    static SessionState failed(std::string message);
    static SessionState connecting();
    static SessionState connected();

    Case stateCase() const { return case_; }
    // The exit code of a disconnected state that carries one.
    std::optional<std::int32_t> exitCode() const { return exitCode_; }
    // The message of a failed state; empty for the others.
    const std::string& failureMessage() const { return message_; }

    // "連線中", "已連線", the failure message, "已中斷" or "已中斷（<code>）" with full-width parentheses.
    std::string label() const;

    // The case, then its payload: two disconnected states are equal when both codes are absent or equal.
    friend bool operator==(const SessionState&, const SessionState&) = default;

private:
    SessionState(Case stateCase, std::optional<std::int32_t> exitCode, std::string message);

    Case case_ = Case::connecting;
    std::optional<std::int32_t> exitCode_;
    std::string message_;
};

namespace TerminalReconnectPolicy {

// True for exactly one byte that is a carriage return or a line feed; a pasted line ending in Return or a
// Return typed together with other keys is not a bare Return.
bool isReturnInput(ByteView input);

} // namespace TerminalReconnectPolicy

namespace TerminalMouseWheelReportPolicy {

// True when the bytes are one vertical wheel report (buttons 64 and 65, with any of the Shift, Meta and
// Control flags) in the classic form ESC [ M Cb Cx Cy, the SGR form ESC [ < Cb ; Cx ; Cy M/m, or the decimal
// form ESC [ Cb ; Cx ; Cy M whose Cb carries the offset of 32.
bool isMouseWheelReport(ByteView bytes);

} // namespace TerminalMouseWheelReportPolicy

} // namespace Kelvary
