/*
 * Turns ssh's verbose output, arriving in slices of any size, into phase events, redacted
 * technical lines, the authentication method and the latest failure. consume() cuts the text into
 * lines and holds back the unfinished one until more text or finish() completes it. parseLine()
 * looks for a failure first and passes other lines to parseProgress(). Both test a lower-cased
 * copy against the keyword tables, whose entries must therefore be lower case, and share
 * emittedMessages_, which lets each phase and message pair through once.
 */
#include "Kelvary/Services/SSH/SSHConnectionLogParser.h"

#include <QRegularExpression>
#include <QStringList>
#include <QTextBoundaryFinder>

#include <array>

namespace Kelvary {

namespace {

using namespace Qt::Literals::StringLiterals;

// Companions are filled from the front, because failureOf() takes an empty first one to mean that
// the text alone decides.
struct FailureRow {
    QLatin1StringView text;
    // When not empty, the line must also contain one of these.
    std::array<QLatin1StringView, 4> companions{};
    SSHConnectionFailureKind kind;
};

// ssh 9.2 with OpenSSL 3 reports an unreadable key file as "error in libcrypto", never "invalid format".
const std::array<FailureRow, 19> failureRows = {{
    {"could not resolve hostname"_L1, {}, SSHConnectionFailureKind::addressResolution},
    {"operation timed out"_L1, {}, SSHConnectionFailureKind::timeout},
    {"connection timed out"_L1, {}, SSHConnectionFailureKind::timeout},
    {"connection refused"_L1, {}, SSHConnectionFailureKind::refused},
    {"no route to host"_L1, {}, SSHConnectionFailureKind::unreachable},
    {"network is unreachable"_L1, {}, SSHConnectionFailureKind::unreachable},
    {"remote host identification has changed"_L1, {}, SSHConnectionFailureKind::hostKeyVerification},
    {"host key verification failed"_L1, {}, SSHConnectionFailureKind::hostKeyVerification},
    {"no matching key exchange method found"_L1, {}, SSHConnectionFailureKind::keyExchangeAlgorithm},
    {"no matching host key type found"_L1, {}, SSHConnectionFailureKind::hostKeyAlgorithm},
    {"no matching cipher found"_L1, {}, SSHConnectionFailureKind::cipherAlgorithm},
    {"could not open a connection to your authentication agent"_L1, {}, SSHConnectionFailureKind::agentUnavailable},
    {"sign_and_send_pubkey"_L1, {"agent"_L1}, SSHConnectionFailureKind::agentUnavailable},
    {"load key"_L1,
     {"invalid format"_L1, "permission denied"_L1, "no such file"_L1, "error in libcrypto"_L1},
     SSHConnectionFailureKind::privateKeyUnavailable},
    {"permission denied ("_L1, {}, SSHConnectionFailureKind::authenticationRejected},
    {"connection closed by"_L1, {}, SSHConnectionFailureKind::remoteClosed},
    {"connection reset by"_L1, {}, SSHConnectionFailureKind::remoteClosed},
    {"kex_exchange_identification"_L1, {}, SSHConnectionFailureKind::remoteClosed},
    {"broken pipe"_L1, {}, SSHConnectionFailureKind::remoteClosed},
}};

// These keep a line out of the technical lines even when it also holds a technical keyword.
// Failure and progress matching do not consult them.
const std::array<QLatin1StringView, 6> excludedKeywords = {
    "reading configuration data"_L1, "including file"_L1, "expanded userknownhostsfile"_L1,
    "ssh_get_authentication_socket"_L1, "identityagent"_L1, "ssh_auth_sock"_L1,
};

// A line must contain one of these to be shown as a technical line. "permission denied" stands
// here without the parenthesis that the failure table asks for, so `Permission denied, please try
// again.` is shown but is not a failure.
const std::array<QLatin1StringView, 38> technicalKeywords = {
    "connecting to "_L1,
    "connection established"_L1,
    "local version string"_L1,
    "remote protocol version"_L1,
    "authenticating to "_L1,
    "server host key:"_L1,
    "host key fingerprint"_L1,
    "kex: algorithm:"_L1,
    "kex: host key algorithm:"_L1,
    "kex: server->client cipher:"_L1,
    "kex: client->server cipher:"_L1,
    "authentications that can continue"_L1,
    "next authentication method"_L1,
    "identity file"_L1,
    "offering public key"_L1,
    "server accepts key"_L1,
    "trying private key"_L1,
    "will attempt key"_L1,
    "authenticated to "_L1,
    "could not resolve hostname"_L1,
    "operation timed out"_L1,
    "connection timed out"_L1,
    "connection refused"_L1,
    "no route to host"_L1,
    "network is unreachable"_L1,
    "remote host identification has changed"_L1,
    "host key verification failed"_L1,
    "no matching key exchange method found"_L1,
    "no matching host key type found"_L1,
    "no matching cipher found"_L1,
    "could not open a connection to your authentication agent"_L1,
    "sign_and_send_pubkey"_L1,
    "load key"_L1,
    "permission denied"_L1,
    "connection closed by"_L1,
    "connection reset by"_L1,
    "kex_exchange_identification"_L1,
    "broken pipe"_L1,
};

struct ProgressRow {
    QLatin1StringView text;
    SSHConnectionPhase phase;
    const char* message;
};

// After the new-keys and the authentication rules, in this order.
const std::array<ProgressRow, 6> progressRows = {{
    {"authenticating to "_L1, SSHConnectionPhase::securing, "正在準備 SSH 登入身分，尚在協商安全通道。"},
    {"authentications that can continue"_L1, SSHConnectionPhase::authenticating, "伺服器正在要求登入驗證。"},
    {"offering public key"_L1, SSHConnectionPhase::authenticating, "正在嘗試私鑰驗證。"},
    {"connection established"_L1, SSHConnectionPhase::securing, "網路連線已建立，正在協商 SSH 安全通道。"},
    {"remote protocol version"_L1, SSHConnectionPhase::securing, "已收到遠端 SSH 協定資訊。"},
    {"connecting to "_L1, SSHConnectionPhase::connecting, "正在連線至主機與指定連接埠。"},
}};

// Folders where a local path begins: the macOS ones and the Linux ones.
const QRegularExpression& localPathExpression()
{
    // A path runs from a known folder to the next whitespace or quote, so in `Load key
    // "/home/me/key": invalid format` the closing quote and the reason survive. The Unicode option
    // widens \s to spaces outside ASCII.
    static const QRegularExpression expression(
        uR"((?:/Users|/home|/private|/var|/tmp|/Volumes|/Library|/System|/Applications|/opt|/usr/local|/etc|/root|/run|/mnt|/media|/srv)/[^\s"']+)"_s,
        QRegularExpression::UseUnicodePropertiesOption);
    return expression;
}

const QRegularExpression& sshFolderExpression()
{
    static const QRegularExpression expression(uR"(~/.ssh/[^\s"']+)"_s, QRegularExpression::UseUnicodePropertiesOption);
    return expression;
}

const QRegularExpression& methodExpression()
{
    // Runs on the line as ssh wrote it, not on the lower-cased copy, so the method keeps its
    // spelling.
    static const QRegularExpression expression(uR"re(using "([^"]+)"\.)re"_s);
    return expression;
}

bool containsAny(const QString& text, const auto& needles)
{
    for (const auto& needle : needles) {
        // Every string contains the empty string, so without this test the unused companion slots
        // of a row would match any line.
        if (!needle.isEmpty() && text.contains(needle)) return true;
    }
    return false;
}

// User-perceived characters, as the limits count them.
qsizetype characterCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

// The last `limit` characters of the text.
QString lastCharacters(const QString& text, qsizetype limit)
{
    // A grapheme takes at least one UTF-16 unit, so a text of no more than `limit` units cannot
    // exceed the limit, and the walk is spared.
    if (text.size() <= limit) return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    qsizetype position = text.size();
    // Steps back one grapheme at a time. For "abcd" and a limit of 2 the boundaries are 3 and then
    // 2, leaving "cd". Reaching the start means that the whole text fits.
    for (qsizetype counted = 0; counted < limit; ++counted) {
        const qsizetype previous = finder.toPreviousBoundary();
        if (previous <= 0) return text;
        position = previous;
    }
    return text.mid(position);
}

// The first `limit` characters of the text.
QString firstCharacters(const QString& text, qsizetype limit)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype position = 0;
    for (qsizetype counted = 0; counted < limit; ++counted) {
        const qsizetype next = finder.toNextBoundary();
        // The text ran out before the limit, so it is returned whole.
        if (next == -1) return text;
        position = next;
    }
    return text.left(position);
}

// "debug" followed by one or more digits and a colon: ssh's numbered verbose lines.
bool isVerboseDebugLine(const QString& lowered)
{
    if (!lowered.startsWith("debug"_L1)) return false;
    const qsizetype colon = lowered.indexOf(u':', 5);
    // Covers both a missing colon (-1) and `debug:` without a digit (5); in `debug1:` the colon is
    // at 6.
    if (colon <= 5) return false;
    for (qsizetype index = 5; index < colon; ++index) {
        if (!lowered.at(index).isNumber()) return false;
    }
    return true;
}

QString redactedAndShortened(const QString& line)
{
    QString text = line.trimmed();
    const QString replacement = QString::fromUtf8(SSHConnectionLogParser::redactedPath.data(),
                                                  static_cast<qsizetype>(SSHConnectionLogParser::redactedPath.size()));
    // Paths are replaced before the text is shortened, so the cut cannot split a path before the
    // expressions have seen it, and the limit counts the text that is really kept.
    for (const QRegularExpression* expression : {&localPathExpression(), &sshFolderExpression()}) {
        if (expression->isValid()) text.replace(*expression, replacement);
    }
    constexpr auto limit = static_cast<qsizetype>(SSHConnectionLogParser::technicalLineLimit);
    // The cheap size test spares most lines the grapheme count. The three dots are part of the
    // limit, hence the `limit - 3`.
    if (text.size() > limit && characterCount(text) > limit) text = firstCharacters(text, limit - 3) + "..."_L1;
    return text;
}

std::optional<QString> technicalLineOf(const QString& line, const QString& lowered)
{
    // Numbered debug lines are never technical lines, yet they still drive progress: `debug1:
    // Connecting to box port 22.` produces a connecting event without a technical line.
    if (isVerboseDebugLine(lowered)) return std::nullopt;
    if (containsAny(lowered, excludedKeywords)) return std::nullopt;
    if (!containsAny(lowered, technicalKeywords)) return std::nullopt;
    // The tests use the lower-cased copy, but the text handed on comes from the original line.
    return redactedAndShortened(line);
}

// A refused subsystem is reported through its own list in the update and does not count as a
// connection failure by itself.
const std::array<QLatin1StringView, 2> subsystemRefusalKeywords = {
    "subsystem request failed"_L1,
    "subsystem request for sftp failed"_L1,
};

std::optional<SSHConnectionFailureKind> failureOf(const QString& lowered)
{
    // The first fitting row wins, and a row whose companions are absent is passed over. `Load key
    // "k": Permission denied` lacks the "permission denied (" of a rejected login and gives
    // privateKeyUnavailable, while `Permission denied (publickey).` gives authenticationRejected.
    for (const FailureRow& row : failureRows) {
        if (!lowered.contains(row.text)) continue;
        if (row.companions.front().isEmpty() || containsAny(lowered, row.companions)) return row.kind;
    }
    return std::nullopt;
}

// ssh writes its success line at the start of a line; the server's identification string, which ssh quotes
// in a debug line before the host key is checked, must not pass for one.
bool isAuthenticationLine(const QString& lowered)
{
    return lowered.startsWith("authenticated to "_L1);
}

QString fromUtf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

std::string_view rawValue(SSHConnectionPhase phase)
{
    // record() puts these names in front of its keys, and parseLine() writes "failed:" by hand in
    // the same form.
    switch (phase) {
    case SSHConnectionPhase::preparing: return "preparing";
    case SSHConnectionPhase::connecting: return "connecting";
    case SSHConnectionPhase::securing: return "securing";
    case SSHConnectionPhase::authenticating: return "authenticating";
    case SSHConnectionPhase::connected: return "connected";
    case SSHConnectionPhase::failed: return "failed";
    }
    return "preparing";
}

SSHConnectionLogUpdate SSHConnectionLogParser::consume(ByteView bytes)
{
    SSHConnectionLogUpdate update;
    if (bytes.empty()) return update;
    QString text = QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    // Pairs go first, so that CRLF gives one break and not two. A pair split between slices does
    // give two, but the extra empty line is skipped by parseLines().
    text.replace("\r\n"_L1, "\n"_L1);
    text.replace(u'\r', u'\n');

    // The last piece has no line break yet. "ab\ncd" yields the line "ab" and keeps "cd"; a
    // following "ef\n" then yields "cdef" and keeps an empty remainder. Splitting with empty parts
    // kept gives at least one piece, so takeLast() has something to take.
    QStringList pieces = (partialLine_ + text).split(u'\n', Qt::KeepEmptyParts);
    // Each piece is bounded on its own, so the cap on an overlong line never drops the lines before it.
    constexpr auto limit = static_cast<qsizetype>(partialLineLimit);
    for (QString& piece : pieces) piece = lastCharacters(piece, limit);
    partialLine_ = pieces.takeLast();
    parseLines(std::vector<QString>(pieces.begin(), pieces.end()), update);
    // Carries the latest failure seen so far, even when this slice did not contain it.
    update.failure = latestFailure_;
    return update;
}

SSHConnectionLogUpdate SSHConnectionLogParser::finish()
{
    SSHConnectionLogUpdate update;
    if (!partialLine_.isEmpty()) {
        // The remainder is emptied as it is taken, so a second finish() does not parse the same
        // line again.
        const QString line = std::exchange(partialLine_, QString());
        parseLines({line}, update);
    }
    update.failure = latestFailure_;
    return update;
}

void SSHConnectionLogParser::parseLines(const std::vector<QString>& lines, SSHConnectionLogUpdate& update)
{
    for (const QString& line : lines) {
        if (!line.isEmpty()) parseLine(line, update);
    }
}

void SSHConnectionLogParser::parseLine(const QString& line, SSHConnectionLogUpdate& update)
{
    const QString lowered = line.toLower();
    const std::optional<QString> technical = technicalLineOf(line, lowered);
    // Technical lines are added each time they occur; only the events are limited to one per
    // message.
    if (technical) update.technicalLines.push_back(technical->toStdString());
    if (!isVerboseDebugLine(lowered) && containsAny(lowered, subsystemRefusalKeywords)) {
        update.subsystemRefusalLines.push_back(redactedAndShortened(line).toStdString());
    }

    if (const auto failure = failureOf(lowered)) {
        // Set before the repeat check, so a failure seen earlier becomes the latest again even
        // though no new event follows.
        latestFailure_ = *failure;
        const std::string message = title(*failure, requiresPostQuantum_);
        const std::string key = "failed:" + message;
        // The key holds the title, not the line: several refused attempts give one event, with the
        // detail of the first.
        if (emittedMessages_.insert(key).second) {
            update.events.push_back({SSHConnectionPhase::failed, message,
                                     (technical ? *technical : redactedAndShortened(line)).toStdString()});
        }
        // A failure line stops here, so it cannot also count as progress through a keyword it
        // happens to contain.
        return;
    }
    parseProgress(line, lowered, technical, update);
}

void SSHConnectionLogParser::parseProgress(const QString& line, const QString& lowered,
                                           const std::optional<QString>& technical, SSHConnectionLogUpdate& update)
{
    // These messages open a key exchange, the first one or a later one on the same connection, so
    // new keys must again be seen in both directions. The comparison covers the whole line, not a
    // part of it.
    if (lowered == "debug1: ssh2_msg_kexinit sent"_L1 || lowered == "debug1: ssh2_msg_kexinit received"_L1) {
        sentNewKeys_ = false;
        receivedNewKeys_ = false;
        return;
    }
    if (lowered == "debug1: ssh2_msg_newkeys sent"_L1 || lowered == "debug1: ssh2_msg_newkeys received"_L1) {
        if (lowered.endsWith(" sent"_L1)) sentNewKeys_ = true;
        else receivedNewKeys_ = true;
        // The two directions may be logged in either order, and whichever comes second reports the
        // secured channel. After a later exchange, record() finds the message already sent and
        // adds nothing.
        if (sentNewKeys_ && receivedNewKeys_)
            record(SSHConnectionPhase::authenticating, "安全通道已建立，正在準備登入驗證。", std::nullopt, update);
        return;
    }
    if (isAuthenticationLine(lowered)) {
        const QRegularExpressionMatch match = methodExpression().match(line);
        // Stored apart from the event, so the method is reported even when record() suppresses a
        // repeated success message. A line without a quoted method still counts as connected and
        // leaves the method empty.
        update.authenticationMethod =
            match.hasMatch() ? std::optional<std::string>(match.captured(1).toStdString()) : std::nullopt;
        record(SSHConnectionPhase::connected, "SSH 驗證成功，正在開啟終端工作階段。", technical, update);
        return;
    }
    // The table's order matters, since the first keyword found decides the phase and the message
    // and ends the search.
    for (const ProgressRow& row : progressRows) {
        if (!lowered.contains(row.text)) continue;
        record(row.phase, row.message, technical, update);
        return;
    }
}

void SSHConnectionLogParser::record(SSHConnectionPhase phase, std::string message,
                                    const std::optional<QString>& technical, SSHConnectionLogUpdate& update)
{
    // The phase is part of the key, so the same message under another phase would still be sent.
    std::string key = std::string(rawValue(phase)) + ":" + message;
    if (!emittedMessages_.insert(std::move(key)).second) return;
    std::optional<std::string> technicalLine;
    if (technical) technicalLine = technical->toStdString();
    update.events.push_back({phase, std::move(message), std::move(technicalLine)});
}

std::vector<std::string> SSHConnectionLogParser::userFacingTechnicalLines(const std::vector<std::string>& texts)
{
    // CRLF is listed ahead of the single characters so that it is taken as one break.
    static const QRegularExpression lineBreaks(u"\r\n|[\n\v\f\r\u0085\u2028\u2029]"_s);
    std::vector<std::string> kept;
    for (const std::string& text : texts) {
        for (const QString& line : fromUtf8(text).split(lineBreaks, Qt::SkipEmptyParts)) {
            // Drops numbered debug lines and nothing else: no keyword test, redaction or
            // shortening happens here, so callers get the remaining text as they passed it in.
            if (!isVerboseDebugLine(line.toLower())) kept.push_back(line.toStdString());
        }
    }
    return kept;
}

std::optional<std::string> SSHConnectionLogParser::sanitizedTechnicalLine(std::string_view line)
{
    const QString text = fromUtf8(line);
    // Applies the same rules as consume() to one line, without touching the parser's state.
    const auto technical = technicalLineOf(text, text.toLower());
    if (!technical) return std::nullopt;
    return technical->toStdString();
}

std::optional<SSHConnectionFailureKind> SSHConnectionLogParser::failureKind(std::string_view line)
{
    // Classifies one line without changing the latest failure. Numbered debug lines are classified
    // too, as they are in parseLine().
    return failureOf(fromUtf8(line).toLower());
}

} // namespace Kelvary
