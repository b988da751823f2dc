// Test labels: ssh
// The terminal session without a peer: naming, whose prompt a line is, what each look at ssh's log changes
// (the log written into the session's real FIFO by the test), the bounds on diagnostics, the report, the
// password rules against a vault over an in-memory keyring, font zoom and the refusals of reconnect.

#include "Kelvary/Services/Credentials/KeychainStore.h"
#include "Kelvary/Services/Credentials/LocalSecretVaultStore.h"
#include "Kelvary/Services/SSH/SSHDiagnosticStream.h"
#include "Kelvary/Sessions/SSHLoginPromptLine.h"
#include "Kelvary/Sessions/TerminalSession.h"
#include "Kelvary/Views/Workspace/LoginAwareTerminalView.h"

#include "Support/Views/SessionPaneStandIn.h"
#include "Support/SSH/SshTestRoot.h"
#include "Support/FileEnvironment.h"
#include "Support/Desktop/InMemoryKeychainBackend.h"
#include "Support/Sync/InMemoryVault.h"
#include "Support/Views/OffscreenViewEnvironment.h"
#include "Support/TemporaryDirectory.h"
#include "Support/View/EventLoopWait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace Kelvary;
using OndrelViewTest::pumpUntil;

namespace {

// The initialiser runs while static objects are set up, so the environment is registered before
// any test starts. The widgets, the clipboard and the event loop waits further down need a
// QApplication, which Qt wants in place before the first widget is built.
const auto* const terminalSessionViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

HostProfile passwordHost()
{
    HostProfile host;
    host.name = "Build box";
    host.hostname = "build.example.net";
    host.port = 2222;
    host.username = "alice";
    host.authenticationMethod = AuthenticationMethod::password;
    return host;
}

// Gives each test its own vault and sessions bound to it. Sessions get only a raw pointer to the
// password store, so they have to be destroyed before the fixture. That holds because tests keep
// them as locals, which end with the test body.
class SessionFixture : public ::testing::Test, protected TestSupport::InMemoryVault {
protected:
    void SetUp() override
    {
        SshTest::root();
        openVault(folder.file("Secret Vault"));
    }

    // Builds a saved-host session without starting a child. With withLog false the diagnostic
    // stream stays empty, which is how tests get a session that cannot learn ssh's verdict. A
    // stream that cannot be created is reported with EXPECT, since ASSERT returns without a value
    // and cannot be used in a function that returns one.
    std::unique_ptr<TerminalSession> makeSession(HostProfile host = passwordHost(), bool withLog = true,
                                                 SSHSessionOrigin origin = SSHSessionOrigin::savedHost,
                                                 std::vector<std::string> arguments = {})
    {
        TerminalSession::SSHParameters parameters;
        parameters.origin = origin;
        parameters.username = host.username;
        parameters.host = host;
        // Looked up once, while the session is built, so a test that wants a saved password must
        // save it before calling makeSession.
        parameters.hasSavedPassword = passwords->containsPassword(host.id);
        if (withLog) {
            auto stream = SSHDiagnosticStream::create(false);
            EXPECT_TRUE(stream.ok());
            if (stream.ok()) parameters.diagnosticStream = std::move(stream.value());
        }
        parameters.arguments = std::move(arguments);
        return TerminalSession::ssh(std::move(parameters), passwords.get());
    }

    // Writes lines into the session's FIFO as ssh would and lets the session look at them.
    void log(TerminalSession& session, const std::string& text)
    {
        // The write end is opened on first use and then kept, so it stays tied to the FIFO of the
        // first session logged to. A test that logs to a second session must close it and set it
        // back to -1. With O_NONBLOCK, opening a FIFO that has no reader fails at once instead of
        // hanging, so the check below also shows that the session holds the read end open.
        if (writer < 0) writer = ::open(session.connectionLogURL()->c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(::write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        // The look is taken in this same call, so callers can check the session on the next line
        // without running the event loop.
        session.inspectConnectionLog();
    }

    void TearDown() override
    {
        if (writer >= 0) ::close(writer);
    }

    TestSupport::TemporaryDirectory folder;
    // -1 means not opened yet. log() opens it on demand and TearDown closes it only if it was
    // opened.
    int writer = -1;
};

// The line ssh logs once the server has accepted a login. The method in quotes decides what
// becomes of a typed password: here it is password, so a pending one may be offered for saving.
const std::string passwordLogin = "Authenticated to build.example.net ([192.0.2.7]:2222) using \"password\".\n";

} // namespace

TEST(TerminalSessionNaming, NamesAndDetailsOfEachKind)
{
    HostProfile blank = passwordHost();
    // Only whitespace, not an empty string, so the name has to be trimmed before it is judged
    // blank. The hostname then stands in for it.
    blank.name = " \t\n";
    struct Case {
        const char* what;
        std::optional<HostProfile> host;
        SSHSessionOrigin origin;
        std::string name;
        std::string detail;
    };
    const std::vector<Case> cases = {
        {"temporary without a host", std::nullopt, SSHSessionOrigin::temporary, "臨時 · SSH", "SSH"},
        {"blank name", blank, SSHSessionOrigin::savedHost, "build.example.net", "alice@build.example.net:2222"},
        {"named, temporary", passwordHost(), SSHSessionOrigin::temporary, "臨時 · Build box",
         "alice@build.example.net:2222"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.what);
        TerminalSession::SSHParameters parameters;
        parameters.origin = item.origin;
        // Without a host the login is left unset as well, and the detail falls back to plain SSH
        // instead of a half-filled endpoint such as @:22.
        if (item.host) {
            parameters.host = *item.host;
            parameters.username = item.host->username;
        }
        auto session = TerminalSession::ssh(std::move(parameters));
        if (!item.host) {
            // Without a host the session has neither host nor login.
            EXPECT_EQ(session->detailDescription(), item.detail);
            continue;
        }
        EXPECT_EQ(session->displayName(), item.name);
        EXPECT_EQ(session->detailDescription(), item.detail);
    }
}

// The saved password may go only to a prompt that names this login on one of its known hosts, so
// the table is mostly near misses. The match is made at the end of the line, because a banner
// without a line break can run straight into the prompt.
TEST(SSHLoginPromptLine, OnlyThisLoginsOwnPromptCounts)
{
    const std::vector<std::string> hosts = {"127.0.0.1", "gateway.internal"};
    struct Case {
        std::string line;
        bool own;
    };
    // The character before the login matters: in "password:alice@" the colon ends the banner and
    // the prompt counts, while in "malice@" the m belongs to another login. With two bracketed
    // accounts the last one is asking, so alice followed by jump is refused. A verification code
    // is not a password, a bare "Password: " names nobody, and text after the colon means the
    // prompt is no longer waiting at the end of the line.
    const std::vector<Case> cases = {
        {"alice@127.0.0.1's password: ", true},
        {"alice@gateway.internal's password:", true},
        {"(alice@127.0.0.1) Password: ", true},
        {"(alice@127.0.0.1) Verification code: ", false},
        {"Authorised use only. Forgot the password:alice@127.0.0.1's password: ", true},
        {"jump@127.0.0.1's password: ", false},
        {"malice@127.0.0.1's password: ", false},
        {"alice@127.0.0.2's password: ", false},
        {"(jump@127.0.0.1) Password: ", false},
        {"(alice@127.0.0.1) (jump@127.0.0.1) Password: ", false},
        {"Password: ", false},
        {"alice@127.0.0.1's password: typed", false},
    };
    for (const Case& item : cases) {
        EXPECT_EQ(SSHLoginPromptLine::asksForLogin(item.line, "alice", hosts), item.own) << item.line;
    }
    // An empty login would otherwise match a prompt with nothing before the @, so it has to be
    // refused outright.
    EXPECT_FALSE(SSHLoginPromptLine::asksForLogin("@127.0.0.1's password: ", "", hosts));

    // The address is split from the port at the last colon. Splitting ::1:2222 at the first one
    // would leave an empty host where ::1 is wanted. A "Connecting to" line names no
    // authenticating host and gives an empty string.
    EXPECT_EQ(SSHLoginPromptLine::authenticatingHost("debug1: Authenticating to 10.0.0.5:22 as 'alice'"), "10.0.0.5");
    EXPECT_EQ(SSHLoginPromptLine::authenticatingHost("debug1: Authenticating to ::1:2222 as 'alice'"), "::1");
    EXPECT_EQ(SSHLoginPromptLine::authenticatingHost("debug1: Connecting to 10.0.0.5 port 22."), "");
}

TEST_F(SessionFixture, KnownEventsStillSetThePhaseAndTechnicalLinesStayBounded)
{
    auto session = makeSession();
    // The third field is the technical text. Only this event has one, so the two events together
    // add a single technical line.
    const SSHConnectionDiagnosticEvent connecting{SSHConnectionPhase::connecting, "正在連線", "Connecting to x"};
    const SSHConnectionDiagnosticEvent securing{SSHConnectionPhase::securing, "交換金鑰", std::nullopt};
    session->applyConnectionUpdate({{connecting, securing}, {}, std::nullopt, std::nullopt});
    EXPECT_EQ(session->connectionPhase(), SSHConnectionPhase::securing);
    EXPECT_EQ(session->connectionTechnicalLines(), std::vector<std::string>{"Connecting to x"});
    // The same two events again in the other order. Neither is appended a second time, yet the
    // phase still follows the last event of the batch, so it moves back from securing to
    // connecting.
    session->applyConnectionUpdate({{securing, connecting}, {}, std::nullopt, std::nullopt});
    EXPECT_EQ(session->connectionEvents().size(), 3u) << "the preparing event and the two new ones";
    EXPECT_EQ(session->connectionPhase(), SSHConnectionPhase::connecting);

    struct Case {
        std::size_t count;
        std::size_t length;
        std::size_t kept;
    };
    // Two bounds are at work. 250 lines of 10 characters total only 2500, so the limit of 200
    // lines applies. 100 lines of 1000 stop at 65, so 65000 characters fit and 66000 do not. A
    // single line of 70000 is over that by itself and is still kept whole, so the newest line is
    // never dropped to meet the size limit.
    for (const Case& item : {Case{250, 10, 200}, Case{100, 1000, 65}, Case{3, 70000, 1}}) {
        SCOPED_TRACE(item.count);
        // A new session for each row, since technical lines add up over updates and the rows would
        // disturb each other's counts.
        auto bounded = makeSession(passwordHost(), false);
        std::vector<std::string> lines;
        for (std::size_t index = 0; index < item.count; ++index) {
            // The index at the front makes each line different. Without it the comparison with the
            // last line would pass whichever lines had been dropped.
            std::string line = std::to_string(index);
            line.resize(item.length, 'x');
            lines.push_back(line);
        }
        bounded->applyConnectionUpdate({{}, lines, std::nullopt, std::nullopt});
        ASSERT_EQ(bounded->connectionTechnicalLines().size(), item.kept);
        EXPECT_EQ(bounded->connectionTechnicalLines().back(), lines.back()) << "the newest stay";
    }
}

TEST_F(SessionFixture, AFailureAndThenALoginEndsConnectedWithDiagnosticsCleared)
{
    auto session = makeSession();
    int succeeded = 0;
    session->onConnectionSucceeded = [&] { ++succeeded; };
    log(*session, "debug1: Connecting to build.example.net [192.0.2.7] port 2222.\n"
                  "Permission denied, please try again.\n");
    // This form, with the account in front and the methods in brackets, is the refusal that ends
    // the attempt. The state carries the title of the failure kind, which is why the expectation
    // is built with title() and not with fixed text.
    log(*session, "alice@build.example.net: Permission denied (publickey,password).\n");
    EXPECT_EQ(session->connectionFailure(), SSHConnectionFailureKind::authenticationRejected);
    EXPECT_EQ(session->state(), SessionState::failed(title(SSHConnectionFailureKind::authenticationRejected)));
    // A failure read from the log is not final. The login line replaces the state and clears the
    // events, the technical lines and the failure together, so nothing from the failed attempt
    // stays beside a connected session.
    log(*session, passwordLogin);
    EXPECT_EQ(session->state(), SessionState::connected());
    EXPECT_EQ(session->connectionPhase(), SSHConnectionPhase::connected);
    EXPECT_TRUE(session->connectionEvents().empty());
    EXPECT_TRUE(session->connectionTechnicalLines().empty());
    EXPECT_EQ(session->connectionFailure(), std::nullopt);
    EXPECT_EQ(succeeded, 1);
    // After the login, errors in the log change nothing.
    log(*session, "alice@build.example.net: Permission denied (publickey,password).\n" + passwordLogin);
    EXPECT_EQ(session->state(), SessionState::connected());
    EXPECT_EQ(succeeded, 1);
}

TEST_F(SessionFixture, TheReportHidesLocalPathsAndDebugLines)
{
    auto session = makeSession();
    // Taken before anything is logged: the heading, host and endpoint, the preparing event, and a
    // closing sentence in place of the missing log lines. There is no suggestion, because no
    // failure is set yet.
    const std::string empty = session->sanitizedConnectionReport();
    EXPECT_TRUE(empty.ends_with("（本次未取得可安全顯示的 OpenSSH 原始記錄。）")) << empty;
    EXPECT_EQ(empty.find("建議："), std::string::npos);
    EXPECT_TRUE(empty.starts_with("Corvane SSH 連線診斷\n主機：Build box\n端點：alice@build.example.net:2222\n[準備連線] "))
        << empty;

    // The private path comes both in debug1 lines and in the plain "Load key" line, so dropping
    // debug lines alone would not be enough to keep /root out. The last line must survive, and it
    // also sets the failure that the suggestion is looked up from.
    log(*session, "debug1: Connecting to build.example.net [192.0.2.7] port 2222.\n"
                  "debug1: identity file /root/.ssh/id_ed25519 type 3\n"
                  "Load key \"/root/.ssh/id_ed25519\": invalid format\n"
                  "debug1: Reading configuration data /root/.ssh/config\n"
                  "ssh: connect to host build.example.net port 2222: Connection refused\n");
    const std::string report = session->sanitizedConnectionReport();
    EXPECT_EQ(report.find("/root"), std::string::npos) << report;
    EXPECT_EQ(report.find("debug1:"), std::string::npos) << report;
    EXPECT_NE(report.find("Connection refused"), std::string::npos) << report;
    EXPECT_NE(report.find("建議：" + recoverySuggestion(*session->connectionFailure())), std::string::npos) << report;

    session->copySanitizedConnectionReport();
    // The clipboard must hold exactly the text returned above, so what the user pastes has been
    // through the same filtering.
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), report);
    EXPECT_EQ(session->notice(), std::optional<std::string>("已複製隱私處理後的連線記錄。"));
}

TEST_F(SessionFixture, PostQuantumHostsUseThePostQuantumWording)
{
    auto session = makeSession(passwordHost(), true, SSHSessionOrigin::savedHost,
                               {"-o", "ControlPath=none", "alice@build.example.net"});
    EXPECT_TRUE(session->requiresPostQuantum());
    // The failure is passed in directly, with no events or log lines, so only the wording is
    // tested. The extra true given to title() and recoverySuggestion() picks the post-quantum text
    // for the same failure kind.
    session->applyConnectionUpdate({{}, {}, std::nullopt, SSHConnectionFailureKind::keyExchangeAlgorithm});
    EXPECT_EQ(session->state(), SessionState::failed(title(SSHConnectionFailureKind::keyExchangeAlgorithm, true)));
    EXPECT_NE(session->sanitizedConnectionReport().find(recoverySuggestion(SSHConnectionFailureKind::keyExchangeAlgorithm, true)),
              std::string::npos);
}

// Binding needs a saved host, password authentication and the host's own login name. Capturing a
// typed password also needs the log, because only there can the session read whether ssh accepted
// it. That is why the row without a log binds but does not capture.
TEST_F(SessionFixture, WhichSessionsMayBindAPassword)
{
    HostProfile key = passwordHost();
    key.authenticationMethod = AuthenticationMethod::privateKey;
    HostProfile otherLogin = passwordHost();
    struct Case {
        const char* what;
        std::unique_ptr<TerminalSession> session;
        bool binds;
        bool captures;
    };
    std::vector<Case> cases;
    // The rows are added one by one because they own their sessions: a unique_ptr cannot be copied
    // out of a braced initialiser list.
    cases.push_back({"saved password host", makeSession(), true, true});
    cases.push_back({"without a log", makeSession(passwordHost(), false), true, false});
    cases.push_back({"temporary", makeSession(passwordHost(), true, SSHSessionOrigin::temporary), false, false});
    cases.push_back({"key host", makeSession(key), false, false});
    for (const Case& item : cases) {
        SCOPED_TRACE(item.what);
        EXPECT_EQ(item.session->canBindPasswordToProfile(), item.binds);
        EXPECT_EQ(item.session->canCapturePasswordForSaving(), item.captures);
    }
    // A login name other than the host's never binds; a manual request then says so and types nothing.
    TerminalSession::SSHParameters parameters;
    parameters.host = otherLogin;
    parameters.username = "root";
    auto other = TerminalSession::ssh(std::move(parameters), passwords.get());
    EXPECT_FALSE(other->canBindPasswordToProfile());
    other->sendSavedPassword(false);
    EXPECT_EQ(other->notice(), std::optional<std::string>("本次帳號沒有綁定可自動使用的密碼。"));
    // A local shell has no host, so there is no profile to tie a password to.
    EXPECT_FALSE(TerminalSession::localShell()->canBindPasswordToProfile());
}

// Follows one password from typing to the vault. It is pending once submitted, offered when the
// log shows a password login, and handed over with the offer withdrawn when saving starts. It
// counts as saved only after the outcome is back on the GUI thread.
TEST_F(SessionFixture, ATypedLoginPasswordIsOfferedOnlyAfterSshLoggedInWithIt)
{
    auto session = makeSession();
    session->receiveSubmittedLoginPassword(SecretBytes::fromString(""));
    EXPECT_FALSE(session->hasPendingPassword()) << "an empty password is ignored";
    session->receiveSubmittedLoginPassword(SecretBytes::fromString("typed-1"));
    EXPECT_TRUE(session->hasPendingPassword());
    EXPECT_EQ(session->passwordSaveOfferKind(), std::nullopt) << "no offer before ssh's verdict";
    log(*session, passwordLogin);
    EXPECT_EQ(session->passwordSaveOfferKind(), PasswordSaveOfferKind::login);
    EXPECT_EQ(session->notice(), std::optional<std::string>("登入密碼已由 OpenSSH 驗證成功。"));

    // The offer outlives the end of the child, not a decline.
    session->authenticationDidEnd(true);
    EXPECT_EQ(session->passwordSaveOfferKind(), PasswordSaveOfferKind::login);
    EXPECT_TRUE(session->hasPendingPassword());
    // The vault is written on the keyring worker, which may wait on the keyring's unlock prompt; the GUI
    // thread only hears of the outcome. The change notice is sent on the thread that wrote.
    const auto gui = std::this_thread::get_id();
    // Atomic because the observer runs on the thread that wrote the vault while the test reads the
    // counts from the GUI thread.
    std::atomic<int> savedOnGuiThread{0};
    std::atomic<int> saved{0};
    const auto observer = passwords->addPasswordDidChangeObserver([&](const UUID&) {
        ++saved;
        if (std::this_thread::get_id() == gui) ++savedOnGuiThread;
    });
    session->saveVerifiedPassword();
    // Checked before the event loop runs again: the offer and the pending bytes are gone as soon
    // as saving is asked for, so a second click cannot start a second save.
    EXPECT_EQ(session->passwordSaveOfferKind(), std::nullopt) << "offered once, whatever the keyring does";
    EXPECT_FALSE(session->hasPendingPassword());
    // The outcome reaches the session through the event loop, so without pumping hasSavedPassword
    // would stay false however long the test waited.
    ASSERT_TRUE(pumpUntil([&] { return session->hasSavedPassword(); }));
    passwords->removePasswordDidChangeObserver(observer);
    EXPECT_EQ(saved.load(), 1);
    EXPECT_EQ(savedOnGuiThread.load(), 0) << "the vault was written on the GUI thread";
    EXPECT_EQ(session->notice(), std::optional<std::string>("密碼已安全儲存至這台電腦的加密保管庫。"));
    // Read back from the vault itself, since the session's flag alone would not show which bytes
    // were stored.
    auto stored = passwords->passwordData(session->host()->id);
    ASSERT_TRUE(stored.ok() && stored.value());
    EXPECT_EQ(stringOf(stored.value()->view()), "typed-1");

    // Nothing to save: nothing happens, nothing is said.
    session->declineVerifiedPassword();
    const auto notice = session->notice();
    session->saveVerifiedPassword();
    EXPECT_EQ(session->notice(), notice);
}

TEST_F(SessionFixture, OtherMethodsDropTheTypedPassword)
{
    struct Case {
        std::string line;
        std::optional<std::string> notice;
    };
    const std::vector<Case> cases = {
        {"Authenticated to h ([192.0.2.7]:22) using \"keyboard-interactive\".\n",
         "伺服器使用 keyboard-interactive 驗證；為避免誤存一次性密碼，本次不提供儲存。"},
        {"Authenticated to h ([192.0.2.7]:22) using \"publickey\".\n", std::nullopt},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.line);
        // Each row needs a new session, because a login that has been recognised settles the
        // earlier one.
        auto session = makeSession();
        session->receiveSubmittedLoginPassword(SecretBytes::fromString("typed"));
        log(*session, item.line);
        ::close(writer);
        // The writer belongs to the FIFO of this row's session. Left open, the next log() would
        // write there and the new session would see nothing. The -1 makes log() open the new FIFO
        // and keeps TearDown from closing the same descriptor twice.
        writer = -1;
        EXPECT_FALSE(session->hasPendingPassword());
        EXPECT_EQ(session->passwordSaveOfferKind(), std::nullopt);
        EXPECT_EQ(session->notice(), item.notice);
    }
}

// The server has already confirmed a changed password, so the offer does not wait for a login
// line, and a session without a log is enough. A rejection gives its notice only while nothing is
// on offer. Once there is an offer, a late rejection changes neither the offer nor its notice.
TEST_F(SessionFixture, AChangedPasswordIsOfferedAtOnceAndARejectionLeavesTheOffer)
{
    auto session = makeSession(passwordHost(), false);
    session->passwordChangeWasRejected();
    EXPECT_EQ(session->notice(), std::optional<std::string>("密碼變更尚未成功，Corvane 沒有更新儲存的密碼。"));
    session->receiveVerifiedChangedPassword(SecretBytes::fromString("n3w-pass"));
    EXPECT_EQ(session->passwordSaveOfferKind(), PasswordSaveOfferKind::changedPassword);
    EXPECT_EQ(session->notice(), std::optional<std::string>("伺服器已確認新密碼生效。"));
    session->passwordChangeWasRejected();
    EXPECT_EQ(session->passwordSaveOfferKind(), PasswordSaveOfferKind::changedPassword);
    EXPECT_EQ(session->notice(), std::optional<std::string>("伺服器已確認新密碼生效。"));
    session->declineVerifiedPassword();
    EXPECT_EQ(session->notice(), std::optional<std::string>("新密碼未寫入 Corvane，本機仍保留原本的儲存密碼。"));
    EXPECT_FALSE(session->hasPendingPassword());

    session->receiveVerifiedChangedPassword(SecretBytes::fromString("n3w-pass"));
    session->authenticationDidEnd(false);
    EXPECT_EQ(session->passwordSaveOfferKind(), std::nullopt) << "a disconnect withdraws the offer";
    EXPECT_FALSE(session->hasPendingPassword());
}

TEST_F(SessionFixture, ASavedPasswordIsNotTypedWithoutAPrompt)
{
    const HostProfile host = passwordHost();
    // Saved before the session is built and under the same id, so the session starts out knowing
    // that it has a saved password.
    ASSERT_TRUE(passwords->save(SecretBytes::fromString("saved"), host.id).ok());
    auto session = makeSession(host);
    ASSERT_TRUE(session->hasSavedPassword());
    session->sendSavedPassword(false);
    EXPECT_EQ(session->notice(), std::optional<std::string>("未偵測到密碼提示；為保護密碼，Corvane 已阻止填入。"));
    // With a prompt reported, the request passes the first check and stops at the next one: no
    // terminal is attached to type into. The two notices show that the prompt is checked before
    // the terminal.
    session->passwordPromptStateChanged(true);
    session->sendSavedPassword(false);
    EXPECT_EQ(session->notice(), std::optional<std::string>("目前沒有可輸入的終端工作階段。"));
}

TEST_F(SessionFixture, DisconnectAndReconnectRefusals)
{
    auto session = makeSession();
    int calls = 0;
    // Both callbacks add to one counter, so a single zero after disconnect shows that neither of
    // them ran.
    session->onConnectionCancelled = [&] { ++calls; };
    session->onConnectionCompleted = [&](std::optional<std::int32_t>) { ++calls; };
    // A session that has not been started is not in a state to reconnect from. The refusal comes
    // back as an error value, and the log stream stays, so the first start can still use it.
    auto refused = session->reconnectInPlace();
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().is(TerminalReconnectError::unavailable));
    EXPECT_EQ(refused.error().localizedDescription(), "目前的 SSH 工作階段尚未進入可重新連線狀態。");
    EXPECT_TRUE(session->diagnosticStream() != nullptr) << "a refused reconnect changes nothing";
    session->disconnect();
    EXPECT_EQ(calls, 0) << "an attempt that never started is neither cancelled nor completed";
    EXPECT_EQ(session->state(), SessionState::disconnected());
    EXPECT_EQ(session->negotiatedProtection().status, SSHNegotiatedProtection::Status::closed);
}

// Zoom needs an attached view that has the focus in the active window, and no modal sheet over it.
// The session is declared before the window, so the window and the view it owns are destroyed
// while the session still exists.
TEST_F(SessionFixture, FontZoomStaysInRangeAndOnlyForTheFocusedPane)
{
    auto session = TerminalSession::localShell();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* view = new LoginAwareTerminalView;
    layout->addWidget(view);
    window.resize(600, 300);
    window.show();
    QApplication::setActiveWindow(&window);
    view->setFocus();
    EXPECT_FALSE(session->zoomTerminalFont(TerminalFontZoomAction::increase)) << "no view attached";
    session->attach(*view);
    // Activation and focus arrive through the event loop. Zooming before they have settled would
    // be refused and would look like a fault in the range.
    ASSERT_TRUE(pumpUntil([&] { return QApplication::activeWindow() == &window && window.focusWidget() == view; }));

    const auto zoom = [&](TerminalFontZoomAction action, int times) {
        // A step at the limit still returns true, since the request was meant for this pane; only
        // the size stays put. false is left for requests the pane must not take.
        for (int index = 0; index < times; ++index) EXPECT_TRUE(session->zoomTerminalFont(action));
        return session->terminalFontSize();
    };
    // The sizes start at 14: one step gives 15, 17 more give 32, 22 down give 10, ten up give 20,
    // and reset returns to 14.
    EXPECT_EQ(zoom(TerminalFontZoomAction::increase, 1), 15);
    EXPECT_EQ(zoom(TerminalFontZoomAction::increase, 17), 32);
    EXPECT_EQ(zoom(TerminalFontZoomAction::increase, 1), 32) << "32 is the largest size";
    EXPECT_EQ(zoom(TerminalFontZoomAction::decrease, 22), 10);
    EXPECT_EQ(zoom(TerminalFontZoomAction::decrease, 1), 10) << "10 is the smallest size";
    EXPECT_EQ(zoom(TerminalFontZoomAction::increase, 10), 20);
    EXPECT_EQ(zoom(TerminalFontZoomAction::reset, 1), 14);

    // A window-modal dialog blocks its parent, so the shortcut no longer belongs to the pane
    // underneath, even though that pane is still attached.
    QDialog sheet(&window);
    sheet.setWindowModality(Qt::WindowModal);
    sheet.show();
    EXPECT_FALSE(session->zoomTerminalFont(TerminalFontZoomAction::increase));
}

// A program in the pane that asks, with the echo off, first for a jump host's account and then for this login,
// and prints how long each answer was.
TEST_F(SessionFixture, OnlyThisLoginsPromptGetsTheSavedPasswordAndTheOtherAnswerIsNeverOffered)
{
    const HostProfile host = passwordHost();
    ASSERT_TRUE(passwords->save(SecretBytes::fromString("saved-pw"), host.id).ok());
    // The parameters are filled in by hand because makeSession has no way to replace ssh with
    // another program.
    auto stream = SSHDiagnosticStream::create(false);
    ASSERT_TRUE(stream.ok());
    TerminalSession::SSHParameters parameters;
    parameters.host = host;
    parameters.username = host.username;
    parameters.hasSavedPassword = true;
    parameters.executable = "/bin/sh";
    parameters.execName = "sh";
    // Only the lengths are printed, so the output shows which answer went to which prompt without
    // containing either password. The final sleep keeps the child alive, so its exit cannot change
    // the session during the checks.
    parameters.arguments = {"-c", "stty -echo; printf \"jump@build.example.net's password: \"; read a; "
                                  "printf \"\\nalice@build.example.net's password: \"; read b; stty echo; "
                                  "printf '\\nGOT:%s:%s\\n' ${#a} ${#b}; sleep 30"};
    parameters.environment = {"TERM=xterm-256color", "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
    parameters.diagnosticStream = std::move(stream.value());
    auto session = TerminalSession::ssh(std::move(parameters), passwords.get());

    SessionTest::RecordingView view;
    view.QWidget::resize(900, 300);
    view.show();
    auto pane = SessionTest::SessionPaneStandIn::open(*session, view);
    // Capture starts at the jump host's prompt too, since the echo is off there. The saved
    // password must stay unused, because that prompt names another account.
    ASSERT_TRUE(pumpUntil([&] { return view.passwordCapture().isCapturing(); })) << view.output;
    EXPECT_FALSE(session->didAttemptSavedPassword());
    // Sent key by key, as typing would be, with the carriage return submitting the answer. It is
    // held as pending for now; the next prompt shows that it did not belong to this login.
    for (const char key : std::string("jump1\r")) view.send(std::string(1, key));
    EXPECT_TRUE(session->hasPendingPassword());

    ASSERT_TRUE(pumpUntil([&] { return view.output.find("GOT:") != std::string::npos; })) << view.output;
    // GOT: may arrive before the digits do, so the full text gets its own wait. 5 is the length of
    // jump1 and 8 that of saved-pw, typed by the session without any key from the test.
    ASSERT_TRUE(pumpUntil([&] { return view.output.find("GOT:5:8") != std::string::npos; })) << view.output;
    EXPECT_TRUE(session->didAttemptSavedPassword());
    EXPECT_EQ(session->notice(), std::optional<std::string>("已使用儲存的密碼登入。"));
    EXPECT_FALSE(session->hasPendingPassword()) << "the jump host's answer is not this login's password";
    // Even a password login in the log brings no offer now: the typed answer was dropped, and the
    // password that was accepted is already in the vault.
    log(*session, passwordLogin);
    EXPECT_EQ(session->passwordSaveOfferKind(), std::nullopt);
    session->disconnect();
}

TEST_F(SessionFixture, TheMonitorRunsOnlyForSessionsWithALogAndOnlyOnce)
{
    auto local = TerminalSession::localShell();
    local->startConnectionMonitor();
    EXPECT_FALSE(local->isConnectionMonitorRunning());
    auto withoutLog = makeSession(passwordHost(), false);
    withoutLog->startConnectionMonitor();
    EXPECT_FALSE(withoutLog->isConnectionMonitorRunning());
    auto session = makeSession();
    session->startConnectionMonitor();
    // A second start must do no harm: the monitor keeps running, and the single end further down
    // is enough to stop it.
    session->startConnectionMonitor();
    EXPECT_TRUE(session->isConnectionMonitorRunning());
    // It follows the log by itself.
    writer = ::open(session->connectionLogURL()->c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    // Written directly and not through log(), which would inspect the log itself and hide whether
    // the monitor had noticed the line.
    ASSERT_GE(writer, 0);
    const std::string line = "debug1: Connecting to build.example.net [192.0.2.7] port 2222.\n";
    ASSERT_EQ(::write(writer, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    EXPECT_TRUE(pumpUntil([&] { return session->connectionPhase() == SSHConnectionPhase::connecting; }));
    // The end of the attempt stops the monitor and lets go of the stream, so nothing goes on
    // reading a log that is finished.
    session->authenticationDidEnd(false);
    EXPECT_FALSE(session->isConnectionMonitorRunning());
    EXPECT_EQ(session->diagnosticStream(), nullptr);
}

// ssh exits with 255 for its own errors and gives no reason in the code. With nothing in the log
// to classify, the kind has to be unknown, and the callback, the state, the phase and the events
// must all agree on it.
TEST_F(SessionFixture, AnUnclassifiedEndBeforeTheLoginIsAnUnknownFailureReportedOnce)
{
    auto session = makeSession();
    std::vector<SSHConnectionFailureKind> failures;
    session->onConnectionFailed = [&](std::optional<std::int32_t> code, SSHConnectionFailureKind kind) {
        EXPECT_EQ(code, std::optional<std::int32_t>(255));
        failures.push_back(kind);
    };
    session->processDidTerminate(255);
    EXPECT_EQ(failures, std::vector<SSHConnectionFailureKind>{SSHConnectionFailureKind::unknown});
    EXPECT_EQ(session->connectionFailure(), SSHConnectionFailureKind::unknown);
    EXPECT_EQ(session->state(), SessionState::failed(title(SSHConnectionFailureKind::unknown)));
    EXPECT_EQ(session->connectionPhase(), SSHConnectionPhase::failed);
    const auto failedEvents = std::count_if(session->connectionEvents().begin(), session->connectionEvents().end(),
                                            [](const auto& event) { return event.phase == SSHConnectionPhase::failed; });
    EXPECT_EQ(failedEvents, 1);
    // The end of the child may be reported again. The failure event must not be repeated, or the
    // report would list one failure twice.
    session->processDidTerminate(255);
    EXPECT_EQ(std::count_if(session->connectionEvents().begin(), session->connectionEvents().end(),
                            [](const auto& event) { return event.phase == SSHConnectionPhase::failed; }),
              1)
        << "the failure event is appended only once";
}
