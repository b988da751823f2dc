#pragma once

// The pane host: one per session, made once and kept until the canvas drops the pane. It makes the pane's
// terminal view, wires the view's callbacks to the session and to the pane, attaches the view and starts
// the session's child in it, keeps font size, colours and level highlighting in step, and on destruction
// terminates a child that still runs. Its coordinator is the view's process delegate and one event filter on
// the window's QWindow for the three monitors: Control-D (end of input, then close the pane when the child
// ends), click activation, and the text cursor (hidden from a wheel scroll until the next move). A saved
// host without a detected platform gets one remote-platform probe 2 seconds after the pane is made, run
// off the GUI thread and cancelled when the child ends or the pane goes.

#include "Kelvary/Models/Hosts/HostPlatform.h"
#include "Kelvary/Models/Hosts/HostProfile.h"
#include "Kelvary/Platform/CancellationToken.h"

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QWindow;

namespace Ondrel {
class ViewTimer;
}

namespace Kelvary {

class LoginAwareTerminalView;
class QuickActionPanelQuery;
class TerminalSession;

// What a pane host is given besides its session.
struct TerminalContainerDependencies {
    // Blocking; runs on a worker thread. Absent: `HostPlatformProbe` with the application's own stores.
    using PlatformProbe = std::function<std::optional<HostPlatform>(
        const HostProfile& host, const std::string& username, std::chrono::nanoseconds timeout,
        const CancellationToken& cancellation)>;

    PlatformProbe platformProbe;
    // Absent: no palette is ever open.
    const QuickActionPanelQuery* quickActionPanel = nullptr;
};

class TerminalContainerView : public QWidget {
    Q_OBJECT

public:
    static constexpr double lineSpacing = 1.15;
    static constexpr std::chrono::seconds platformProbeDelay{2};
    static constexpr std::chrono::seconds platformProbeTimeout{9};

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
    // A probe waits for its delay or runs.
    bool isPlatformProbePending() const;
    std::optional<bool> lastAppliedDarkScheme() const { return lastAppliedDarkScheme_; }
    std::optional<bool> lastMessageHighlightEnabled() const { return lastMessageHighlightEnabled_; }
    // How often a theme went into the view, so a re-render that changes nothing can be told apart.
    int themeApplications() const { return themeApplications_; }
    // The window whose events the monitors watch.
    QWindow* monitoredWindow() const { return monitoredWindow_; }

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
    void applyMessageHighlight(bool enabled, bool isDark);
    bool isDarkScheme() const;

    void installMonitors();
    void removeMonitors();
    bool handleControlD(QEvent* event);
    void handleActivationClick(QEvent* event);
    bool handleTextCursor(QEvent* event);
    bool quickActionPanelShows() const;
    bool pointIsInsideView(const QPointF& windowPoint) const;

    void startPlatformProbe(const HostProfile& host, const std::string& username);
    void cancelPlatformProbe();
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

    QPointer<QWindow> monitoredWindow_;

    std::unique_ptr<Ondrel::ViewTimer> platformProbeDelay_;
    std::optional<CancellationToken> platformProbeCancellation_;
};

} // namespace Kelvary
