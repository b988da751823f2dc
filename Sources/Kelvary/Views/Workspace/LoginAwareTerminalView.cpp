/*
 * Bytes between a pane's child process and its screen are watched here in both directions. Input
 * goes through send, which shows it to the guard and the captures, writes or queues it, and then
 * reports what was captured. Output enters at dataReceived, which keeps it after a Ctrl-C, holds
 * it briefly after a scroll key, or passes it to deliver, where it is drawn and run through the
 * detectors. Timers from the view's clock release what was kept or held, so output should reach
 * deliver only by these paths to stay in order. A reconnect clears the buffers and replaces the
 * captures and most detectors.
 */
#include "Kelvary/Views/Workspace/LoginAwareTerminalView.h"

#include "Kelvary/Models/Workspace/TerminalSessionState.h"
#include "Kelvary/Services/SSH/TerminalPromptText.h"

#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <termios.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string_view>

namespace Kelvary {

namespace {

constexpr std::uint8_t controlC = 0x03;

// Mouse tracking of every kind with its SGR and urxvt encodings, and bracketed paste: all off.
constexpr std::string_view modesOfOldConnectionOff = "\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1006l\x1b[?1015l\x1b[?2004l";
constexpr std::string_view leaveAlternateScreen = "\x1b[?1049l";

// The cast suits the unsigned clock values; a negative duration would wrap to a huge one, so the
// delays passed in must not be negative.
std::uint64_t nanoseconds(std::chrono::nanoseconds duration) { return std::uint64_t(duration.count()); }

Ondrel::CursorStyle steadyVariant(Ondrel::CursorStyle style)
{
    using Ondrel::CursorStyle;
    switch (style) {
    case CursorStyle::blinkBlock:
    case CursorStyle::steadyBlock: return CursorStyle::steadyBlock;
    case CursorStyle::blinkUnderline:
    case CursorStyle::steadyUnderline: return CursorStyle::steadyUnderline;
    case CursorStyle::blinkBar:
    case CursorStyle::steadyBar: return CursorStyle::steadyBar;
    }
    return CursorStyle::steadyBlock;
}

} // namespace

LoginAwareTerminalView::LoginAwareTerminalView(QWidget* parent, std::optional<QFont> font,
                                               Ondrel::TerminalOptions options)
    : FileDropTerminalView(parent, std::move(font), std::move(options))
{
}

LoginAwareTerminalView::~LoginAwareTerminalView()
{
    // The timers go first because their callbacks capture this and use the buffers that are
    // emptied below.
    pendingMouseWheelFlush_.reset();
    scrollFrameTimer_.reset();
    interruptedOutputFlush_.reset();
    passwordCapture_.cancel();
    passwordChangeCapture_.reset();
    discardInterruptedOutputTail();
    secureZero(pendingScrollResponse_.data(), pendingScrollResponse_.size());
}

std::uint64_t LoginAwareTerminalView::now() const { return viewClock()->now(); }

// --- Outgoing input

void LoginAwareTerminalView::send(Ondrel::TerminalView& source, std::span<const std::uint8_t> data)
{
    const ByteView chunk(data.data(), data.size());
    snippetInputGuard_.userInput(chunk);

    // A Return that starts a reconnect ends here: it is not written, no capture sees it and
    // onUserInput does not run. If shouldReconnectOnReturn says no, the key takes the normal way.
    if (!process().running() && TerminalReconnectPolicy::isReturnInput(chunk) && shouldReconnectOnReturn &&
        shouldReconnectOnReturn()) {
        if (onReconnectRequested) onReconnectRequested();
        return;
    }

    LoginPasswordCaptureResult captured = passwordCapture_.consume(chunk);
    PasswordChangeCaptureResult changed;
    // The change capture is fed only while onPasswordChangeVerified is set; deliver applies the
    // same condition to output, so the capture sees both streams or neither.
    if (onPasswordChangeVerified) changed = passwordChangeCapture_.consumeInput(chunk);

    // Begun before the byte is written, so the child's reaction to it already falls into the
    // coalescing window. The search covers the whole chunk, so a Ctrl-C in the middle of a paste
    // counts too.
    if (std::find(chunk.begin(), chunk.end(), controlC) != chunk.end()) beginInterruptedOutputCoalescing();

    if (const auto promptState = passwordPromptStateDetector_.userInput(); promptState && onPasswordPromptStateChanged) {
        onPasswordPromptStateChanged(*promptState);
    }
    // Typing withdraws the question at once; the next delivered output looks at the current line
    // again and can bring it back.
    reportSSHQuestion(std::nullopt);
    if (onUserInput) onUserInput();

    if (TerminalMouseWheelReportPolicy::isMouseWheelReport(chunk)) {
        queueMouseWheelReport(chunk);
    } else {
        // Wheel reports never trail behind other input.
        flushMouseWheelInput();
        LocalProcessTerminalView::send(source, data);
    }

    // After the Return that ended the password has gone to the child.
    switch (captured.kind) {
    case LoginPasswordCaptureResult::Kind::cancelled:
        if (onLoginPasswordCaptureCancelled) onLoginPasswordCaptureCancelled();
        break;
    case LoginPasswordCaptureResult::Kind::submitted:
        if (onLoginPasswordSubmitted) onLoginPasswordSubmitted(captured.password);
        break;
    case LoginPasswordCaptureResult::Kind::pending:
        break;
    }
    // The callback above got a reference to this password, so a receiver that needs it longer must
    // take its own copy before returning.
    captured.password.clear();
    dispatchPasswordChange(std::move(changed));
}

void LoginAwareTerminalView::send(Ondrel::Terminal& source, std::span<const std::uint8_t> data)
{
    // A counter and not a flag, so that a reply sent from within another reply does not end the
    // outer one's mark.
    ++sendingTerminalReply_;
    FileDropTerminalView::send(source, data);
    --sendingTerminalReply_;
}

void LoginAwareTerminalView::dispatchPasswordChange(PasswordChangeCaptureResult result)
{
    switch (result.kind) {
    case PasswordChangeCaptureResult::Kind::started:
        if (onPasswordChangeStarted) onPasswordChangeStarted();
        break;
    case PasswordChangeCaptureResult::Kind::rejected:
        if (onPasswordChangeRejected) onPasswordChangeRejected();
        break;
    case PasswordChangeCaptureResult::Kind::verified:
        if (onPasswordChangeVerified) onPasswordChangeVerified(result.password);
        break;
    case PasswordChangeCaptureResult::Kind::pending:
        break;
    }
    result.password.clear();
}

// --- Incoming output

void LoginAwareTerminalView::dataReceived(std::span<const std::uint8_t> slice)
{
    const ByteView chunk(slice.data(), slice.size());
    if (isCoalescingInterruptedOutput_) {
        keepInterruptedOutput(chunk);
        // A steady stream would restart the quiet timer for ever. With a chunk every 20 ms the 50
        // ms period never runs out, and the first chunk at or after 500 ms from the Ctrl-C flushes
        // instead.
        if (interruptedOutputDeadline_ && now() >= *interruptedOutputDeadline_) {
            flushInterruptedOutput();
        } else {
            scheduleInterruptedOutputFlush();
        }
        return;
    }
    // For 100 ms after a scroll key, output is collected and drawn at the next frame step, so a
    // redraw that arrives in several pieces tends to appear as one.
    if (scrollResponseDeadline_ && now() < *scrollResponseDeadline_) {
        holdScrollResponse(chunk);
        return;
    }
    // Held bytes are older than this chunk and must reach the terminal first, or an escape
    // sequence split between the two would be torn apart.
    deliverHeldScrollResponse();
    updateScrollFramePause();
    scrollResponseDeadline_.reset();
    deliver(chunk);
}

void LoginAwareTerminalView::deliver(ByteView chunk)
{
    snippetInputGuard_.receive(chunk);
    // Drawn before any callback below runs, so one that reads the screen, through textBeforeCursor
    // for instance, finds this chunk there.
    feed(chunk);
    if (!chunk.empty() && onOutputActivity) onOutputActivity();

    if (onPasswordChangeVerified) {
        PasswordChangeCaptureResult result = passwordChangeCapture_.consumeOutput(chunk);
        if (result.kind == PasswordChangeCaptureResult::Kind::started) {
            // A password-change dialogue is no login.
            isLoginPasswordPromptMonitoringEnabled = false;
            passwordCapture_.cancel();
        }
        dispatchPasswordChange(std::move(result));
    }

    if (const auto promptState = passwordPromptStateDetector_.consume(chunk); promptState && onPasswordPromptStateChanged) {
        onPasswordPromptStateChanged(*promptState);
    }
    // Relies on the consume call just above, which runs even when no callback is set and brings
    // the detector's current line up to date.
    reportSSHQuestion(sshUserQuestion(removingTerminalEscapes(passwordPromptStateDetector_.currentLine())));

    // Only a pane that wants its host's platform looks for it: a local shell's output costs no search.
    if (onPlatformDetected) {
        if (const auto platform = platformDetector_.consume(chunk)) {
            // Moved out and emptied before the call: the report cannot happen twice, and the
            // function object stays alive even if the callback assigns onPlatformDetected again.
            const auto report = std::move(onPlatformDetected);
            onPlatformDetected = nullptr;
            report(*platform);
        }
    }

    detectLoginPrompt(chunk);
}

void LoginAwareTerminalView::detectLoginPrompt(ByteView chunk)
{
    if (!isLoginPasswordPromptMonitoringEnabled || !onLoginPasswordPrompt || promptDetector_.didHandlePasswordPrompt()) {
        return;
    }
    if (!promptDetector_.consume(chunk)) return;
    // Reset before the echo test, so matching starts afresh whether or not the prompt gets past
    // it.
    promptDetector_.reset();
    // A program that reads a password turns the echo off first (ssh does, for both of its prompts). Text
    // that only reads like a prompt while the terminal echoes, a server's banner say, must never get the
    // saved password: it would be printed in the clear.
    if (echoIsOn()) return;
    onLoginPasswordPrompt();
}

void LoginAwareTerminalView::reportSSHQuestion(std::optional<SSHUserQuestion> question)
{
    // deliver comes here with every chunk; the comparison limits the callback to real changes.
    if (question == sshQuestion_) return;
    sshQuestion_ = question;
    if (onSSHQuestionChanged) onSSHQuestionChanged(question);
}

bool LoginAwareTerminalView::echoIsOn() const
{
    if (isTerminalEchoOn) return isTerminalEchoOn();
    const int fd = const_cast<LoginAwareTerminalView*>(this)->process().childfd();
    // No descriptor, like a failed query below, counts as echo on, so in doubt no prompt is
    // reported and no saved password is asked for.
    if (fd < 0) return true;
    termios attributes{};
    // On the master side the driver answers with the terminal's own settings, those the child set.
    if (tcgetattr(fd, &attributes) != 0) return true;
    return (attributes.c_lflag & ECHO) != 0;
}

// --- Ctrl-C

void LoginAwareTerminalView::beginInterruptedOutputCoalescing()
{
    if (interruptedOutputFlush_) interruptedOutputFlush_->stop();
    discardInterruptedOutputTail();
    // The deadline is counted from the latest Ctrl-C, so pressing it again during a burst grants
    // another 500 ms.
    interruptedOutputDeadline_ = now() + nanoseconds(interruptedOutputMaximumDelay);
    isCoalescingInterruptedOutput_ = true;
    // Started even before output arrives: if the child prints nothing, the quiet period ends the
    // coalescing by itself.
    scheduleInterruptedOutputFlush();
}

void LoginAwareTerminalView::keepInterruptedOutput(ByteView chunk)
{
    interruptedOutputTail_.insert(interruptedOutputTail_.end(), chunk.begin(), chunk.end());
    if (interruptedOutputTail_.size() <= interruptedOutputTailLimit) return;
    // What falls out of the tail is not shown, but the terminal still goes through it: a cut inside an
    // escape or UTF-8 sequence, or the loss of a mode, screen or colour change made earlier, would leave
    // the screen out of step with the program.
    const std::size_t overflow = interruptedOutputTail_.size() - interruptedOutputTailLimit;
    feedUnseen(ByteView(interruptedOutputTail_.data(), overflow));
    secureZero(interruptedOutputTail_.data(), overflow);
    interruptedOutputTail_.erase(interruptedOutputTail_.begin(), interruptedOutputTail_.begin() + std::ptrdiff_t(overflow));
}

void LoginAwareTerminalView::feedUnseen(ByteView bytes)
{
    feedingUnseen_ = true;
    // Goes straight to the terminal and not through deliver, so no detector and no activity
    // callback runs for these bytes. The flag around the call is what bell looks at.
    getTerminal().feed(Ondrel::Terminal::ByteSpan(bytes.data(), bytes.size()));
    feedingUnseen_ = false;
}

void LoginAwareTerminalView::scheduleInterruptedOutputFlush()
{
    if (!interruptedOutputFlush_) {
        interruptedOutputFlush_ = viewClock()->makeTimer(false, [this] { flushInterruptedOutput(); });
    }
    interruptedOutputFlush_->start(interruptedOutputQuietPeriod);
}

void LoginAwareTerminalView::flushInterruptedOutput()
{
    if (interruptedOutputFlush_) interruptedOutputFlush_->stop();
    // The state is reset and the tail moved out before deliver, because its callbacks may send
    // input: a Ctrl-C from there starts a new window, which clearing afterwards would destroy.
    interruptedOutputDeadline_.reset();
    isCoalescingInterruptedOutput_ = false;
    Bytes tail = std::move(interruptedOutputTail_);
    interruptedOutputTail_.clear();
    if (!tail.empty()) deliver(tail);
    secureZero(tail.data(), tail.size());
}

void LoginAwareTerminalView::discardInterruptedOutputTail()
{
    secureZero(interruptedOutputTail_.data(), interruptedOutputTail_.size());
    interruptedOutputTail_.clear();
}

void LoginAwareTerminalView::bell(Ondrel::Terminal& source)
{
    if (feedingUnseen_) return;
    Ondrel::TerminalView::bell(source);
}

// --- Mouse-wheel reports

void LoginAwareTerminalView::queueMouseWheelReport(ByteView report)
{
    pendingMouseWheelInput_.insert(pendingMouseWheelInput_.end(), report.begin(), report.end());
    if (!pendingMouseWheelFlush_) {
        pendingMouseWheelFlush_ = viewClock()->makeTimer(false, [this] { flushMouseWheelInput(); });
    }
    // A running timer is left alone, so a batch leaves 16 ms after its first report; restarting it
    // each time would hold the reports back for as long as the wheel turns.
    if (!pendingMouseWheelFlush_->isActive()) pendingMouseWheelFlush_->start(mouseWheelBatchDelay);
}

void LoginAwareTerminalView::flushMouseWheelInput()
{
    if (pendingMouseWheelFlush_) pendingMouseWheelFlush_->stop();
    if (pendingMouseWheelInput_.empty()) return;
    const Bytes reports = std::move(pendingMouseWheelInput_);
    pendingMouseWheelInput_.clear();
    // Written directly to the process: the reports already passed the captures in send, and going
    // through it again would only queue them once more.
    process().send(reports);
}

// --- The wheel on the alternate screen

bool LoginAwareTerminalView::consumeAlternateBufferScroll(const QWheelEvent& event)
{
    const auto motion = wheelMotion(event);
    if (!motion || motion->delta == 0) return false;
    Ondrel::Terminal& terminal = getTerminal();
    if (!terminal.isCurrentBufferAlternate()) return false;
    // The program reads the wheel itself.
    if (allowMouseReporting && terminal.mouseMode != Ondrel::Terminal::MouseMode::off) return false;

    const double rows = terminal.rows < 2 ? 1.0 : double(terminal.rows);
    // Both lower bounds keep the division below defined: fewer than two rows count as one, and a
    // row is at least one pixel high.
    const double rowHeight = std::max(1.0, double(height()) / rows);
    std::int64_t steps = 0;
    if (motion->precise) {
        // Fine motion adds up until it makes a row. At a row height of 16, a delta of 10 gives no
        // step and leaves 10; another 10 makes 20, which is one step with 4 left over. Truncation
        // works the same way downwards: -20 gives -1 and leaves -4.
        const double total = motion->delta + alternateBufferScrollAccumulator_;
        steps = std::int64_t(std::trunc(total / rowHeight));
        alternateBufferScrollAccumulator_ = total - double(steps) * rowHeight;
        // Still consumed, since the motion is stored in the accumulator and the base view must not
        // act on it as well.
        if (steps == 0) return true;
    } else {
        alternateBufferScrollAccumulator_ = 0;
        steps = std::int64_t(std::llround(motion->delta));
        // A notch too small to round to a whole step still moves one; the delta is not zero here,
        // so its sign is meaningful.
        if (steps == 0) steps = motion->delta > 0 ? 1 : -1;
    }
    // Opposite motion cancels what is pending: 5 steps and then -8 leave -3. The limit of 24 keeps
    // a fast spin from scrolling on long after the wheel has stopped, as only one step leaves per
    // frame.
    pendingAlternateBufferScrollSteps_ = std::clamp<std::int64_t>(pendingAlternateBufferScrollSteps_ + steps,
                                                                  -maximumPendingScrollSteps, maximumPendingScrollSteps);
    activateScrollFrameTimer();
    return true;
}

void LoginAwareTerminalView::wheelEvent(QWheelEvent* event)
{
    if (consumeAlternateBufferScroll(*event)) {
        event->accept();
        return;
    }
    FileDropTerminalView::wheelEvent(event);
}

bool LoginAwareTerminalView::isScrollFrameTimerRunning() const
{
    return scrollFrameTimer_ && scrollFrameTimer_->isActive();
}

void LoginAwareTerminalView::activateScrollFrameTimer()
{
    if (!scrollFrameTimer_) scrollFrameTimer_ = viewClock()->makeTimer(true, [this] { scrollFrameStep(); });
    // Not restarted while it runs, or wheel events arriving faster than frames would keep putting
    // off the next step.
    if (!scrollFrameTimer_->isActive()) scrollFrameTimer_->start(Ondrel::viewFrameInterval);
}

void LoginAwareTerminalView::updateScrollFramePause()
{
    if (!scrollFrameTimer_) return;
    // The timer has two reasons to run, steps to send and output to show, and stops only when both
    // are gone. This method never creates it; activateScrollFrameTimer does.
    if (pendingAlternateBufferScrollSteps_ == 0 && pendingScrollResponse_.empty()) {
        scrollFrameTimer_->stop();
    } else if (!scrollFrameTimer_->isActive()) {
        scrollFrameTimer_->start(Ondrel::viewFrameInterval);
    }
}

void LoginAwareTerminalView::scrollFrameStep()
{
    // The answer to the previous key is shown before the next key goes out. With 3 steps pending,
    // three frames each send one Up key and the count falls to 0.
    deliverHeldScrollResponse();
    const std::int64_t steps = pendingAlternateBufferScrollSteps_;
    if (steps > 0) --pendingAlternateBufferScrollSteps_;
    if (steps < 0) ++pendingAlternateBufferScrollSteps_;
    if (steps != 0) {
        // Set before the key is written, so that its answer is already held when it arrives.
        scrollResponseDeadline_ = now() + nanoseconds(scrollResponseHoldBack);
        // Programs that switch on application cursor keys expect ESC O in front of the letter,
        // others ESC [.
        const bool application = getTerminal().applicationCursor;
        const std::string_view key =
            steps > 0 ? (application ? "\x1bOA" : "\x1b[A") : (application ? "\x1bOB" : "\x1b[B");
        // Bypasses send, so these keys do not count as typed input: neither the captures nor
        // onUserInput see them.
        process().send(byteView(key));
    }
    updateScrollFramePause();
}

void LoginAwareTerminalView::holdScrollResponse(ByteView chunk)
{
    pendingScrollResponse_.insert(pendingScrollResponse_.end(), chunk.begin(), chunk.end());
    // The limit bounds memory when a program answers with a flood. Below it the timer has to run
    // even with no steps left, since its next step is what draws the held bytes.
    if (pendingScrollResponse_.size() >= maximumHeldScrollResponse) {
        deliverHeldScrollResponse();
        updateScrollFramePause();
    } else {
        activateScrollFrameTimer();
    }
}

void LoginAwareTerminalView::deliverHeldScrollResponse()
{
    if (pendingScrollResponse_.empty()) return;
    // Moved out first, because callbacks run by deliver could lead to new output being held while
    // this piece is still in use.
    const Bytes held = std::move(pendingScrollResponse_);
    pendingScrollResponse_.clear();
    deliver(held);
}

// --- Reconnect

void LoginAwareTerminalView::prepareForSSHReconnect()
{
    // Output still held back belongs to the old connection's screen.
    deliverHeldScrollResponse();
    updateScrollFramePause();
    scrollResponseDeadline_.reset();

    if (pendingMouseWheelFlush_) pendingMouseWheelFlush_->stop();
    pendingMouseWheelInput_.clear();
    alternateBufferScrollAccumulator_ = 0;
    pendingAlternateBufferScrollSteps_ = 0;
    // The call above may have left the timer running for pending steps; with those set to zero as
    // well, this one stops it.
    updateScrollFramePause();

    passwordCapture_.cancel();
    passwordChangeCapture_.reset();
    promptDetector_.reset();
    passwordPromptStateDetector_ = PasswordPromptStateDetector();
    // Cleared without going through reportSSHQuestion, so onSSHQuestionChanged is not called for
    // it.
    sshQuestion_.reset();
    snippetInputGuard_ = SnippetInputPromptGuard();
    // A fresh detector brings no second report: once onPlatformDetected has fired it is empty, and
    // deliver skips the search.
    platformDetector_ = HostPlatformDetector();
    passwordCapture_ = LoginPasswordCapture(LoginPasswordCapture::standardMaximumLength);
    passwordChangeCapture_ = PasswordChangeCapture();

    isLoginPasswordPromptMonitoringEnabled = true;

    if (interruptedOutputFlush_) interruptedOutputFlush_->stop();
    interruptedOutputDeadline_.reset();
    isCoalescingInterruptedOutput_ = false;
    discardInterruptedOutputTail();

    Ondrel::Terminal& terminal = getTerminal();
    std::string reset(modesOfOldConnectionOff);
    // Sent only when the alternate screen is active, because this sequence also restores a saved
    // cursor position.
    if (terminal.isCurrentBufferAlternate()) reset += leaveAlternateScreen;
    // Fed to the view's own terminal; nothing of it is written to the child.
    feed(reset);
    terminal.softReset();
    Ondrel::Buffer& buffer = terminal.getBuffer();
    buffer.setX(0);
    // The new connection starts writing at the left of the bottom row, row 23 of 24; the lower
    // bound covers a terminal without rows.
    buffer.setY(std::max<std::int64_t>(terminal.rows - 1, 0));
    scrollTo(INT64_MAX, false);
}

// --- The session's side

void LoginAwareTerminalView::showSessionText(std::string_view text)
{
    // Only drawn: text from the session skips deliver, so it cannot be taken for a prompt, a
    // question or output activity.
    feed(text);
}

void LoginAwareTerminalView::typeAsUser(ByteView bytes)
{
    // Takes the same way as real keys, so the guard, the captures and the reconnect on Return all
    // apply to these bytes.
    send(*this, std::span<const std::uint8_t>(bytes.data(), bytes.size()));
}

void LoginAwareTerminalView::typeDroppedPathText(std::string_view text)
{
    sendDroppedPathText(text);
}

void LoginAwareTerminalView::beginLoginPasswordCapture()
{
    passwordCapture_.begin();
}

void LoginAwareTerminalView::endLoginPasswordMonitoring()
{
    isLoginPasswordPromptMonitoringEnabled = false;
    passwordCapture_.cancel();
}

std::string LoginAwareTerminalView::textBeforeCursor() const
{
    // The cursor row counts from the top of the screen, which need not be what the view scrolled to. Only
    // what stands before the cursor is the prompt: a prompt drawn over an earlier line leaves its rest behind.
    Ondrel::Buffer& buffer = const_cast<LoginAwareTerminalView*>(this)->getTerminal().getBuffer();
    const std::int64_t index = buffer.yBase() + buffer.y();
    if (index < 0 || index >= buffer.lines().count()) return {};
    auto line = buffer.lines()[index];
    if (!line) return {};
    std::string text = line->translateToString(true, 0, buffer.x());
    // The second cell of a wide character reads as NUL.
    std::erase(text, '\0');
    return text;
}

// --- The rest of the view

bool LoginAwareTerminalView::canReceiveSnippet() const
{
    const Ondrel::Terminal& terminal = getTerminal();
    // The conditions stop at the first that fails, so the driver query in isReadingHiddenLine,
    // placed last, runs only when all the others hold.
    return const_cast<LoginAwareTerminalView*>(this)->process().running() && isVisible() &&
           !snippetInputGuard_.isBlocked() && snippetCursorVisible() && !terminal.isCurrentBufferAlternate() &&
           terminal.mouseMode == Ondrel::Terminal::MouseMode::off && !isReadingHiddenLine();
}

bool LoginAwareTerminalView::isReadingHiddenLine() const
{
    const int fd = const_cast<LoginAwareTerminalView*>(this)->process().childfd();
    if (fd < 0) return false;
    termios attributes{};
    // A pty whose modes cannot be read might be reading a secret.
    if (tcgetattr(fd, &attributes) != 0) return true;
    // The override replaces only the echo bit; line mode still comes from the driver, so the
    // override alone cannot make this true.
    const bool echo = isTerminalEchoOn ? isTerminalEchoOn() : (attributes.c_lflag & ECHO) != 0;
    return !echo && (attributes.c_lflag & ICANON) != 0;
}

void LoginAwareTerminalView::hideScrollIndicator()
{
    const auto scrollers = findChildren<QScrollBar*>(Qt::FindDirectChildrenOnly);
    // Limited to direct children, so scroll bars inside nested widgets keep their state.
    for (QScrollBar* scroller : scrollers) scroller->setHidden(true);
    // The grid takes the room the scroller left.
    processSizeChange(QSizeF(size()));
    updateGeometry();
    update();
}

void LoginAwareTerminalView::linefeed(Ondrel::Terminal& source)
{
    // Scrolling output keeps what the user selected; full-screen programs with mouse tracking do not.
    if (allowMouseReporting && getTerminal().mouseMode != Ondrel::Terminal::MouseMode::off) {
        FileDropTerminalView::linefeed(source);
    }
}

bool LoginAwareTerminalView::outputClearsSelection() const
{
    // The same test as in linefeed: the two must change together, or a selection would survive one
    // kind of output and not the other.
    return allowMouseReporting && getTerminal().mouseMode != Ondrel::Terminal::MouseMode::off;
}

void LoginAwareTerminalView::cursorStyleChanged(Ondrel::Terminal& source, Ondrel::CursorStyle newStyle)
{
    // A pane's cursor never blinks.
    FileDropTerminalView::cursorStyleChanged(source, steadyVariant(newStyle));
}

void LoginAwareTerminalView::mousePressEvent(QMouseEvent* event)
{
    if (onActivated) onActivated();
    FileDropTerminalView::mousePressEvent(event);
}

} // namespace Kelvary
