#pragma once

// Turns the verbose log of the local ssh client (its -v output, written into a file with -E) into what the
// user follows while a connection is made: the connection phase, short progress messages, technical lines
// quoted from the log with local paths hidden, the authentication method ssh reports on success, and the
// classified failure. A plain value without I/O; each line is tested against ordered tables, first match wins.

#include "Kelvary/Platform/Formats/Bytes.h"
#include "Kelvary/Services/SSH/SSHConnectionFailureKind.h"

#include <QString>

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace Kelvary {

// `preparing` is where a session starts before ssh wrote anything; the parser never reports it.
enum class SSHConnectionPhase {
    preparing,
    connecting,
    securing,
    authenticating,
    connected,
    failed,
};

std::string_view rawValue(SSHConnectionPhase phase);

struct SSHConnectionDiagnosticEvent {
    SSHConnectionPhase phase = SSHConnectionPhase::preparing;
    std::string message;
    std::optional<std::string> technicalLine;

    friend bool operator==(const SSHConnectionDiagnosticEvent&, const SSHConnectionDiagnosticEvent&) = default;
};

// What one consume or finish call found.
struct SSHConnectionLogUpdate {
    // New events only, in log order: each message is reported once per parser.
    std::vector<SSHConnectionDiagnosticEvent> events;
    // The technical lines of this call's lines, in log order.
    std::vector<std::string> technicalLines;
    // The method of the last successful-authentication line of this call.
    std::optional<std::string> authenticationMethod;
    // The last failure classified so far (this call's last one when it classified any).
    std::optional<SSHConnectionFailureKind> failure;
    // Lines in which ssh reports that the server refused the requested subsystem, shortened like the
    // technical lines. No terminal session asks for a subsystem; for an SFTP connection this is the one line
    // that explains why the server closed it.
    std::vector<std::string> subsystemRefusalLines{};
};

class SSHConnectionLogParser {
public:
    static constexpr std::size_t partialLineLimit = 65536;
    static constexpr std::size_t technicalLineLimit = 2048;
    static constexpr std::string_view redactedPath = "<本機路徑>";

    explicit SSHConnectionLogParser(bool requiresPostQuantum = false) : requiresPostQuantum_(requiresPostQuantum) {}

    // A slice of the log as it was read; each slice is decoded on its own, ill-formed UTF-8 as U+FFFD.
    SSHConnectionLogUpdate consume(ByteView bytes);
    // The log has ended: parses what is left after the last line break.
    SSHConnectionLogUpdate finish();

    bool requiresPostQuantum() const { return requiresPostQuantum_; }
    const std::optional<SSHConnectionFailureKind>& latestFailure() const { return latestFailure_; }

    // The lines of the texts (split at every kind of line break, empty ones dropped) that are not ssh's
    // numbered debug lines, unchanged, in order: what a diagnostics report shows.
    static std::vector<std::string> userFacingTechnicalLines(const std::vector<std::string>& texts);

    // The line as the user may see it, or nothing for debug lines and lines without a technical keyword.
    static std::optional<std::string> sanitizedTechnicalLine(std::string_view line);
    // The failure the line reports, if any.
    static std::optional<SSHConnectionFailureKind> failureKind(std::string_view line);

private:
    void parseLines(const std::vector<QString>& lines, SSHConnectionLogUpdate& update);
    void parseLine(const QString& line, SSHConnectionLogUpdate& update);
    void parseProgress(const QString& line, const QString& lowered, const std::optional<QString>& technical,
                       SSHConnectionLogUpdate& update);
    void record(SSHConnectionPhase phase, std::string message, const std::optional<QString>& technical,
              SSHConnectionLogUpdate& update);

    bool requiresPostQuantum_;
    bool sentNewKeys_ = false;
    bool receivedNewKeys_ = false;
    QString partialLine_;
    std::set<std::string> emittedMessages_;
    std::optional<SSHConnectionFailureKind> latestFailure_;
};

} // namespace Kelvary
