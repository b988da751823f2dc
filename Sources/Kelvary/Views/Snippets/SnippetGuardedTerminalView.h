#pragma once

// The pane's terminal view as far as snippets care: it follows the text-cursor visibility the remote program
// sets (DECTCEM, mode 25) at once, since a hidden cursor is one of the signs that a snippet must not be typed
// now, and applies the caret's own show and hide at most once per turn of the event loop, with the newest
// value, so a program toggling the cursor around every redraw does not make the caret flicker.

#include "OndrelView/View/LocalProcessTerminalView.h"

#include <memory>
#include <optional>

namespace Kelvary {

class SnippetGuardedTerminalView : public Ondrel::LocalProcessTerminalView {
public:
    explicit SnippetGuardedTerminalView(QWidget* parent = nullptr, std::optional<QFont> font = std::nullopt,
                                        Ondrel::TerminalOptions options = Ondrel::TerminalOptions());
    ~SnippetGuardedTerminalView() override;

    // The cursor is visible, the program is not on the alternate screen and no mouse reporting is on: the
    // shell, not a full-screen program, is reading the line.
    bool allowsSnippetInTerminalMode() const;
    bool snippetCursorVisible() const { return snippetCursorVisible_; }

    void showCursor(Ondrel::Terminal& source) override;
    void hideCursor(Ondrel::Terminal& source) override;

private:
    void scheduleCaretVisibility(bool visible);

    bool snippetCursorVisible_ = true;
    std::optional<bool> pendingCaretVisibility_;
    std::unique_ptr<Ondrel::ViewTimer> pendingCaretVisibilityFlush_;
};

} // namespace Kelvary
