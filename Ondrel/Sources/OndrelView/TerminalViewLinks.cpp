// Links in the terminal view.

#include "OndrelView/TerminalView.h"

#include <QMouseEvent>

namespace Ondrel {

void TerminalView::hoverMotionForLinks(QMouseEvent*, const MouseHit&) {}

// Reports that no link was opened, whatever the button, modifiers or cell, so a release is never
// claimed here.
bool TerminalView::openLinkOnRelease(QMouseEvent*, const MouseHit&) { return false; }

bool TerminalView::linksNeedPointerMotion() const { return false; }

void TerminalView::routePromptClick(QMouseEvent*, const MouseHit&) {}

}  // namespace Ondrel
