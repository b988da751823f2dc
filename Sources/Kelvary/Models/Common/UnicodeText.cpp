/*
 * Trims, validates, compares and lower-cases UTF-8 text through ICU. Trimming and validation walk
 * the bytes in place, one code point at a time, while canonicalForm and lowercased convert to
 * UTF-16 and back. The functions share no state; canonicallyEqual builds on canonicalForm. When
 * ICU reports a failure, canonicalForm and lowercasedText hand back the input bytes unchanged.
 */
#include "Kelvary/Models/Common/UnicodeText.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace Kelvary {

namespace {

// White space is judged per code point; a malformed sequence is never white space, so it stops the trim.
bool isWhiteSpace(UChar32 codePoint)
{
    return codePoint >= 0 && u_isUWhiteSpace(codePoint);
}

} // namespace

std::string trimmed(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 codePoint;
        // U8_NEXT moves next past the whole sequence, and start follows only once that sequence
        // proved to be white space, so the first kept character is never cut.
        U8_NEXT(bytes, next, length, codePoint);
        if (!isWhiteSpace(codePoint)) break;
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t previous = end;
        UChar32 codePoint;
        // Stepping back stops at start. For " a " the first loop leaves start at 1, this one
        // brings end from 3 to 2, and one byte is kept.
        U8_PREV(bytes, start, previous, codePoint);
        if (!isWhiteSpace(codePoint)) break;
        end = previous;
    }
    return std::string(text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
}

bool isValidUTF8(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    // ICU's macros take 32-bit offsets, so a size that does not survive the cast is refused.
    if (static_cast<std::size_t>(length) != text.size()) return false;
    int32_t offset = 0;
    while (offset < length) {
        UChar32 codePoint;
        U8_NEXT(bytes, offset, length, codePoint);
        if (codePoint < 0) return false;
    }
    return true;
}

std::string canonicalForm(std::string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return std::string(text);
    const icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
    if (nfc->isNormalized(source, status) && U_SUCCESS(status)) return std::string(text);
    // ICU calls do nothing when handed a failed status, so an error from the check above must be
    // cleared before normalizing.
    status = U_ZERO_ERROR;
    const icu::UnicodeString normalized = nfc->normalize(source, status);
    if (U_FAILURE(status)) return std::string(text);
    std::string result;
    normalized.toUTF8String(result);
    return result;
}

bool canonicallyEqual(std::string_view lhs, std::string_view rhs)
{
    // Identical bytes need no normalizing.
    if (lhs == rhs) return true;
    return canonicalForm(lhs) == canonicalForm(rhs);
}

} // namespace Kelvary

namespace Kelvary {

std::string lowercased(std::string_view text)
{
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    unicode.toLower(icu::Locale::getRoot());
    std::string result;
    unicode.toUTF8String(result);
    return result;
}

std::string lowercasedText(std::string_view text)
{
    // A byte below 0x80 is a complete character, so ASCII text can be mapped byte by byte: 'Q'
    // (0x51) becomes 'q' (0x71).
    if (std::all_of(text.begin(), text.end(), [](char byte) { return static_cast<unsigned char>(byte) < 0x80; })) {
        std::string result(text);
        for (char& byte : result) {
            if (byte >= 'A' && byte <= 'Z') byte = static_cast<char>(byte - 'A' + 'a');
        }
        return result;
    }
    std::string result;
    result.reserve(text.size());
    icu::StringByteSink<std::string> sink(&result);
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr,
                              status);
    // The sink may already have received part of the output, so the input is returned instead of
    // result.
    if (U_FAILURE(status)) return std::string(text);
    return result;
}

} // namespace Kelvary
