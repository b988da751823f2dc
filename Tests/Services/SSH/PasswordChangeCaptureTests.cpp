// Test labels: ssh
#include "Kelvary/Services/SSH/PasswordChangeCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace Kelvary;
using Kind = PasswordChangeCaptureResult::Kind;
using State = PasswordChangeCapture::State;

namespace {

// Drives a capture that learns a new password from a password change in the terminal, with screen
// output going to consumeOutput() and keystrokes to consumeInput(). The current-password prompt
// starts it; the new password is then captured, captured again as confirmation, and compared.
// Matching entries are not enough: the password is handed out as verified after the output reports
// success. Failure text, an aborted or empty entry, an overflow or a mismatch rejects it. The
// tests follow state() through this order and check that the candidate and the input storage are
// zeroed whenever the capture lets go of them.
ByteView bytes(const std::string& text)
{
    return byteView(text);
}

bool allZero(ByteView storage)
{
    return std::all_of(storage.begin(), storage.end(), [](std::uint8_t byte) { return byte == 0; });
}

// Looks at both places that can hold typed bytes, the stored candidate and the inner input
// capture. The zero checks are needed beside the length, since a length of 0 says nothing about
// bytes still lying in the storage. The output buffer is not covered, so tests check it
// separately.
bool holdsNothing(const PasswordChangeCapture& capture)
{
    return allZero(capture.retainedCandidateBytes()) && allZero(capture.inputCapture().retainedBytes())
        && capture.candidateLength() == 0 && !capture.inputCapture().isCapturing();
}

// Drives a capture up to `awaitingOutcome` with the dialogue of Debian's passwd.
void confirm(PasswordChangeCapture& capture, const std::string& password)
{
    // A failing ASSERT returns from this helper and not from the test that called it, so the
    // caller goes on with a capture in the wrong state and its own checks fail after this one.
    ASSERT_EQ(capture.consumeOutput(bytes("Changing password for alice.\r\nCurrent password: ")).kind, Kind::started);
    // The current password is typed while nothing is being captured: the state stays at
    // sawCurrentPassword and the bytes are not kept.
    ASSERT_EQ(capture.consumeInput(bytes("old-secret\r")).kind, Kind::pending);
    ASSERT_EQ(capture.state(), State::sawCurrentPassword);
    capture.consumeOutput(bytes("\r\n"));
    ASSERT_EQ(capture.consumeOutput(bytes("New password: ")).kind, Kind::pending);
    ASSERT_EQ(capture.state(), State::capturingNewPassword);
    ASSERT_EQ(capture.consumeInput(bytes(password + "\r")).kind, Kind::pending);
    ASSERT_EQ(capture.state(), State::awaitingConfirmation);
    ASSERT_EQ(capture.consumeOutput(bytes("\r\nRetype new password: ")).kind, Kind::pending);
    ASSERT_EQ(capture.state(), State::capturingConfirmation);
    // The second entry equals the first, yet the result is still pending, because the remote
    // program may refuse the password even now.
    ASSERT_EQ(capture.consumeInput(bytes(password + "\r")).kind, Kind::pending);
    ASSERT_EQ(capture.state(), State::awaitingOutcome);
}

} // namespace

TEST(PasswordChangeCapture, SuccessCarriesExactlyTheTypedBytes)
{
    // The success text is matched in several wordings, the last of them Chinese, and regardless of
    // a "passwd:" prefix.
    for (const std::string verdict :
         {"passwd: all authentication tokens updated successfully.\r\n", "passwd: password updated successfully\r\n",
          "\xE5\xAF\x86\xE7\xA2\xBC\xE5\xB7\xB2\xE6\x88\x90\xE5\x8A\x9F\xE6\x9B\xB4\xE6\x96\xB0\r\n"}) {
        SCOPED_TRACE(verdict);
        PasswordChangeCapture capture;
        // The password mixes a two-byte character, a blank and the control byte 0x01. None of them
        // is an editing key here, so all must come back unchanged.
        confirm(capture, "n\xC3\xA9w pass\x01");
        capture.consumeOutput(bytes("\r\n"));
        auto result = capture.consumeOutput(bytes(verdict));
        ASSERT_EQ(result.kind, Kind::verified);
        EXPECT_EQ(stringOf(result.password.view()), "n\xC3\xA9w pass\x01");
        // After success the capture returns to idle and holds nothing; the result carries the
        // password.
        EXPECT_EQ(capture.state(), State::idle);
        EXPECT_TRUE(capture.outputBuffer().empty());
        EXPECT_TRUE(holdsNothing(capture));
    }
}

TEST(PasswordChangeCapture, PromptVariantsAreRecognised)
{
    struct Case {
        std::string current;
        std::string next;
        std::string confirmation;
    };
    // The variants differ in wording, letter case, language, colour sequences, the full-width
    // colon and the blank after the colon. The three prompts of a case still have to be told
    // apart, as the confirmation text contains the new-password text.
    const std::vector<Case> cases = {
        {"(current) UNIX password: ", "Enter new UNIX password: ", "Retype new UNIX password: "},
        {"Old Password:", "New Password\xEF\xBC\x9A", "Verify new password:"},
        {"\x1b[1mCurrent password:\x1b[0m ", "\x1b[1mNew password:\x1b[0m ", "\x1b[1mRepeat new password:\x1b[0m "},
        {"\xE7\x9B\xAE\xE5\x89\x8D\xE5\xAF\x86\xE7\xA2\xBC\xEF\xBC\x9A", "\xE6\x96\xB0\xE5\xAF\x86\xE7\xA2\xBC\xEF\xBC\x9A",
         "\xE7\xA2\xBA\xE8\xAA\x8D\xE6\x96\xB0\xE5\xAF\x86\xE7\xA2\xBC\xEF\xBC\x9A"}, // 目前密碼： 新密碼： 確認新密碼：
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.current);
        PasswordChangeCapture capture;
        EXPECT_EQ(capture.consumeOutput(bytes(c.current)).kind, Kind::started);
        capture.consumeOutput(bytes("\r\n"));
        capture.consumeOutput(bytes(c.next));
        EXPECT_EQ(capture.state(), State::capturingNewPassword);
        capture.consumeInput(bytes("pw\r"));
        capture.consumeOutput(bytes("\r\n"));
        capture.consumeOutput(bytes(c.confirmation));
        EXPECT_EQ(capture.state(), State::capturingConfirmation);
    }
}

TEST(PasswordChangeCapture, SplitPromptsAndTheConfirmationPromptBeforeANewOne)
{
    PasswordChangeCapture capture;
    EXPECT_EQ(capture.consumeOutput(bytes("Current pass")).kind, Kind::pending);
    EXPECT_EQ(capture.consumeOutput(bytes("word: ")).kind, Kind::started);
    // A confirmation prompt also ends in "new password:", and is none.
    capture.consumeOutput(bytes("\r\nRetype new password: "));
    // Accepting this prompt would capture a confirmation as if it were the new password, so the
    // state must not move.
    EXPECT_EQ(capture.state(), State::sawCurrentPassword);
    capture.consumeOutput(bytes("\r\nNew pass"));
    // "New pass" is not yet a prompt; the state moves when "word:" completes it in the next slice.
    EXPECT_EQ(capture.state(), State::sawCurrentPassword);
    capture.consumeOutput(bytes("word:"));
    EXPECT_EQ(capture.state(), State::capturingNewPassword);
}

TEST(PasswordChangeCapture, KeystrokesOutsideTheTwoCapturesAreNotLookedAt)
{
    PasswordChangeCapture capture;
    EXPECT_EQ(capture.consumeInput(bytes("idle\r")).kind, Kind::pending);
    capture.consumeOutput(bytes("Current password: "));
    // No capture is open between the current-password prompt and the new-password prompt, so the
    // old password never enters the storage.
    EXPECT_EQ(capture.consumeInput(bytes("the current one\r")).kind, Kind::pending);
    EXPECT_EQ(capture.state(), State::sawCurrentPassword);
    EXPECT_TRUE(holdsNothing(capture));
    capture.consumeOutput(bytes("\r\nNew password: "));
    capture.consumeInput(bytes("abc\r"));
    // The return after "abc" closed the first capture and the second opens with the confirmation
    // prompt. Text typed in between is ignored, and the candidate keeps its 3 bytes.
    EXPECT_EQ(capture.consumeInput(bytes("typed ahead\r")).kind, Kind::pending);
    EXPECT_EQ(capture.state(), State::awaitingConfirmation);
    EXPECT_EQ(capture.candidateLength(), 3u);
}

TEST(PasswordChangeCapture, EveryAbandonedPathRejectsAndZeroes)
{
    // The before step brings a fresh capture to the point under test, and typed is the slice that
    // must make it reject.
    struct Case {
        const char* name;
        std::function<void(PasswordChangeCapture&)> before;
        std::string typed;
    };
    // Leaves "partial" in the input capture without a return, so there are bytes to wipe when the
    // case aborts.
    const auto toNewPassword = [](PasswordChangeCapture& capture) {
        capture.consumeOutput(bytes("Current password: "));
        capture.consumeOutput(bytes("\r\nNew password: "));
        capture.consumeInput(bytes("partial"));
    };
    // Submits "partial" as the candidate and then leaves "part" typed at the confirmation, so both
    // stores hold something.
    const auto toConfirmation = [&](PasswordChangeCapture& capture) {
        toNewPassword(capture);
        capture.consumeInput(bytes("\r"));
        capture.consumeOutput(bytes("\r\nRetype new password: "));
        capture.consumeInput(bytes("part"));
    };
    // The confirmation cases complete "part". "ia1" gives "partia1", equal in length to "partial"
    // but with a digit at the end; "ialX" gives "partialX", one byte longer; delete leaves "par",
    // a mere prefix. Together they rule out a comparison by length or by prefix alone. In the
    // overflow case, 4096 bytes are added to the 7 already held.
    const std::vector<Case> cases = {
        {"Ctrl-C at the new password", toNewPassword, "\x03"},
        {"Ctrl-D at the new password", toNewPassword, "\x04"},
        {"Return alone at the new password", toNewPassword, "\x15\r"},
        {"overflow at the new password", toNewPassword, std::string(4096, 'x')},
        {"Ctrl-C at the confirmation", toConfirmation, "\x03"},
        {"a different confirmation", toConfirmation, "ia1\r"},
        {"a longer confirmation", toConfirmation, "ialX\r"},
        {"a prefix as confirmation", toConfirmation, "\x7F\r"},
        {"Return alone at the confirmation", toConfirmation, "\x15\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PasswordChangeCapture capture;
        c.before(capture);
        // Without this check the test for zeroed storage below could pass because nothing had ever
        // been stored.
        EXPECT_FALSE(allZero(capture.inputCapture().retainedBytes()));
        EXPECT_EQ(capture.consumeInput(bytes(c.typed)).kind, Kind::rejected);
        EXPECT_EQ(capture.state(), State::idle);
        EXPECT_TRUE(holdsNothing(capture));
        EXPECT_TRUE(capture.outputBuffer().empty());
    }
}

TEST(PasswordChangeCapture, FailurePhrasesReject)
{
    for (const std::string failure :
         {"Sorry, passwords do not match.\r\n", "passwd: Authentication token manipulation error\r\n",
          "passwd: password unchanged\r\n"}) {
        SCOPED_TRACE(failure);
        // Failure text can arrive before the confirmation prompt, when the program refuses the
        // first entry outright. The candidate has to be dropped at that point too.
        PasswordChangeCapture waitingForConfirmation;
        waitingForConfirmation.consumeOutput(bytes("Current password: "));
        waitingForConfirmation.consumeOutput(bytes("\r\nNew password: "));
        waitingForConfirmation.consumeInput(bytes("candidate\r"));
        EXPECT_FALSE(allZero(waitingForConfirmation.retainedCandidateBytes()));
        EXPECT_EQ(waitingForConfirmation.consumeOutput(bytes("\r\n" + failure)).kind, Kind::rejected);
        EXPECT_TRUE(holdsNothing(waitingForConfirmation));

        // The same text is sent again after both entries matched, where the capture is waiting for
        // the outcome.
        PasswordChangeCapture waitingForVerdict;
        confirm(waitingForVerdict, "candidate");
        EXPECT_EQ(waitingForVerdict.consumeOutput(bytes("\r\n" + failure)).kind, Kind::rejected);
        EXPECT_EQ(waitingForVerdict.state(), State::idle);
        EXPECT_TRUE(holdsNothing(waitingForVerdict));
    }
}

TEST(PasswordChangeCapture, ARefusedNewPasswordIsCapturedAfresh)
{
    PasswordChangeCapture capture;
    confirm(capture, "short");
    // The refusal and the next new-password prompt come in one slice. The result is rejected for
    // the old candidate, while the state is already capturing the next one, so rejected does not
    // imply idle.
    auto result = capture.consumeOutput(bytes("\r\nYou must choose a longer password.\r\nNew password: "));
    EXPECT_EQ(result.kind, Kind::rejected);
    EXPECT_EQ(capture.state(), State::capturingNewPassword);
    EXPECT_EQ(capture.candidateLength(), 0u);
    // The old candidate must be gone before the new entry is stored, or the two could mix.
    EXPECT_TRUE(allZero(capture.retainedCandidateBytes()));

    // The dialogue continues without another current-password prompt, and the verified result must
    // hold this second entry and not "short".
    capture.consumeInput(bytes("a much longer one\r"));
    capture.consumeOutput(bytes("\r\nRetype new password: "));
    capture.consumeInput(bytes("a much longer one\r"));
    result = capture.consumeOutput(bytes("\r\npasswd: password updated successfully\r\n"));
    ASSERT_EQ(result.kind, Kind::verified);
    EXPECT_EQ(stringOf(result.password.view()), "a much longer one");
}

TEST(PasswordChangeCapture, TheVerdictIsFoundAfterLongOutput)
{
    PasswordChangeCapture capture;
    confirm(capture, "pw");
    // Sends 100 lines of 101 characters, 10100 in all, more than the buffer keeps. Its size must
    // end exactly at the maximum, with older text dropped, so that a verdict arriving later is
    // still seen.
    for (int i = 0; i < 100; ++i) capture.consumeOutput(bytes(std::string(100, 'z') + "\n"));
    EXPECT_EQ(capture.outputBuffer().size(), PasswordChangeCapture::maximumOutputCharacters);
    EXPECT_EQ(capture.consumeOutput(bytes("password has been changed\r\n")).kind, Kind::verified);
}

TEST(PasswordChangeCapture, ResetDropsEverything)
{
    PasswordChangeCapture capture;
    capture.consumeOutput(bytes("Current password: "));
    capture.consumeOutput(bytes("\r\nNew password: "));
    capture.consumeInput(bytes("first\r"));
    capture.consumeOutput(bytes("\r\nRetype new password: "));
    // At this point "first" is stored as the candidate and "fir" as the open confirmation, so
    // reset() has both to wipe.
    capture.consumeInput(bytes("fir"));
    capture.reset();
    EXPECT_EQ(capture.state(), State::idle);
    EXPECT_TRUE(holdsNothing(capture));
    EXPECT_TRUE(capture.outputBuffer().empty());
    // These bytes would have completed "first" and moved on to awaiting the outcome. After the
    // reset they are ignored.
    EXPECT_EQ(capture.consumeInput(bytes("st\r")).kind, Kind::pending);
}
