/*
 * Steps a state machine through a password-change dialogue that is fed from two sides: pane output
 * moves it from prompt to prompt, and typed input fills the two captures. consumeOutput keeps a
 * bounded tail of decoded text and matches its normalized form against the phrase lists, while
 * consumeInput runs the line editor in the capturing states alone. The first entry becomes
 * candidate_, the second is compared with it, and the candidate is handed out only from
 * awaitingOutcome. Refusals go back to idle through reset, except a fresh new-password prompt
 * after the confirmation, which restarts the capture.
 */
#include "Kelvary/Services/SSH/PasswordChangeCapture.h"

#include "Kelvary/Models/Common/UnicodeText.h"
#include "Kelvary/Services/SSH/TerminalPromptText.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace Kelvary {

namespace {

// The colon "：" in these lists is the full-width one, U+FF1A.
constexpr std::array<std::string_view, 13> currentPasswordPrompts = {
    "current password:",
    "current unix password:",
    "(current) unix password:",
    "old password:",
    "current password\uff1a",
    "\u76ee\u524d\u5bc6\u78bc:",       // 目前密碼:
    "\u76ee\u524d\u5bc6\u78bc\uff1a",  // 目前密碼：
    "\u5f53\u524d\u5bc6\u7801:",       // 当前密码:
    "\u5f53\u524d\u5bc6\u7801\uff1a",  // 当前密码：
    "\u820a\u5bc6\u78bc:",             // 舊密碼:
    "\u820a\u5bc6\u78bc\uff1a",        // 舊密碼：
    "\u65e7\u5bc6\u7801:",             // 旧密码:
    "\u65e7\u5bc6\u7801\uff1a",        // 旧密码：
};

// Older pam_unix asks "Retype new UNIX password:" after its "Enter new UNIX password:".
constexpr std::array<std::string_view, 15> confirmationPrompts = {
    "retype new password:",
    "retype new unix password:",
    "repeat new password:",
    "confirm new password:",
    "verify new password:",
    "re-enter new password:",
    "new password again:",
    "\u518d\u6b21\u8f38\u5165\u65b0\u5bc6\u78bc:",       // 再次輸入新密碼:
    "\u518d\u6b21\u8f38\u5165\u65b0\u5bc6\u78bc\uff1a",  // 再次輸入新密碼：
    "\u518d\u6b21\u8f93\u5165\u65b0\u5bc6\u7801:",       // 再次输入新密码:
    "\u518d\u6b21\u8f93\u5165\u65b0\u5bc6\u7801\uff1a",  // 再次输入新密码：
    "\u78ba\u8a8d\u65b0\u5bc6\u78bc:",                   // 確認新密碼:
    "\u78ba\u8a8d\u65b0\u5bc6\u78bc\uff1a",              // 確認新密碼：
    "\u786e\u8ba4\u65b0\u5bc6\u7801:",                   // 确认新密码:
    "\u786e\u8ba4\u65b0\u5bc6\u7801\uff1a",              // 确认新密码：
};

// Entries are matched as line endings, so "Enter new UNIX password:" is covered by the second one.
// They must be in lower case, since the output is lower-cased before the comparison.
constexpr std::array<std::string_view, 8> newPasswordPrompts = {
    "new password:",
    "new unix password:",
    "enter new password:",
    "new password\uff1a",
    "\u65b0\u5bc6\u78bc:",             // 新密碼:
    "\u65b0\u5bc6\u78bc\uff1a",        // 新密碼：
    "\u65b0\u5bc6\u7801:",             // 新密码:
    "\u65b0\u5bc6\u7801\uff1a",        // 新密码：
};

// Unlike the prompts, these are searched for anywhere in the retained output, so "passwd: password
// updated successfully" matches in spite of its prefix.
constexpr std::array<std::string_view, 9> successPhrases = {
    "password updated successfully",
    "password changed successfully",
    "password successfully changed",
    "password has been changed",
    "all authentication tokens updated successfully",
    "\u5bc6\u78bc\u5df2\u6210\u529f\u66f4\u65b0",  // 密碼已成功更新
    "\u5bc6\u7801\u5df2\u6210\u529f\u66f4\u65b0",  // 密码已成功更新
    "\u5bc6\u78bc\u4fee\u6539\u6210\u529f",        // 密碼修改成功
    "\u5bc6\u7801\u4fee\u6539\u6210\u529f",        // 密码修改成功
};

// Also searched for in the whole retained output. The buffer is emptied after each accepted entry,
// so a phrase printed before that entry cannot decide a later step.
constexpr std::array<std::string_view, 11> failurePhrases = {
    "passwords do not match",
    "password mismatch",
    "password unchanged",
    "authentication token manipulation error",
    "password change failed",
    "\u5bc6\u78bc\u4e0d\u76f8\u7b26",              // 密碼不相符
    "\u5bc6\u7801\u4e0d\u5339\u914d",              // 密码不匹配
    "\u5bc6\u78bc\u672a\u8b8a\u66f4",              // 密碼未變更
    "\u5bc6\u7801\u672a\u66f4\u6539",              // 密码未更改
    "\u5bc6\u78bc\u4fee\u6539\u5931\u6557",        // 密碼修改失敗
    "\u5bc6\u7801\u4fee\u6539\u5931\u8d25",        // 密码修改失败
};

template <std::size_t N>
bool endsWithAny(std::string_view line, const std::array<std::string_view, N>& suffixes)
{
    return std::any_of(suffixes.begin(), suffixes.end(), [&](std::string_view suffix) { return hasSuffix(line, suffix); });
}

template <std::size_t N>
bool containsAny(std::string_view text, const std::array<std::string_view, N>& phrases)
{
    return std::any_of(phrases.begin(), phrases.end(), [&](std::string_view phrase) { return containsText(text, phrase); });
}

// Blanks and tabs: white space that is no line break.
bool isBlankOnly(std::string_view piece)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(piece.data());
    const auto length = static_cast<int32_t>(piece.size());
    int32_t index = 0;
    while (index < length) {
        UChar32 scalar;
        U8_NEXT(bytes, index, length, scalar);
        // U8_NEXT yields a negative scalar for ill-formed UTF-8, which counts as text here. The
        // full-width space U+3000 is a space separator and counts as blank, and an empty piece is
        // blank too.
        if (scalar != '\t' && (scalar < 0 || u_charType(scalar) != U_SPACE_SEPARATOR)) return false;
    }
    return true;
}

// Walks backwards line by line until one holds text. For "a\nnew password: \n" the piece after the
// final line feed is empty, so the next pass takes the one before it and returns "new password:".
// Text with blank lines alone gives an empty string, which ends in no prompt.
std::string lastNonemptyLine(std::string_view text)
{
    std::size_t end = text.size();
    while (true) {
        // Searching from end - 1 leaves out the line feed already used. At end == 0 that
        // subtraction would wrap round and find a leading line feed again, and the loop would not
        // finish.
        const std::size_t lineFeed = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
        const std::size_t start = lineFeed == std::string_view::npos ? 0 : lineFeed + 1;
        const std::string_view piece = text.substr(start, end - start);
        if (!isBlankOnly(piece)) return trimmed(piece);
        if (lineFeed == std::string_view::npos) return {};
        end = lineFeed;
    }
}

bool endsWithConfirmationPrompt(std::string_view line)
{
    return endsWithAny(line, confirmationPrompts);
}

// "retype new password:" also ends in "new password:", and is no new-password prompt.
bool endsWithNewPasswordPrompt(std::string_view line)
{
    return !endsWithConfirmationPrompt(line) && endsWithAny(line, newPasswordPrompts);
}

bool endsWithCurrentPasswordPrompt(std::string_view line)
{
    return endsWithAny(line, currentPasswordPrompts);
}

// Escapes removed, every carriage return a line feed, lower-cased.
std::string normalizedOutput(std::string_view output)
{
    std::string text = removingTerminalEscapes(output);
    // CR LF turns into two line feeds, and lastNonemptyLine skips the empty line between them. A
    // lone carriage return starts a new line as well, so a prompt redrawn over old text is judged
    // by itself.
    std::replace(text.begin(), text.end(), '\r', '\n');
    return lowercasedText(text);
}

} // namespace

// Both buffers get the same capacity, so candidate_ has room for whatever inputCapture_ can
// submit.
PasswordChangeCapture::PasswordChangeCapture() : inputCapture_(maximumPasswordLength), candidate_(maximumPasswordLength)
{
}

void PasswordChangeCapture::reset()
{
    inputCapture_.cancel();
    candidate_.clear();
    // Swapping with an empty temporary gives up the old storage, whereas clear would usually keep
    // it allocated.
    std::string().swap(outputBuffer_);
    state_ = State::idle;
}

PasswordChangeCaptureResult PasswordChangeCapture::consumeOutput(ByteView slice)
{
    // Output is collected in every state, also while the user types. A prompt split into "New
    // pass" and "word:" therefore matches once its second half arrives.
    outputBuffer_.append(decodedTerminalText(slice));
    keepLastCharacters(outputBuffer_, maximumOutputCharacters);
    // While the user types, output (the echo of nothing, a line break) changes nothing.
    if (state_ == State::capturingNewPassword || state_ == State::capturingConfirmation)
        return PasswordChangeCaptureResult::pending();
    // The whole retained tail is normalized again each time, so an escape sequence cut by a slice
    // boundary can be seen complete.
    return outputInState(normalizedOutput(outputBuffer_));
}

// Takes at most one step for each slice, judging the retained text by the current state alone.
PasswordChangeCaptureResult PasswordChangeCapture::outputInState(const std::string& normalized)
{
    switch (state_) {
    case State::idle:
        if (!endsWithCurrentPasswordPrompt(lastNonemptyLine(normalized))) break;
        // The buffer is kept here, because the next state looks only for a new-password prompt and
        // the current-password prompts match none of those.
        state_ = State::sawCurrentPassword;
        return PasswordChangeCaptureResult::started();
    case State::sawCurrentPassword:
        if (endsWithNewPasswordPrompt(lastNonemptyLine(normalized))) beginCapture(State::capturingNewPassword);
        break;
    case State::capturingNewPassword:
    case State::capturingConfirmation: break;
    case State::awaitingConfirmation:
        // Failure is tested before the prompt, so output holding both a refusal and another
        // confirmation prompt ends the dialogue.
        if (containsAny(normalized, failurePhrases)) {
            reset();
            return PasswordChangeCaptureResult::rejected();
        }
        if (endsWithConfirmationPrompt(lastNonemptyLine(normalized))) beginCapture(State::capturingConfirmation);
        break;
    case State::awaitingOutcome:
        if (containsAny(normalized, successPhrases)) {
            // The copy has to be made before reset, which clears candidate_.
            auto verified = PasswordChangeCaptureResult::verified(SecretBytes(candidate_.view()));
            reset();
            return verified;
        }
        if (containsAny(normalized, failurePhrases)) {
            reset();
            return PasswordChangeCaptureResult::rejected();
        }
        // The remote side refused the new password after the confirmation and asks for another.
        if (endsWithNewPasswordPrompt(lastNonemptyLine(normalized))) {
            // Only the candidate is dropped. The caller is told of a rejection while the capture
            // is already running again, so rejected does not imply that the state is idle.
            candidate_.clear();
            beginCapture(State::capturingNewPassword);
            return PasswordChangeCaptureResult::rejected();
        }
        break;
    }
    return PasswordChangeCaptureResult::pending();
}

PasswordChangeCaptureResult PasswordChangeCapture::consumeInput(ByteView typed)
{
    // This gate keeps the current password out: while it is being typed the state is
    // sawCurrentPassword, and the bytes are ignored.
    if (state_ != State::capturingNewPassword && state_ != State::capturingConfirmation)
        return PasswordChangeCaptureResult::pending();
    auto result = inputCapture_.consume(typed);
    switch (result.kind) {
    case LoginPasswordCaptureResult::Kind::pending: return PasswordChangeCaptureResult::pending();
    // Abandoning either entry ends the whole dialogue, including a candidate stored earlier.
    case LoginPasswordCaptureResult::Kind::cancelled: reset(); return PasswordChangeCaptureResult::rejected();
    case LoginPasswordCaptureResult::Kind::submitted: break;
    }
    // `result` zeroes the typed copy when it goes, on every path out of here.
    return submitted(result.password);
}

// Takes a finished entry, and state_ tells whether it is the first or the confirmation. With "abc"
// typed twice, the first call stores it and waits for the next prompt, and the second finds it
// equal and waits for the verdict.
PasswordChangeCaptureResult PasswordChangeCapture::submitted(const SecretBytes& typed)
{
    // Return on an empty line is refused in both states, so an empty candidate never reaches the
    // verdict.
    if (typed.empty()) {
        reset();
        return PasswordChangeCaptureResult::rejected();
    }
    if (state_ == State::capturingNewPassword) {
        candidate_.assign(typed.view());
        state_ = State::awaitingConfirmation;
        // The new-password prompt that started this capture must not match again.
        clearOutputKeepingStorage();
        return PasswordChangeCaptureResult::pending();
    }
    // The comparison is meant to take the same time wherever the entries differ. A mismatch ends
    // the dialogue at once, without waiting for the remote side to report it.
    if (!constantTimeEquals(candidate_.view(), typed.view())) {
        reset();
        return PasswordChangeCaptureResult::rejected();
    }
    // From here only output that arrives after the confirmation can supply the success or failure
    // phrase.
    state_ = State::awaitingOutcome;
    clearOutputKeepingStorage();
    return PasswordChangeCaptureResult::pending();
}

// Starts each entry with an empty line editor. inputCapture_ disarms itself after a submission, so
// it must be armed again for the confirmation.
void PasswordChangeCapture::beginCapture(State capturing)
{
    inputCapture_.begin();
    state_ = capturing;
}

} // namespace Kelvary
