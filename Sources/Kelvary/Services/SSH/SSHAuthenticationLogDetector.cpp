/*
 * Gathers decoded terminal text across slices and searches it for the line in which ssh names the
 * method that let it in. consume() appends, trims the front and has firstAuthenticationLine()
 * search the whole kept text, so a line split between slices is found once its end arrives. After
 * the first hit the detector drops its text and ignores further input until reset().
 */
#include "Kelvary/Services/SSH/SSHAuthenticationLogDetector.h"

#include "Kelvary/Models/Common/UnicodeCharacters.h"
#include "Kelvary/Services/SSH/TerminalPromptText.h"

#include <unicode/regex.h>
#include <unicode/utext.h>

#include <memory>
#include <string_view>

namespace Kelvary {

namespace {

constexpr std::string_view linePrefix = "Authenticated to ";

// The host, then the method in double quotes. The dot does not cross a line break.
const icu::RegexPattern* authenticationPattern()
{
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
            icu::UnicodeString::fromUTF8("Authenticated to .* using \"([^\"]+)\"\\."), 0, status));
        if (U_FAILURE(status)) compiled.reset();
        return compiled;
    }();
    return pattern.get();
}

// ICU allocates a UText opened with a null first argument, and utext_close has to give it back.
struct UTextCloser {
    void operator()(UText* text) const { utext_close(text); }
};

bool isLineBreak(char byte)
{
    return byte == '\n' || byte == '\r';
}

} // namespace

std::optional<ObservedSSHAuthentication> SSHAuthenticationLogDetector::consume(ByteView slice)
{
    if (didResolveAuthentication_) return std::nullopt;
    buffer_.append(decodedTerminalText(slice));
    const std::size_t start = startOfLastCharacters(buffer_, maximumBufferCharacters);
    if (start > 0) {
        // Read before the erase: the byte in front of the cut is what tells whether the kept tail
        // opens a line.
        bufferStartsLine_ = isLineBreak(buffer_[start - 1]);
        buffer_.erase(0, start);
    }

    auto observed = firstAuthenticationLine();
    if (!observed) return std::nullopt;
    didResolveAuthentication_ = true;
    std::string().swap(buffer_);
    return observed;
}

std::optional<ObservedSSHAuthentication> SSHAuthenticationLogDetector::firstAuthenticationLine() const
{
    const icu::RegexPattern* pattern = authenticationPattern();
    if (pattern == nullptr) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, UTextCloser> text(
        utext_openUTF8(nullptr, buffer_.data(), static_cast<int64_t>(buffer_.size()), &status));
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(status));
    if (U_FAILURE(status)) return std::nullopt;
    matcher->reset(text.get());

    for (std::size_t at = buffer_.find(linePrefix); at != std::string::npos; at = buffer_.find(linePrefix, at + 1)) {
        // At offset 0 there is no earlier byte to look at, so the flag kept by consume() answers
        // instead.
        const bool startsLine = at == 0 ? bufferStartsLine_ : isLineBreak(buffer_[at - 1]);
        if (!startsLine) continue;
        // ICU calls do nothing when handed a failed status, so each candidate starts with a fresh
        // one.
        status = U_ZERO_ERROR;
        // `Authenticated to box using "publickey".` matches with group 1 `publickey`. Cut off
        // after `using` it does not match, stays in the buffer and is tried again with the next
        // slice.
        if (!matcher->lookingAt(static_cast<int64_t>(at), status) || U_FAILURE(status)) continue;
        std::string method;
        matcher->group(1, status).toUTF8String(method);
        if (U_FAILURE(status)) continue;
        if (method == "password") return ObservedSSHAuthentication::password();
        return ObservedSSHAuthentication::otherMethod(std::move(method));
    }
    return std::nullopt;
}

} // namespace Kelvary
