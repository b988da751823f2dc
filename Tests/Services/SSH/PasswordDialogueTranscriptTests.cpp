// Test labels: ssh peer
// The prompt detectors and the two captures fed with exactly the slices the process host delivers from real
// programs in a real pty (ssh against a loopback sshd, passwd as a throwaway account), and with the keys a
// user types, in the order the pane hands both over.

#include "Kelvary/Services/SSH/LoginPasswordCapture.h"
#include "Kelvary/Services/SSH/LoginPasswordPromptDetector.h"
#include "Kelvary/Services/SSH/PasswordChangeCapture.h"
#include "Kelvary/Services/SSH/PasswordPromptStateDetector.h"
#include "Kelvary/Services/SSH/SSHArgumentBuilder.h"
#include "Kelvary/Services/SSH/SSHAuthenticationLogDetector.h"
#include "Kelvary/Services/SSH/SSHEnvironmentBuilder.h"

#include "Support/SSH/SshTestRoot.h"
#include "Support/ProcessHarness.h"
#include "Support/TemporaryDirectory.h"
#include "peers/SshdFixture.h"

#include <gtest/gtest.h>

#include <termios.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace Kelvary;
using namespace std::chrono_literals;
using Change = PasswordChangeCaptureResult::Kind;
using Capture = LoginPasswordCaptureResult::Kind;

namespace {

// Two passwords that pam_unix's "obscure" check accepts after the fixture's random one and after each other.
const std::string firstNewPassword = "Kq7-vLx2-Rw9p";
// The mismatch test types this at the retype prompt against the first password, and the too-short
// test ends with it as the accepted one.
const std::string secondNewPassword = "Zt4!mNc8@Hy3u";

using TestSupport::readFile;

// The size test must come first: with a text shorter than the ending, the subtraction would wrap
// around to a huge offset. For "abc" and "bc" the comparison starts at 3 - 2 = 1.
bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// An empty view passes too, since all_of is true for an empty range, so a buffer that was released
// counts the same as one that was overwritten.
bool allZero(ByteView storage)
{
    return std::all_of(storage.begin(), storage.end(), [](std::uint8_t byte) { return byte == 0; });
}

// A pane: output slices reach the password-change watcher, the prompt state and, while login monitoring is on,
// the login prompt detector; typed keys reach the login capture and the watcher before the child.
class Pane {
public:
    Pane()
    {
        // The callback holds a raw pointer to this pane, so the pane has to stay at one address
        // while output can arrive. The tests keep it as a local and hand it on by reference.
        harness.recorder->onData = [this](std::span<const std::uint8_t> slice) { received(slice); };
    }

    // Both captures take the keys before the child does, so they have already moved on when output
    // that answers those keys reaches received(). The results are written down after the send.
    void type(const std::string& keys)
    {
        // This is a view into the caller's string, not a copy; it stays valid because the string
        // outlives the call.
        const ByteView typed = byteView(keys);
        auto login = loginCapture.consume(typed);
        auto change = changeCapture.consumeInput(typed);
        // A false is noted when the typing ends a prompt state, not once per key: logIn calls type
        // three times at one prompt and expects a single false.
        if (promptState.userInput()) promptStates.push_back(false);
        harness.send(keys);
        if (login.kind == Capture::submitted) submittedLogins.push_back(stringOf(login.password.view()));
        if (login.kind == Capture::cancelled) ++cancelledLogins;
        record(std::move(change));
    }

    // Waits for the output to end with `text`: the program now waits for input there.
    bool waitForPrompt(const std::string& text)
    {
        // Matching the end rather than searching keeps text that has already scrolled past from
        // counting as the prompt the program is waiting at now.
        return waitUntil([&](const std::string& output) { return endsWith(output, text); });
    }
    bool waitForOutput(const std::string& text)
    {
        return waitUntil([&](const std::string& output) { return output.find(text) != std::string::npos; });
    }
    // The child's exit also ends the wait, so a program that dies early fails the test at once.
    // The condition is then evaluated again: an exit without the wanted text gives false, while
    // text that came just before the exit still gives true.
    bool waitUntil(const std::function<bool(const std::string&)>& done)
    {
        auto recorder = harness.recorder;
        return harness.loop->runUntil([&] { return done(recorder->output) || recorder->exited; })
            && done(recorder->output);
    }
    // Waits until the terminal no longer echoes: the program reads a password now.
    bool waitForSilentRead()
    {
        // The prompt text alone does not show that the program is ready, because it may be written
        // before echo is switched off, and keys sent in between could be echoed or flushed away.
        // The wait polls the child's terminal modes every 5 ms and gives up after 30 seconds.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            termios modes{};
            // A failed query is treated like a terminal that still echoes: the loop tries again
            // until the deadline.
            if (::tcgetattr(harness.process->childfd(), &modes) == 0 && (modes.c_lflag & ECHO) == 0) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    const std::string& output() const { return harness.recorder->output; }

    OndrelTest::ProcessHarness harness{OndrelTest::TestLoop::Clock::Real};
    LoginPasswordPromptDetector loginDetector;
    PasswordPromptStateDetector promptState;
    LoginPasswordCapture loginCapture;
    PasswordChangeCapture changeCapture;
    // Cleared in received() when a password change starts. Nothing in this class sets it again, so
    // a pane that has seen a change takes no further login prompts.
    bool loginMonitoring = true;

    // What the pane saw: the output as it stood at each login prompt, every prompt-state change, every result.
    std::vector<std::string> loginPromptsAt;
    // Two sources feed this one list in order of arrival: the prompt state's verdict on output
    // slices, and the false that typing causes.
    std::vector<bool> promptStates;
    // These are the passwords as the capture rebuilt them from the keys, with corrections already
    // applied and without the closing return.
    std::vector<std::string> submittedLogins;
    // Counts cancellations caused by typed keys. The cancel() that received() calls when a
    // password change starts is not counted.
    int cancelledLogins = 0;
    // Results from typed keys and from output end up in this one list, so its order shows which
    // came first. Pending results are left out.
    std::vector<Change> changeResults;
    std::vector<std::string> verifiedPasswords;

private:
    // The order matters: the change watcher sees the slice first, so a slice that opens a password
    // change switches login monitoring off before the login detector could take the same text,
    // such as "Current password: ", for a login prompt.
    void received(std::span<const std::uint8_t> slice)
    {
        auto change = changeCapture.consumeOutput(slice);
        if (change.kind == Change::started) {
            loginMonitoring = false;
            // A login capture that is still open has to end here, or the account's current
            // password, typed next, would be collected as a login.
            loginCapture.cancel();
        }
        record(std::move(change));
        if (auto state = promptState.consume(slice)) promptStates.push_back(*state);
        // Once monitoring is off the short circuit keeps slices away from the detector altogether,
        // so it gathers no text from the password change.
        if (loginMonitoring && loginDetector.consume(slice)) {
            // The detector is cleared after a hit so that it looks for the next prompt afresh; a
            // refused password brings a second one in the same session.
            loginDetector.reset();
            // logIn expects this copy to end with the prompt, so the recorder has to append a
            // slice to its output before it calls onData.
            loginPromptsAt.push_back(output());
            loginCapture.begin();
        }
    }

    // Takes the result by value, so the password stays alive until it has been copied into a
    // string for the comparison.
    void record(PasswordChangeCaptureResult result)
    {
        if (result.kind == Change::pending) return;
        changeResults.push_back(result.kind);
        if (result.kind == Change::verified) verifiedPasswords.push_back(stringOf(result.password.view()));
    }
};

std::vector<std::string> sshTo(const TestPeers::SshdFixture& server, const std::optional<std::string>& log = std::nullopt)
{
    HostProfile host;
    host.hostname = "127.0.0.1";
    host.port = server.port();
    host.username = server.user().name();
    auto built = SSHArgumentBuilder::arguments(host, std::nullopt, log);
    // With an empty list ssh prints its usage and exits, so a failed build shows up in the caller
    // as a prompt that never came.
    if (!built) return {};
    return built.value();
}

std::vector<std::string> sshEnvironment()
{
    return SSHEnvironmentBuilder::environment(SSHEnvironmentBuilder::processEnvironment());
}

// Feeds ssh's verbose log to the detector in pieces of `step` bytes, as the diagnostic stream hands it over.
std::optional<ObservedSSHAuthentication> authenticationIn(const std::string& log, std::size_t step)
{
    SSHAuthenticationLogDetector detector;
    std::optional<ObservedSSHAuthentication> found;
    // The step must be above zero for a log with content, or the loop would not advance. The last
    // piece may be shorter: 10 bytes in steps of 7 give pieces of 7 and 3. An empty log skips the
    // loop and yields no result.
    for (std::size_t at = 0; at < log.size(); at += step) {
        auto observed = detector.consume(byteView(std::string_view(log).substr(at, step)));
        // A second report turns the answer into "nothing found", so a caller that compares with
        // one expected method fails on a duplicate just as it does on a missing report.
        if (observed && found) return std::nullopt;
        if (observed) found = observed;
    }
    return found;
}

class PasswordDialogueTranscript : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A machine that cannot run the server fails the test instead of skipping it. The fatal
        // failure leaves SetUp, and the test body is then not run.
        if (auto reason = TestPeers::SshdFixture::unavailableReason()) FAIL() << *reason;
        SshTest::root();
        // The known-hosts files that the built command lines name.
        ASSERT_TRUE(AppPaths::prepare().ok());
    }

    // Logs in with ssh at whichever prompt the server asks with, typing the password with a correction.
    void logIn(const TestPeers::SshdFixture& server, const std::string& prompt, const std::string& method,
               const std::string& bannerLine = {})
    {
        // Declared before the pane, so the folder with ssh's log is removed after the pane is
        // gone.
        TestSupport::TemporaryDirectory scratch;
        const std::string log = scratch.file("ssh.log");
        // The server's key has to be known beforehand: the built options set StrictHostKeyChecking
        // to ask, and ssh would otherwise stop at a question about the host key before any
        // password prompt.
        ASSERT_TRUE(server.appendKnownHostsLine(SshTest::root() + "/known_hosts"));
        Pane pane;
        ASSERT_TRUE(pane.harness.start("/usr/bin/ssh", sshTo(server, log), sshEnvironment()));
        ASSERT_TRUE(pane.waitForPrompt(prompt)) << pane.output() << server.log();
        ASSERT_TRUE(pane.waitForSilentRead());

        // Fatal, because the next lines index the first entry. One entry also shows that a banner
        // mentioning a password was not reported as a prompt of its own.
        ASSERT_EQ(pane.loginPromptsAt.size(), 1u) << pane.output();
        EXPECT_TRUE(endsWith(pane.loginPromptsAt[0], prompt)) << pane.loginPromptsAt[0];
        EXPECT_NE(pane.loginPromptsAt[0].find(bannerLine), std::string::npos) << pane.loginPromptsAt[0];
        EXPECT_EQ(pane.promptStates, std::vector<bool>{true});
        ASSERT_TRUE(pane.loginCapture.isCapturing());

        // A wrong character followed by DEL: the terminal erases it for ssh, and the capture has
        // to do the same in its own buffer for the submitted password to match.
        pane.type("x\x7f");
        pane.type(server.user().password().substr(0, 5));
        // The password arrives in two calls, and the return in the second one submits it. The
        // capture must join the pieces; the account's password needs at least five characters for
        // this split.
        pane.type(server.user().password().substr(5) + "\r");
        EXPECT_EQ(pane.promptStates, (std::vector<bool>{true, false}));
        EXPECT_EQ(pane.submittedLogins, std::vector<std::string>{server.user().password()});
        EXPECT_TRUE(allZero(pane.loginCapture.retainedBytes()));
        // The server's verdict shows that the keys the capture read were the ones ssh received,
        // since the correction had to work on both sides.
        ASSERT_TRUE(server.waitForLog("Accepted " + method + " for " + server.user().name())) << server.log();

        // The terminal echoes the typed line with "$((6*7))" in it, so "CORVANE-42" can appear
        // only after the remote shell has worked out the sum. Waiting for a plain word would
        // already match the echo.
        pane.type("echo CORVANE-$((6*7)); exit\r");
        ASSERT_TRUE(pane.waitForOutput("CORVANE-42")) << pane.output();
        ASSERT_TRUE(pane.harness.waitForExit());
        EXPECT_EQ(pane.loginPromptsAt.size(), 1u) << pane.output();
        EXPECT_TRUE(pane.changeResults.empty());

        // ssh's own log, in slices of several sizes, names the method once.
        const std::string verbose = readFile(log);
        // The server logs "keyboard-interactive/pam" while the client's log names the method
        // without the suffix, so the expected value is spelled out here instead of being taken
        // from the argument.
        const auto expected = method == "password" ? ObservedSSHAuthentication::password()
                                                   : ObservedSSHAuthentication::otherMethod("keyboard-interactive");
        // Steps of 1 and 7 cut through the middle of lines, and the last size hands over the whole
        // log at once; the result must not depend on the cuts.
        for (std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{512}, verbose.size()}) {
            SCOPED_TRACE(step);
            EXPECT_EQ(authenticationIn(verbose, step), expected) << verbose;
        }
    }
};

} // namespace

// A banner line that holds "password:" arrives before ssh's prompt; only the prompt is a login prompt.
TEST_F(PasswordDialogueTranscript, SshsPasswordPromptAfterABannerNamingThePassword)
{
    TestSupport::TemporaryDirectory folder;
    const std::string banner = folder.file("banner");
    // The temporary stream is closed at the end of this statement, so the banner is completely on
    // disk before the server starts.
    std::ofstream(banner) << "Authorised use only.\nReminder: your password: expires on Friday.\n";
    std::string failure;
    TestPeers::SshdFixture::Options options;
    options.extraConfigLines = {"Banner " + banner};
    auto server = TestPeers::SshdFixture::start(options, &failure);
    ASSERT_TRUE(server) << failure;
    logIn(*server, server->user().name() + "@127.0.0.1's password: ", "password",
          "Reminder: your password: expires on Friday.");
}

TEST_F(PasswordDialogueTranscript, SshsKeyboardInteractivePrompt)
{
    std::string failure;
    TestPeers::SshdFixture::Options options;
    // The client offers password first and keyboard-interactive second. With the first turned off
    // at the server, ssh falls to the second, whose prompt has a different form.
    options.extraConfigLines = {"PasswordAuthentication no"};
    auto server = TestPeers::SshdFixture::start(options, &failure);
    ASSERT_TRUE(server) << failure;
    logIn(*server, "(" + server->user().name() + "@127.0.0.1) Password: ", "keyboard-interactive/pam");
}

// A refused password: the second prompt of the same attempt is reported again.
TEST_F(PasswordDialogueTranscript, ARefusedPasswordIsAskedForAgain)
{
    std::string failure;
    auto server = TestPeers::SshdFixture::start({}, &failure);
    ASSERT_TRUE(server) << failure;
    ASSERT_TRUE(server->appendKnownHostsLine(SshTest::root() + "/known_hosts"));
    const std::string prompt = server->user().name() + "@127.0.0.1's password: ";
    Pane pane;
    ASSERT_TRUE(pane.harness.start("/usr/bin/ssh", sshTo(*server), sshEnvironment()));
    ASSERT_TRUE(pane.waitForPrompt(prompt)) << pane.output();
    ASSERT_TRUE(pane.waitForSilentRead());
    pane.type("not-the-password\r");
    // Both conditions are needed. The typed password is not echoed, so right after typing the
    // output still ends with the first prompt, and testing the ending alone would succeed before
    // the server had answered.
    ASSERT_TRUE(pane.waitUntil([&](const std::string& output) {
        return output.find("Permission denied, please try again.") != std::string::npos && endsWith(output, prompt);
    })) << pane.output();
    EXPECT_EQ(pane.loginPromptsAt.size(), 2u);
    EXPECT_EQ(pane.submittedLogins, std::vector<std::string>{"not-the-password"});
    EXPECT_TRUE(pane.loginCapture.isCapturing());
    ASSERT_TRUE(pane.waitForSilentRead());
    // Two characters and then Ctrl-C: the capture must drop what it holds and report a
    // cancellation, while the terminal turns the same byte into an interrupt that ends ssh.
    pane.type("ab\x03");
    EXPECT_EQ(pane.cancelledLogins, 1);
    EXPECT_TRUE(allZero(pane.loginCapture.retainedBytes()));
    EXPECT_TRUE(pane.harness.waitForExit()) << pane.output();
}

class PasswdTranscript : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (auto reason = TestPeers::SshdFixture::unavailableReason()) FAIL() << *reason;
        std::string failure;
        user = TestPeers::TestUser::create(&failure);
        ASSERT_TRUE(user) << failure;
    }

    // passwd run as the account, in a pty, up to its first prompt; the current password typed there.
    void startPasswd(Pane& pane)
    {
        // Running as the account makes passwd ask for the current password, which it does not ask
        // of root. The C locale fixes the wording that the prompts are matched against.
        ASSERT_TRUE(pane.harness.start("/usr/sbin/runuser", {"-u", user->name(), "--", "passwd"},
                                       std::vector<std::string>{"LANG=C", "PATH=/usr/bin:/bin:/usr/sbin:/sbin"}));
        ASSERT_TRUE(pane.waitForPrompt("Current password: ")) << pane.output();
        // The change counts as started from the prompt alone, before a key has been typed.
        EXPECT_EQ(pane.changeResults, std::vector<Change>{Change::started});
        answer(pane, user->password());
    }

    // A fatal assertion in a helper returns from that helper only; the test body carries on to its
    // own checks.
    void answer(Pane& pane, const std::string& text)
    {
        ASSERT_TRUE(pane.waitForSilentRead());
        pane.type(text + "\r");
    }

    void answerAt(Pane& pane, const std::string& prompt, const std::string& text)
    {
        ASSERT_TRUE(pane.waitForPrompt(prompt)) << pane.output();
        answer(pane, text);
    }

    // The recorder keeps a raw wait status, which has to be unpacked: on Linux an exit code of 1
    // is stored as 256. A child that did not exit normally, or left no status, gives -1.
    int exitStatus(Pane& pane)
    {
        if (!pane.harness.waitForExit() || !pane.harness.recorder->exitCode) return -1;
        const int status = *pane.harness.recorder->exitCode;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::shared_ptr<TestPeers::TestUser> user;
};

TEST_F(PasswdTranscript, SuccessIsVerifiedWithTheTypedPassword)
{
    Pane pane;
    startPasswd(pane);
    answerAt(pane, "New password: ", firstNewPassword);
    // The return moves the capture on by itself: this is checked before the test waits for the
    // retype prompt.
    EXPECT_EQ(pane.changeCapture.state(), PasswordChangeCapture::State::awaitingConfirmation);
    answerAt(pane, "Retype new password: ", firstNewPassword);
    ASSERT_EQ(exitStatus(pane), 0) << pane.output();
    EXPECT_NE(pane.output().find("password updated successfully"), std::string::npos);
    EXPECT_EQ(pane.changeResults, (std::vector<Change>{Change::started, Change::verified}));
    EXPECT_EQ(pane.verifiedPasswords, std::vector<std::string>{firstNewPassword});
    EXPECT_EQ(pane.changeCapture.state(), PasswordChangeCapture::State::idle);
    // Neither the candidate nor the typed line may leave bytes behind once the change is over.
    EXPECT_TRUE(allZero(pane.changeCapture.retainedCandidateBytes()));
    EXPECT_TRUE(allZero(pane.changeCapture.inputCapture().retainedBytes()));
    // The prompt state followed each silent read; the login detector saw no login prompt.
    EXPECT_TRUE(pane.loginPromptsAt.empty());
}

TEST_F(PasswdTranscript, AMismatchIsRejected)
{
    Pane pane;
    startPasswd(pane);
    answerAt(pane, "New password: ", firstNewPassword);
    answerAt(pane, "Retype new password: ", secondNewPassword);
    // Checked before the test waits for more output: the two typed passwords differ, and the keys
    // alone are enough for the rejection.
    EXPECT_EQ(pane.changeResults, (std::vector<Change>{Change::started, Change::rejected}));
    EXPECT_NE(exitStatus(pane), 0);
    EXPECT_NE(pane.output().find("Sorry, passwords do not match."), std::string::npos) << pane.output();
    // Compared again after passwd has printed its refusal, which must not add a second rejection
    // for the same change.
    EXPECT_EQ(pane.changeResults, (std::vector<Change>{Change::started, Change::rejected}));
    EXPECT_EQ(pane.changeCapture.state(), PasswordChangeCapture::State::idle);
    EXPECT_TRUE(allZero(pane.changeCapture.retainedCandidateBytes()));
    EXPECT_TRUE(pane.verifiedPasswords.empty());
}

TEST_F(PasswdTranscript, ATooShortPasswordIsRejectedThenTheNextOneVerified)
{
    Pane pane;
    startPasswd(pane);
    // The same short text is typed both times, so the capture sees no mismatch and the rejection
    // has to come from what passwd prints.
    answerAt(pane, "New password: ", "ab");
    answerAt(pane, "Retype new password: ", "ab");
    // The message and the prompt are matched as one piece, because the output must already hold
    // the refusal when the results are compared. The terminal turns passwd's newline into "\r\n".
    ASSERT_TRUE(pane.waitForPrompt("You must choose a longer password.\r\nNew password: ")) << pane.output();
    EXPECT_EQ(pane.changeResults, (std::vector<Change>{Change::started, Change::rejected}));
    // passwd asks again within the same run, so the capture returns to collecting a new password
    // with an empty candidate, and no second start is reported.
    EXPECT_EQ(pane.changeCapture.state(), PasswordChangeCapture::State::capturingNewPassword);
    EXPECT_EQ(pane.changeCapture.candidateLength(), 0u);
    EXPECT_TRUE(allZero(pane.changeCapture.retainedCandidateBytes()));

    answer(pane, secondNewPassword);
    answerAt(pane, "Retype new password: ", secondNewPassword);
    ASSERT_EQ(exitStatus(pane), 0) << pane.output();
    EXPECT_EQ(pane.changeResults, (std::vector<Change>{Change::started, Change::rejected, Change::verified}));
    EXPECT_EQ(pane.verifiedPasswords, std::vector<std::string>{secondNewPassword});
}

// The account's password has expired: sshd lets the login through into a forced change, which passwd runs in
// the session.
TEST_F(PasswordDialogueTranscript, TheForcedChangeAtLoginIsVerified)
{
    std::string failure;
    auto server = TestPeers::SshdFixture::start({}, &failure);
    ASSERT_TRUE(server) << failure;
    // A last-change day of 0 marks the password as one that must be changed at the next login. The
    // account exists once the fixture has started, so this comes after the start and before ssh
    // connects.
    ASSERT_EQ(TestSupport::runCommand({"chage", "-d", "0", server->user().name()}).status, 0);
    ASSERT_TRUE(server->appendKnownHostsLine(SshTest::root() + "/known_hosts"));

    Pane pane;
    ASSERT_TRUE(pane.harness.start("/usr/bin/ssh", sshTo(*server), sshEnvironment()));
    ASSERT_TRUE(pane.waitForPrompt(server->user().name() + "@127.0.0.1's password: ")) << pane.output();
    ASSERT_TRUE(pane.waitForSilentRead());
    pane.type(server->user().password() + "\r");
    EXPECT_EQ(pane.submittedLogins, std::vector<std::string>{server->user().password()});

    ASSERT_TRUE(pane.waitForPrompt("Current password: ")) << pane.output();
    EXPECT_EQ(pane.changeResults, std::vector<Change>{Change::started});
    // The change is no login: the prompt detector no longer looks, and the login capture is off.
    EXPECT_FALSE(pane.loginMonitoring);
    EXPECT_FALSE(pane.loginCapture.isCapturing());
    // "Current password: " must not have added an entry to the one from the login itself.
    EXPECT_EQ(pane.loginPromptsAt.size(), 1u);
    ASSERT_TRUE(pane.waitForSilentRead());
    pane.type(server->user().password() + "\r");

    ASSERT_TRUE(pane.waitForPrompt("New password: ")) << pane.output();
    ASSERT_TRUE(pane.waitForSilentRead());
    // Typed in pieces, with a mistake taken back.
    pane.type(firstNewPassword.substr(0, 4));
    // The pieces are "Kq7-", a "?" that DEL removes, and "vLx2-Rw9p"; the capture has to arrive at
    // the same text as the uninterrupted retype below, or it would report a mismatch.
    pane.type("?\x7f");
    pane.type(firstNewPassword.substr(4) + "\r");
    ASSERT_TRUE(pane.waitForPrompt("Retype new password: ")) << pane.output();
    ASSERT_TRUE(pane.waitForSilentRead());
    pane.type(firstNewPassword + "\r");

    // Searched for anywhere in the output, since ssh may print more after it when the session
    // closes.
    ASSERT_TRUE(pane.waitForOutput("password updated successfully")) << pane.output();
    EXPECT_TRUE(pane.harness.waitForExit());
    EXPECT_EQ(pane.changeResults, (std::vector<Change>{Change::started, Change::verified}));
    EXPECT_EQ(pane.verifiedPasswords, std::vector<std::string>{firstNewPassword});
    EXPECT_TRUE(allZero(pane.changeCapture.retainedCandidateBytes()));
    EXPECT_TRUE(allZero(pane.changeCapture.inputCapture().retainedBytes()));
}
