#include "Kelvary/Models/Hosts/HostProfile.h"

#include "Kelvary/Models/Common/UnicodeText.h"

#include <array>
#include <utility>

namespace Kelvary {

namespace {

constexpr std::size_t maximumHostnameLength = 253;
constexpr std::size_t maximumUsernameLength = 64;
constexpr std::size_t maximumAlgorithmListLength = 1024;

bool isAsciiLetterOrDigit(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isHexDigitOrColon(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':';
}

// A DNS name or IPv4 address (letters, digits, dots and hyphens, a letter or digit at both ends), or an IPv6
// address in brackets. Nothing else reaches ssh's destination argument, so a host can never pass an option.
bool isValidHostname(std::string_view text)
{
    if (text.empty() || text.size() > maximumHostnameLength) return false;
    if (text.front() == '[') {
        if (text.size() < 3 || text.back() != ']') return false;
        for (char c : text.substr(1, text.size() - 2)) {
            if (!isHexDigitOrColon(c)) return false;
        }
        return true;
    }
    if (!isAsciiLetterOrDigit(text.front()) || !isAsciiLetterOrDigit(text.back())) return false;
    for (char c : text) {
        if (!isAsciiLetterOrDigit(c) && c != '.' && c != '-') return false;
    }
    return true;
}

bool isValidUsername(std::string_view text)
{
    if (text.empty() || text.size() > maximumUsernameLength) return false;
    for (char c : text) {
        if (!isAsciiLetterOrDigit(c) && c != '.' && c != '_' && c != '-') return false;
    }
    return true;
}

bool isValidAlgorithmList(std::string_view list)
{
    static constexpr std::string_view punctuation = "@._,+-^*!?";
    if (list.size() > maximumAlgorithmListLength) return false;
    for (char c : list) {
        if (!isAsciiLetterOrDigit(c) && punctuation.find(c) == std::string_view::npos) return false;
    }
    return true;
}

} // namespace

std::string HostValidationError::localizedDescription() const
{
    switch (kind_) {
    case Kind::invalidAlgorithm: return field_ + " 含有不允許的字元。";
    case Kind::invalidHostname: return "主機位址格式不正確。";
    case Kind::invalidUsername: return "使用者名稱格式不正確。";
    case Kind::invalidPort: return "連接埠必須介於 1 到 65535。";
    case Kind::missingPrivateKey: return "請選擇私鑰檔案。";
    }
    return {};
}

Result<HostProfile, HostValidationError> HostProfile::validated() const
{
    HostProfile copy = *this;
    copy.name = trimmed(copy.name);
    copy.hostname = trimmed(copy.hostname);
    copy.username = trimmed(copy.username);
    copy.privateKeyPath = trimmed(copy.privateKeyPath);
    copy.legacyGroupName.reset();
    // hosts.json keeps whole seconds: a fraction would make the host read back at the next start differ from
    // the one saved (and from its own cloud upload).
    copy.updatedAt = Date::now().truncatedToSeconds();

    if (!isValidHostname(copy.hostname)) return fail(HostValidationError::invalidHostname());
    if (!copy.username.empty() && !isValidUsername(copy.username)) return fail(HostValidationError::invalidUsername());
    if (copy.port < 1 || copy.port > 65535) return fail(HostValidationError::invalidPort());
    if (copy.authenticationMethod == AuthenticationMethod::privateKey && copy.privateKeyPath.empty())
        return fail(HostValidationError::missingPrivateKey());
    if (copy.algorithmMode == AlgorithmMode::custom) {
        const std::array<std::pair<const std::string*, const char*>, 4> lists = {{
            {&copy.customAlgorithms.hostKeyAlgorithms, "Host Key Algorithms"},
            {&copy.customAlgorithms.publicKeyAlgorithms, "Public Key Algorithms"},
            {&copy.customAlgorithms.keyExchangeAlgorithms, "Key Exchange Algorithms"},
            {&copy.customAlgorithms.ciphers, "Ciphers"},
        }};
        for (const auto& [list, listLabel] : lists) {
            if (!list->empty() && !isValidAlgorithmList(*list))
                return fail(HostValidationError::invalidAlgorithm(listLabel));
        }
    }
    return copy;
}

Result<std::string, HostValidationError> HostProfile::validatedUsername(std::string_view username)
{
    std::string name = trimmed(username);
    if (!isValidUsername(name)) return fail(HostValidationError::invalidUsername());
    // Every login name that reaches ssh's destination passes through here: "-Fx@host" would be read as an
    // option. Stored profiles keep such a name (`validated()` accepts it), so no saved inventory is refused;
    // it is refused only when it is about to be used.
    if (name.front() == '-') return fail(HostValidationError::invalidUsername());
    return name;
}

} // namespace Kelvary
