#pragma once

// Colours a level label in square brackets at the start of an output line ("[ERROR]", "[警告]", "[ ok ]" is
// not one): the label's columns are drawn in the level's colour for the window's scheme. Only the first 48
// columns of a line are read, and a line on the alternate screen, a wrapped continuation, or a label on a
// coloured background or in inverse, dim or invisible text is left alone.

#include "OndrelView/View/LocalProcessTerminalView.h"
#include "OndrelView/Drawing/TerminalRowRuns.h"

#include <QColor>

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace Kelvary::TerminalMessageHighlight {

inline constexpr std::int64_t scanColumns = 48;

enum class Level { info, warning, pass, success, error, debug, hint };

// The level of a label word, compared after Unicode upper-casing and without trimming.
std::optional<Level> levelForLabel(std::string_view label);
QColor color(Level level, bool isDark);

struct Match {
    // Half-open, from the opening bracket to the column after the closing one.
    std::pair<std::int64_t, std::int64_t> columns;
    QColor color;
};

std::optional<Match> match(Ondrel::Terminal& terminal, const Ondrel::BufferLine& line, std::int64_t columns,
                           bool isDark);

// Installs the view's line highlight when enabled, removes it otherwise.
void apply(Ondrel::TerminalView& view, bool enabled, bool isDark);

} // namespace Kelvary::TerminalMessageHighlight
