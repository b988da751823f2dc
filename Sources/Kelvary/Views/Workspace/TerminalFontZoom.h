#pragma once

// Puts a session's font size into its terminal view, in the desktop's fixed-width face. The grid follows
// the new cell size at once; applying the size the view already shows changes nothing.

#include "OndrelView/View/LocalProcessTerminalView.h"

#include <QFont>

namespace Kelvary::TerminalFontZoom {

// The desktop's fixed-width font at `pointSize`.
QFont terminalFont(int pointSize);

void applyTerminalFontSize(Ondrel::LocalProcessTerminalView& view, int pointSize);

} // namespace Kelvary::TerminalFontZoom
