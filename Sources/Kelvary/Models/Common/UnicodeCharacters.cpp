#include "Kelvary/Models/Common/UnicodeCharacters.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <memory>

namespace Kelvary {

namespace {

// Creating a character break iterator loads its rules; one per thread keeps that off every call. ICU does not
// allow one iterator to be used by two threads at once.
icu::BreakIterator* characterIterator()
{
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> created(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) created.reset();
        return created;
    }();
    return iterator.get();
}

struct UTextCloser {
    void operator()(UText* text) const { utext_close(text); }
};
using UTextPointer = std::unique_ptr<UText, UTextCloser>;

// The iterator reads the bytes in place; the returned handle must outlive the iteration.
UTextPointer attach(icu::BreakIterator& iterator, std::string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    UTextPointer handle(utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
    if (U_FAILURE(status)) return nullptr;
    iterator.setText(handle.get(), status);
    if (U_FAILURE(status)) return nullptr;
    return handle;
}

template <typename Visit>
bool allScalars(std::string_view text, Visit visit)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t index = 0;
    while (index < length) {
        if (bytes[index] < 0x80) {
            if (!visit(static_cast<UChar32>(bytes[index++]))) return false;
            continue;
        }
        UChar32 scalar;
        U8_NEXT(bytes, index, length, scalar);
        if (!visit(scalar)) return false;
    }
    return true;
}

} // namespace

bool isWellFormedUTF8(std::string_view text)
{
    return allScalars(text, [](UChar32 scalar) { return scalar >= 0; });
}

bool hasAtMostCharacters(std::string_view text, std::size_t limit)
{
    // Every character takes at least one byte.
    if (text.size() <= limit) return true;
    icu::BreakIterator* iterator = characterIterator();
    if (iterator == nullptr) return false;
    const UTextPointer handle = attach(*iterator, text);
    if (!handle) return false;
    std::size_t count = 0;
    for (int32_t boundary = iterator->first(); (boundary = iterator->next()) != icu::BreakIterator::DONE;) {
        if (++count > limit) return false;
    }
    return true;
}

std::size_t startOfLastCharacters(std::string_view text, std::size_t count)
{
    if (text.size() <= count) return 0;
    // Terminal output is mostly ASCII, and its tails are kept by the tens of thousands of characters on every
    // slice: where the last characters are ASCII they are counted by the byte. Two ASCII characters always
    // part, except CR before LF, so the walk ends at a boundary when the byte before it is ASCII too; before
    // any other byte (a prepended mark may join the ASCII after it) ICU decides.
    std::size_t position = text.size();
    std::size_t counted = 0;
    while (counted < count && position > 0 && static_cast<unsigned char>(text[position - 1]) < 0x80) {
        position -= text[position - 1] == '\n' && position >= 2 && text[position - 2] == '\r' ? 2 : 1;
        ++counted;
    }
    if (position == 0) return 0;
    if (counted == count && static_cast<unsigned char>(text[position - 1]) < 0x80) return position;

    icu::BreakIterator* iterator = characterIterator();
    if (iterator == nullptr) return 0;
    const UTextPointer handle = attach(*iterator, text);
    if (!handle) return 0;
    // Walking back from the end gives the boundaries a walk from the start would; ICU finds a safe point
    // before each step, so a long run of regional indicators still pairs up as it does from the start.
    int32_t boundary = iterator->last();
    for (std::size_t step = 0; step < count; ++step) {
        const int32_t previous = iterator->previous();
        if (previous == icu::BreakIterator::DONE) return 0;
        boundary = previous;
    }
    return static_cast<std::size_t>(boundary);
}

std::size_t endOfFirstCharacters(std::string_view text, std::size_t count)
{
    if (text.size() <= count) return text.size();
    icu::BreakIterator* iterator = characterIterator();
    if (iterator == nullptr) return text.size();
    const UTextPointer handle = attach(*iterator, text);
    if (!handle) return text.size();
    int32_t boundary = iterator->first();
    for (std::size_t step = 0; step < count; ++step) {
        const int32_t next = iterator->next();
        if (next == icu::BreakIterator::DONE) return text.size();
        boundary = next;
    }
    return static_cast<std::size_t>(boundary);
}

bool isControlOrFormat(char32_t scalar)
{
    const auto type = u_charType(static_cast<UChar32>(scalar));
    return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

bool containsControlOrFormat(std::string_view text)
{
    return !allScalars(text, [](UChar32 scalar) { return scalar < 0 || !isControlOrFormat(static_cast<char32_t>(scalar)); });
}

} // namespace Kelvary
