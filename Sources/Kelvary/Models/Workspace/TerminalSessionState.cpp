#include "Kelvary/Models/Workspace/TerminalSessionState.h"

#include <limits>
#include <utility>

namespace Kelvary {

SessionState::SessionState(Case stateCase, std::optional<std::int32_t> exitCode, std::string message)
    : case_(stateCase), exitCode_(exitCode), message_(std::move(message))
{
}

SessionState SessionState::disconnected(std::optional<std::int32_t> exitCode)
{
    return SessionState(Case::disconnected, exitCode, {});
}

SessionState SessionState::failed(std::string message)
{
    return SessionState(Case::failed, std::nullopt, std::move(message));
}

SessionState SessionState::connecting()
{
    return SessionState(Case::connecting, std::nullopt, {});
}

SessionState SessionState::connected()
{
    return SessionState(Case::connected, std::nullopt, {});
}

std::string SessionState::label() const
{
    switch (case_) {
    case Case::connecting: return "連線中";
    case Case::connected: return "已連線";
    case Case::failed: return message_;
    case Case::disconnected:
        if (!exitCode_) return "已中斷";
        return "已中斷（" + std::to_string(*exitCode_) + "）";
    }
    return {};
}

namespace TerminalReconnectPolicy {

bool isReturnInput(ByteView input)
{
    return input.size() == 1 && (input[0] == 0x0D || input[0] == 0x0A);
}

} // namespace TerminalReconnectPolicy

namespace TerminalMouseWheelReportPolicy {

namespace {

constexpr std::uint8_t escape = 0x1B;

bool isDigit(std::uint8_t byte)
{
    return byte >= '0' && byte <= '9';
}

// The end of the run of digits that starts at `from`.
std::size_t digitsEnd(ByteView bytes, std::size_t from)
{
    while (from < bytes.size() && isDigit(bytes[from])) ++from;
    return from;
}

std::optional<std::int64_t> decimalValue(ByteView digits)
{
    std::int64_t value = 0;
    for (std::uint8_t digit : digits) {
        const int d = digit - '0';
        if (value > (std::numeric_limits<std::int64_t>::max() - d) / 10) return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

// After the button code and its ";": the column, ";", the row and the final byte, which ends the input. Keys
// share the prefix (the Kitty keyboard's Control-A is ESC [ 97 ; 5 u), so the whole report is checked.
bool hasCoordinatesAndFinal(ByteView bytes, std::size_t from, bool sgr)
{
    const std::size_t columnEnd = digitsEnd(bytes, from);
    if (columnEnd == from || columnEnd >= bytes.size() || bytes[columnEnd] != ';') return false;
    const std::size_t rowEnd = digitsEnd(bytes, columnEnd + 1);
    if (rowEnd == columnEnd + 1 || rowEnd + 1 != bytes.size()) return false;
    return bytes[rowEnd] == 'M' || (sgr && bytes[rowEnd] == 'm');
}

} // namespace

bool isMouseWheelReport(ByteView bytes)
{
    if (bytes.size() <= 3 || bytes[0] != escape || bytes[1] != '[') return false;
    // Classic form: Cb is 32 plus the button code, so the mask keeps the wheel bit, drops the modifier bits
    // and the low bit (up or down), and still sees the horizontal wheel's bit 1 and the motion bit.
    if (bytes[2] == 'M') return (bytes[3] & 0xE2) == 0x60;

    const bool sgr = bytes[2] == '<';
    const std::size_t start = sgr ? 3 : 2;
    const std::size_t end = digitsEnd(bytes, start);
    if (end == bytes.size() || end == start || bytes[end] != ';') return false;
    auto value = decimalValue(bytes.subspan(start, end - start));
    if (!value) return false;
    if (!hasCoordinatesAndFinal(bytes, end + 1, sgr)) return false;

    std::int64_t button = *value;
    if (sgr) {
        if (button > 95) button -= 32;
    } else {
        // The decimal form always carries the offset of 32: 64 there is a left-button drag, not the wheel.
        if (button < 32) return false;
        button -= 32;
    }
    return (button & ~std::int64_t(0x1D)) == 64;
}

} // namespace TerminalMouseWheelReportPolicy

} // namespace Kelvary
