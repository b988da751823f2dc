#pragma once

// Collects the bytes a user types at a password prompt, applying the line-editing keys (erase a byte, erase
// the line, erase a word), until Return, and hands the password back once. Ctrl-C, Ctrl-D and a password
// longer than the limit abandon it. The bytes live only in the capture's own fixed storage, which is zeroed
// whenever anything is dropped, and in the separate copy handed to the receiver. Move-only.

#include "Kelvary/Platform/Formats/Bytes.h"
#include "Kelvary/Platform/Crypto/SecretBytes.h"
#include "Kelvary/Services/SSH/SecretKeystrokeBuffer.h"

#include <cstddef>

namespace Kelvary {

// What one slice of typed bytes did to a capture.
struct LoginPasswordCaptureResult {
    enum class Kind { pending, cancelled, submitted };

    Kind kind = Kind::pending;
    // The password typed before Return (possibly empty); empty unless `submitted`.
    SecretBytes password;

    static LoginPasswordCaptureResult pending() { return {}; }
    static LoginPasswordCaptureResult cancelled() { return {Kind::cancelled, {}}; }
    static LoginPasswordCaptureResult submitted(SecretBytes password) { return {Kind::submitted, std::move(password)}; }
};

class LoginPasswordCapture {
public:
    // The limit every owner in the application uses.
    static constexpr std::size_t standardMaximumLength = 4096;

    explicit LoginPasswordCapture(std::size_t maximumLength = standardMaximumLength) : secret_(maximumLength) {}

    // Starts capturing with nothing typed; restarts a capture that is running.
    void begin();
    // Stops capturing and drops what was typed.
    void cancel();
    // One slice of the user's input. Bytes after the one that ends or abandons the capture are not looked at.
    LoginPasswordCaptureResult consume(ByteView typed);

    bool isCapturing() const { return isCapturing_; }
    std::size_t maximumLength() const { return secret_.capacity(); }
    // How many bytes have been typed so far.
    std::size_t capturedLength() const { return secret_.size(); }
    // Every byte of the capture's storage, in use or not.
    ByteView retainedBytes() const { return secret_.retainedBytes(); }

private:
    LoginPasswordCaptureResult stop(LoginPasswordCaptureResult result);
    void eraseWord();

    SecretKeystrokeBuffer secret_;
    bool isCapturing_ = false;
};

} // namespace Kelvary
