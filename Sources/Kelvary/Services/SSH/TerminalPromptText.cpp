#include "Kelvary/Services/SSH/TerminalPromptText.h"

#include "Kelvary/Models/Common/UnicodeCharacters.h"
#include "Kelvary/Models/Common/UnicodeText.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <array>

namespace Kelvary {

namespace {

constexpr char escape = '\x1b';
constexpr char bell = '\x07';
constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

// Prompts for a new password, a confirmation or a one-time code also end in a colon; none of them is a
// login password prompt.
constexpr std::array<std::string_view, 14> rejectedPhrases = {
    "new password",
    "retype",
    "repeat password",
    "confirm password",
    "verification code",
    "otp",
    "\u65b0\u5bc6\u78bc",             // 新密碼
    "\u65b0\u5bc6\u7801",             // 新密码
    "\u78ba\u8a8d\u5bc6\u78bc",       // 確認密碼
    "\u786e\u8ba4\u5bc6\u7801",       // 确认密码
    "\u518d\u6b21\u8f38\u5165",       // 再次輸入
    "\u518d\u6b21\u8f93\u5165",       // 再次输入
    "\u9a57\u8b49\u78bc",             // 驗證碼
    "\u9a8c\u8bc1\u7801",             // 验证码
};

constexpr std::string_view fullWidthColon = "\uff1a";

constexpr std::array<std::string_view, 4> possessivePasswordSuffixes = {
    "\u7684\u5bc6\u78bc:",            // 的密碼:
    "\u7684\u5bc6\u78bc\uff1a",       // 的密碼：
    "\u7684\u5bc6\u7801:",            // 的密码:
    "\u7684\u5bc6\u7801\uff1a",       // 的密码：
};

constexpr std::array<std::string_view, 4> barePasswordPrompts = {
    "\u5bc6\u78bc:",                  // 密碼:
    "\u5bc6\u78bc\uff1a",             // 密碼：
    "\u5bc6\u7801:",                  // 密码:
    "\u5bc6\u7801\uff1a",             // 密码：
};

// The byte length of the scalar that starts at `index` of well-formed text (1 for a stray byte).
std::size_t scalarLength(std::string_view text, std::size_t index)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    auto offset = static_cast<int32_t>(index);
    U8_FWD_1(bytes, offset, static_cast<int32_t>(text.size()));
    return static_cast<std::size_t>(offset) - index;
}

// Index just past the operating-system command whose body starts at `index`, or the end of the text.
std::size_t endOfOperatingSystemCommand(std::string_view text, std::size_t index)
{
    while (index < text.size()) {
        const char byte = text[index++];
        if (byte == bell) return index;
        if (byte == escape && index < text.size() && text[index] == '\\') return index + 1;
    }
    return text.size();
}

// Index just past the final byte of the control sequence whose parameters start at `index`, or the end. The
// final byte is ASCII, so a multi-byte scalar, whose bytes are all 0x80 or above, never ends it.
std::size_t endOfControlSequence(std::string_view text, std::size_t index)
{
    while (index < text.size()) {
        const auto byte = static_cast<unsigned char>(text[index++]);
        if (byte >= 0x40 && byte <= 0x7E) return index;
    }
    return text.size();
}

template <std::size_t N>
bool endsWithAny(std::string_view text, const std::array<std::string_view, N>& suffixes)
{
    return std::any_of(suffixes.begin(), suffixes.end(), [&](std::string_view suffix) { return hasSuffix(text, suffix); });
}

} // namespace

std::string decodedTerminalText(ByteView slice)
{
    const std::string_view text(reinterpret_cast<const char*>(slice.data()), slice.size());
    std::string decoded;
    decoded.reserve(text.size());
    const auto* bytes = slice.data();
    const auto length = static_cast<int32_t>(slice.size());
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
        decoded.append(text.substr(static_cast<std::size_t>(runStart), static_cast<std::size_t>(start - runStart)));
        decoded.append(replacementCharacter);
        runStart = index;
    }
    decoded.append(text.substr(static_cast<std::size_t>(runStart)));
    return decoded;
}

std::string removingTerminalEscapes(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    std::size_t index = 0;
    while (index < text.size()) {
        const std::size_t next = text.find(escape, index);
        if (next == std::string_view::npos) {
            result.append(text.substr(index));
            break;
        }
        result.append(text.substr(index, next - index));
        index = next + 1;
        if (index == text.size()) break;
        switch (text[index]) {
        case ']': index = endOfOperatingSystemCommand(text, index + 1); break;
        case '[': index = endOfControlSequence(text, index + 1); break;
        default: index += scalarLength(text, index); break;
        }
    }
    return result;
}

bool matchesPasswordPrompt(std::string_view line)
{
    const std::string prompt = lowercasedText(trimmed(line));
    for (std::string_view phrase : rejectedPhrases) {
        if (containsText(prompt, phrase)) return false;
    }
    if (hasSuffix(prompt, "password:") || hasSuffix(prompt, std::string("password") + std::string(fullWidthColon)))
        return true;
    if ((hasSuffix(prompt, ":") || hasSuffix(prompt, fullWidthColon)) && containsText(prompt, "password for "))
        return true;
    if (endsWithAny(prompt, possessivePasswordSuffixes)) return true;
    return std::find(barePasswordPrompts.begin(), barePasswordPrompts.end(), prompt) != barePasswordPrompts.end();
}

void keepLastCharacters(std::string& text, std::size_t count)
{
    const std::size_t start = startOfLastCharacters(text, count);
    if (start > 0) text.erase(0, start);
}

std::string_view textAfterLastLineBreak(std::string_view text)
{
    const std::size_t lineBreak = text.find_last_of("\r\n");
    if (lineBreak == std::string_view::npos) return text;
    return text.substr(lineBreak + 1);
}

bool hasSuffix(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool containsText(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

} // namespace Kelvary
