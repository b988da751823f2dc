// Test labels: ui app
// Terminal tabs of the main window on a private X server with real X input, drawn by the QPainter pass: a
// click on a tab, Ctrl+PgUp/PgDn and Alt+digit give the shown terminal the keyboard, the application's
// shortcuts work from a terminal and from the host library, a terminal shown again after another tab is drawn
// as it was, and the zoom keys change the font. The same checks run with OpenGL in
// TerminalTabKeyboardGLX11Tests.

#include "Support/Views/TerminalTabsX11Fixture.h"

#include "Support/FileEnvironment.h"

using namespace UITest;

namespace {

const auto* const x11Environment =
    OndrelTest::addFileEnvironment(__FILE__, new TerminalTabsX11Test::X11Environment("1280x800x24"));

class PainterTerminalTabs : public TerminalTabsX11Test {};

} // namespace

TEST_F(PainterTerminalTabs, SelectingATabGivesItsTerminalTheKeyboard)
{
    checkSelectingATabGivesItsTerminalTheKeyboard();
}

TEST_F(PainterTerminalTabs, ShortcutsWorkOnceATerminalShows)
{
    checkShortcutsWorkOnceATerminalShows();
}

TEST_F(PainterTerminalTabs, ATerminalShownAgainIsDrawn)
{
    checkATerminalShownAgainIsDrawn();
}

TEST_F(PainterTerminalTabs, ZoomKeysChangeTheFontSize)
{
    checkZoomKeysChangeTheFontSize();
}
