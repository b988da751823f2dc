#pragma once

// Follows an interactive password change in a pane (`passwd` on the remote host, or the change a login
// forces): current password, new password, confirmation, verdict. It captures only the new password and its
// confirmation, never the current one, and hands the new password over only once the confirmation matched
// and the remote side reported success. Both captured copies are zeroed whenever they are dropped. A plain,
// move-only value owned by the pane, fed on the main thread.

#include "Kelvary/Platform/Formats/Bytes.h"
#include "Kelvary/Platform/Crypto/SecretBytes.h"
#include "Kelvary/Services/SSH/LoginPasswordCapture.h"
#include "Kelvary/Services/SSH/SecretKeystrokeBuffer.h"

#include <cstddef>
#include <string>

namespace Kelvary {

struct PasswordChangeCaptureResult {
    enum class Kind { pending, started, verified, rejected };

    Kind kind = Kind::pending;
    // The new password; empty unless `verified`.
    SecretBytes password;

    static PasswordChangeCaptureResult pending() { return {}; }
    static PasswordChangeCaptureResult started() { return {Kind::started, {}}; }
    static PasswordChangeCaptureResult rejected() { return {Kind::rejected, {}}; }
    static PasswordChangeCaptureResult verified(SecretBytes password) { return {Kind::verified, std::move(password)}; }
};

class PasswordChangeCapture {
public:
    enum class State {
        idle,
        sawCurrentPassword,
        capturingNewPassword,
        awaitingConfirmation,
        capturingConfirmation,
        awaitingOutcome,
    };

    static constexpr std::size_t maximumOutputCharacters = 4096;
    static constexpr std::size_t maximumPasswordLength = LoginPasswordCapture::standardMaximumLength;

    PasswordChangeCapture();

    // One slice of the pane's output.
    PasswordChangeCaptureResult consumeOutput(ByteView slice);
    // One slice of what the user typed.
    PasswordChangeCaptureResult consumeInput(ByteView typed);
    // Drops everything: both captured copies zeroed, the output forgotten, back to idle.
    void reset();

    State state() const { return state_; }
    const std::string& outputBuffer() const { return outputBuffer_; }
    const LoginPasswordCapture& inputCapture() const { return inputCapture_; }
    // Every byte of the storage that holds the first new password, in use or not.
    ByteView retainedCandidateBytes() const { return candidate_.retainedBytes(); }
    std::size_t candidateLength() const { return candidate_.size(); }

private:
    PasswordChangeCaptureResult outputInState(const std::string& normalized);
    PasswordChangeCaptureResult submitted(const SecretBytes& typed);
    void beginCapture(State capturing);
    void clearOutputKeepingStorage() { outputBuffer_.clear(); }

    State state_ = State::idle;
    std::string outputBuffer_;
    LoginPasswordCapture inputCapture_;
    SecretKeystrokeBuffer candidate_;
};

} // namespace Kelvary
