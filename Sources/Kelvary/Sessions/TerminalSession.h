#pragma once

// The model behind one terminal pane: what starts its child (ssh, the user's login shell, or screen on a
// serial line), what it is connected to, and the state the pane's chrome shows (connection state and phase,
// diagnostics, negotiated protection, notice, title, font size, password prompt and save offer). The pane
// host hands the session its new view once (`start`), and the session starts its child there, again when it
// reconnects ssh in the same view; the host reports the child's end with the decoded exit code. The view is
// reached only through the engine's process view and `SessionTerminal`. An ssh session follows its attempt by
// polling ssh's verbose log every 150 ms, types a saved password only at this login's own prompt while the
// terminal does not echo, and offers a typed password for saving only once ssh says it logged in with it.
// Lives on the GUI thread; `changed` fires whenever a published value really changed.

#include "Kelvary/Models/Snippets/CommandSnippet.h"
#include "Kelvary/Models/Hosts/HostPlatform.h"
#include "Kelvary/Models/Hosts/HostProfile.h"
#include "Kelvary/Models/Workspace/LocalTerminalFileDropTarget.h"
#include "Kelvary/Models/SSH/SSHSessionOrigin.h"
#include "Kelvary/Models/Serial/SerialConfiguration.h"
#include "Kelvary/Models/Serial/SerialConfigurationError.h"
#include "Kelvary/Models/Snippets/SnippetTargetSelection.h"
#include "Kelvary/Models/Workspace/TerminalSessionState.h"
#include "Kelvary/Platform/Threads/CancellationToken.h"
#include "Kelvary/Platform/Files/PrivateFile.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Crypto/SecretBytes.h"
#include "Kelvary/Platform/Formats/UUID.h"
#include "Kelvary/Services/SSH/LoginPasswordPromptPolicy.h"
#include "Kelvary/Services/SSH/SSHArgumentBuilder.h"
#include "Kelvary/Services/SSH/SSHAuthenticationLogDetector.h"
#include "Kelvary/Services/SSH/SSHClientCapabilities.h"
#include "Kelvary/Services/SSH/SSHConnectionLogParser.h"
#include "Kelvary/Services/SSH/SSHDiagnosticStream.h"
#include "Kelvary/Services/SSH/SSHEnvironmentBuilder.h"
#include "Kelvary/Services/SSH/SSHNegotiatedProtection.h"
#include "Kelvary/Services/SSH/SSHUserQuestion.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

class QTimer;

namespace Ondrel {
class LocalProcessTerminalView;
class ViewTimer;
}

namespace Kelvary {

class KeychainStore;
class SessionTerminal;

enum class TerminalReconnectError { unavailable };
std::string errorDescription(TerminalReconnectError error);

// Why a reconnect did not start: the session was not in a state to reconnect, or the new log stream or the
// argument list could not be made.
struct TerminalReconnectFailure {
    std::variant<TerminalReconnectError, FileError, SSHArgumentError> reason;

    bool is(TerminalReconnectError error) const
    {
        const auto* own = std::get_if<TerminalReconnectError>(&reason);
        return own != nullptr && *own == error;
    }
    std::string localizedDescription() const;
};

enum class TerminalFontZoomAction { increase, decrease, reset };

// What a verified password would be saved as.
enum class PasswordSaveOfferKind {
    login,            // a typed login password; none is saved yet
    replacementLogin, // a typed login password that would replace the saved one
    changedPassword,  // the new password of an interactive change on the server
};

class TerminalSession : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds connectionMonitorInterval{150};
    static constexpr std::size_t connectionEventLimit = 200;
    static constexpr std::size_t technicalLineLimit = 200;
    static constexpr std::size_t technicalLineByteLimit = 65536;
    static constexpr int defaultFontSize = 14;
    static constexpr std::chrono::seconds platformProbeDelay{2};
    static constexpr std::chrono::seconds platformProbeTimeout{9};

    // Finds a saved host's platform; blocking, run on a worker thread.
    using PlatformProbe = std::function<std::optional<HostPlatform>(
        const HostProfile& host, const std::string& username, std::chrono::nanoseconds timeout,
        const CancellationToken& cancellation)>;

    // Everything an ssh session starts with; the session manager builds it.
    struct SSHParameters {
        SSHSessionOrigin origin = SSHSessionOrigin::savedHost;
        // Absent only for a quick connection that names no host.
        std::optional<HostProfile> host;
        std::optional<std::string> username;
        std::string executable = "/usr/bin/ssh";
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
        std::string execName = "ssh";
        std::optional<std::string> currentDirectory;
        std::unique_ptr<SSHDiagnosticStream> diagnosticStream;
        bool hasSavedPassword = false;
        std::string terminalTitle;
    };

    // Applies a serial session's line settings to its device; blocking, run on a worker thread. Cancelling
    // ends it early.
    using DevicePreparation = std::function<Result<void, SerialConfigurationError>(
        const SerialConfiguration& configuration, const CancellationToken& cancellation)>;

    // The user's login shell from the passwd entry, as a login shell in the home folder.
    static std::unique_ptr<TerminalSession> localShell();
    // screen on the validated device. Its start first applies the line settings once with `preparation`
    // (absent: stty with its time-out) off the GUI thread; the pane shows a refusal, and screen does not
    // start then.
    static Result<std::unique_ptr<TerminalSession>, SerialConfigurationError>
    serial(const SerialConfiguration& configuration, DevicePreparation preparation = {});
    // `passwords` is where saved passwords are read and saved; the process-wide store when absent.
    static std::unique_ptr<TerminalSession> ssh(SSHParameters parameters, KeychainStore* passwords = nullptr);

    ~TerminalSession() override;

    // --- identity and child
    const UUID& id() const { return id_; }
    TerminalSessionKind kind() const { return kind_; }
    SSHSessionOrigin sshOrigin() const { return sshOrigin_; }
    const std::optional<HostProfile>& host() const { return host_; }
    const std::optional<std::string>& username() const { return username_; }
    const std::optional<SerialConfiguration>& serialConfiguration() const { return serialConfiguration_; }
    const std::string& executable() const { return executable_; }
    const std::vector<std::string>& arguments() const { return arguments_; }
    const std::vector<std::string>& environment() const { return environment_; }
    const std::string& execName() const { return execName_; }
    const std::optional<std::string>& currentDirectory() const { return currentDirectory_; }
    const std::optional<std::string>& connectionLogURL() const { return connectionLogURL_; }
    const SSHDiagnosticStream* diagnosticStream() const { return diagnosticStream_.get(); }
    // The command line is one for a host that requires a post-quantum key exchange.
    bool requiresPostQuantum() const;

    // --- published
    const SSHNegotiatedProtection& negotiatedProtection() const { return negotiatedProtection_; }
    const SessionState& state() const { return state_; }
    const std::string& terminalTitle() const { return terminalTitle_; }
    void setTerminalTitle(std::string title);
    int terminalFontSize() const { return terminalFontSize_; }
    const std::optional<std::string>& notice() const { return notice_; }
    // A message about the session shown in its pane, such as why a retry did not start.
    void showNotice(std::string text) { setNotice(std::move(text)); }
    SSHConnectionPhase connectionPhase() const { return connectionPhase_; }
    const std::vector<SSHConnectionDiagnosticEvent>& connectionEvents() const { return connectionEvents_; }
    const std::vector<std::string>& connectionTechnicalLines() const { return connectionTechnicalLines_; }
    const std::optional<SSHConnectionFailureKind>& connectionFailure() const { return connectionFailure_; }
    bool hasSavedPassword() const { return hasSavedPassword_; }
    bool isPasswordPromptActive() const { return isPasswordPromptActive_; }
    // What ssh asks on the terminal while the connection is being made and only the user can answer.
    const std::optional<SSHUserQuestion>& sshQuestion() const { return sshQuestion_; }
    const UUID& inputAttemptID() const { return inputAttemptID_; }
    const std::optional<PasswordSaveOfferKind>& passwordSaveOfferKind() const { return passwordSaveOfferKind_; }

    Ondrel::LocalProcessTerminalView* terminalView() const;
    bool hasPendingPassword() const { return pendingPasswordData_.has_value(); }
    bool didAttemptSavedPassword() const { return loginPasswordPromptPolicy_.didAttemptSavedPassword(); }
    bool isConnectionMonitorRunning() const { return connectionMonitor_ != nullptr; }
    bool didAuthenticate() const { return didAuthenticate_; }

    // --- audit hooks of ssh sessions, set by the session manager
    std::function<void()> onConnectionAttemptStarted;
    std::function<void()> onConnectionSucceeded;
    std::function<void(std::optional<std::int32_t>)> onConnectionCompleted;
    std::function<void(std::optional<std::int32_t>, SSHConnectionFailureKind)> onConnectionFailed;
    std::function<void()> onConnectionCancelled;

    // --- naming
    std::string displayName() const;
    std::string detailDescription() const;

    // --- life of the child
    // What the pane host does once with its new view: attaches it and starts the child in it (a serial
    // session once its device is prepared). A saved ssh host without a detected platform gets one `probe`
    // (absent: `HostPlatformProbe` with the application's own stores) `platformProbeDelay` later, off the
    // GUI thread; `platformDetected` reports its answer.
    void start(Ondrel::LocalProcessTerminalView& terminal, PlatformProbe probe = {});
    void attach(Ondrel::LocalProcessTerminalView& terminal);
    // The pane host's view goes: the probe and a device preparation under way end with it.
    void paneWillClose();
    // A serial session's device preparation runs.
    bool isPreparingDevice() const { return preparationCancellation_.has_value(); }
    // The child ended; `exitCode` is its decoded exit code, absent when none was reported.
    void processDidTerminate(std::optional<std::int32_t> exitCode);
    // The user closed the pane or asked to disconnect.
    void disconnect();
    bool canReconnectOnReturn() const;
    Result<void, TerminalReconnectFailure>
    reconnectInPlace(const std::optional<SSHClientCapabilities>& capabilities = std::nullopt,
                     const std::optional<HostProfile>& policyHost = std::nullopt);

    // --- typing into the pane
    bool canReceiveSnippet() const;
    Result<void, CommandSnippetError> insertSnippet(const CommandSnippet& snippet, const SnippetTargetIdentity& target);
    bool insertDroppedFiles(const QList<QUrl>& urls, const LocalTerminalFileDropTarget& target,
                            SessionTerminal& view);
    bool zoomTerminalFont(TerminalFontZoomAction action);

    // --- the remote platform probe
    // A probe waits for its delay or runs.
    bool isPlatformProbePending() const { return platformProbeCancellation_.has_value(); }
    // The child ended or the pane goes: a probe that waits or runs gives no answer.
    void cancelPlatformProbe();

    // --- passwords
    bool canBindPasswordToProfile() const;
    bool canUseSavedPassword() const;
    bool canCapturePasswordForSaving() const;
    bool canSafelyUseSavedPassword() const;
    // The view's callbacks as the pane host forwards them.
    void passwordPromptStateChanged(bool active);
    void sshQuestionChanged(std::optional<SSHUserQuestion> question);
    void userDidType();
    void loginPasswordPromptDetected();
    void loginPasswordCaptureCancelled();
    void passwordChangeStarted();
    // Types the saved password into the child, after the checks; the saved password is read off the GUI
    // thread, so it is typed once that read has come back and the prompt is still up.
    void sendSavedPassword(bool automatic);
    void clearPendingPassword();
    void receiveSubmittedLoginPassword(const SecretBytes& password);
    void receiveVerifiedChangedPassword(const SecretBytes& password);
    void passwordChangeWasRejected();
    void saveVerifiedPassword();
    void declineVerifiedPassword();

    // --- connection monitor and report
    void startConnectionMonitor();
    void inspectConnectionLog();
    void applyConnectionUpdate(const SSHConnectionLogUpdate& update);
    void trimConnectionTechnicalLines();
    void clearConnectionDiagnosticsAfterSuccess();
    void authenticationDidEnd(bool preserveVerifiedPasswordOffer);
    std::vector<std::string> displayedConnectionTechnicalLines() const;
    std::string sanitizedConnectionReport() const;
    void copySanitizedConnectionReport();

    // The host ssh's log named in its "Authenticating to" line, once it was read.
    const std::optional<std::string>& authenticatingHost() const { return authenticatingHost_; }
    // Whether the line the terminal's cursor is on is ssh's password prompt for this login: the destination
    // or the host of the log's "Authenticating to" line.
    bool cursorLineIsOwnLoginPrompt() const;

signals:
    void changed();
    void platformDetected(Kelvary::HostPlatform platform);

private:
    explicit TerminalSession(TerminalSessionKind kind);

    SessionTerminal* sessionTerminal() const;
    void startPlatformProbe(Ondrel::LocalProcessTerminalView& terminal, PlatformProbe probe);
    void prepareDeviceThenStart(Ondrel::LocalProcessTerminalView& terminal);
    void finishDevicePreparation(Ondrel::LocalProcessTerminalView* terminal,
                                 const Result<void, SerialConfigurationError>& prepared);
    void cancelDevicePreparation();
    void startChild(Ondrel::LocalProcessTerminalView& terminal);
    KeychainStore& passwords() const;
    void publish();

    template <typename T>
    void set(T& field, T value)
    {
        if (field == value) return;
        field = std::move(value);
        publish();
    }
    void setNotice(std::optional<std::string> text) { set(notice_, std::move(text)); }
    void setState(SessionState state) { set(state_, std::move(state)); }

    void resetDetectors();
    void offerAfterAuthentication(const ObservedSSHAuthentication& observed);
    void takeLogLines(ByteView bytes);
    void typeSavedPassword(SecretBytes password, bool automatic);
    void stopConnectionMonitor();

    const UUID id_ = UUID::random();
    const TerminalSessionKind kind_;
    SSHSessionOrigin sshOrigin_ = SSHSessionOrigin::savedHost;
    std::optional<HostProfile> host_;
    std::optional<std::string> username_;
    std::optional<SerialConfiguration> serialConfiguration_;
    std::string executable_;
    std::vector<std::string> arguments_;
    std::vector<std::string> environment_;
    std::string execName_;
    std::optional<std::string> currentDirectory_;
    std::optional<std::string> connectionLogURL_;
    std::unique_ptr<SSHDiagnosticStream> diagnosticStream_;

    SSHNegotiatedProtection negotiatedProtection_;
    SessionState state_ = SessionState::connecting();
    std::string terminalTitle_;
    int terminalFontSize_ = defaultFontSize;
    std::optional<std::string> notice_;
    SSHConnectionPhase connectionPhase_ = SSHConnectionPhase::preparing;
    std::vector<SSHConnectionDiagnosticEvent> connectionEvents_;
    std::vector<std::string> connectionTechnicalLines_;
    std::optional<SSHConnectionFailureKind> connectionFailure_;
    bool hasSavedPassword_ = false;
    bool isPasswordPromptActive_ = false;
    std::optional<SSHUserQuestion> sshQuestion_;
    UUID inputAttemptID_ = UUID::random();
    std::optional<PasswordSaveOfferKind> passwordSaveOfferKind_;

    QPointer<Ondrel::LocalProcessTerminalView> terminalView_;
    std::optional<SecretBytes> pendingPasswordData_;
    LoginPasswordPromptPolicy loginPasswordPromptPolicy_;
    SSHAuthenticationLogDetector authenticationLogDetector_;
    SSHConnectionLogParser connectionLogParser_;
    // A child of the session: it goes with it at the latest.
    QTimer* connectionMonitor_ = nullptr;
    bool didStartConnectionAudit_ = false;
    bool didAuthenticate_ = false;

    // The unfinished last line of the log, and the host its "Authenticating to" line named.
    std::string logLineTail_;
    std::optional<std::string> authenticatingHost_;

    KeychainStore* passwords_ = nullptr;

    std::unique_ptr<Ondrel::ViewTimer> platformProbeDelay_;
    std::optional<CancellationToken> platformProbeCancellation_;

    DevicePreparation devicePreparation_;
    std::optional<CancellationToken> preparationCancellation_;
};

} // namespace Kelvary
