/*
 * Orders, matches and folds UTF-8 text with ICU. Ordering and equality go through two collators
 * per thread that differ only in whether digit runs compare as numbers; compareWith and
 * sortKeyWith take either, so a text's key and its comparison use the same rules. Containment and
 * folding use no collator and work on UTF-16 text with Unicode case folding. When a collator
 * cannot be had, comparisons and keys both drop to the plain bytes.
 */
#include "Kelvary/Models/Common/LocalizedComparison.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/unistr.h>

#include <cstring>
#include <memory>

namespace Kelvary {

namespace {

struct CollatorCloser {
    void operator()(UCollator* collator) const { ucol_close(collator); }
};
using CollatorPointer = std::unique_ptr<UCollator, CollatorCloser>;

// The POSIX locale's collation orders by code point (capitals first), which is not what a person browsing a
// list expects; such a process gets the root collation instead.
const char* collationLocale()
{
    const char* locale = uloc_getDefault();
    // Only the first 11 characters are compared, so the POSIX locale also matches with a suffix
    // such as a keyword.
    if (locale == nullptr || *locale == '\0' || std::strncmp(locale, "en_US_POSIX", 11) == 0
        || std::strcmp(locale, "c") == 0 || std::strcmp(locale, "posix") == 0)
        return "";
    return locale;
}

CollatorPointer makeCollator(bool numeric)
{
    UErrorCode status = U_ZERO_ERROR;
    CollatorPointer collator(ucol_open(collationLocale(), &status));
    // A failed status makes further ICU calls return at once, so it is cleared before the root
    // collation is tried.
    if (U_FAILURE(status) || !collator) {
        status = U_ZERO_ERROR;
        collator.reset(ucol_open("", &status));
    }
    if (!collator) return collator;
    // Secondary strength compares letters and accents but not case: "Web" equals "web", "Café"
    // differs from "Cafe".
    ucol_setStrength(collator.get(), UCOL_SECONDARY);
    status = U_ZERO_ERROR;
    ucol_setAttribute(collator.get(), UCOL_NUMERIC_COLLATION, numeric ? UCOL_ON : UCOL_OFF, &status);
    return collator;
}

// One collator per thread: ICU does not promise that one C collator may be used by two threads at once.
UCollator* standardCollator()
{
    // Made on the thread's first call, so a later change of the default locale does not reach it.
    thread_local CollatorPointer collator = makeCollator(true);
    return collator.get();
}

UCollator* caseInsensitiveCollator()
{
    thread_local CollatorPointer collator = makeCollator(false);
    return collator.get();
}

icu::UnicodeString unicodeOf(std::string_view text)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

int compareWith(UCollator* collator, std::string_view lhs, std::string_view rhs)
{
    if (collator == nullptr) return lhs.compare(rhs) < 0 ? -1 : (lhs == rhs ? 0 : 1);
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result = ucol_strcollUTF8(collator, lhs.data(), static_cast<int32_t>(lhs.size()),
                                                     rhs.data(), static_cast<int32_t>(rhs.size()), &status);
    if (U_FAILURE(status)) return lhs.compare(rhs) < 0 ? -1 : (lhs == rhs ? 0 : 1);
    return result == UCOL_LESS ? -1 : (result == UCOL_GREATER ? 1 : 0);
}

std::string sortKeyWith(UCollator* collator, std::string_view text)
{
    if (collator == nullptr) return std::string(text);
    const icu::UnicodeString source = unicodeOf(text);
    // 64 bytes is a first guess. ICU reports the full length even when the buffer is too small, so
    // a key needing 90 bytes is grown and written again, then cut to 89.
    std::string key(64, '\0');
    int32_t needed = ucol_getSortKey(collator, source.getBuffer(), source.length(),
                                     reinterpret_cast<uint8_t*>(key.data()), static_cast<int32_t>(key.size()));
    if (needed > static_cast<int32_t>(key.size())) {
        key.resize(static_cast<size_t>(needed));
        needed = ucol_getSortKey(collator, source.getBuffer(), source.length(),
                                 reinterpret_cast<uint8_t*>(key.data()), needed);
    }
    // The reported length counts a terminating zero byte, which carries no order.
    key.resize(needed > 0 ? static_cast<size_t>(needed - 1) : 0);
    return key;
}

} // namespace

int localizedStandardCompare(std::string_view lhs, std::string_view rhs)
{
    return compareWith(standardCollator(), lhs, rhs);
}

std::string localizedStandardSortKey(std::string_view text)
{
    return sortKeyWith(standardCollator(), text);
}

std::string localizedCaseInsensitiveKey(std::string_view text)
{
    return sortKeyWith(caseInsensitiveCollator(), text);
}

bool localizedCaseInsensitiveEqual(std::string_view lhs, std::string_view rhs)
{
    return compareWith(caseInsensitiveCollator(), lhs, rhs) == 0;
}

// "Café" decomposes to "Cafe" plus U+0301, loses the mark, is recomposed and case-folded to
// "cafe". Decomposing must come first, since a precomposed "é" is one letter with no separate mark
// to drop. An ICU failure along the way returns the text unfolded.
std::string caseAndDiacriticFolded(std::string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return std::string(text);
    const icu::UnicodeString decomposed = nfd->normalize(unicodeOf(text), status);
    if (U_FAILURE(status)) return std::string(text);
    icu::UnicodeString stripped;
    for (int32_t index = 0; index < decomposed.length();) {
        const UChar32 codePoint = decomposed.char32At(index);
        if (u_charType(codePoint) != U_NON_SPACING_MARK) stripped.append(codePoint);
        // A code point above U+FFFF takes two UTF-16 units, so the step is 1 or 2.
        index += U16_LENGTH(codePoint);
    }
    icu::UnicodeString folded = nfc->normalize(stripped, status);
    if (U_FAILURE(status)) return std::string(text);
    folded.foldCase(U_FOLD_CASE_DEFAULT);
    std::string result;
    folded.toUTF8String(result);
    return result;
}

bool localizedCaseInsensitiveContains(std::string_view text, std::string_view searchText)
{
    if (searchText.empty()) return true;
    const auto folded = [](std::string_view utf8) {
        icu::UnicodeString unicode =
            icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
        unicode.foldCase(U_FOLD_CASE_DEFAULT);
        return unicode;
    };
    // Both sides are folded alike: "WEB" becomes "web" and is found at index 3 of "my web host".
    return folded(text).indexOf(folded(searchText)) >= 0;
}

} // namespace Kelvary
