#include "Kelvary/Views/Workspace/TerminalFontZoom.h"

#include <QFontDatabase>

namespace Kelvary::TerminalFontZoom {

QFont terminalFont(int pointSize)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setWeight(QFont::Normal);
    font.setPointSize(pointSize);
    return font;
}

void applyTerminalFontSize(Ondrel::LocalProcessTerminalView& view, int pointSize)
{
    const QFont wanted = terminalFont(pointSize);
    const QFont& current = view.cellMetrics().font();
    if (current.pointSize() == pointSize && current.family() == wanted.family()) return;
    view.cellMetrics().setFont(wanted);
    // Re-measures the cell and rebuilds what depends on the font; the grid then follows the frame.
    view.setupOptions(0, 0);
    view.processSizeChange(QSizeF(view.size()));
    view.updateCursorPosition();
    view.update();
}

} // namespace Kelvary::TerminalFontZoom
