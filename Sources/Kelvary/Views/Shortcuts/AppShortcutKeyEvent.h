#pragma once

// The shortcut table's view of a Qt key press, for the key monitors of the windows.

#include <QKeyEvent>

#include "Kelvary/Services/Shortcuts/AppShortcutDefinition.h"

namespace Kelvary {

AppShortcutKeyEvent appShortcutKeyEvent(const QKeyEvent& event);

} // namespace Kelvary
