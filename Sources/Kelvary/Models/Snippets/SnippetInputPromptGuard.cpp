#include "Kelvary/Models/Snippets/SnippetInputPromptGuard.h"

#include "Kelvary/Models/Common/UnicodeCharacters.h"
#include "Kelvary/Models/Common/UnicodeText.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace Kelvary {

namespace {

constexpr char carriageReturn = '\r';
constexpr char lineFeed = '\n';
constexpr std::uint8_t interrupt = 0x03;
constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

std::size_t sequenceLength(std::uint8_t lead)
{
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// The second byte of a three- or four-byte sequence is narrower than 80…BF for some leads (no overlong
// forms, no surrogates, nothing above U+10FFFF).
bool isValidSecondByte(std::uint8_t lead, std::uint8_t second)
{
    if (second < 0x80 || second > 0xBF) return false;
    switch (lead) {
    case 0xE0: return second >= 0xA0;
    case 0xED: return second <= 0x9F;
    case 0xF0: return second >= 0x90;
    case 0xF4: return second <= 0x8F;
    default: return true;
    }
}

// How many bytes at the end start a character that the next bytes may still complete: a lead byte and the
// continuation bytes that fit it, fewer than the lead asks for. Anything else decodes now.
std::size_t incompleteSequenceLength(std::string_view bytes)
{
    for (std::size_t count = 1; count <= 3 && count <= bytes.size(); ++count) {
        const auto byte = static_cast<std::uint8_t>(bytes[bytes.size() - count]);
        if (U8_IS_TRAIL(byte)) continue;
        const std::size_t length = sequenceLength(byte);
        if (length == 0 || count >= length) return 0;
        if (count >= 2 && !isValidSecondByte(byte, static_cast<std::uint8_t>(bytes[bytes.size() - count + 1])))
            return 0;
        return count;
    }
    return 0;
}

// Bit 7 of each byte of the result is set exactly where that byte of `word` equals `byte`.
std::uint64_t bytesEqual(std::uint64_t word, std::uint8_t byte)
{
    constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL;
    const std::uint64_t difference = word ^ (0x0101010101010101ULL * byte);
    return ~(((difference & low7) + low7) | difference | low7);
}

// Where the text after the last lone CR or lone LF begins, or npos. CR LF is one character and ends nothing.
// The line end bytes never occur inside a multi-byte sequence, so the raw bytes tell. Output on a pty ends
// every line in CR LF, so the whole slice is usually scanned: eight bytes at a time.
std::size_t afterLastLoneLineEnd(std::string_view text)
{
    const auto isLone = [&](std::size_t index) {
        const char byte = text[index];
        if (byte == lineFeed) return index == 0 || text[index - 1] != carriageReturn;
        if (byte == carriageReturn) return index + 1 == text.size() || text[index + 1] != lineFeed;
        return false;
    };
    std::size_t index = text.size();
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t lastByteBit = 0x80ULL << 56;
        for (; index >= 8; index -= 8) {
            const std::size_t block = index - 8;
            std::uint64_t word;
            std::memcpy(&word, text.data() + block, sizeof word);
            const std::uint64_t returns = bytesEqual(word, carriageReturn);
            const std::uint64_t feeds = bytesEqual(word, lineFeed);
            if ((returns | feeds) == 0) continue;
            // Each byte's neighbours: the feed after it and the return before it, across the block's edges.
            const bool feedFollows = index < text.size() && text[index] == lineFeed;
            const bool returnPrecedes = block > 0 && text[block - 1] == carriageReturn;
            const std::uint64_t feedAfter = (feeds >> 8) | (feedFollows ? lastByteBit : 0);
            const std::uint64_t returnBefore = (returns << 8) | (returnPrecedes ? 0x80ULL : 0);
            const std::uint64_t lone = (returns & ~feedAfter) | (feeds & ~returnBefore);
            if (lone != 0) return block + static_cast<std::size_t>(63 - std::countl_zero(lone)) / 8 + 1;
        }
    }
    while (index-- > 0) {
        if (isLone(index)) return index + 1;
    }
    return std::string_view::npos;
}

// Appends the text with every ill-formed sequence replaced by U+FFFD, so the retained line is always UTF-8.
void appendDecoded(std::string& line, std::string_view text)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t runStart = 0;
    int32_t index = 0;
    while (index < length) {
        if (bytes[index] < 0x80) {
            ++index;
            continue;
        }
        const int32_t start = index;
        UChar32 scalar;
        U8_NEXT(bytes, index, length, scalar);
        if (scalar >= 0) continue;
        line.append(text.substr(static_cast<std::size_t>(runStart), static_cast<std::size_t>(start - runStart)));
        line.append(replacementCharacter);
        runStart = index;
    }
    line.append(text.substr(static_cast<std::size_t>(runStart)));
}

bool containsPromptWord(std::string_view line)
{
    const std::string lower = lowercasedText(line);
    return std::any_of(SnippetInputPromptGuard::promptWords.begin(), SnippetInputPromptGuard::promptWords.end(),
                       [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

} // namespace

void SnippetInputPromptGuard::receive(std::span<const std::uint8_t> slice)
{
    std::string_view text(reinterpret_cast<const char*>(slice.data()), slice.size());
    std::string joined;
    if (heldBackCount_ > 0) {
        joined.reserve(heldBackCount_ + slice.size());
        joined.append(reinterpret_cast<const char*>(heldBack_.data()), heldBackCount_);
        joined.append(text);
        text = joined;
    }
    heldBackCount_ = incompleteSequenceLength(text);
    std::copy(text.end() - static_cast<std::ptrdiff_t>(heldBackCount_), text.end(), heldBack_.begin());
    text.remove_suffix(heldBackCount_);

    // Only what follows the last lone line end survives it.
    const std::size_t lineStart = afterLastLoneLineEnd(text);
    if (lineStart != std::string_view::npos) {
        clear();
        text.remove_prefix(lineStart);
    }
    // Nothing new: the line was searched when it last changed, and a word in it blocked then.
    if (text.empty()) return;

    appendKeepingLastCharacters(text);
    // Once blocked, only a line end lifts it, so a blocked guard has nothing to search for.
    if (!isBlocked_ && containsPromptWord(line_)) isBlocked_ = true;
}

// Only the kept tail has to be UTF-8: bytes before the cut cannot change where it falls, since any ill-formed
// sequence there reads as a replacement character, which neither pairs, joins nor extends. So the raw bytes
// are cut first and only the tail is checked; a tail with ill-formed bytes is decoded again from the start.
// The kept line is always UTF-8 and ends where a character does (an incomplete sequence at a slice's end is
// held back), so when the new text is well-formed on its own the whole line is, and its tail need not be read.
void SnippetInputPromptGuard::appendKeepingLastCharacters(std::string_view text)
{
    const std::size_t kept = line_.size();
    line_.append(text);
    std::size_t start = startOfLastCharacters(line_, maximumLineCharacters);
    if (!isWellFormedUTF8(text) && !isWellFormedUTF8(std::string_view(line_).substr(start))) {
        line_.resize(kept);
        appendDecoded(line_, text);
        start = startOfLastCharacters(line_, maximumLineCharacters);
    }
    if (start > 0) line_.erase(0, start);
}

void SnippetInputPromptGuard::userInput(std::span<const std::uint8_t> slice)
{
    const bool endsPrompt = std::any_of(slice.begin(), slice.end(), [](std::uint8_t byte) {
        return byte == static_cast<std::uint8_t>(carriageReturn) || byte == static_cast<std::uint8_t>(lineFeed)
            || byte == interrupt;
    });
    if (endsPrompt) clear();
}

void SnippetInputPromptGuard::clear()
{
    line_.clear();
    isBlocked_ = false;
}

} // namespace Kelvary
