#pragma once

// The local shell a file drag is aimed at: the session and the input attempt that were under the pointer
// when the drag entered the pane. A drop is inserted only while both are still the same, so it never lands
// in another or a reconnected shell.

#include "Kelvary/Platform/Formats/UUID.h"

namespace Kelvary {

struct LocalTerminalFileDropTarget {
    UUID sessionID;
    UUID attemptID;

    friend bool operator==(const LocalTerminalFileDropTarget&, const LocalTerminalFileDropTarget&) = default;
};

} // namespace Kelvary
