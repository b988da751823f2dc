/*
 * Rebuilds the terminal's current line from pane output, applying line breaks and backspaces, and
 * tests it for a prompt after each slice. consume and userInput share the line and the last
 * decision, and both report changes only.
 */
#include "Kelvary/Services/SSH/PasswordPromptStateDetector.h"

#include "Kelvary/Models/Common/UnicodeCharacters.h"
#include "Kelvary/Services/SSH/TerminalPromptText.h"

namespace Kelvary {

namespace {

constexpr char backspace = '\b';

} // namespace

std::optional<bool> PasswordPromptStateDetector::consume(ByteView slice)
{
    const std::string text = decodedTerminalText(slice);
    std::string_view rest = text;
    // Every line break empties the line, so only what follows the last one can still matter.
    const std::string_view lastLine = textAfterLastLineBreak(rest);
    if (lastLine.size() != rest.size()) {
        currentLine_.clear();
        rest = lastLine;
    }
    // Text up to each backspace is appended, then one character is removed, so "ab\bc" leaves
    // "ac". Without a further backspace the whole rest is appended and the loop ends.
    while (!rest.empty()) {
        const std::size_t erase = rest.find(backspace);
        appendCharacters(rest.substr(0, erase));
        if (erase == std::string_view::npos) break;
        removeLastCharacter();
        rest.remove_prefix(erase + 1);
    }

    // Escapes are stripped from a copy and stay in currentLine_, so a sequence split over two
    // slices can still be recognised once complete.
    const bool awaiting = matchesPasswordPrompt(removingTerminalEscapes(currentLine_));
    if (awaiting == isAwaitingPassword_) return std::nullopt;
    isAwaitingPassword_ = awaiting;
    return awaiting;
}

std::optional<bool> PasswordPromptStateDetector::userInput()
{
    currentLine_.clear();
    if (!isAwaitingPassword_) return std::nullopt;
    isAwaitingPassword_ = false;
    return false;
}

void PasswordPromptStateDetector::appendCharacters(std::string_view text)
{
    if (text.empty()) return;
    currentLine_.append(text);
    keepLastCharacters(currentLine_, maximumLineCharacters);
}

void PasswordPromptStateDetector::removeLastCharacter()
{
    if (currentLine_.empty()) return;
    currentLine_.resize(startOfLastCharacters(currentLine_, 1));
}

} // namespace Kelvary
