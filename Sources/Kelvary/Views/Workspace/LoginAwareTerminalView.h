#pragma once

// The terminal view of every pane. It sits on both byte streams of the pane's child (ssh, a local shell, or
// screen on a serial line) and reports what the session needs to know: a login password prompt (only while
// the pseudo-terminal's echo is off, as a program reading a password keeps it), a typed password and an
// interactive password change, the prompt state, the remote platform, input and output activity. It keeps
// the screen still after Ctrl-C until the interrupted burst is over and then draws only its end, batches
// mouse-wheel reports into one write, and turns the wheel into cursor keys on the alternate screen, one per
// display frame. It decides nothing and holds no session: everything leaves through the callbacks.

#include "Kelvary/Models/Hosts/HostPlatform.h"
#include "Kelvary/Models/Snippets/SnippetInputPromptGuard.h"
#include "Kelvary/Platform/Formats/Bytes.h"
#include "Kelvary/Platform/Crypto/SecretBytes.h"
#include "Kelvary/Services/Hosts/HostPlatformDetector.h"
#include "Kelvary/Services/SSH/LoginPasswordCapture.h"
#include "Kelvary/Services/SSH/LoginPasswordPromptDetector.h"
#include "Kelvary/Services/SSH/PasswordChangeCapture.h"
#include "Kelvary/Services/SSH/PasswordPromptStateDetector.h"
#include "Kelvary/Services/SSH/SSHUserQuestion.h"
#include "Kelvary/Sessions/SessionTerminal.h"
#include "Kelvary/Views/Workspace/FileDropTerminalView.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QWheelEvent;

namespace Kelvary {

class LoginAwareTerminalView : public FileDropTerminalView, public SessionTerminal {
public:
    static constexpr std::size_t interruptedOutputTailLimit = 16384;
    static constexpr std::chrono::nanoseconds interruptedOutputMaximumDelay{500'000'000};
    static constexpr std::chrono::nanoseconds interruptedOutputQuietPeriod{50'000'000};
    static constexpr std::chrono::nanoseconds mouseWheelBatchDelay{16'000'000};
    static constexpr std::chrono::nanoseconds scrollResponseHoldBack{100'000'000};
    static constexpr std::size_t maximumHeldScrollResponse = 131072;
    static constexpr std::int64_t maximumPendingScrollSteps = 24;

    explicit LoginAwareTerminalView(QWidget* parent = nullptr, std::optional<QFont> font = std::nullopt,
                                    Ondrel::TerminalOptions options = Ondrel::TerminalOptions());
    ~LoginAwareTerminalView() override;

    // Called synchronously on the GUI thread; any of them may be left unset.
    std::function<void()> onLoginPasswordPrompt;
    std::function<void(const SecretBytes&)> onLoginPasswordSubmitted;
    std::function<void()> onLoginPasswordCaptureCancelled;
    std::function<void()> onPasswordChangeStarted;
    std::function<void(const SecretBytes&)> onPasswordChangeVerified;
    std::function<void()> onPasswordChangeRejected;
    // At most once for the life of the view.
    std::function<void(HostPlatform)> onPlatformDetected;
    std::function<void(bool)> onPasswordPromptStateChanged;
    // ssh asks the user a question on the terminal's current line (a new question) or no longer does.
    std::function<void(std::optional<SSHUserQuestion>)> onSSHQuestionChanged;
    std::function<void()> onUserInput;
    std::function<void()> onActivated;
    std::function<void()> onOutputActivity;
    std::function<bool()> shouldReconnectOnReturn;
    std::function<void()> onReconnectRequested;

    // Off once the session saw ssh authenticate, or when a password change starts; on again at a reconnect.
    bool isLoginPasswordPromptMonitoringEnabled = true;

    // Whether the pseudo-terminal echoes typed input; a login prompt counts only while it does not. The
    // default asks the terminal driver of the child's pty.
    std::function<bool()> isTerminalEchoOn;

    // The pane host begins a capture after a prompt it sends no saved password to.
    LoginPasswordCapture& passwordCapture() { return passwordCapture_; }
    const LoginPasswordCapture& passwordCapture() const { return passwordCapture_; }
    const PasswordChangeCapture& passwordChangeCapture() const { return passwordChangeCapture_; }
    const SnippetInputPromptGuard& snippetInputGuard() const { return snippetInputGuard_; }
    const PasswordPromptStateDetector& passwordPromptStateDetector() const { return passwordPromptStateDetector_; }
    const LoginPasswordPromptDetector& promptDetector() const { return promptDetector_; }
    const std::optional<SSHUserQuestion>& sshQuestion() const { return sshQuestion_; }

    // Before the session starts ssh again in this view: the old connection's modes, screen, captures and
    // pending output are dropped, and prompt monitoring starts again.
    void prepareForSSHReconnect() override;

    // A snippet may be typed now: the child runs, the pane is shown, the line is no password prompt, the
    // cursor is visible, no full-screen program holds the screen or the mouse, and the child is not reading
    // a hidden line.
    bool canReceiveSnippet() const override;
    // The pty collects a line without echoing it (echo off, line mode on): what programs reading a secret set,
    // whatever their prompt says. A shell at its prompt turns both off; ssh keeps the local pty raw once
    // logged in, so there only the prompt words tell.
    bool isReadingHiddenLine() const;

    // One wheel event over the view: true when it was turned into cursor keys for the alternate screen and
    // must not reach the base view.
    bool consumeAlternateBufferScroll(const QWheelEvent& event);

    void hideScrollIndicator();

    // The session's side of the view.
    void showSessionText(std::string_view text) override;
    void typeAsUser(ByteView bytes) override;
    void typeDroppedPathText(std::string_view text) override;
    void beginLoginPasswordCapture() override;
    void endLoginPasswordMonitoring() override;
    std::string textBeforeCursor() const override;

    // True while the bytes going to the child are the terminal's own answer, not the user's input; read by
    // `onUserInput` callbacks that must not take a reply for a key.
    bool isSendingTerminalReply() const { return sendingTerminalReply_ > 0; }

    bool isCoalescingInterruptedOutput() const { return isCoalescingInterruptedOutput_; }
    std::size_t interruptedOutputTailSize() const { return interruptedOutputTail_.size(); }
    std::int64_t pendingAlternateBufferScrollSteps() const { return pendingAlternateBufferScrollSteps_; }
    std::size_t pendingScrollResponseSize() const { return pendingScrollResponse_.size(); }
    // The frame timer that paces alternate-screen scrolling runs.
    bool isScrollFrameTimerRunning() const;
    std::size_t pendingMouseWheelInputSize() const { return pendingMouseWheelInput_.size(); }

    // Ondrel's view and process host.
    void send(Ondrel::TerminalView& source, std::span<const std::uint8_t> data) override;
    // The terminal's own answers to the program (device attributes, cursor reports, ...).
    void send(Ondrel::Terminal& source, std::span<const std::uint8_t> data) override;
    void dataReceived(std::span<const std::uint8_t> slice) override;
    void linefeed(Ondrel::Terminal& source) override;
    void cursorStyleChanged(Ondrel::Terminal& source, Ondrel::CursorStyle newStyle) override;
    void bell(Ondrel::Terminal& source) override;

    using LocalProcessTerminalView::send;
    using Ondrel::TerminalViewDelegate::bell;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool outputClearsSelection() const override;

private:
    void deliver(ByteView chunk);
    void detectLoginPrompt(ByteView chunk);
    void reportSSHQuestion(std::optional<SSHUserQuestion> question);
    void dispatchPasswordChange(PasswordChangeCaptureResult result);
    bool echoIsOn() const;

    void beginInterruptedOutputCoalescing();
    void keepInterruptedOutput(ByteView chunk);
    void scheduleInterruptedOutputFlush();
    void flushInterruptedOutput();
    void discardInterruptedOutputTail();
    // Bytes the screen must still go through, parsed without being shown and without a bell.
    void feedUnseen(ByteView bytes);

    void queueMouseWheelReport(ByteView report);
    void flushMouseWheelInput();

    void holdScrollResponse(ByteView chunk);
    void deliverHeldScrollResponse();
    void activateScrollFrameTimer();
    void updateScrollFramePause();
    void scrollFrameStep();
    std::uint64_t now() const;

    SnippetInputPromptGuard snippetInputGuard_;
    LoginPasswordPromptDetector promptDetector_;
    PasswordPromptStateDetector passwordPromptStateDetector_;
    std::optional<SSHUserQuestion> sshQuestion_;
    HostPlatformDetector platformDetector_;
    LoginPasswordCapture passwordCapture_{LoginPasswordCapture::standardMaximumLength};
    PasswordChangeCapture passwordChangeCapture_;

    int sendingTerminalReply_ = 0;
    bool isCoalescingInterruptedOutput_ = false;
    Bytes interruptedOutputTail_;
    std::unique_ptr<Ondrel::ViewTimer> interruptedOutputFlush_;
    std::optional<std::uint64_t> interruptedOutputDeadline_;
    bool feedingUnseen_ = false;

    Bytes pendingMouseWheelInput_;
    std::unique_ptr<Ondrel::ViewTimer> pendingMouseWheelFlush_;

    double alternateBufferScrollAccumulator_ = 0;
    std::int64_t pendingAlternateBufferScrollSteps_ = 0;
    Bytes pendingScrollResponse_;
    // Made at the first wheel event on the alternate screen; runs only while steps or output are pending.
    std::unique_ptr<Ondrel::ViewTimer> scrollFrameTimer_;
    std::optional<std::uint64_t> scrollResponseDeadline_;
};

} // namespace Kelvary
