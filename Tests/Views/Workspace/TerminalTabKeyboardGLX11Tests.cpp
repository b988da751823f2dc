// Test labels: ui app
// The checks of TerminalTabKeyboardX11Tests with every pane drawn through OpenGL (Mesa's llvmpipe on the
// private X server), switched on as the application switches it: ONDREL_RENDERER=opengl before the first
// view shows. Qt gives the main window a new native window when the first OpenGL view arrives; the shortcut
// monitor, the panes' monitors and the drag monitors must follow it there.

#include "Support/Views/TerminalTabsX11Fixture.h"

#include "Support/FileEnvironment.h"

#include <cstdlib>

using namespace UITest;

namespace {

const auto* const x11Environment =
    OndrelTest::addFileEnvironment(__FILE__, new TerminalTabsX11Test::X11Environment("1280x800x24"));

class OpenGLTerminalTabs : public TerminalTabsX11Test {
protected:
    void SetUp() override
    {
        // Read once, when the first view of the process shows: only this file's cases run in its process.
        setenv("ONDREL_RENDERER", "opengl", 1);
        TerminalTabsX11Test::SetUp();
    }
};

} // namespace

TEST_F(OpenGLTerminalTabs, SelectingATabGivesItsTerminalTheKeyboard)
{
    checkSelectingATabGivesItsTerminalTheKeyboard();
}

TEST_F(OpenGLTerminalTabs, ShortcutsWorkOnceATerminalShows)
{
    checkShortcutsWorkOnceATerminalShows();
}

TEST_F(OpenGLTerminalTabs, ATerminalShownAgainIsDrawn)
{
    checkATerminalShownAgainIsDrawn();
}

TEST_F(OpenGLTerminalTabs, ZoomKeysChangeTheFontSize)
{
    checkZoomKeysChangeTheFontSize();
}
