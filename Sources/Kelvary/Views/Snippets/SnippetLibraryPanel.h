#pragma once

// The snippet library as the main window's snippet panel: the window's renders become the library's target
// (only when the target really changed, so the list keeps its place), and the library's insert goes through
// the window's checks for the target it showed. Its sync line follows the sync switch.

#include "Kelvary/Views/MainWindow/MainWindow.h"

#include <memory>

namespace Ondrel {
class ViewClock;
} // namespace Ondrel

namespace Kelvary {

class CommandSnippetLibraryView;
class SyncSettingsStore;

class SnippetLibraryPanel : public SnippetPanel {
    Q_OBJECT

public:
    SnippetLibraryPanel(SnippetPanelContext context, QWidget* parent,
                        std::shared_ptr<Ondrel::ViewClock> clock = nullptr);

    CommandSnippetLibraryView* library() const { return library_; }
    // The library's sync line follows the switch: the store's own sync message while sync is on. `settings`
    // must outlive the panel.
    void followSyncSettings(SyncSettingsStore& settings);
    void present(const SnippetPanelInputs& inputs) override;

private:
    CommandSnippetLibraryView* library_ = nullptr;
};

} // namespace Kelvary
