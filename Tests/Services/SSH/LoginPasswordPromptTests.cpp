// Test labels: ssh
#include "Kelvary/Services/SSH/LoginPasswordPromptDetector.h"
#include "Kelvary/Services/SSH/LoginPasswordPromptPolicy.h"
#include "Kelvary/Services/SSH/PasswordPromptStateDetector.h"
#include "Kelvary/Services/SSH/TerminalPromptText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace Kelvary;

namespace {

// Checks how terminal output is recognised as a password prompt and what is done about it. Escape
// sequences are stripped from the text, and a line matcher decides whether what remains asks for
// an existing password. One detector follows the current line and reports when the awaiting state
// flips; another reports a login prompt once and then stays silent until reset(). The policy
// finally picks between sending a saved password and capturing a typed one. Both detectors accept
// prompts split over several slices and keep at most 1024 characters.
ByteView bytes(const std::string& text)
{
    return byteView(text);
}

// Kept apart from the text that follows it because a hex escape has no length limit: written in
// one literal, "\x1b" and "7b" would merge into a single escape.
const std::string esc = "\x1b";

} // namespace

TEST(TerminalEscapeRemoval, RemovesCommandsSequencesAndPairs)
{
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    // A sequence runs up to its first byte from @ to ~. In "[12 Password:" that byte is the P, so
    // "assword:" is left and, after the leading a, gives "aassword:". The UTF-8 bytes of the
    // Chinese word lie above that range and end nothing, so the sequence hides them up to the end
    // of the input.
    const std::vector<Case> cases = {
        {"plain text", "Password: ", "Password: "},
        {"colour sequence", esc + "[1;31mPassword:" + esc + "[0m ", "Password: "},
        {"command ended by BEL", "a" + esc + "]0;title\x07" + "b", "ab"},
        {"command ended by ESC backslash", "a" + esc + "]8;;http://x" + esc + "\\b", "ab"},
        {"ESC inside a command is part of it", "a" + esc + "]0;t" + esc + "x\x07" + "b", "ab"},
        {"unterminated command hides the rest", "a" + esc + "]0;title Password:", "a"},
        {"unterminated sequence hides the rest", "a" + esc + "[12;34 \xE5\xAF\x86\xE7\xA2\xBC", "a"},
        {"a letter ends a sequence", "a" + esc + "[12 Password:", "aassword:"},
        {"two-character escape", "a" + esc + "7b", "ab"},
        {"only two characters go", "a" + esc + "(Bb", "aBb"},
        {"escape before a multi-byte scalar drops all of it", "a" + esc + "\xE5\xAF\x86" + "b", "ab"},
        {"trailing ESC", "Password:" + esc, "Password:"},
        {"other control characters stay", "a\rb\x08\x07" "c", "a\rb\x08\x07" "c"},
        {"sequence final byte can be any of @ to ~", "x" + esc + "[?25ly", "xy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(removingTerminalEscapes(c.input), c.expected);
    }
}

TEST(PasswordPromptTest, LinesThatAreAndAreNotPrompts)
{
    struct Case {
        std::string line;
        bool prompt;
    };
    // The colon, ASCII or full-width, has to end the trimmed line, so "Password: sent" and a bare
    // "password" fail. Prompts for a new, repeated or one-time password are refused even where
    // they end in "password:", since an existing password would be the wrong answer to them.
    const std::vector<Case> cases = {
        {"Password:", true},
        {"  alice@example.com's password:  ", true},
        {"(alice@host) Password:", true},
        {"PASSWORD\xEF\xBC\x9A", true},
        {"[sudo] password for admin:", true},
        {"[sudo] password for admin\xEF\xBC\x9A", true},
        {"Retype new password:", false},
        {"New password:", false},
        {"Confirm password:", false},
        {"Enter your verification code:", false},
        {"OTP password:", false},
        {"Enter PIN:", false},
        {"password", false},
        {"Password: sent", false},
        {"\xE5\xAF\x86\xE7\xA2\xBC\xEF\xBC\x9A", true},                                     // 密碼：
        {"\xE5\xAF\x86\xE7\xA0\x81:", true},                                                 // 密码:
        {"\xE8\xAB\x8B\xE8\xBC\xB8\xE5\x85\xA5\xE5\xAF\x86\xE7\xA2\xBC\xEF\xBC\x9A", false}, // 請輸入密碼：
        {"\xE4\xBD\xBF\xE7\x94\xA8\xE8\x80\x85\xE7\x9A\x84\xE5\xAF\x86\xE7\xA2\xBC\xEF\xBC\x9A", true}, // 使用者的密碼：
        {"\xE6\x96\xB0\xE5\xAF\x86\xE7\xA2\xBC\xEF\xBC\x9A", false},                         // 新密碼：
        {"\xE2\x80\x83Password:\xE3\x80\x80", true}, // em space and ideographic space are trimmed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(matchesPasswordPrompt(c.line), c.prompt);
    }
}

TEST(PasswordPromptState, PromptSetsTheStateAndTypingClearsIt)
{
    PasswordPromptStateDetector detector;
    // The optional carries the new state when it changes and is empty when it stays the same. The
    // empty slice below therefore returns nullopt although the detector is still awaiting a
    // password.
    EXPECT_EQ(detector.consume(bytes("Password: ")), std::optional<bool>(true));
    EXPECT_EQ(detector.consume(bytes("")), std::nullopt);
    EXPECT_TRUE(detector.isAwaitingPassword());
    // User input ends the wait and also empties the line, so the old prompt text cannot match
    // again when more output arrives. A second call finds nothing to change and returns nullopt.
    EXPECT_EQ(detector.userInput(), std::optional<bool>(false));
    EXPECT_FALSE(detector.isAwaitingPassword());
    EXPECT_TRUE(detector.currentLine().empty());
    EXPECT_EQ(detector.userInput(), std::nullopt);
}

TEST(PasswordPromptState, OnlyTheLastLineOfASliceCounts)
{
    PasswordPromptStateDetector detector;
    // One slice carries three lines. The first two mention a password or a code but are already
    // ended; the coloured third line alone sets the state.
    EXPECT_EQ(detector.consume(bytes("Retype new password: ok\r\nverification code sent\r\n" + esc + "[32mPassword:" +
                                     esc + "[0m ")),
              std::optional<bool>(true));
    EXPECT_EQ(detector.consume(bytes("\r\n$ ")), std::optional<bool>(false));
    EXPECT_EQ(detector.currentLine(), "$ ");
    // A lone carriage return, a lone line feed and CR LF each end the line.
    for (const std::string lineEnd : {"\r", "\n", "\r\n"}) {
        // PrintToString shows the control characters as escapes, which keeps the trace readable.
        SCOPED_TRACE(testing::PrintToString(lineEnd));
        EXPECT_EQ(detector.consume(bytes("Password:")), std::optional<bool>(true));
        // Ending the line drops the prompt and flips the state back to false. That also prepares
        // the next pass, where the prompt has to report a change to true again.
        EXPECT_EQ(detector.consume(bytes(lineEnd)), std::optional<bool>(false));
        EXPECT_TRUE(detector.currentLine().empty());
    }
}

TEST(PasswordPromptState, BackspaceAndSplitPromptsAndTheLineLimit)
{
    PasswordPromptStateDetector detector;
    EXPECT_EQ(detector.consume(bytes("Pass")), std::nullopt);
    // The line now reads "Password:x", which does not end in a colon, so the state stays false and
    // nothing is reported.
    EXPECT_EQ(detector.consume(bytes("word:x")), std::nullopt);
    EXPECT_EQ(detector.consume(bytes("\b")), std::optional<bool>(true));
    // A backspace removes a whole character, not a byte of it.
    EXPECT_EQ(detector.consume(bytes("\xE5\xAF\x86\b")), std::nullopt);
    // The three-byte character and the backspace cancel out within one slice, leaving the line and
    // the state as they were. Removing a single byte would have left a broken character behind the
    // colon.
    EXPECT_EQ(detector.currentLine(), "Password:");
    // There are more backspaces than the nine characters of "Password:"; the surplus ones do
    // nothing on an empty line.
    EXPECT_EQ(detector.consume(bytes("\b\b\b\b\b\b\b\b\b\b\b")), std::optional<bool>(false));
    EXPECT_TRUE(detector.currentLine().empty());

    // An unterminated control sequence hides the prompt after it.
    EXPECT_EQ(detector.consume(bytes(esc + "[\xE5\xAF\x86\xE7\xA2\xBC\xEF\xBC\x9A")), std::nullopt);
    // The carriage return starts a new line, which discards the open control sequence, and the
    // same prompt is now visible.
    EXPECT_EQ(detector.consume(bytes("\r\xE5\xAF\x86\xE7\xA2\xBC\xEF\xBC\x9A")), std::optional<bool>(true));
    EXPECT_EQ(detector.userInput(), std::optional<bool>(false));

    EXPECT_EQ(detector.consume(bytes(std::string(2000, 'x'))), std::nullopt);
    // Of 2000 characters the last 1024 are kept. The tail has to survive because a prompt stands
    // at the end of the line.
    EXPECT_EQ(detector.currentLine(), std::string(1024, 'x'));
    // The repeated byte is a UTF-8 lead byte with no continuation bytes. Malformed text before a
    // prompt, on a line that is already full, must not keep the prompt from matching.
    EXPECT_EQ(detector.consume(bytes(std::string(1000, '\xE5') + "Password:")), std::optional<bool>(true));
    EXPECT_EQ(detector.currentLine().substr(detector.currentLine().size() - 9), "Password:");
}

TEST(LoginPasswordPrompt, SshsPromptsAreFoundInAnyCaseAndAcrossSlices)
{
    // Each inner list is one login's output, cut so that the prompt becomes complete in its last
    // slice. The third one joins "PASS" and "WORD: " and also shows that case is ignored.
    const std::vector<std::vector<std::string>> transcripts = {
        {"\ralice@example.com's password: "},
        {"(alice@example.com) Password: "},
        {"Last failed login\r\n", "(alice@exa", "mple.com) PASS", "WORD: "},
        {"alice@host's password:"},
        {esc + "[1mPassword:" + esc + "[0m "},
    };
    for (const auto& slices : transcripts) {
        SCOPED_TRACE(slices.front());
        LoginPasswordPromptDetector detector;
        bool hit = false;
        for (std::size_t i = 0; i < slices.size(); ++i) {
            hit = detector.consume(bytes(slices[i]));
            // A hit is expected at the last slice and at no earlier one, so a partial prompt must
            // not trigger.
            EXPECT_EQ(hit, i + 1 == slices.size()) << i;
        }
        EXPECT_TRUE(detector.didHandlePasswordPrompt());
        EXPECT_TRUE(detector.promptBuffer().empty());
        // Once a prompt has been handled, a further one is ignored until reset() makes the
        // detector ready again.
        EXPECT_FALSE(detector.consume(bytes("Password: ")));
        detector.reset();
        EXPECT_TRUE(detector.consume(bytes("Password: ")));
    }
}

TEST(LoginPasswordPrompt, TheWordOnAnEndedLineIsNoPrompt)
{
    // In the first five outputs the colon is followed by more text or by a line end, so the line
    // being written when the slice ends is not a password prompt. The last two lack the word or
    // the colon.
    const std::vector<std::string> outputs = {
        "Your password: expires in 3 days\r\n",
        "NOTICE: a password: is required for sudo\r\n$ ",
        "password: \r\n",
        "Password: sent\r",
        "Password:\r\n" + esc + "[?2004h$ ",
        "Enter PIN:",
        "password",
    };
    for (const auto& output : outputs) {
        SCOPED_TRACE(output);
        LoginPasswordPromptDetector detector;
        EXPECT_FALSE(detector.consume(bytes(output)));
        // A rejected line must not count as handled, or the real prompt that follows it would be
        // missed.
        EXPECT_FALSE(detector.didHandlePasswordPrompt());
    }
    // After the banner, the prompt on the next line is found.
    LoginPasswordPromptDetector detector;
    EXPECT_FALSE(detector.consume(bytes("Your password: expires in 3 days\r\n")));
    EXPECT_TRUE(detector.consume(bytes("alice@host's password: ")));
}

TEST(LoginPasswordPrompt, KeepsTheLast1024Characters)
{
    LoginPasswordPromptDetector detector;
    EXPECT_FALSE(detector.consume(bytes(std::string(3000, 'y'))));
    EXPECT_EQ(detector.promptBuffer(), std::string(1024, 'y'));
    // The buffer is already full, so the oldest characters make room. The prompt is found even
    // though it directly follows the run of y with no blank between them.
    EXPECT_TRUE(detector.consume(bytes("password: ")));
}

TEST(LoginPasswordPromptPolicy, SendsTheSavedPasswordOncePerAttempt)
{
    LoginPasswordPromptPolicy policy;
    using Action = LoginPasswordPromptPolicy::Action;
    // Asking with false leads to a typed password and does not use up the saved one, so the next
    // call with true can still send it.
    EXPECT_EQ(policy.actionAtPrompt(false), Action::captureTypedPassword);
    EXPECT_FALSE(policy.didAttemptSavedPassword());
    EXPECT_EQ(policy.actionAtPrompt(true), Action::sendSavedPassword);
    // The saved password has gone out once; a second prompt in the same attempt falls back to
    // typing instead of sending it again. reset() opens a new attempt.
    EXPECT_EQ(policy.actionAtPrompt(true), Action::captureTypedPassword);
    EXPECT_TRUE(policy.didAttemptSavedPassword());
    policy.reset();
    EXPECT_EQ(policy.actionAtPrompt(true), Action::sendSavedPassword);
}
