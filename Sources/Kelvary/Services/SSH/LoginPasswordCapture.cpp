/*
 * Runs typed bytes through a small line editor over a bounded buffer until one byte ends the
 * capture. begin arms it, consume answers pending while bytes gather, and cancellation and
 * submission both leave through stop, which wipes the buffer and disarms the capture. Another
 * begin is needed before input counts again.
 */
#include "Kelvary/Services/SSH/LoginPasswordCapture.h"

namespace Kelvary {

namespace {

constexpr std::uint8_t interrupt = 0x03;
constexpr std::uint8_t endOfFile = 0x04;
constexpr std::uint8_t backspace = 0x08;
constexpr std::uint8_t lineFeed = 0x0A;
constexpr std::uint8_t carriageReturn = 0x0D;
constexpr std::uint8_t eraseLine = 0x15;
constexpr std::uint8_t eraseWordKey = 0x17;
constexpr std::uint8_t deleteKey = 0x7F;
constexpr std::uint8_t blank = 0x20;

} // namespace

void LoginPasswordCapture::begin()
{
    secret_.clear();
    isCapturing_ = true;
}

void LoginPasswordCapture::cancel()
{
    secret_.clear();
    isCapturing_ = false;
}

LoginPasswordCaptureResult LoginPasswordCapture::consume(ByteView typed)
{
    // Input outside a capture gets the same answer as an unfinished one. A line feed arriving in
    // the slice after the carriage return that submitted is dropped here.
    if (!isCapturing_) return LoginPasswordCaptureResult::pending();
    for (const std::uint8_t byte : typed) {
        switch (byte) {
        case interrupt:
        case endOfFile: return stop(LoginPasswordCaptureResult::cancelled());
        case backspace:
        case deleteKey: secret_.removeLast(); break;
        case lineFeed:
        // The password is copied while the argument is built, before stop clears secret_. Typing
        // "ab", 0x7F, "c", Return submits "ac".
        case carriageReturn: return stop(LoginPasswordCaptureResult::submitted(SecretBytes(secret_.view())));
        case eraseLine: secret_.clear(); break;
        case eraseWordKey: eraseWord(); break;
        default:
            // Nothing is cut short: a password longer than the limit is no password this capture can hand on.
            if (!secret_.append(byte)) return stop(LoginPasswordCaptureResult::cancelled());
            break;
        }
    }
    return LoginPasswordCaptureResult::pending();
}

LoginPasswordCaptureResult LoginPasswordCapture::stop(LoginPasswordCaptureResult result)
{
    cancel();
    return result;
}

// The blank before the erased word stays, as a terminal's line discipline leaves it.
void LoginPasswordCapture::eraseWord()
{
    while (!secret_.empty() && secret_.last() == blank) secret_.removeLast();
    while (!secret_.empty() && secret_.last() != blank) secret_.removeLast();
}

} // namespace Kelvary
