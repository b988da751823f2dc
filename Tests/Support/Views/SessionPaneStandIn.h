#pragma once

// What the pane host does for one session, and no more, so the session can be driven with the real terminal
// view: wires the view's callbacks to the session, hands it the view to start its child in (a serial line's
// device prepared first), decodes the child's wait status once and reports the exit code, and follows the
// title. The view keeps everything the child printed, for the tests to read.

#include "Kelvary/Services/SSH/SSHArgumentBuilder.h"
#include "Kelvary/Services/SSH/SSHDiagnosticStream.h"
#include "Kelvary/Services/SSH/SSHEnvironmentBuilder.h"
#include "Kelvary/Sessions/TerminalSession.h"
#include "Kelvary/Views/Workspace/LoginAwareTerminalView.h"

#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace SessionTest {

// What a session manager hands an ssh session for `host`: a fresh log stream, the built command line for
// the host's own login and this process's environment; nothing when the stream or the list cannot be made.
inline std::optional<Kelvary::TerminalSession::SSHParameters> sshParametersFor(const Kelvary::HostProfile& host)
{
    auto stream = Kelvary::SSHDiagnosticStream::create(false);
    if (!stream.ok()) return std::nullopt;
    auto arguments = Kelvary::SSHArgumentBuilder::arguments(host, host.username, stream.value()->url());
    if (!arguments.ok()) return std::nullopt;
    Kelvary::TerminalSession::SSHParameters parameters;
    parameters.host = host;
    parameters.username = host.username;
    parameters.arguments = arguments.value();
    parameters.environment =
        Kelvary::SSHEnvironmentBuilder::environment(Kelvary::SSHEnvironmentBuilder::processEnvironment());
    parameters.diagnosticStream = std::move(stream.value());
    return parameters;
}

class RecordingView : public Kelvary::LoginAwareTerminalView {
public:
    std::string output;
    void dataReceived(std::span<const std::uint8_t> slice) override
    {
        output.append(reinterpret_cast<const char*>(slice.data()), slice.size());
        LoginAwareTerminalView::dataReceived(slice);
    }
};

inline std::string screenOf(Ondrel::Terminal& terminal)
{
    std::string text;
    for (std::int64_t row = 0; row < terminal.rows; ++row) {
        if (auto line = terminal.getLine(row)) text += line->translateToString(true) + "\n";
    }
    // The second cell of a wide character reads as NUL.
    std::erase(text, '\0');
    return text;
}

// The screen and every line scrolled off it.
inline std::string scrollbackOf(Ondrel::Terminal& terminal)
{
    std::string text;
    auto& lines = terminal.getNormalBuffer().lines();
    for (std::int64_t index = 0; index < lines.count(); ++index) {
        if (auto line = lines[index]) text += line->translateToString(true) + "\n";
    }
    std::erase(text, '\0');
    return text;
}

class SessionPaneStandIn : public Ondrel::LocalProcessTerminalViewDelegate {
public:
    static std::shared_ptr<SessionPaneStandIn> open(Kelvary::TerminalSession& session, RecordingView& view)
    {
        auto host = std::make_shared<SessionPaneStandIn>(session);
        view.processDelegate = host;
        if (session.canCapturePasswordForSaving()) {
            view.onLoginPasswordPrompt = [&session] { session.loginPasswordPromptDetected(); };
            view.onLoginPasswordSubmitted = [&session](const Kelvary::SecretBytes& bytes) {
                session.receiveSubmittedLoginPassword(bytes);
            };
            view.onLoginPasswordCaptureCancelled = [&session] { session.loginPasswordCaptureCancelled(); };
            view.onPasswordChangeStarted = [&session] { session.passwordChangeStarted(); };
            view.onPasswordChangeVerified = [&session](const Kelvary::SecretBytes& bytes) {
                session.receiveVerifiedChangedPassword(bytes);
            };
            view.onPasswordChangeRejected = [&session] { session.passwordChangeWasRejected(); };
        }
        view.onPasswordPromptStateChanged = [&session](bool active) { session.passwordPromptStateChanged(active); };
        view.onUserInput = [&session] { session.userDidType(); };
        view.shouldReconnectOnReturn = [&session] { return session.canReconnectOnReturn(); };
        view.onReconnectRequested = [host = host.get()] { host->reconnectRequests++; };
        // As the pane host starts it, without a remote-platform probe.
        session.start(view, [](const Kelvary::HostProfile&, const std::string&, std::chrono::nanoseconds,
                               const Kelvary::CancellationToken&) { return std::optional<Kelvary::HostPlatform>(); });
        return host;
    }

    explicit SessionPaneStandIn(Kelvary::TerminalSession& session) : session_(session) {}

    void sizeChanged(Ondrel::LocalProcessTerminalView&, int64_t, int64_t) override {}
    void setTerminalTitle(Ondrel::LocalProcessTerminalView&, const std::string& title) override
    {
        session_.setTerminalTitle(title.empty() ? session_.displayName() : title);
    }
    void hostCurrentDirectoryUpdate(Ondrel::TerminalView&, const std::optional<std::string>&) override {}
    void processTerminated(Ondrel::TerminalView&, std::optional<int32_t> status) override
    {
        rawStatus = status;
        std::optional<std::int32_t> exitCode;
        if (status && WIFEXITED(*status)) exitCode = WEXITSTATUS(*status);
        else if (status && WIFSIGNALED(*status)) exitCode = 128 + WTERMSIG(*status);
        session_.processDidTerminate(exitCode);
        ++terminations;
    }

    std::optional<int32_t> rawStatus;
    int terminations = 0;
    int reconnectRequests = 0;

private:
    Kelvary::TerminalSession& session_;
};

} // namespace SessionTest
