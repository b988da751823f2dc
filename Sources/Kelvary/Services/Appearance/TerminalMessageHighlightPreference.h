#pragma once

// The one owner of the "terminalMessageHighlightEnabled" preference (absent means on): whether terminal panes
// colour the level labels at the start of output lines. The settings page writes it through here and every
// open pane follows its change signal, so a switch reaches the panes at once. Main thread only.

#include <QObject>

#include "Kelvary/Platform/Application/UserDefaults.h"

namespace Kelvary {

class TerminalMessageHighlightPreference : public QObject {
    Q_OBJECT

public:
    static constexpr const char* key = "terminalMessageHighlightEnabled";

    explicit TerminalMessageHighlightPreference(UserDefaults& defaults, QObject* parent = nullptr);

    // Over the application's preferences.
    static TerminalMessageHighlightPreference& shared();

    bool enabled() const;
    // Stored at once; announced only when the value changes.
    void setEnabled(bool enabled);

signals:
    void enabledChanged(bool enabled);

private:
    UserDefaults& defaults_;
};

} // namespace Kelvary
