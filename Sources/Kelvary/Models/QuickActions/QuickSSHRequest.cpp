/*
 * Turns typed text of the form login@host or login@host:port into a request, or into nothing at
 * the first rule it breaks. The text is trimmed, split at its "@", and the login checked; the rest
 * is then split into host and port, and the host is rewritten as an IPv6 address, IPv4 address or
 * DNS name. A trial HostProfile has the last word. Until the request is built, the steps pass
 * views into the caller's text, so that text must stay alive during the call. Equality and hashing
 * compare plain fields, which works because spelling differences such as letter case are removed
 * beforehand.
 */
#include "Kelvary/Models/QuickActions/QuickSSHRequest.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>
#include <vector>

#include "Kelvary/Models/Common/HashCombine.h"
#include "Kelvary/Models/Hosts/HostProfile.h"

namespace Kelvary {

namespace {

// Counted in bytes and tested before trimming, so surrounding blanks use up the allowance too.
constexpr std::size_t maximumTextLength = 400;
constexpr std::size_t maximumDNSNameLength = 253;
constexpr std::size_t maximumLabelLength = 63;
constexpr std::int64_t defaultPort = 22;

// The code points of a UTF-8 text, with their byte offsets; nothing when the text is not well-formed.
struct CodePoint {
    UChar32 value;
    std::size_t begin;
    std::size_t end;
};

// Decodes strictly from front to back. An empty text gives an empty list, which is different from
// the nothing returned for malformed UTF-8.
std::optional<std::vector<CodePoint>> codePoints(std::string_view text)
{
    std::vector<CodePoint> result;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    // ICU's macro works with 32-bit offsets; the length limit checked first in parse keeps this
    // narrowing lossless.
    const auto length = static_cast<int32_t>(text.size());
    int32_t offset = 0;
    while (offset < length) {
        const int32_t begin = offset;
        UChar32 value;
        U8_NEXT(bytes, offset, length, value);
        // U8_NEXT reports an ill-formed sequence as a negative value, and it has already moved
        // offset past the bytes it read.
        if (value < 0) return std::nullopt;
        result.push_back({value, static_cast<std::size_t>(begin), static_cast<std::size_t>(offset)});
    }
    return result;
}

// Format characters are refused along with controls because they are invisible: a zero-width space
// (U+200B) would otherwise make two hosts look alike on screen.
bool isControl(UChar32 value)
{
    const auto type = u_charType(value);
    return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

bool isTrimmable(UChar32 value)
{
    return value == '\t' || u_charType(value) == U_SPACE_SEPARATOR;
}

// Without leading and trailing space separators and tabs; nothing when the text is not UTF-8, holds a
// control or format character anywhere, or keeps white space inside.
std::optional<std::string_view> trimmedCandidate(std::string_view text)
{
    auto points = codePoints(text);
    if (!points) return std::nullopt;
    for (const auto& point : *points) {
        if (isControl(point.value)) return std::nullopt;
    }
    std::size_t first = 0;
    std::size_t last = points->size();
    while (first < last && isTrimmable((*points)[first].value)) ++first;
    while (last > first && isTrimmable((*points)[last - 1].value)) --last;
    // A blank text gives an empty view rather than nothing. It is turned down later in parse,
    // where splitting it yields one piece instead of two.
    if (first == last) return std::string_view();
    for (std::size_t index = first; index < last; ++index) {
        if (u_isUWhiteSpace((*points)[index].value)) return std::nullopt;
    }
    // Trimming counts code points, but substr needs bytes, so the range is rebuilt from the stored
    // byte offsets. The result still points into the caller's text.
    const std::size_t begin = (*points)[first].begin;
    return text.substr(begin, (*points)[last - 1].end - begin);
}

// Keeps empty pieces: "a::b" split at ":" gives "a", "" and "b", and an empty text gives one empty
// piece. Callers rely on this, since the number of pieces is always one more than the number of
// separators.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

bool isAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Accepts digits only, so a sign or blank fails, while leading zeros pass: "0022" is 22. A number
// too large for 64 bits fails in from_chars, and one like 70000 fails the range test.
std::optional<std::int64_t> parsePort(std::string_view text)
{
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (!isAsciiDigit(c)) return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (value < 1 || value > 65535) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

struct HostAndPort {
    std::string_view host;
    std::int64_t port = defaultPort;
};

// A bracketed host is handled first because its own colons would confuse the split below.
// "[::1]:2222" gives host "[::1]" and port 2222, whereas a bare "::1" splits into three pieces and
// is refused. A colon with nothing after it is refused as well, as an empty port does not parse.
std::optional<HostAndPort> splitHostAndPort(std::string_view rest)
{
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        const std::string_view after = rest.substr(close + 1);
        // The brackets stay on the host, because normalizedHost recognises an IPv6 address by
        // them.
        HostAndPort result{rest.substr(0, close + 1)};
        if (after.empty()) return result;
        if (after.front() != ':') return std::nullopt;
        auto port = parsePort(after.substr(1));
        if (!port) return std::nullopt;
        result.port = *port;
        return result;
    }
    const auto pieces = split(rest, ':');
    if (pieces.size() == 1) return HostAndPort{rest};
    if (pieces.size() != 2) return std::nullopt;
    auto port = parsePort(pieces[1]);
    if (!port) return std::nullopt;
    return HostAndPort{pieces[0], *port};
}

// Digits come out lowest first and are inserted at the front: 258 gives 2, 0, 1 and so "102".
// Leading zeros are left out, as in the groups inet_ntop writes.
std::string hexadecimal(unsigned value)
{
    static constexpr char digits[] = "0123456789abcdef";
    if (value == 0) return "0";
    std::string text;
    while (value > 0) {
        text.insert(text.begin(), digits[value % 16]);
        value /= 16;
    }
    return text;
}

// Some C libraries write an IPv4-mapped or -compatible address with a dotted tail; that tail becomes two
// hexadecimal groups so that every IPv6 address has one text form.
std::optional<std::string> withoutDottedTail(const std::string& canonical)
{
    if (canonical.find('.') == std::string::npos) return canonical;
    const std::size_t lastColon = canonical.rfind(':');
    if (lastColon == std::string::npos) return std::nullopt;
    std::vector<unsigned> numbers;
    for (std::string_view piece : split(std::string_view(canonical).substr(lastColon + 1), '.')) {
        if (piece.empty()) continue;
        unsigned value = 0;
        const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        if (error != std::errc() || end != piece.data() + piece.size()) continue;
        numbers.push_back(value);
    }
    if (numbers.size() != 4) return std::nullopt;
    // Each pair of bytes becomes one 16-bit group: a tail of 192, 0, 2, 1 gives 49152 and 513,
    // written as "c000:201".
    return canonical.substr(0, lastColon + 1) + hexadecimal(numbers[0] * 256 + numbers[1]) + ":"
        + hexadecimal(numbers[2] * 256 + numbers[3]);
}

// The caller must have checked both brackets. Parsing to binary and printing again removes
// differences of case, leading zeros and zero runs, so "[0:0:0:0:0:0:0:1]" becomes "[::1]".
std::optional<std::string> normalizedIPv6(std::string_view bracketed)
{
    const std::string inner(bracketed.substr(1, bracketed.size() - 2));
    in6_addr address{};
    // c_str() ends at the first NUL, but trimmedCandidate has already refused control characters,
    // so the whole text is examined here.
    if (inet_pton(AF_INET6, inner.c_str(), &address) != 1) return std::nullopt;
    char buffer[INET6_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET6, &address, buffer, sizeof buffer) == nullptr) return std::nullopt;
    auto text = withoutDottedTail(buffer);
    if (!text) return std::nullopt;
    return "[" + *text + "]";
}

bool isDigitsAndDots(std::string_view host)
{
    for (char c : host) {
        if (!isAsciiDigit(c) && c != '.') return false;
    }
    return true;
}

std::optional<std::string> normalizedIPv4(std::string_view host)
{
    const std::string text(host);
    in_addr address{};
    if (inet_pton(AF_INET, text.c_str(), &address) != 1) return std::nullopt;
    return text;
}

// Empty labels fail, which rules out "a..b" as well as a name with a leading or trailing dot.
// Letters outside ASCII and underscores fail too.
bool isValidLabel(std::string_view label)
{
    if (label.empty() || label.size() > maximumLabelLength) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != '-') return false;
    }
    return true;
}

std::optional<std::string> normalizedDNSName(std::string_view host)
{
    if (host.size() > maximumDNSNameLength) return std::nullopt;
    for (std::string_view label : split(host, '.')) {
        if (!isValidLabel(label)) return std::nullopt;
    }
    std::string lower(host);
    // Every label has passed as ASCII by now, so changing single bytes cannot damage a multi-byte
    // character.
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

std::optional<std::string> normalizedHost(std::string_view host)
{
    if (host.empty()) return std::nullopt;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return normalizedIPv6(host);
    // A host of digits and dots gets no second chance as a DNS name: "1.2.3" would pass the label
    // rules, but is refused here as an incomplete IPv4 address.
    if (isDigitsAndDots(host)) return normalizedIPv4(host);
    return normalizedDNSName(host);
}

// The request must also be a host the library would store, so a quick connection never reaches ssh with
// anything a saved host could not hold.
bool isStorableHost(const std::string& hostname, std::int64_t port, const std::string& username)
{
    // A quick request has no authentication method or algorithm mode, so both get fixed values and
    // only host, port and login differ between calls.
    HostProfile profile;
    profile.hostname = hostname;
    profile.port = port;
    profile.username = username;
    profile.authenticationMethod = AuthenticationMethod::password;
    profile.algorithmMode = AlgorithmMode::systemDefault;
    return profile.validated().ok();
}

} // namespace

std::optional<QuickSSHRequest> QuickSSHRequest::parse(std::string_view text)
{
    if (text.size() > maximumTextLength) return std::nullopt;
    const auto candidate = trimmedCandidate(text);
    if (!candidate) return std::nullopt;
    const auto pieces = split(*candidate, '@');
    // Exactly one "@" is allowed, so neither "host" nor "a@b@c" gets through.
    if (pieces.size() != 2) return std::nullopt;
    const std::string_view login = pieces[0];
    // A login that ssh could read as an option is never a login.
    if (!login.empty() && login.front() == '-') return std::nullopt;
    if (!HostProfile::validatedUsername(login).ok()) return std::nullopt;
    const auto hostAndPort = splitHostAndPort(pieces[1]);
    if (!hostAndPort) return std::nullopt;
    auto host = normalizedHost(hostAndPort->host);
    if (!host) return std::nullopt;
    // The login is copied out of the caller's text here, so the request owns its strings and may
    // outlive that text.
    QuickSSHRequest request{std::string(login), std::move(*host), hostAndPort->port};
    if (!isStorableHost(request.hostname, request.port, request.username)) return std::nullopt;
    return request;
}

// The port is written even if it was not typed: "me@example" reads "me@example:22". An IPv6 host
// brings its own brackets, which keep its colons apart from the port.
std::string QuickSSHRequest::endpointText() const
{
    return username + "@" + hostname + ":" + std::to_string(port);
}

} // namespace Kelvary

// Covers the same three fields as the defaulted equality, so equal requests hash alike. A field
// added to the struct needs adding here if it should influence the hash.
std::size_t std::hash<Kelvary::QuickSSHRequest>::operator()(const Kelvary::QuickSSHRequest& value) const noexcept
{
    std::size_t seed = 0;
    Kelvary::hashField(seed, value.username);
    Kelvary::hashField(seed, value.hostname);
    Kelvary::hashField(seed, value.port);
    return seed;
}
