// Test labels: pty
// The snippet prompt guard fed with exactly the slices the process host delivers from real children in a real
// pty, and the input a user would type, in the order the pane view hands both over.

#include "Kelvary/Models/Snippets/SnippetInputPromptGuard.h"
#include "Support/ProcessHarness.h"
#include "Support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

using Kelvary::SnippetInputPromptGuard;
using OndrelTest::ProcessHarness;

namespace {

const std::string python = "/usr/bin/python3";
const std::string bash = "/usr/bin/bash";
const std::string shellPrompt = "ready$ ";
const std::string passphrase = "correct horse";

std::vector<std::string> childEnvironment(const std::string& home, std::vector<std::string> extra = {})
{
    std::vector<std::string> environment = {"TERM=xterm-256color", "LANG=C.UTF-8", "PATH=/usr/bin:/bin",
                                            "HOME=" + home};
    environment.insert(environment.end(), extra.begin(), extra.end());
    return environment;
}

std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A pane: every output slice reaches the guard before anything else, every input chunk before the child.
class GuardedPane {
public:
    GuardedPane()
    {
        harness.recorder->onData = [this](std::span<const std::uint8_t> slice) {
            guard.receive(slice);
            sliceSizes.push_back(slice.size());
        };
    }

    void type(const std::string& text)
    {
        guard.userInput({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
        harness.send(text);
    }

    bool waitUntil(const std::function<bool(const std::string&)>& done)
    {
        auto recorder = harness.recorder;
        return harness.loop->runUntil([&] { return done(recorder->output) || recorder->exited; })
            && done(recorder->output);
    }
    bool waitForOccurrences(const std::string& text, std::size_t count)
    {
        return waitUntil([&](const std::string& output) { return occurrences(output, text) >= count; });
    }
    // bash prints its prompt before its line editor is ready for a signal; a Ctrl-C that lands in between
    // (seen on a loaded machine) is dropped with no new prompt. Give it a moment first.
    void letTheLineEditorSettle() { harness.loop->runUntil([] { return false; }, std::chrono::milliseconds(300)); }
    bool waitForExit() { return harness.waitForExit(); }
    const std::string& output() const { return harness.recorder->output; }

    ProcessHarness harness;
    SnippetInputPromptGuard guard;
    std::vector<std::size_t> sliceSizes;
};

// Whether some slice of the output ended inside a multi-byte character.
bool sliceEndedInsideACharacter(const std::string& output, const std::vector<std::size_t>& sizes)
{
    std::size_t offset = 0;
    for (std::size_t size : sizes) {
        offset += size;
        if (offset < output.size() && (static_cast<unsigned char>(output[offset]) & 0xC0) == 0x80) return true;
    }
    return false;
}

} // namespace

TEST(SnippetPromptGuardPty, SilentReadBlocksUntilTheAnswerIsEntered)
{
    TestSupport::TemporaryDirectory home;
    GuardedPane pane;
    // The prompt comes from a variable so that the echoed command line holds no prompt word of its own.
    ASSERT_TRUE(pane.harness.start(bash, {"--norc", "--noprofile", "-i"},
                                   childEnvironment(home.path(), {"PS1=" + shellPrompt, "PROMPT_TEXT=Password: "})));
    ASSERT_TRUE(pane.waitForOccurrences(shellPrompt, 1)) << pane.output();
    EXPECT_FALSE(pane.guard.isBlocked());

    pane.type("read -s -p \"$PROMPT_TEXT\" answer; echo; echo \"got-$answer\"\r");
    ASSERT_TRUE(pane.waitUntil([](const std::string& output) { return endsWith(output, "Password: "); })) << pane.output();
    EXPECT_TRUE(pane.guard.isBlocked()) << pane.guard.line();

    pane.type("abc");
    EXPECT_TRUE(pane.guard.isBlocked());
    pane.type("\r");
    EXPECT_FALSE(pane.guard.isBlocked());
    ASSERT_TRUE(pane.waitForOccurrences(shellPrompt, 2)) << pane.output();
    EXPECT_NE(pane.output().find("got-abc"), std::string::npos);
    EXPECT_FALSE(pane.guard.isBlocked()) << pane.guard.line();
    pane.type("exit\r");
    EXPECT_TRUE(pane.waitForExit());
}

// On a pty every line end of ordinary output is CR LF, one character and no line end of its own, so output
// that contains a prompt word keeps the shell's next prompt blocked until the user's next Enter or Ctrl-C.
TEST(SnippetPromptGuardPty, EchoedPromptWordKeepsTheNextShellPromptBlocked)
{
    TestSupport::TemporaryDirectory home;
    GuardedPane pane;
    ASSERT_TRUE(pane.harness.start(bash, {"--norc", "--noprofile", "-i"},
                                   childEnvironment(home.path(), {"PS1=" + shellPrompt})));
    ASSERT_TRUE(pane.waitForOccurrences(shellPrompt, 1)) << pane.output();

    pane.type("echo password\r");
    ASSERT_TRUE(pane.waitForOccurrences(shellPrompt, 2)) << pane.output();
    EXPECT_TRUE(pane.guard.isBlocked()) << pane.guard.line();
    pane.type("\r");
    EXPECT_FALSE(pane.guard.isBlocked());
    ASSERT_TRUE(pane.waitForOccurrences(shellPrompt, 3)) << pane.output();
    EXPECT_FALSE(pane.guard.isBlocked()) << pane.guard.line();

    pane.type("echo password\r");
    ASSERT_TRUE(pane.waitForOccurrences(shellPrompt, 4)) << pane.output();
    EXPECT_TRUE(pane.guard.isBlocked()) << pane.guard.line();
    pane.letTheLineEditorSettle();
    pane.type("\x03");
    EXPECT_FALSE(pane.guard.isBlocked());
    ASSERT_TRUE(pane.waitForOccurrences(shellPrompt, 5)) << pane.output();
    EXPECT_FALSE(pane.guard.isBlocked()) << pane.guard.line();
    pane.type("exit\r");
    EXPECT_TRUE(pane.waitForExit());
}

TEST(SnippetPromptGuardPty, KeyPassphrasePromptsBlock)
{
    TestSupport::TemporaryDirectory folder;
    const std::string sshKey = folder.file("id_ed25519");
    const std::string pemKey = folder.file("key.pem");
    ASSERT_EQ(TestSupport::runCommand({"ssh-keygen", "-q", "-t", "ed25519", "-N", passphrase, "-C", "", "-f", sshKey}).status, 0);
    ASSERT_EQ(TestSupport::runCommand({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                                       "-aes-256-cbc", "-quiet", "-pass", "pass:" + passphrase, "-out", pemKey})
                  .status,
              0);

    struct Case {
        const char* name;
        std::string executable;
        std::vector<std::string> args;
        std::string promptWord;
    };
    // What the programs print once the key is open goes to a file: base64 may spell "otp".
    const std::vector<Case> cases = {
        {"ssh-keygen -y", "/bin/sh", {"-c", "ssh-keygen -y -f \"$1\" > \"$1.pub\"", "sh", sshKey}, "passphrase"},
        {"openssl rsa -in", "/bin/sh", {"-c", "openssl rsa -in \"$1\" -noout", "sh", pemKey}, "pass phrase"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GuardedPane pane;
        ASSERT_TRUE(pane.harness.start(c.executable, c.args, childEnvironment(folder.path())));
        ASSERT_TRUE(pane.waitUntil([&](const std::string& output) {
            return output.find(c.promptWord) != std::string::npos && (endsWith(output, ":") || endsWith(output, ": "));
        })) << pane.output();
        EXPECT_TRUE(pane.guard.isBlocked()) << pane.guard.line();

        pane.type(passphrase + "\r");
        EXPECT_FALSE(pane.guard.isBlocked());
        ASSERT_TRUE(pane.waitForExit());
        EXPECT_EQ(pane.harness.recorder->exitCode, 0) << pane.output();
        EXPECT_FALSE(pane.guard.isBlocked()) << pane.guard.line();
    }
}

const std::string chinesePrompt = "\xE8\xAB\x8B\xE8\xBC\xB8\xE5\x85\xA5\xE5\xAF\x86\xE7\xA2\xBC\xEF\xBC\x9A"; // 請輸入密碼：

// One write of a 4085-byte line and a Chinese prompt. The pty hands it out as 4095 and 8 bytes, cut inside 密;
// the process host gathers reads while more is ready, so whether the guard sees the cut depends on timing.
TEST(SnippetPromptGuardPty, LongLineAndChinesePromptInOneWriteBlocks)
{
    TestSupport::TemporaryDirectory home;
    GuardedPane pane;
    ASSERT_TRUE(pane.harness.start(
        python,
        {"-c", "import os, sys\nos.write(1, b'x' * 4085 + '\\u8acb\\u8f38\\u5165\\u5bc6\\u78bc\\uff1a'.encode())\nsys.stdin.readline()"},
        childEnvironment(home.path())));
    ASSERT_TRUE(pane.waitUntil([&](const std::string& output) { return endsWith(output, chinesePrompt); })) << pane.output();
    ASSERT_EQ(pane.output().size(), 4085 + chinesePrompt.size());
    std::string sizes;
    for (std::size_t size : pane.sliceSizes) sizes += std::to_string(size) + " ";
    SCOPED_TRACE("slices: " + sizes);
    EXPECT_TRUE(pane.guard.isBlocked()) << pane.guard.line();
    EXPECT_EQ(pane.guard.line().find("\xEF\xBF\xBD"), std::string::npos);

    pane.type("x\r");
    EXPECT_FALSE(pane.guard.isBlocked());
    EXPECT_TRUE(pane.waitForExit());
}

// The same prompt written in two pieces cut inside 密, the second only after the first has reached the pane, as
// an ssh channel can hand a remote program's output over: two slices, the first ending inside the character.
TEST(SnippetPromptGuardPty, PromptCutInsideACharacterBetweenSlicesBlocks)
{
    TestSupport::TemporaryDirectory home;
    GuardedPane pane;
    ASSERT_TRUE(pane.harness.start(python,
                                   {"-c", "import os, signal, sys\n"
                                          "signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGUSR1})\n"
                                          "prompt = '\\u8acb\\u8f38\\u5165\\u5bc6\\u78bc\\uff1a'.encode()\n"
                                          "os.write(1, prompt[:10])\n"
                                          "signal.sigwait({signal.SIGUSR1})\n"
                                          "os.write(1, prompt[10:])\n"
                                          "sys.stdin.readline()\n"},
                                   childEnvironment(home.path())));
    const std::string firstPiece = chinesePrompt.substr(0, 10);
    ASSERT_TRUE(pane.waitUntil([&](const std::string& output) { return output == firstPiece; })) << pane.output();
    EXPECT_FALSE(pane.guard.isBlocked());

    ASSERT_EQ(::kill(pane.harness.process->shellPid(), SIGUSR1), 0);
    ASSERT_TRUE(pane.waitUntil([&](const std::string& output) { return output == chinesePrompt; })) << pane.output();
    EXPECT_TRUE(sliceEndedInsideACharacter(pane.output(), pane.sliceSizes));
    EXPECT_TRUE(pane.guard.isBlocked()) << pane.guard.line();
    EXPECT_EQ(pane.guard.line(), chinesePrompt);

    pane.type("x\r");
    EXPECT_FALSE(pane.guard.isBlocked());
    EXPECT_TRUE(pane.waitForExit());
}

TEST(SnippetPromptGuardPty, LoneCarriageReturnFromTheChildLiftsTheBlock)
{
    TestSupport::TemporaryDirectory home;
    GuardedPane pane;
    // SIGUSR1 is blocked before the prompt is printed and then waited for, so the signal cannot come too early.
    ASSERT_TRUE(pane.harness.start(python,
                                   {"-c", "import signal, sys\n"
                                          "signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGUSR1})\n"
                                          "sys.stdout.write('Password: '); sys.stdout.flush()\n"
                                          "signal.sigwait({signal.SIGUSR1})\n"
                                          "sys.stdout.write('\\r 50% copied'); sys.stdout.flush()\n"
                                          "sys.stdin.readline()\n"},
                                   childEnvironment(home.path())));
    ASSERT_TRUE(pane.waitUntil([](const std::string& output) { return endsWith(output, "Password: "); })) << pane.output();
    EXPECT_TRUE(pane.guard.isBlocked());

    ASSERT_EQ(::kill(pane.harness.process->shellPid(), SIGUSR1), 0);
    ASSERT_TRUE(pane.waitUntil([](const std::string& output) { return endsWith(output, "copied"); })) << pane.output();
    EXPECT_FALSE(pane.guard.isBlocked()) << pane.guard.line();
    EXPECT_EQ(pane.guard.line(), " 50% copied");

    pane.type("\r");
    EXPECT_TRUE(pane.waitForExit());
}
