/*
 * Default colour handlers that store into, and read back from, the terminal's own colour
 * properties, plus a checked conversion from a raw number to a progress state.
 */
#include "Ondrel/TerminalDelegate.h"

#include <utility>

#include "Ondrel/Terminal.h"

namespace Ondrel {

std::optional<ProgressReportState> progressReportStateFromRawValue(int64_t rawValue) {
    // The test must precede the cast, which would accept 5 or -1 and yield a state no enumerator
    // names.
    if (rawValue < 0 || rawValue > 4) return std::nullopt;
    return static_cast<ProgressReportState>(rawValue);
}

void TerminalDelegate::setForegroundColor(Terminal& source, const Color& color) { source.setForegroundColor(color); }

void TerminalDelegate::setBackgroundColor(Terminal& source, const Color& color) { source.setBackgroundColor(color); }

void TerminalDelegate::setCursorColor(Terminal& source, std::optional<Color> color) {
    source.setCursorColor(std::move(color));
}

HostColors TerminalDelegate::getColors(Terminal& source) {
    return HostColors{source.foregroundColor(), source.backgroundColor()};
}

} // namespace Ondrel
