// Test labels: workspace peer
// The pane's terminal view running the real OpenSSH client against a loopback sshd whose banner ends in
// "password:". The client offers a key first, so the banner arrives on its own while the pty still echoes:
// it is no prompt. ssh's own prompt, and keyboard-interactive's, are; the typed password reaches ssh, which
// logs in with it, and only then is it handed over.

#include "Kelvary/Views/Workspace/LoginAwareTerminalView.h"

#include <gtest/gtest.h>

#include <termios.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"
#include "Support/TemporaryDirectory.h"
#include "peers/SshdFixture.h"
#include "Support/View/EventLoopWait.h"

using namespace Kelvary;

namespace {

const auto* const loginAwareTerminalViewSshViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

using OndrelViewTest::pumpUntil;

constexpr const char* bannerText = "Authorised use only. Forgot the password:";
constexpr const char* typedPassword = "s3cr#t";

std::string screenOf(Ondrel::Terminal& terminal)
{
    std::string text;
    for (std::int64_t row = 0; row < terminal.rows; ++row) {
        if (auto line = terminal.getLine(row)) text += line->translateToString(true) + "\n";
    }
    return text;
}

// Keeps everything the child printed.
class RecordingView : public LoginAwareTerminalView {
public:
    std::string output;
    void dataReceived(std::span<const std::uint8_t> slice) override
    {
        output.append(reinterpret_cast<const char*>(slice.data()), slice.size());
        LoginAwareTerminalView::dataReceived(slice);
    }
};

struct Method {
    const char* name;
    std::vector<std::string> serverLines;
    const char* preferred;
    std::string (*prompt)(const std::string& user);
    const char* accepted;
};

class LoginAwareTerminalViewSsh : public ::testing::TestWithParam<Method> {
protected:
    void SetUp() override
    {
        if (auto reason = TestPeers::SshdFixture::unavailableReason()) FAIL() << *reason;
    }
};

TEST_P(LoginAwareTerminalViewSsh, TheBannerIsNoPromptAndTheTypedPasswordIsHandedOverAfterSshTookIt)
{
    const Method& method = GetParam();
    TestSupport::TemporaryDirectory scratch;
    const std::string bannerPath = scratch.file("banner");
    std::ofstream(bannerPath) << bannerText;
    const std::string clientKey = scratch.file("id_ed25519");
    ASSERT_EQ(std::system(("ssh-keygen -q -t ed25519 -N '' -f '" + clientKey + "' >/dev/null").c_str()), 0);

    TestPeers::SshdFixture::Options options;
    options.extraConfigLines = method.serverLines;
    options.extraConfigLines.push_back("Banner " + bannerPath);
    std::string failure;
    auto server = TestPeers::SshdFixture::start(options, &failure);
    ASSERT_TRUE(server) << failure;
    auto account = server->sharedUser();
    ASSERT_TRUE(account->setPassword(typedPassword));
    const std::string knownHosts = scratch.file("known_hosts");
    ASSERT_TRUE(server->appendKnownHostsLine(knownHosts));

    RecordingView view;
    view.QWidget::resize(900, 400);
    view.show();
    int prompts = 0;
    std::vector<std::string> submitted;
    bool reportedWhileEchoing = false;
    bool promptShownAtLastReport = false;
    view.onLoginPasswordPrompt = [&] {
        ++prompts;
        termios modes{};
        if (tcgetattr(view.process().childfd(), &modes) != 0 || (modes.c_lflag & ECHO) != 0) reportedWhileEchoing = true;
        promptShownAtLastReport = view.output.find(method.prompt(account->name())) != std::string::npos;
        view.passwordCapture().begin();
    };
    view.onLoginPasswordSubmitted = [&](const SecretBytes& password) {
        submitted.push_back(stringOf(password.view()));
        EXPECT_TRUE(server->waitForLog(method.accepted + std::string(" for ") + account->name()))
            << "ssh had the password before it was handed over";
    };
    view.startProcess("/usr/bin/ssh",
                      {"-F", "/dev/null", "-o", "UserKnownHostsFile=" + knownHosts, "-o", "StrictHostKeyChecking=yes",
                       "-o", "IdentitiesOnly=yes", "-o", "IdentityFile=" + clientKey, "-o",
                       std::string("PreferredAuthentications=publickey,") + method.preferred, "-o",
                       "NumberOfPasswordPrompts=1", "-p", std::to_string(server->port()), "--",
                       account->name() + "@127.0.0.1"},
                      std::vector<std::string>{"TERM=xterm-256color", "LANG=C.UTF-8", "HOME=" + scratch.path(),
                                               "PATH=/usr/bin:/bin"});

    ASSERT_TRUE(pumpUntil([&] { return promptShownAtLastReport; })) << view.output << server->log();
    // ssh may draw its prompt over the banner's line: the output, not the screen, shows both came.
    const auto banner = view.output.find(bannerText);
    ASSERT_NE(banner, std::string::npos) << view.output;
    EXPECT_NE(view.output.find(method.prompt(account->name()), banner), std::string::npos) << view.output;
    // The banner reaches the view while ssh still waits on the server, with the echo on, and is no prompt.
    // Only when the main thread reads it so late that ssh already sits at its own prompt with the echo off
    // does it count; then whatever is sent goes to that prompt, unechoed.
    EXPECT_FALSE(reportedWhileEchoing);
    EXPECT_LE(prompts, 2) << view.output;
    ASSERT_TRUE(view.passwordCapture().isCapturing());

    // Six bytes as typed, one key at a time, then Return.
    for (const char key : std::string(typedPassword)) view.send(std::string(1, key));
    view.send(std::string_view("\r"));
    ASSERT_EQ(submitted, std::vector<std::string>{typedPassword});

    view.send(std::string_view("echo CORVANE-$((6*7)); exit\r"));
    EXPECT_TRUE(pumpUntil([&] { return screenOf(view.getTerminal()).find("CORVANE-42") != std::string::npos; }))
        << screenOf(view.getTerminal());
    EXPECT_EQ(view.output.find(typedPassword), std::string::npos) << "never echoed";
    EXPECT_LE(prompts, 2);
    pumpUntil([&] { return !view.process().running(); }, std::chrono::seconds(10));
}

INSTANTIATE_TEST_SUITE_P(
    Methods, LoginAwareTerminalViewSsh,
    ::testing::Values(
        Method{"password", {"KbdInteractiveAuthentication no"}, "password",
               [](const std::string& user) { return user + "@127.0.0.1's password: "; }, "Accepted password"},
        Method{"keyboardInteractive", {"PasswordAuthentication no"}, "keyboard-interactive",
               [](const std::string& user) { return "(" + user + "@127.0.0.1) Password: "; },
               "Accepted keyboard-interactive/pam"}),
    [](const ::testing::TestParamInfo<Method>& info) { return std::string(info.param.name); });

} // namespace
