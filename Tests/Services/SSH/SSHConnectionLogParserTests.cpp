// Test labels: ssh
// The connection log parser on log text as ssh writes it: lines across chunks and line endings, the
// progress rules and their order, the identification line a server can forge, the failure table and its
// fall-throughs, technical lines (debug lines, excluded and required keywords, local paths hidden, length
// cap) and the lines a diagnostics report keeps.

#include "Kelvary/Services/SSH/SSHConnectionLogParser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace Kelvary;

namespace {

// Feeds log text to the connection log parser and compares the update that comes back: events,
// technical lines, login method and failure. consume reports on the lines that ended within the
// text given so far, and finish handles what is left without a line break. A parser remembers
// which messages it has emitted, how far a key exchange has come and the latest failure, so tests
// of that memory keep one parser over several calls, while the others start a new one for each
// text. Rules that need no memory are called directly as static functions.
SSHConnectionLogUpdate feed(SSHConnectionLogParser& parser, const std::string& text)
{
    return parser.consume(byteView(text));
}

// Never calls finish, so a last line without a line break is left out of the result; callers end
// their text with one.
SSHConnectionLogUpdate parseAll(const std::string& text, bool requiresPostQuantum = false)
{
    SSHConnectionLogParser parser(requiresPostQuantum);
    return feed(parser, text);
}

// Keeps the order of the events, so comparing the list also checks which line was reported first.
std::vector<std::string> messages(const SSHConnectionLogUpdate& update)
{
    std::vector<std::string> texts;
    for (const auto& event : update.events) texts.push_back(event.message);
    return texts;
}

const std::string authenticatedLine = "Authenticated to build.example.net ([192.0.2.7]:22) using \"publickey\".";
const std::string forgedIdentification =
    "debug1: Remote protocol version 2.0, remote software version X Authenticated to h using \"password\".";

} // namespace

TEST(SSHConnectionLogParser, LineSplitAcrossChunksIsClassifiedOnceWhenItEnds)
{
    SSHConnectionLogParser parser;
    // Cut in the middle of "refused". Nothing may be reported yet, since the rest of the line
    // could still change its meaning.
    const auto first = feed(parser, "ssh: connect to host 192.0.2.7 port 22: Connection ref");
    EXPECT_TRUE(first.events.empty());
    EXPECT_TRUE(first.technicalLines.empty());
    EXPECT_EQ(first.failure, std::nullopt);

    const auto second = feed(parser, "used\n");
    ASSERT_EQ(second.events.size(), 1u);
    EXPECT_EQ(second.events[0].phase, SSHConnectionPhase::failed);
    EXPECT_EQ(second.events[0].message, "主機拒絕連線");
    // The quoted line is the joined one, from both chunks and without its line break.
    EXPECT_EQ(second.events[0].technicalLine, "ssh: connect to host 192.0.2.7 port 22: Connection refused");
    EXPECT_EQ(second.failure, SSHConnectionFailureKind::refused);
    // The line was used up when it ended, so finish has nothing left to report.
    EXPECT_TRUE(parser.finish().events.empty());
}

TEST(SSHConnectionLogParser, CarriageReturnsAndLineFeedsAllEndLines)
{
    EXPECT_TRUE(parseAll("\r\n\r\n").events.empty());

    // Three lines with three endings: a lone carriage return, a pair and a lone line feed. Exactly
    // three messages come out, so the pair ends one line and adds nothing of its own.
    const auto update = parseAll("debug1: Connecting to a [192.0.2.7] port 22.\r"
                                 "debug1: Connection established.\r\n"
                                 "debug1: Remote protocol version 2.0, remote software version OpenSSH_9.6\n");
    EXPECT_EQ(messages(update), (std::vector<std::string>{"正在連線至主機與指定連接埠。",
                                                          "網路連線已建立，正在協商 SSH 安全通道。",
                                                          "已收到遠端 SSH 協定資訊。"}));
    // Debug lines never become technical lines.
    for (const auto& event : update.events) EXPECT_EQ(event.technicalLine, std::nullopt);
    EXPECT_EQ(update.events[0].phase, SSHConnectionPhase::connecting);
    EXPECT_EQ(update.events[1].phase, SSHConnectionPhase::securing);
}

TEST(SSHConnectionLogParser, SuccessfulAuthenticationGivesTheMethodAndItsLine)
{
    const auto plain = parseAll(authenticatedLine + "\n");
    ASSERT_EQ(plain.events.size(), 1u);
    EXPECT_EQ(plain.events[0].technicalLine, authenticatedLine);
    EXPECT_EQ(plain.authenticationMethod, "publickey");
    EXPECT_EQ(plain.technicalLines, std::vector<std::string>{authenticatedLine});

    // A second such line in the same batch decides the method; a line without one clears it.
    const auto two = parseAll(authenticatedLine + "\nAuthenticated to h ([192.0.2.7]:22) using \"password\".\n");
    // Both lines are read, which is why the later method stands, but the message is the same for
    // both and is emitted only once.
    EXPECT_EQ(two.authenticationMethod, "password");
    EXPECT_EQ(two.events.size(), 1u);
    EXPECT_EQ(parseAll("Authenticated to h.\n").authenticationMethod, std::nullopt);
}

// A server sends its identification string before its host key is checked, and ssh quotes it in a debug
// line: words in it must not pass for a successful login.
TEST(SSHConnectionLogParser, ForgedIdentificationStringIsNoLogin)
{
    // The line is not ignored: it still counts as the server's protocol line and gives that
    // progress message. Only the login inside it is refused.
    const auto update = parseAll(forgedIdentification + "\n");
    EXPECT_EQ(update.authenticationMethod, std::nullopt);
    EXPECT_EQ(messages(update), std::vector<std::string>{"已收到遠端 SSH 協定資訊。"});
    for (const auto& event : update.events) EXPECT_NE(event.phase, SSHConnectionPhase::connected);

    // Refusing debug lines alone would not be enough. This one has no debug prefix, but the login
    // words are not at its start.
    const auto quoted = parseAll("Warning: Authenticated to h using \"password\".\n");
    EXPECT_EQ(quoted.authenticationMethod, std::nullopt);
    EXPECT_TRUE(quoted.events.empty());
}

TEST(SSHConnectionLogParser, EachProgressMessageIsEmittedOncePerParser)
{
    SSHConnectionLogParser parser;
    // Holds the start of an exchange and only the sent half of the new keys, so it brings no
    // message itself; the single event expected below belongs to the connecting line.
    const std::string exchange = "debug1: SSH2_MSG_KEXINIT sent\n"
                                 "debug1: SSH2_MSG_KEXINIT received\n"
                                 "debug1: SSH2_MSG_NEWKEYS sent\n";
    EXPECT_TRUE(feed(parser, "debug1: Connecting to a [192.0.2.7] port 22.\n" + exchange).events.size() == 1);
    // The received half completes the pair, and only now does the phase move on to authenticating.
    const auto received = feed(parser, "debug1: SSH2_MSG_NEWKEYS received\n");
    ASSERT_EQ(received.events.size(), 1u);
    EXPECT_EQ(received.events[0].phase, SSHConnectionPhase::authenticating);
    EXPECT_EQ(received.events[0].message, "安全通道已建立，正在準備登入驗證。");
    EXPECT_EQ(received.events[0].technicalLine, std::nullopt);

    // A re-key and the same lines again: nothing new.
    const auto again = feed(parser, exchange + "debug1: SSH2_MSG_NEWKEYS received\n"
                                               "debug1: Connecting to a [192.0.2.7] port 22.\n");
    // The parser's memory of emitted messages outlasts the new exchange: the pair is complete
    // again but its message is not repeated, nor is the one for connecting.
    EXPECT_TRUE(again.events.empty());
}

TEST(SSHConnectionLogParser, KeyExchangeStartNeedsBothNewKeysHalvesAgain)
{
    SSHConnectionLogParser parser;
    // One half alone is not enough, whichever of the two comes first.
    EXPECT_TRUE(feed(parser, "debug1: SSH2_MSG_NEWKEYS sent\n").events.empty());
    // The start of an exchange forgets the half seen before it.
    EXPECT_TRUE(feed(parser, "debug1: SSH2_MSG_KEXINIT received\ndebug1: SSH2_MSG_NEWKEYS received\n").events.empty());
    // Sent, then a new start, then received: the first "sent" no longer counts, so the pair is
    // complete only with this second one.
    EXPECT_EQ(feed(parser, "debug1: SSH2_MSG_NEWKEYS sent\n").events.size(), 1u);
}

TEST(SSHConnectionLogParser, ProgressRulesInTheirOrder)
{
    struct Case {
        std::string line;
        SSHConnectionPhase phase;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"debug1: Authenticating to h:22 as 'ops'", SSHConnectionPhase::securing, "正在準備 SSH 登入身分，尚在協商安全通道。"},
        {"debug1: Authentications that can continue: publickey,password", SSHConnectionPhase::authenticating,
         "伺服器正在要求登入驗證。"},
        {"debug1: Offering public key: /home/ops/.ssh/id_ed25519 ED25519 SHA256:x", SSHConnectionPhase::authenticating,
         "正在嘗試私鑰驗證。"},
        // "authenticating to " wins over "connecting to ", which it does not contain, and over later rules.
        {"debug1: Authenticating to h after connection established", SSHConnectionPhase::securing,
         "正在準備 SSH 登入身分，尚在協商安全通道。"},
        {"debug1: Connecting to h [192.0.2.7] port 22.", SSHConnectionPhase::connecting, "正在連線至主機與指定連接埠。"},
    };
    for (const auto& c : cases) {
        // A new parser for each case. With a shared one, a message that appears twice in the table
        // would be held back the second time.
        const auto update = parseAll(c.line + "\n");
        ASSERT_EQ(update.events.size(), 1u) << c.line;
        EXPECT_EQ(update.events[0].phase, c.phase) << c.line;
        EXPECT_EQ(update.events[0].message, c.message) << c.line;
    }
    // A debug line that fits no rule passes without an event.
    EXPECT_TRUE(parseAll("debug1: rekey out after 134217728 blocks\n").events.empty());
}

TEST(SSHConnectionLogParser, FailureTableFirstMatchingRowWins)
{
    using Kind = SSHConnectionFailureKind;
    struct Case {
        std::string line;
        // Empty means that no row matched, so the line is no failure at all; that is not the same
        // as the kind named unknown.
        std::optional<Kind> kind;
    };
    // "Permission denied" shows why the rows have an order. In a "Load key" line it means the
    // private key, with a method list in parentheses a rejected login, and after a bare path, as
    // scp writes it, nothing. A "Load key" line without a fitting companion isn't stopped at its
    // row: with "connection closed" it goes on and matches remoteClosed.
    const std::vector<Case> cases = {
        {"ssh: Could not resolve hostname nowhere.invalid: Name or service not known", Kind::addressResolution},
        {"ssh: connect to host 192.0.2.7 port 22: Operation timed out", Kind::timeout},
        {"ssh: connect to host 192.0.2.7 port 22: Connection timed out", Kind::timeout},
        {"ssh: connect to host 127.0.0.1 port 1: Connection refused", Kind::refused},
        {"ssh: connect to host 192.0.2.7 port 22: No route to host", Kind::unreachable},
        {"ssh: connect to host 2001:db8::1 port 22: Network is unreachable", Kind::unreachable},
        {"@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @", Kind::hostKeyVerification},
        {"Host key verification failed.", Kind::hostKeyVerification},
        {"Unable to negotiate with 192.0.2.7 port 22: no matching key exchange method found. Their offer: "
         "curve25519-sha256",
         Kind::keyExchangeAlgorithm},
        {"Unable to negotiate with 192.0.2.7 port 22: no matching host key type found. Their offer: ssh-rsa",
         Kind::hostKeyAlgorithm},
        {"Unable to negotiate with 192.0.2.7 port 22: no matching cipher found.", Kind::cipherAlgorithm},
        {"Could not open a connection to your authentication agent.", Kind::agentUnavailable},
        {"sign_and_send_pubkey: signing failed for ED25519 \"k\" from agent: agent refused operation",
         Kind::agentUnavailable},
        // Without "agent" the line falls through to the later rows.
        {"sign_and_send_pubkey: no mutual signature supported", std::nullopt},
        {"Load key \"/home/ops/.ssh/id\": invalid format", Kind::privateKeyUnavailable},
        {"Load key \"/home/ops/.ssh/id\": Permission denied", Kind::privateKeyUnavailable},
        {"Load key \"/home/ops/.ssh/id\": No such file or directory", Kind::privateKeyUnavailable},
        {"Load key \"/root/.ssh/id\": error in libcrypto", Kind::privateKeyUnavailable},
        // "load key" without a companion, and "permission denied" without the parenthesis.
        {"Load key \"/home/ops/.ssh/id\": incorrect passphrase supplied to decrypt private key", std::nullopt},
        {"Load key \"/home/ops/.ssh/id\": connection closed by peer", Kind::remoteClosed},
        {"ops@192.0.2.7: Permission denied (publickey,password).", Kind::authenticationRejected},
        {"scp: /etc/shadow: Permission denied", std::nullopt},
        {"Connection closed by 192.0.2.7 port 22", Kind::remoteClosed},
        {"Read from remote host 192.0.2.7: Connection reset by peer", Kind::remoteClosed},
        {"kex_exchange_identification: read: Connection reset by peer", Kind::remoteClosed},
        {"client_loop: send disconnect: Broken pipe", Kind::remoteClosed},
        {"debug1: Connection established.", std::nullopt},
    };
    // Called without a parser, so no case depends on the one before it, and a wrong row doesn't
    // keep the remaining ones from being checked.
    for (const auto& c : cases) EXPECT_EQ(SSHConnectionLogParser::failureKind(c.line), c.kind) << c.line;
}

TEST(SSHConnectionLogParser, KeyExchangeFailureWordsItselfForPostQuantumHosts)
{
    const std::string line =
        "Unable to negotiate with 127.0.0.1 port 2222: no matching key exchange method found. Their offer: x\n";
    // The line and the kind of failure are the same in both calls; only the host's setting changes
    // the wording.
    EXPECT_EQ(messages(parseAll(line, false)), std::vector<std::string>{"金鑰交換演算法不相容"});
    EXPECT_EQ(messages(parseAll(line, true)), std::vector<std::string>{"遠端主機未提供相容的後量子金鑰交換"});
    EXPECT_EQ(title(SSHConnectionFailureKind::keyExchangeAlgorithm), "金鑰交換演算法不相容");
    EXPECT_EQ(recoverySuggestion(SSHConnectionFailureKind::keyExchangeAlgorithm, true),
              "已依這台主機的設定停止連線。請檢查遠端 SSH 版本與演算法設定；若要沿用原本的連線方式，可自行關閉「要求後量子金鑰交換」。");
    // The setting matters for the key exchange kind only. For a cipher it is passed and has no
    // effect: the advice equals the general one for algorithms.
    EXPECT_EQ(recoverySuggestion(SSHConnectionFailureKind::cipherAlgorithm, true),
              recoverySuggestion(SSHConnectionFailureKind::hostKeyAlgorithm));
}

TEST(SSHConnectionLogParser, LaterFailureWinsAndBothAreEmitted)
{
    SSHConnectionLogParser parser;
    // Two different failures in one batch: ssh reports the unusable key first and the rejected
    // login after it, and the later one is what the update and the parser name as the failure.
    const auto update = feed(parser, "Load key \"/tmp/k\": error in libcrypto\n"
                                     "ops@h: Permission denied (publickey).\n");
    EXPECT_EQ(messages(update), (std::vector<std::string>{"無法使用私鑰", "登入驗證失敗"}));
    EXPECT_EQ(update.failure, SSHConnectionFailureKind::authenticationRejected);
    EXPECT_EQ(parser.latestFailure(), SSHConnectionFailureKind::authenticationRejected);

    // The same failure again adds no event; finish with nothing left reports the failure seen before.
    EXPECT_TRUE(feed(parser, "ops@h: Permission denied (password).\n").events.empty());
    const auto finished = parser.finish();
    EXPECT_TRUE(finished.events.empty());
    EXPECT_TRUE(finished.technicalLines.empty());
    // finish had no text to read, so this value comes from the parser's memory and not from a
    // line.
    EXPECT_EQ(finished.failure, SSHConnectionFailureKind::authenticationRejected);
}

TEST(SSHConnectionLogParser, FinishParsesTheUnterminatedLine)
{
    SSHConnectionLogParser parser;
    // A complete sentence, but without a line break the parser can't know that the line is over,
    // so it holds it back.
    EXPECT_TRUE(feed(parser, "Host key verification failed.").events.empty());
    const auto finished = parser.finish();
    EXPECT_EQ(messages(finished), std::vector<std::string>{"主機身分驗證失敗"});
    EXPECT_EQ(finished.technicalLines, std::vector<std::string>{"Host key verification failed."});
    // The first finish used up the remaining text; calling it again repeats nothing.
    EXPECT_TRUE(parser.finish().events.empty());
}

TEST(SSHConnectionLogParser, LocalPathsAreHiddenInTechnicalLines)
{
    struct Case {
        std::string line;
        std::string shown;
    };
    // Between quotes the path is replaced up to the closing quote, which stays. Without quotes it
    // runs to the next blank, so "/mnt/usb/k:" loses its colon along with the path. Each path in a
    // line is replaced, and /usr/share is not one of the hidden places.
    const std::vector<Case> cases = {
        {"Load key \"/Users/ops/.ssh/id_rsa\": invalid format", "Load key \"<本機路徑>\": invalid format"},
        {"Load key \"/root/.ssh/id_ed25519\": error in libcrypto", "Load key \"<本機路徑>\": error in libcrypto"},
        {"Load key \"/home/ops/key\": Permission denied", "Load key \"<本機路徑>\": Permission denied"},
        {"Load key '/run/user/1000/keys/k': No such file or directory",
         "Load key '<本機路徑>': No such file or directory"},
        {"Load key /mnt/usb/k: invalid format", "Load key <本機路徑> invalid format"},
        {"Load key \"/media/ops/stick/k\": invalid format", "Load key \"<本機路徑>\": invalid format"},
        {"Load key \"/srv/keys/k\": invalid format", "Load key \"<本機路徑>\": invalid format"},
        {"Load key \"/tmp/a/k\" and \"/etc/ssh/k\": invalid format",
         "Load key \"<本機路徑>\" and \"<本機路徑>\": invalid format"},
        {"Load key \"~/.ssh/id_rsa\": invalid format", "Load key \"<本機路徑>\": invalid format"},
        // Only the places a local path starts.
        {"Load key \"/usr/share/k\": invalid format", "Load key \"/usr/share/k\": invalid format"},
    };
    for (const auto& c : cases) {
        const auto update = parseAll(c.line + "\n");
        ASSERT_EQ(update.events.size(), 1u) << c.line;
        EXPECT_EQ(update.events[0].message, "無法使用私鑰") << c.line;
        EXPECT_EQ(update.events[0].technicalLine, c.shown);
        // The hidden form has to appear in both places, since the event and the list of technical
        // lines each carry a copy of the text.
        EXPECT_EQ(update.technicalLines, std::vector<std::string>{c.shown});
    }
}

TEST(SSHConnectionLogParser, TechnicalLinesNeedAKeywordAndAreNeverDebugLines)
{
    struct Case {
        std::string line;
        std::optional<std::string> shown;
    };
    // Exclusion beats the required keywords: "connection refused" makes a technical line
    // elsewhere, but not behind ssh_get_authentication_socket. Only "debug", digits and a colon
    // mark a debug line, so "debug:" and "debug1x:" are kept. Blanks around a line are trimmed.
    const std::vector<Case> cases = {
        {"debug1: Connection established.", std::nullopt},
        {"debug3: Connecting to h", std::nullopt},
        // Not a numbered debug line: no digits, no colon, a letter among the digits.
        {"debug: Connection established.", "debug: Connection established."},
        {"debugging Connection established", "debugging Connection established"},
        {"debug1x: Connection established.", "debug1x: Connection established."},
        {"Warning: Permanently added '[127.0.0.1]:2222' (ED25519) to the list of known hosts.", std::nullopt},
        {"Reading configuration data /etc/ssh/ssh_config, connecting to h", std::nullopt},
        {"ssh_get_authentication_socket: connection refused", std::nullopt},
        {"  Server host key: ssh-ed25519 SHA256:abc  ", "Server host key: ssh-ed25519 SHA256:abc"},
    };
    for (const auto& c : cases) EXPECT_EQ(SSHConnectionLogParser::sanitizedTechnicalLine(c.line), c.shown) << c.line;

    // A failure line without a technical line quotes the line itself, redacted, but adds no technical line.
    const auto update = parseAll("ssh_get_authentication_socket: /tmp/agent.sock: Connection refused\n");
    ASSERT_EQ(update.events.size(), 1u);
    EXPECT_EQ(update.events[0].technicalLine, "ssh_get_authentication_socket: <本機路徑> Connection refused");
    EXPECT_TRUE(update.technicalLines.empty());
}

TEST(SSHConnectionLogParser, SubsystemRefusalsAreKeptApartFromTheTechnicalLines)
{
    // The two debug lines mention a subsystem as well but are not kept. The two refusals differ in
    // wording and capitals, and both are kept as written, in their order. The closing line at the
    // end belongs to neither list.
    const auto update = parseAll("debug1: Sending subsystem: sftp\n"
                                 "debug2: subsystem request failed on channel 0 (debug)\n"
                                 "subsystem request failed on channel 0\n"
                                 "Subsystem request for sftp failed, subsystem not found.\n"
                                 "Connection to 127.0.0.1 closed.\n");
    EXPECT_EQ(update.subsystemRefusalLines,
              (std::vector<std::string>{"subsystem request failed on channel 0",
                                        "Subsystem request for sftp failed, subsystem not found."}));
    EXPECT_TRUE(update.technicalLines.empty()) << "the technical keywords are unchanged";
    EXPECT_TRUE(update.events.empty());
}

TEST(SSHConnectionLogParser, LongTechnicalLinesAreCut)
{
    // The opening words are 21 characters long, so the whole line has exactly 3000.
    const std::string line = "Connection closed by " + std::string(3000 - 21, 'x');
    const auto shown = SSHConnectionLogParser::sanitizedTechnicalLine(line);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->size(), 2048u);
    // The cut leaves room for the dots: 2045 characters of the line and 3 dots make 2048.
    EXPECT_EQ(*shown, line.substr(0, 2045) + "...");
    // Characters, not bytes: 2,048 Chinese characters stand as they are.
    std::string wide = "Connection closed by ";
    while (wide.size() < 2048 * 3) wide += "中";
    // 21 characters plus 2027 Chinese ones are exactly 2048 characters but 6102 bytes, as each
    // Chinese character takes 3. The cut in the test falls between two characters, so the text
    // stays well-formed UTF-8.
    const auto kept = SSHConnectionLogParser::sanitizedTechnicalLine(wide.substr(0, 21 + 3 * 2027));
    EXPECT_EQ(kept, wide.substr(0, 21 + 3 * 2027));
}

TEST(SSHConnectionLogParser, OverlongLineKeepsItsEndAndTheLinesBeforeIt)
{
    SSHConnectionLogParser parser;
    // A complete line, then an unterminated line far over the bound.
    const std::string tail = std::string(70000, 'y') + " connection refused";
    // Both lines arrive in one chunk. The finished first line has to be classified before the long
    // rest is shortened, or it would be lost with the dropped beginning.
    const auto update = feed(parser, "Host key verification failed.\n" + tail);
    EXPECT_EQ(messages(update), std::vector<std::string>{"主機身分驗證失敗"});
    const auto finished = parser.finish();
    ASSERT_EQ(finished.events.size(), 1u);
    // The telling words stand after 70000 other characters, so they are found only because the end
    // of the line is what the parser keeps.
    EXPECT_EQ(finished.events[0].message, "主機拒絕連線");
    EXPECT_EQ(finished.technicalLines.size(), 1u);
    // Here the shortening for display applies: it keeps the front, which is nothing but y. The
    // line still counts as technical, so the keywords are looked for before the cut.
    EXPECT_EQ(finished.technicalLines[0].size(), 2048u);
}

TEST(SSHConnectionLogParser, IllFormedUtf8IsReplacedAndTheLineStillParsed)
{
    // The bytes 0xFF and 0xFE occur nowhere in UTF-8. Each becomes its own replacement character,
    // EF BF BD, and the words around them still match the failure table.
    const auto update = parseAll("ssh: connect to host \xff\xfe port 22: Connection refused\n");
    ASSERT_EQ(update.events.size(), 1u);
    EXPECT_EQ(update.events[0].technicalLine, "ssh: connect to host \xEF\xBF\xBD\xEF\xBF\xBD port 22: Connection refused");
}

TEST(SSHConnectionLogParser, UserFacingLinesDropDebugLinesAtEveryLineBreak)
{
    // The second text uses a different break between each two parts: vertical tab, form feed,
    // carriage return, U+0085, U+2028 and U+2029. Its last part starts with "debug2:" only once
    // the text is split there. The empty text and the blank lines must leave nothing behind.
    const std::vector<std::string> texts = {
        "debug1: Connecting to h\nssh: connect to host h port 22: Connection refused\r\n\r\n",
        "first\vsecond\fthird\rfourth\xC2\x85" "fifth\xE2\x80\xA8sixth\xE2\x80\xA9" "debug2: x",
        "",
    };
    // The lines of all texts come back as one list, in the order of the texts; where one text ends
    // is not visible.
    EXPECT_EQ(SSHConnectionLogParser::userFacingTechnicalLines(texts),
              (std::vector<std::string>{"ssh: connect to host h port 22: Connection refused", "first", "second",
                                        "third", "fourth", "fifth", "sixth"}));
}

TEST(SSHConnectionLogParser, RawValuesArePersistedNames)
{
    for (const auto kind : {SSHConnectionFailureKind::addressResolution, SSHConnectionFailureKind::privateKeyUnavailable,
                            SSHConnectionFailureKind::remoteClosed, SSHConnectionFailureKind::unknown}) {
        // The way there and back has to give the same kind, or a stored failure would be read as
        // another one.
        EXPECT_EQ(failureKindFromRawValue(rawValue(kind)), kind);
    }
    // Spelled out here, because the round trip alone would still pass if both directions changed
    // together.
    EXPECT_EQ(rawValue(SSHConnectionFailureKind::authenticationRejected), "authenticationRejected");
    // Reading is case-sensitive, and a name that isn't known gives no value instead of falling
    // back to unknown.
    EXPECT_EQ(failureKindFromRawValue("AuthenticationRejected"), std::nullopt);
    EXPECT_EQ(rawValue(SSHConnectionPhase::authenticating), "authenticating");
}
