#pragma once

// The main window's snippet panel: the snippet library beside the terminal area, told at each of the
// window's renders which pane it would type into. Its insert hands the window the target it was last shown,
// never one read at the time of the click, so a snippet cannot reach a pane the user did not see named;
// its close action hides the panel.

#include "Kelvary/Views/MainWindow.h"

namespace Kelvary {

class CommandSnippetLibraryView;

class CommandSnippetPanel : public SnippetPanel {
    Q_OBJECT

public:
    CommandSnippetPanel(SnippetPanelContext context, QWidget* parent = nullptr);

    // The window's factory for it (`MainWindow::Components::snippetPanel`).
    static SnippetPanel* make(SnippetPanelContext context, QWidget* parent);

    void present(const SnippetPanelInputs& inputs) override;

    CommandSnippetLibraryView& library() const { return *library_; }

private:
    SnippetPanelContext context_;
    CommandSnippetLibraryView* library_ = nullptr;
};

} // namespace Kelvary
