// The session's side of ssh's verbose log: the 150 ms monitor, what each look at the log changes, the end of
// authentication, the bounds on what is kept for diagnosis, and the privacy-filtered report.

#include "Kelvary/Sessions/SSHLoginPromptLine.h"
#include "Kelvary/Sessions/SessionTerminal.h"
#include "Kelvary/Sessions/TerminalSession.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace Kelvary {

namespace {

std::string_view phaseLabel(SSHConnectionPhase phase)
{
    switch (phase) {
    case SSHConnectionPhase::preparing: return "準備連線";
    case SSHConnectionPhase::connecting: return "正在連線";
    case SSHConnectionPhase::securing: return "建立安全通道";
    case SSHConnectionPhase::authenticating: return "驗證登入身分";
    case SSHConnectionPhase::connected: return "連線完成";
    case SSHConnectionPhase::failed: return "連線失敗";
    }
    // Reached only for a value that no case above names; with no default in the switch, a compiler
    // can warn when a newly added phase lacks its label.
    return "";
}

// The "Authenticating to" line is short; a longer unfinished line is no such line.
constexpr std::size_t logLineTailLimit = 4096;

} // namespace

// Safe to call repeatedly: a running monitor is kept, and without a log URL nothing starts. Both
// the password prompt and a submitted password call it.
void TerminalSession::startConnectionMonitor()
{
    if (connectionMonitor_ || !connectionLogURL_) return;
    connectionMonitor_ = new QTimer(this);
    // The timer belongs to the session and dies with it, so it never keeps a closed pane's session around.
    QObject::connect(connectionMonitor_, &QTimer::timeout, this, [this] {
        // The timer starts at 0 ms, so the first tick has to set the regular interval. That
        // happens before the look, which runs callbacks.
        if (connectionMonitor_) connectionMonitor_->setInterval(connectionMonitorInterval);
        inspectConnectionLog();
    });
    // The first look comes at the next turn of the event loop, the later ones every 150 ms.
    connectionMonitor_->start(0);
}

void TerminalSession::stopConnectionMonitor()
{
    if (!connectionMonitor_) return;
    connectionMonitor_->stop();
    // The monitor may be stopped from inside its own tick.
    connectionMonitor_->deleteLater();
    // Clearing the pointer now lets a later start create a new timer while the old one still waits
    // for its deferred deletion.
    connectionMonitor_ = nullptr;
}

// Log bytes can be cut anywhere, so the unfinished end of one call is kept for the next. "ab\ncd"
// followed by "ef\n" is read as the lines "ab" and "cdef".
void TerminalSession::takeLogLines(ByteView bytes)
{
    logLineTail_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::size_t start = 0;
    for (;;) {
        // Either character ends a line, so "\r\n" yields an extra empty line between the two.
        const auto end = logLineTail_.find_first_of("\r\n", start);
        if (end == std::string::npos) break;
        const std::string host =
            SSHLoginPromptLine::authenticatingHost(std::string_view(logLineTail_).substr(start, end - start));
        // A later match replaces an earlier one, so the password prompt check compares against the
        // host named last.
        if (!host.empty()) authenticatingHost_ = host;
        start = end + 1;
    }
    logLineTail_.erase(0, start);
    if (logLineTail_.size() > logLineTailLimit) logLineTail_.clear();
}

// Runs on each monitor tick and also directly when a password prompt appears. Until a login is
// observed it only feeds the readers; the look that observes it switches the session to connected,
// once.
void TerminalSession::inspectConnectionLog()
{
    if (!diagnosticStream_) return;
    SSHDiagnosticStream::Snapshot snapshot = diagnosticStream_->snapshot();
    set(negotiatedProtection_, snapshot.protection);
    // The protection is set before this return, so it keeps being updated after login, when the
    // log text is no longer read.
    if (didAuthenticate_ || snapshot.bytes.empty()) return;

    applyConnectionUpdate(connectionLogParser_.consume(snapshot.bytes));
    // Must come before the return below: loginPasswordPromptDetected relies on the host being
    // current even though no login has been observed yet.
    takeLogLines(snapshot.bytes);
    const auto observed = authenticationLogDetector_.consume(snapshot.bytes);
    if (!observed) return;

    if (auto* terminal = sessionTerminal()) terminal->endLoginPasswordMonitoring();
    diagnosticStream_->stopRetainingBytes();
    setState(SessionState::connected());
    didAuthenticate_ = true;
    set(connectionPhase_, SSHConnectionPhase::connected);
    // Only the reconnect notice is taken down, whatever the login method; the offer that follows
    // may set a notice of its own.
    if (notice_ && *notice_ == "正在重新連線…") setNotice(std::nullopt);
    offerAfterAuthentication(*observed);
    clearConnectionDiagnosticsAfterSuccess();
    if (onConnectionSucceeded) onConnectionSucceeded();
}

void TerminalSession::applyConnectionUpdate(const SSHConnectionLogUpdate& update)
{
    bool didChange = false;
    if (!update.events.empty()) {
        for (const SSHConnectionDiagnosticEvent& event : update.events) {
            // Compared with all the events kept, not just the previous one, so a repeat adds
            // neither an event nor its technical line.
            if (std::find(connectionEvents_.begin(), connectionEvents_.end(), event) != connectionEvents_.end())
                continue;
            connectionEvents_.push_back(event);
            if (event.technicalLine &&
                std::find(connectionTechnicalLines_.begin(), connectionTechnicalLines_.end(), *event.technicalLine) ==
                    connectionTechnicalLines_.end()) {
                connectionTechnicalLines_.push_back(*event.technicalLine);
            }
            didChange = true;
        }
        // Drops the oldest events, as many as exceed the limit. A dropped event that is reported
        // again counts as new.
        if (connectionEvents_.size() > connectionEventLimit) {
            connectionEvents_.erase(connectionEvents_.begin(),
                                    connectionEvents_.end() - static_cast<std::ptrdiff_t>(connectionEventLimit));
        }
        // The phase below follows the update's last event even if that one was a repeat and
        // nothing was published here.
        if (didChange) publish();
        set(connectionPhase_, update.events.back().phase);
        trimConnectionTechnicalLines();
    }
    if (!update.technicalLines.empty()) {
        connectionTechnicalLines_.insert(connectionTechnicalLines_.end(), update.technicalLines.begin(),
                                         update.technicalLines.end());
        publish();
        trimConnectionTechnicalLines();
    }
    // Handled last, so that a failure overrides the phase the events of the same update have just
    // set.
    if (update.failure) {
        set(connectionFailure_, update.failure);
        set(connectionPhase_, SSHConnectionPhase::failed);
        setState(SessionState::failed(title(*update.failure, requiresPostQuantum())));
    }
}

// Applies two bounds, the number of lines and then their total bytes, and drops the oldest lines
// first in both.
void TerminalSession::trimConnectionTechnicalLines()
{
    bool trimmed = false;
    if (connectionTechnicalLines_.size() > technicalLineLimit) {
        connectionTechnicalLines_.erase(connectionTechnicalLines_.begin(),
                                        connectionTechnicalLines_.end() - static_cast<std::ptrdiff_t>(technicalLineLimit));
        trimmed = true;
    }
    std::size_t total = 0;
    // The extra 1 stands for the line break that joins the lines in the report.
    for (const std::string& line : connectionTechnicalLines_) total += line.size() + 1;
    std::size_t drop = 0;
    // Counts first and erases once afterwards. With a limit of 100, lines of 60, 50 and 30 bytes
    // cost 61 + 51 + 31 = 143; dropping the first leaves 82. The newest line stays even if it
    // alone exceeds the limit.
    while (connectionTechnicalLines_.size() - drop > 1 && total > technicalLineByteLimit) {
        total -= connectionTechnicalLines_[drop].size() + 1;
        ++drop;
    }
    if (drop > 0) {
        connectionTechnicalLines_.erase(connectionTechnicalLines_.begin(),
                                        connectionTechnicalLines_.begin() + static_cast<std::ptrdiff_t>(drop));
        trimmed = true;
    }
    if (trimmed) publish();
}

void TerminalSession::clearConnectionDiagnosticsAfterSuccess()
{
    connectionEvents_.clear();
    connectionTechnicalLines_.clear();
    connectionFailure_.reset();
    authenticationLogDetector_.reset();
    // A new parser carries nothing over from the finished login and takes the current post-quantum
    // requirement.
    connectionLogParser_ = SSHConnectionLogParser(requiresPostQuantum());
    publish();
}

void TerminalSession::authenticationDidEnd(bool preserveVerifiedPasswordOffer)
{
    stopConnectionMonitor();
    // The password and its offer are kept or dropped together, since saveVerifiedPassword needs
    // both. Asking to preserve has an effect only if an offer is pending; a password without one
    // is cleared regardless.
    if (!(preserveVerifiedPasswordOffer && passwordSaveOfferKind_)) {
        clearPendingPassword();
        set(passwordSaveOfferKind_, std::optional<PasswordSaveOfferKind>());
    }
    set(isPasswordPromptActive_, false);
    set(sshQuestion_, std::optional<SSHUserQuestion>());
    // With the stream gone, inspectConnectionLog returns at its first check.
    if (diagnosticStream_) {
        diagnosticStream_->close();
        diagnosticStream_.reset();
    }
    set(negotiatedProtection_, SSHNegotiatedProtection{SSHNegotiatedProtection::Status::closed, std::nullopt});
}

std::vector<std::string> TerminalSession::displayedConnectionTechnicalLines() const
{
    std::vector<std::string> lines = connectionTechnicalLines_;
    // Trimming can remove a line whose event is still kept. Such a line is added back to this
    // copy, after the newer ones, and the whole list then goes through the parser's filter.
    for (const SSHConnectionDiagnosticEvent& event : connectionEvents_) {
        if (event.technicalLine && std::find(lines.begin(), lines.end(), *event.technicalLine) == lines.end())
            lines.push_back(*event.technicalLine);
    }
    return SSHConnectionLogParser::userFacingTechnicalLines(lines);
}

std::string TerminalSession::sanitizedConnectionReport() const
{
    std::vector<std::string> lines;
    lines.push_back("Corvane SSH 連線診斷");
    lines.push_back("主機：" + displayName());
    lines.push_back("端點：" + detailDescription());
    for (const SSHConnectionDiagnosticEvent& event : connectionEvents_)
        lines.push_back("[" + std::string(phaseLabel(event.phase)) + "] " + event.message);
    if (connectionFailure_) lines.push_back("建議：" + recoverySuggestion(*connectionFailure_, requiresPostQuantum()));
    lines.push_back("");
    lines.push_back("OpenSSH 原始記錄（已排除詳細除錯資訊，並遮蔽本機路徑與機密資訊）：");
    const std::vector<std::string> technical = displayedConnectionTechnicalLines();
    if (technical.empty()) {
        lines.push_back("（本次未取得可安全顯示的 OpenSSH 原始記錄。）");
    } else {
        lines.insert(lines.end(), technical.begin(), technical.end());
    }
    std::string report;
    // Breaks go between lines only, so the report does not end in one.
    for (std::size_t index = 0; index < lines.size(); ++index) {
        if (index > 0) report += '\n';
        report += lines[index];
    }
    return report;
}

void TerminalSession::copySanitizedConnectionReport()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear(QClipboard::Clipboard);
    auto* data = new QMimeData;
    data->setText(QString::fromStdString(sanitizedConnectionReport()));
    // The clipboard takes ownership of the data, so it must not be deleted here.
    clipboard->setMimeData(data, QClipboard::Clipboard);
    setNotice(std::string("已複製隱私處理後的連線記錄。"));
}

} // namespace Kelvary
