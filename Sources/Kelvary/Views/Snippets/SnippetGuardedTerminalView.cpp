#include "Kelvary/Views/Snippets/SnippetGuardedTerminalView.h"

#include <chrono>

namespace Kelvary {

SnippetGuardedTerminalView::SnippetGuardedTerminalView(QWidget* parent, std::optional<QFont> font,
                                                       Ondrel::TerminalOptions options)
    : LocalProcessTerminalView(parent, std::move(font), std::move(options))
{
}

// The flush timer goes with the view, so a flush can never run against a view that is gone.
SnippetGuardedTerminalView::~SnippetGuardedTerminalView() = default;

bool SnippetGuardedTerminalView::allowsSnippetInTerminalMode() const
{
    const Ondrel::Terminal& terminal = getTerminal();
    return snippetCursorVisible_ && !terminal.isCurrentBufferAlternate() &&
           terminal.mouseMode == Ondrel::Terminal::MouseMode::off;
}

void SnippetGuardedTerminalView::showCursor(Ondrel::Terminal&)
{
    snippetCursorVisible_ = true;
    scheduleCaretVisibility(true);
}

void SnippetGuardedTerminalView::hideCursor(Ondrel::Terminal&)
{
    snippetCursorVisible_ = false;
    scheduleCaretVisibility(false);
}

void SnippetGuardedTerminalView::scheduleCaretVisibility(bool visible)
{
    pendingCaretVisibility_ = visible;
    if (pendingCaretVisibilityFlush_ && pendingCaretVisibilityFlush_->isActive()) return;
    if (!pendingCaretVisibilityFlush_) {
        pendingCaretVisibilityFlush_ = viewClock()->makeTimer(false, [this] {
            if (!pendingCaretVisibility_) return;
            const bool show = *pendingCaretVisibility_;
            pendingCaretVisibility_.reset();
            if (show) {
                LocalProcessTerminalView::showCursor(getTerminal());
            } else {
                LocalProcessTerminalView::hideCursor(getTerminal());
            }
        });
    }
    // No delay: the flush runs at the next turn of the event loop, after every report of this turn.
    pendingCaretVisibilityFlush_->start(std::chrono::nanoseconds(0));
}

} // namespace Kelvary
