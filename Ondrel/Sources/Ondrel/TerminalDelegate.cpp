#include "Ondrel/TerminalDelegate.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>

namespace Ondrel {



std::optional<ProgressReportState> progressReportStateFromRawValue(int64_t rawValue) {
    if (rawValue < 0 || rawValue > 4) return std::nullopt;
    return static_cast<ProgressReportState>(rawValue);
}


} // namespace Ondrel
