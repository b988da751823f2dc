#pragma once

// The pane host: one per session, made once and kept until the canvas drops the pane. It makes the pane's
// terminal view, wires the view's callbacks to the session and to the pane, attaches the view and starts
// the session's child in it, keeps font size, colours and level highlighting in step, and on destruction
// terminates a child that still runs. Its coordinator is the view's process delegate and one event filter on
// the window's QWindow for the three monitors: Control-D (end of input, then close the pane when the child
// ends), click activation, and the text cursor (hidden from a wheel scroll until the next move). The terminal
// keeps as much history as the scrollback setting says, also when that changes while it runs. What the
// session still has under way for the pane (the remote-platform probe, a serial line's preparation) ends when
// the pane goes.

#include "Kelvary/Models/Hosts/HostPlatform.h"
#include "Kelvary/Sessions/TerminalSession.h"
#include "Kelvary/Views/Common/WindowHandleFilter.h"

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QWindow;

namespace Kelvary {

class LoginAwareTerminalView;
class QuickActionPanelQuery;
class TerminalScrollbackPreference;

// What a pane host is given besides its session.
struct TerminalContainerDependencies {
    using PlatformProbe = TerminalSession::PlatformProbe;

    // Handed to the session's start; absent: the session's own.
    PlatformProbe platformProbe;
    // Absent: no palette is ever open.
    const QuickActionPanelQuery* quickActionPanel = nullptr;
    // The history setting the terminal keeps to; absent: the application's.
    TerminalScrollbackPreference* scrollback = nullptr;
};

class TerminalContainerView : public QWidget {
    Q_OBJECT

public:
    static constexpr double lineSpacing = 1.15;

    using PlatformProbe = TerminalContainerDependencies::PlatformProbe;

    struct Actions {
        // Close this pane: the user ended the session's input with Control-D and the child has ended.
        std::function<void()> onCloseAfterUserEOF;
        std::function<void(HostPlatform)> onPlatformDetected;
        std::function<void()> onActivate;
        std::function<void()> onOutputActivity;
        std::function<void()> onRetry;
    };

    using Dependencies = TerminalContainerDependencies;

    TerminalContainerView(TerminalSession& session, bool messageHighlightEnabled, bool isVisible, bool isActive,
                          Actions actions, QWidget* parent = nullptr, Dependencies dependencies = {});
    ~TerminalContainerView() override;

    // Every re-render of the pane.
    void update(bool messageHighlightEnabled, bool isVisible, bool isActive, std::function<void()> onActivate,
                std::function<void()> onOutputActivity);

    LoginAwareTerminalView& terminalView() const { return *view_; }
    TerminalSession* session() const;
    bool isVisiblePane() const { return isVisible_; }
    bool isActivePane() const { return isActive_; }
    bool closeAfterEOFRequested() const { return closeAfterEOFRequested_; }
    bool isCursorHiddenForTerminalScroll() const { return isCursorHiddenForTerminalScroll_; }
    std::optional<bool> lastAppliedDarkScheme() const { return lastAppliedDarkScheme_; }
    std::optional<bool> lastMessageHighlightEnabled() const { return lastMessageHighlightEnabled_; }
    // How often a theme went into the view, so a re-render that changes nothing can be told apart.
    int themeApplications() const { return themeApplications_; }
    // The window whose events the monitors watch.
    QWindow* monitoredWindow() const;
    // The quick-action palette is open over that window: the pane's monitors leave its events alone.
    bool quickActionPanelShows() const;

    // The child's wait status as the process host reports it, as the session takes it: the exit status,
    // none after a signal or without a status.
    static std::optional<std::int32_t> decodedExitCode(std::optional<std::int32_t> waitStatus);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Coordinator;
    friend class Coordinator;

    void connectViewCallbacks();
    void applyAppearance(bool force);
    void applyScrollback();
    void applyMessageHighlight(bool enabled, bool isDark);
    bool isDarkScheme() const;

    void installMonitors();
    void removeMonitors();
    bool handleControlD(QEvent* event);
    void handleActivationClick(QEvent* event);
    bool handleTextCursor(QEvent* event);
    bool pointIsInsideView(const QPointF& windowPoint) const;

    void processTerminated(std::optional<std::int32_t> waitStatus);

    QPointer<TerminalSession> session_;
    Actions actions_;
    Dependencies dependencies_;
    LoginAwareTerminalView* view_ = nullptr;
    std::shared_ptr<Coordinator> coordinator_;

    bool isVisible_ = false;
    bool isActive_ = false;
    bool closeAfterEOFRequested_ = false;
    bool isCursorHiddenForTerminalScroll_ = false;
    bool messageHighlightEnabled_ = true;
    std::optional<bool> lastAppliedDarkScheme_;
    std::optional<bool> lastMessageHighlightEnabled_;
    int themeApplications_ = 0;

    // Keeps the monitors on the window's QWindow, also when Qt replaces that window; made with the monitors.
    std::unique_ptr<WindowHandleFilter> windowFilter_;
};

} // namespace Kelvary
