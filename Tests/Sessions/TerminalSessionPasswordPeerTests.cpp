// Test labels: ssh peer
// Saved and typed passwords of an ssh session, with the real OpenSSH client in the pane's real terminal view
// against a loopback sshd: the saved password goes once, unechoed, to this login's own prompt only (not to a
// banner that mentions a password, not to a jump host's prompt for another account); a typed one is offered
// for saving after ssh logged in with it; a forced change on the server offers the new password.

#include "Kelvary/Services/Credentials/KeychainStore.h"
#include "Kelvary/Services/Credentials/LocalSecretVaultStore.h"
#include "Kelvary/Services/SSH/SSHArgumentBuilder.h"
#include "Kelvary/Services/SSH/SSHDiagnosticStream.h"
#include "Kelvary/Services/SSH/SSHEnvironmentBuilder.h"
#include "Kelvary/Sessions/TerminalSession.h"

#include "Support/Views/SessionPaneStandIn.h"
#include "Support/SSH/SshTestRoot.h"
#include "Support/SSH/SshVaultFixture.h"
#include "Support/FileEnvironment.h"
#include "Support/Desktop/InMemoryKeychainBackend.h"
#include "Support/Views/OffscreenViewEnvironment.h"
#include "Support/TemporaryDirectory.h"
#include "peers/SshdFixture.h"
#include "Support/View/EventLoopWait.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <termios.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

using namespace Kelvary;
using namespace SessionTest;
using namespace std::chrono_literals;
using OndrelViewTest::pumpFor;
using OndrelViewTest::pumpUntil;

namespace {

const auto* const terminalSessionPasswordPeerViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

constexpr const char* bannerText = "Authorised use only. Forgot the password:";

bool echoIsOn(RecordingView& view)
{
    termios modes{};
    return ::tcgetattr(view.process().childfd(), &modes) != 0 || (modes.c_lflag & ECHO) != 0;
}

std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

class TerminalSessionPasswords : public SshTest::PeerVaultTest {
protected:
    void startServer(TestPeers::SshdFixture::Options options = {})
    {
        const std::string banner = folder.file("banner");
        std::ofstream(banner) << bannerText;
        options.extraConfigLines.push_back("Banner " + banner);
        std::string failure;
        server = TestPeers::SshdFixture::start(options, &failure);
        ASSERT_TRUE(server) << failure;
        ASSERT_TRUE(server->appendKnownHostsLine(SshTest::root() + "/known_hosts"));
        host.name = "Fixture";
        host.hostname = "127.0.0.1";
        host.port = server->port();
        host.username = server->user().name();
        host.authenticationMethod = AuthenticationMethod::password;
    }

    std::unique_ptr<TerminalSession> makeSession(const std::string& executable = "/usr/bin/ssh")
    {
        auto made = SessionTest::sshParametersFor(host);
        EXPECT_TRUE(made.has_value());
        if (!made) return nullptr;
        TerminalSession::SSHParameters parameters = std::move(*made);
        parameters.origin = SSHSessionOrigin::savedHost;
        parameters.executable = executable;
        parameters.hasSavedPassword = passwords->containsPassword(host.id);
        auto session = TerminalSession::ssh(std::move(parameters), passwords.get());
        // The moment the saved password is typed, the terminal must not echo. The notice comes just after the
        // password went to the pty, and ssh may have read it and turned the echo back on by then: what counts is
        // the echo at the session's last change before the notice (it stops taking the prompt, then types).
        QObject::connect(session.get(), &TerminalSession::changed, session.get(), [this, raw = session.get()] {
            if (sawAutomaticSend) return;
            if (raw->notice() == std::optional<std::string>("已使用儲存的密碼登入。")) {
                sawAutomaticSend = true;
                echoedWhenSent = echoBeforeNotice;
                return;
            }
            echoBeforeNotice = echoIsOn(view);
        });
        return session;
    }

    void open(TerminalSession& session)
    {
        view.QWidget::resize(1000, 400);
        view.show();
        pane = SessionPaneStandIn::open(session, view);
    }

    void type(const std::string& text)
    {
        for (const char key : text) view.send(std::string(1, key));
    }

    bool waitForOutput(const std::string& text, std::size_t from = 0)
    {
        return pumpUntil([&] { return view.output.find(text, from) != std::string::npos; });
    }

    std::unique_ptr<TestPeers::SshdFixture> server;
    HostProfile host;
    RecordingView view;
    std::shared_ptr<SessionPaneStandIn> pane;
    bool sawAutomaticSend = false;
    bool echoBeforeNotice = true;
    bool echoedWhenSent = true;
};

} // namespace

TEST_F(TerminalSessionPasswords, TheSavedPasswordGoesOnceToTheRealPromptNeverToTheBanner)
{
    startServer();
    ASSERT_TRUE(passwords->save(SecretBytes::fromString(server->user().password()), host.id).ok());
    auto session = makeSession();
    ASSERT_TRUE(session->hasSavedPassword());
    open(*session);

    ASSERT_TRUE(pumpUntil([&] { return session->state() == SessionState::connected(); }))
        << view.output << server->log() << "\nnotice: " << session->notice().value_or("-")
        << " attempted: " << session->didAttemptSavedPassword() << " capturing: " << view.passwordCapture().isCapturing()
        << " cursor line own: " << session->cursorLineIsOwnLoginPrompt() << "\n" << screenOf(view.getTerminal());
    EXPECT_NE(view.output.find(bannerText), std::string::npos) << view.output;
    EXPECT_TRUE(sawAutomaticSend);
    EXPECT_FALSE(echoedWhenSent) << "the password went in while the terminal echoed";
    EXPECT_EQ(occurrences(server->log(), "Accepted password for " + server->user().name()), 1u) << server->log();
    EXPECT_EQ(server->log().find("Failed"), std::string::npos) << server->log();
    EXPECT_EQ(session->passwordSaveOfferKind(), std::nullopt) << "a saved password is not offered again";

    view.send(std::string_view("echo DONE-$((6*7))\r"));
    ASSERT_TRUE(waitForOutput("DONE-42")) << view.output;
    const std::string password = server->user().password();
    EXPECT_EQ(view.output.find(password), std::string::npos) << "the password was echoed";
    EXPECT_EQ(scrollbackOf(view.getTerminal()).find(password), std::string::npos);
    session->disconnect();
}

TEST_F(TerminalSessionPasswords, AfterAWrongSavedPasswordTheTypedOneIsOfferedAsAReplacement)
{
    startServer();
    ASSERT_TRUE(passwords->save(SecretBytes::fromString("not-the-password"), host.id).ok());
    auto session = makeSession();
    open(*session);

    // The server's log is read while the pane's events run: the session types from the event loop.
    ASSERT_TRUE(pumpUntil([&] { return server->log().find("Failed password for " + server->user().name()) != std::string::npos; }))
        << server->log() << view.output;
    // ssh asks again: the saved password had its one attempt, the user types now, at that second prompt.
    const std::string prompt = server->user().name() + "@127.0.0.1's password: ";
    ASSERT_TRUE(pumpUntil([&] { return occurrences(view.output, prompt) == 2 && !echoIsOn(view); })) << view.output;
    ASSERT_TRUE(pumpUntil([&] { return view.passwordCapture().isCapturing(); })) << view.output;
    EXPECT_TRUE(session->didAttemptSavedPassword());
    type(server->user().password() + "\r");
    EXPECT_TRUE(session->hasPendingPassword());

    ASSERT_TRUE(pumpUntil([&] { return session->state() == SessionState::connected(); })) << view.output;
    EXPECT_EQ(session->passwordSaveOfferKind(), PasswordSaveOfferKind::replacementLogin);
    EXPECT_EQ(session->notice(), std::optional<std::string>("新的登入密碼已由 OpenSSH 驗證成功。"));
    EXPECT_EQ(occurrences(server->log(), "Failed password for " + server->user().name()), 1u) << server->log();

    session->saveVerifiedPassword();
    // The keyring worker saves it; its outcome comes back to the session's thread.
    EXPECT_TRUE(pumpUntil([&] { return session->notice() == std::optional<std::string>("新的密碼已安全更新至這台電腦的加密保管庫。"); }))
        << session->notice().value_or("");
    auto stored = passwords->passwordData(host.id);
    ASSERT_TRUE(stored.ok() && stored.value());
    EXPECT_EQ(stringOf(stored.value()->view()), server->user().password());
    session->disconnect();
}

TEST_F(TerminalSessionPasswords, AJumpHostsPromptForAnotherAccountNeverGetsIt)
{
    startServer();
    ASSERT_TRUE(passwords->save(SecretBytes::fromString(server->user().password()), host.id).ok());
    // The user's ssh config sends the connection through another account; a wrapper hands ssh that config.
    const std::string config = folder.file("ssh_config");
    const std::string knownHosts = folder.file("known_hosts");
    ASSERT_TRUE(server->appendKnownHostsLine(knownHosts));
    std::ofstream(config) << "Host *\n  ProxyCommand /usr/bin/ssh -F /dev/null -o UserKnownHostsFile=" << knownHosts
                          << " -o StrictHostKeyChecking=yes -o PubkeyAuthentication=no -p " << server->port()
                          << " jumper@127.0.0.1 -W %h:%p\n";
    const std::string wrapper = folder.file("ssh-with-config");
    std::ofstream(wrapper) << "#!/bin/sh\nexec /usr/bin/ssh -F '" << config << "' \"$@\"\n";
    ASSERT_EQ(::chmod(wrapper.c_str(), 0700), 0);

    auto session = makeSession(wrapper);
    open(*session);
    ASSERT_TRUE(waitForOutput("(jumper@127.0.0.1) Password: ")) << view.output << server->log();
    ASSERT_TRUE(pumpUntil([&] { return view.passwordCapture().isCapturing(); })) << view.output;
    EXPECT_FALSE(echoIsOn(view));
    // Several looks at the log later, still nothing went to that prompt.
    pumpFor(1s);
    EXPECT_FALSE(sawAutomaticSend);
    EXPECT_FALSE(session->didAttemptSavedPassword()) << "the automatic attempt stays for this login's prompt";
    EXPECT_EQ(server->log().find("password for invalid user jumper"), std::string::npos) << server->log();
    EXPECT_EQ(server->log().find("Failed password"), std::string::npos) << server->log();
    session->disconnect();
    EXPECT_FALSE(view.process().running());
}

TEST_F(TerminalSessionPasswords, AForcedChangeOffersExactlyTheNewPassword)
{
    startServer();
    ASSERT_EQ(TestSupport::runCommand({"chage", "-d", "0", server->user().name()}).status, 0);
    auto session = makeSession();
    open(*session);

    ASSERT_TRUE(pumpUntil([&] { return view.passwordCapture().isCapturing(); })) << view.output;
    std::size_t mark = view.output.size();
    type(server->user().password() + "\r");
    // Past the login ssh keeps the local terminal raw; the remote passwd turns its own echo off once it has
    // drawn the prompt, so each answer waits a moment after its prompt.
    const auto answerAt = [&](const std::string& prompt, const std::string& answer) {
        ASSERT_TRUE(waitForOutput(prompt, mark)) << view.output;
        mark = view.output.find(prompt, mark) + prompt.size();
        pumpFor(300ms);
        type(answer + "\r");
    };
    const std::string newPassword = "Fresh-Hollow-7319-Lantern";
    answerAt("Current password: ", server->user().password());
    answerAt("New password: ", newPassword);
    answerAt("Retype new password: ", newPassword);

    ASSERT_TRUE(pumpUntil([&] { return session->passwordSaveOfferKind() == PasswordSaveOfferKind::changedPassword; }))
        << view.output;
    EXPECT_EQ(session->notice(), std::optional<std::string>("伺服器已確認新密碼生效。"));
    ASSERT_TRUE(pumpUntil([&] { return pane->terminations == 1; })) << view.output;
    EXPECT_EQ(session->passwordSaveOfferKind(), PasswordSaveOfferKind::changedPassword) << "the offer outlives the child";
    session->saveVerifiedPassword();
    ASSERT_TRUE(pumpUntil([&] { return session->notice() == std::optional<std::string>("新的密碼已安全更新至這台電腦的加密保管庫。"); }));
    auto stored = passwords->passwordData(host.id);
    ASSERT_TRUE(stored.ok() && stored.value());
    EXPECT_EQ(stringOf(stored.value()->view()), newPassword);
}

TEST_F(TerminalSessionPasswords, AKeyboardInteractiveLoginIsNeverOffered)
{
    TestPeers::SshdFixture::Options options;
    options.extraConfigLines = {"PasswordAuthentication no"};
    startServer(options);
    auto session = makeSession();
    open(*session);
    ASSERT_TRUE(waitForOutput("(" + server->user().name() + "@127.0.0.1) Password: ")) << view.output;
    ASSERT_TRUE(pumpUntil([&] { return view.passwordCapture().isCapturing(); })) << view.output;
    type(server->user().password() + "\r");
    ASSERT_TRUE(pumpUntil([&] { return session->state() == SessionState::connected(); })) << view.output;
    EXPECT_EQ(session->passwordSaveOfferKind(), std::nullopt);
    EXPECT_FALSE(session->hasPendingPassword());
    EXPECT_EQ(session->notice(),
              std::optional<std::string>("伺服器使用 keyboard-interactive 驗證；為避免誤存一次性密碼，本次不提供儲存。"));
    session->disconnect();
}
