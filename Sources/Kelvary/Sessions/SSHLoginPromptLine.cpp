#include "Kelvary/Sessions/SSHLoginPromptLine.h"

#include "Kelvary/Services/SSH/TerminalPromptText.h"

#include <cctype>

namespace Kelvary::SSHLoginPromptLine {

namespace {

std::string_view trimmedRight(std::string_view text)
{
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// Whether the account text found at `at` stands on its own: "malice@host" is no prompt for "alice".
bool startsAccount(std::string_view text, std::size_t at)
{
    if (at == 0) return true;
    const unsigned char before = static_cast<unsigned char>(text[at - 1]);
    return !(std::isalnum(before) || before == '.' || before == '_' || before == '-' || before >= 0x80);
}

} // namespace

bool asksForLogin(std::string_view line, std::string_view login, const std::vector<std::string>& hosts)
{
    if (login.empty()) return false;
    const std::string_view text = trimmedRight(line);
    for (const std::string& host : hosts) {
        if (host.empty()) continue;
        const std::string account = std::string(login) + "@" + host;
        // ssh's own password prompt.
        const std::string own = account + "'s password:";
        if (hasSuffix(text, own) && startsAccount(text, text.size() - own.size())) return true;
        // keyboard-interactive: ssh puts the account in parentheses before the server's own prompt text,
        // which must still be a password prompt and may not name another account after it.
        const std::string marker = "(" + account + ") ";
        const auto at = text.rfind(marker);
        if (at == std::string_view::npos) continue;
        const std::string_view question = text.substr(at + marker.size());
        if (question.find('(') != std::string_view::npos || question.find('@') != std::string_view::npos) continue;
        if (hasSuffix(lowercasedText(question), "password:")) return true;
    }
    return false;
}

std::string authenticatingHost(std::string_view logLine)
{
    static constexpr std::string_view marker = "Authenticating to ";
    const auto at = logLine.find(marker);
    if (at == std::string_view::npos) return {};
    std::string_view rest = logLine.substr(at + marker.size());
    const auto end = rest.find(' ');
    if (end != std::string_view::npos) rest = rest.substr(0, end);
    const auto colon = rest.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    return std::string(rest.substr(0, colon));
}

} // namespace Kelvary::SSHLoginPromptLine
