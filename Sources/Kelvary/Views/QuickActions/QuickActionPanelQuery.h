#pragma once

// Whether a window shows the quick-action palette right now. Panes leave keys and clicks to the palette
// while it is open over their window; the palette answers for itself, the panes only ask.

class QWindow;

namespace Kelvary {

class QuickActionPanelQuery {
public:
    virtual ~QuickActionPanelQuery() = default;

    virtual bool hasQuickActionPanel(const QWindow* window) const = 0;
};

// Asks the window's own widget whether its palette is open (`hasQuickActionPanel`).
const QuickActionPanelQuery& windowQuickActionPanels();

} // namespace Kelvary
