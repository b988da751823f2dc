/*
 * Classifies one terminal line by comparing its trimmed, lower-cased text with ssh's fixed
 * wordings. Host-key questions are tested first, then key secrets, and last the looser
 * "(user@host) " form, from which login password prompts are excluded.
 */
#include "Kelvary/Services/SSH/SSHUserQuestion.h"

#include "Kelvary/Models/Common/UnicodeText.h"
#include "Kelvary/Services/SSH/TerminalPromptText.h"

#include <algorithm>
#include <array>

namespace Kelvary {

namespace {

// ssh's own wording (sshconnect.c, sshconnect2.c), lower-cased.
constexpr std::string_view hostKeyQuestion = "are you sure you want to continue connecting";
constexpr std::array<std::string_view, 2> hostKeyRetries = {
    "please type 'yes', 'no' or the fingerprint:",
    "please type 'yes' or 'no':",
};
constexpr std::array<std::string_view, 2> keySecretPrompts = {
    "enter passphrase for ",
    "enter pin for ",
};

bool hasPrefix(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// "(user@host) " before the prompt: how ssh shows a keyboard-interactive question of the server.
bool isKeyboardInteractivePrompt(std::string_view line)
{
    // For "(bob@srv) code:" the ") " is found at 8, so the login is the 7 characters "bob@srv".
    // Parenthesised text with a blank or without an "@" is not taken for a login.
    if (!hasPrefix(line, "(") || !hasSuffix(line, ":")) return false;
    const std::size_t close = line.find(") ");
    if (close == std::string_view::npos) return false;
    const std::string_view login = line.substr(1, close - 1);
    return login.find('@') != std::string_view::npos && login.find(' ') == std::string_view::npos;
}

} // namespace

std::optional<SSHUserQuestion> sshUserQuestion(std::string_view line)
{
    const std::string question = lowercasedText(trimmed(line));
    if (question.empty()) return std::nullopt;
    // The closing "?" keeps the line from matching once an answer is echoed behind the question.
    if (containsText(question, hostKeyQuestion) && hasSuffix(question, "?")) return SSHUserQuestion::hostKey;
    if (std::any_of(hostKeyRetries.begin(), hostKeyRetries.end(),
                    [&](std::string_view retry) { return question == retry; })) {
        return SSHUserQuestion::hostKey;
    }
    if (hasSuffix(question, ":") && std::any_of(keySecretPrompts.begin(), keySecretPrompts.end(),
                                                [&](std::string_view prompt) { return hasPrefix(question, prompt); })) {
        return SSHUserQuestion::keyPassphrase;
    }
    // "(bob@srv) Password:" is left out here, while "(bob@srv) New password:" still counts,
    // because `matchesPasswordPrompt` rejects prompts for a new password.
    if (isKeyboardInteractivePrompt(question) && !matchesPasswordPrompt(line)) return SSHUserQuestion::serverPrompt;
    return std::nullopt;
}

} // namespace Kelvary
