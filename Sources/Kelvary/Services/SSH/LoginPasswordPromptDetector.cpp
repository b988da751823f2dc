#include "Kelvary/Services/SSH/LoginPasswordPromptDetector.h"

#include "Kelvary/Models/Common/UnicodeText.h"
#include "Kelvary/Services/SSH/TerminalPromptText.h"

namespace Kelvary {

bool LoginPasswordPromptDetector::consume(ByteView slice)
{
    if (didHandlePasswordPrompt_) return false;
    promptBuffer_.append(decodedTerminalText(slice));
    keepLastCharacters(promptBuffer_, maximumBufferCharacters);

    // Only the line the cursor is on can be waiting for an answer; a banner line holding the word has ended.
    const std::string line =
        lowercasedText(trimmed(removingTerminalEscapes(textAfterLastLineBreak(promptBuffer_))));
    if (!hasSuffix(line, "password:")) return false;
    didHandlePasswordPrompt_ = true;
    promptBuffer_.clear();
    return true;
}

} // namespace Kelvary
