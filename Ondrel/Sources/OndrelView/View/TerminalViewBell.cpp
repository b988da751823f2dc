// The bell of the terminal view: by its bell style it tells the view's delegate (which beeps unless the
// owner does otherwise), flashes the view, or both; a bell in a window the user is not looking at also
// marks that window as wanting attention.

#include "Ondrel/Terminal.h"
#include "OndrelView/View/TerminalView.h"

#include <QApplication>

#include "OndrelView/Overlays/VisualBellView.h"

namespace Ondrel {

void TerminalView::bell(Terminal&) {
    if (bellStyle == BellStyle::none) return;
    if (bellStyle == BellStyle::sound || bellStyle == BellStyle::soundAndVisual) {
        if (auto d = viewDelegate()) d->bell(*this);
    }
    if (bellStyle == BellStyle::visual || bellStyle == BellStyle::soundAndVisual) flashVisualBell();
    if (!window()->isActiveWindow()) QApplication::alert(window());
}

void TerminalView::flashVisualBell() {
    if (!visualBellView_) visualBellView_ = new VisualBellView(*this);
    // The native foreground, not the effective one that reverse video swaps with the background.
    visualBellView_->flash(viewColors_.nativeForegroundColor());
}

}  // namespace Ondrel
