/*
 * Reduces the known-hosts entries that apply to one target to a single digest, so that comparing
 * two digests shows whether the keys on record for it have changed. trustDigest forms the host
 * text, reads each file within a size limit, checks and decodes its UTF-8, cuts it into lines and
 * fields, and collects the matching entries in a sorted set that it hashes. A file that can't be
 * read or decoded, or a target without an entry, gives a failure and no digest. validPath stands
 * apart and checks the form of an absolute path.
 */
#include "Kelvary/Services/SFTP/Editing/SFTPEditHostTrust.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "Kelvary/Models/Common/UnicodeText.h"
#include "Kelvary/Platform/Formats/Base64.h"
#include "Kelvary/Platform/Crypto/Crypto.h"
#include "Kelvary/Platform/Files/FileDescriptor.h"
#include "Kelvary/Services/Common/AppPaths.h"

namespace Kelvary::SFTPEditHostTrust {

namespace {

// A bounded read of a regular file. A FIFO or a device in the file's place would otherwise block the caller
// (the main thread) or feed it without end; the size check comes before more than the limit is held.
Result<std::string, SFTPEditFailure> readBounded(const std::string& path)
{
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!file.isOpen()) return fail(SFTPEditFailure(FileError::fromErrno("讀取", path, errno)));
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return fail(SFTPEditFailure(FileError::fromErrno("讀取", path, errno)));
    if (!S_ISREG(status.st_mode)) {
        return fail(SFTPEditFailure(FileError{FileError::Kind::notRegularFile, 0, "讀取", path}));
    }
    const int flags = ::fcntl(file.get(), F_GETFL);
    if (flags >= 0) ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);

    std::string bytes;
    char buffer[65536];
    for (;;) {
        // Never more than one byte past the limit, which is enough to know the file is too large.
        const std::size_t wanted = std::min(sizeof buffer, maximumFileSize + 1 - bytes.size());
        const ssize_t count = ::read(file.get(), buffer, wanted);
        if (count < 0) {
            if (errno == EINTR) continue;
            return fail(SFTPEditFailure(FileError::fromErrno("讀取", path, errno)));
        }
        if (count == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(count));
        // A file of exactly the limit passes; one byte more fails, and no cut-off part is used.
        if (bytes.size() > maximumFileSize) return fail(SFTPEditFailure(SFTPEditError::differentConnection));
    }
    return bytes;
}

// Expects text that isValidUTF8 has accepted, since it checks no lead or continuation byte itself.
// The bytes C3 A9 give 3, then 3 << 6 | 0x29, which is 0xE9.
std::u32string decodeUTF8(std::string_view text)
{
    std::u32string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        char32_t point = 0;
        std::size_t length = 1;
        if (byte < 0x80) {
            point = byte;
        } else if ((byte & 0xE0) == 0xC0) {
            point = byte & 0x1F;
            length = 2;
        } else if ((byte & 0xF0) == 0xE0) {
            point = byte & 0x0F;
            length = 3;
        } else {
            point = byte & 0x07;
            length = 4;
        }
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
            point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        result.push_back(point);
        i += length;
    }
    return result;
}

std::string encodeUTF8(std::u32string_view text)
{
    std::string result;
    for (char32_t point : text) {
        if (point < 0x80) {
            result.push_back(static_cast<char>(point));
        } else if (point < 0x800) {
            result.push_back(static_cast<char>(0xC0 | (point >> 6)));
            result.push_back(static_cast<char>(0x80 | (point & 0x3F)));
        } else if (point < 0x10000) {
            result.push_back(static_cast<char>(0xE0 | (point >> 12)));
            result.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
            result.push_back(static_cast<char>(0x80 | (point & 0x3F)));
        } else {
            result.push_back(static_cast<char>(0xF0 | (point >> 18)));
            result.push_back(static_cast<char>(0x80 | ((point >> 12) & 0x3F)));
            result.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
            result.push_back(static_cast<char>(0x80 | (point & 0x3F)));
        }
    }
    return result;
}

bool isLineBreak(char32_t point)
{
    return point == U'\n' || point == U'\v' || point == U'\f' || point == U'\r' || point == 0x85 ||
           point == 0x2028 || point == 0x2029;
}

// The White_Space property.
bool isWhiteSpace(char32_t point)
{
    return (point >= 0x09 && point <= 0x0D) || point == 0x20 || point == 0x85 || point == 0xA0 || point == 0x1680 ||
           (point >= 0x2000 && point <= 0x200A) || point == 0x2028 || point == 0x2029 || point == 0x202F ||
           point == 0x205F || point == 0x3000;
}

// The views point into text, which has to outlive them.
std::vector<std::u32string_view> lines(std::u32string_view text)
{
    std::vector<std::u32string_view> result;
    std::size_t start = 0;
    // Running to i == size() closes a last line that has no break after it.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isLineBreak(text[i])) continue;
        if (i > start) result.push_back(text.substr(start, i - start));
        // A CR LF pair is one break; the empty "line" between them would be dropped anyway.
        start = i + 1;
    }
    return result;
}

std::vector<std::string> fields(std::u32string_view line)
{
    std::vector<std::string> result;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= line.size(); ++i) {
        if (i < line.size() && !isWhiteSpace(line[i])) continue;
        if (i > start) result.push_back(encodeUTF8(line.substr(start, i - start)));
        start = i + 1;
    }
    return result;
}

// With keepEmpty the empty pieces around separators count too; without it each piece has a first
// character to look at.
std::vector<std::string> split(const std::string& text, char separator, bool keepEmpty)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (keepEmpty || !part.empty()) parts.push_back(std::move(part));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return parts;
}

bool hashedMatch(const std::string& field, const std::string& host)
{
    const auto parts = split(field, '|', true);
    // "|1|salt|hash" splits into an empty piece, "1", the salt and the hash, which makes four.
    if (parts.size() != 4) return false;
    const auto salt = Base64::decode(parts[2]);
    const auto hash = Base64::decode(parts[3]);
    if (!salt || !hash) return false;
    // The stored hash is an HMAC-SHA1 over the host text with the salt as key, so the name can be
    // tested but not read back.
    const Bytes expected = Crypto::hmacSHA1(*salt, ByteView(reinterpret_cast<const std::uint8_t*>(host.data()), host.size()));
    return expected == *hash;
}

bool patternMatches(const std::string& pattern, const std::string& host)
{
    // Equality comes first because fnmatch takes the brackets in "[box]:2222" as a set of
    // characters and wouldn't match the same text.
    return pattern == host || ::fnmatch(pattern.c_str(), host.c_str(), 0) == 0;
}

// A matching negated pattern decides at once, whatever its place: "*.lan,!a.lan" accepts b.lan and
// refuses a.lan. A list of negated patterns alone accepts nothing. The field is lowercased because
// hostText lowercases the host.
bool patternListMatch(const std::string& field, const std::string& host)
{
    bool accepted = false;
    for (const std::string& pattern : split(lowercased(field), ',', false)) {
        if (pattern[0] == '!') {
            if (patternMatches(pattern.substr(1), host)) return false;
        } else if (patternMatches(pattern, host)) {
            accepted = true;
        }
    }
    return accepted;
}

} // namespace

// Builds the spelling known-hosts files use: "[Box]" on port 22 becomes "box", and on port 2222
// "[box]:2222". Outer brackets are stripped first so that they aren't doubled.
std::string hostText(const SFTPConnectionTarget& target)
{
    std::string host = target.hostname;
    std::size_t first = host.find_first_not_of("[]");
    if (first == std::string::npos) {
        host.clear();
    } else {
        host = host.substr(first, host.find_last_not_of("[]") - first + 1);
    }
    host = lowercased(host);
    if (target.port == 22) return host;
    return "[" + host + "]:" + std::to_string(target.port);
}

std::vector<std::string> defaultFiles()
{
    return {AppPaths::pathInRoot(AppPaths::knownHostsFileName), AppPaths::pathInRoot(AppPaths::importedKnownHostsFileName)};
}

Result<std::string, SFTPEditFailure> trustDigest(const SFTPConnectionTarget& target,
                                                 const std::vector<std::string>& files)
{
    const std::string host = hostText(target);
    // Duplicates collapse, and neither the order of the files nor that of their lines affects the
    // digest.
    std::set<std::string> entries; // byte order of UTF-8 is code point order
    for (const std::string& file : files) {
        auto bytes = readBounded(file);
        // One unreadable file, even a missing one, fails the whole call, so a digest never stands
        // for part of the files.
        if (!bytes) return fail(bytes.error());
        if (!isValidUTF8(*bytes)) return fail(SFTPEditFailure(SFTPEditError::differentConnection));
        const std::u32string text = decodeUTF8(*bytes);
        for (std::u32string_view line : lines(text)) {
            const auto parts = fields(line);
            if (parts.empty() || parts[0][0] == '#') continue;
            // A marker such as @revoked moves the host field to index 1, so such a line needs four
            // fields instead of three.
            const bool marked = parts[0][0] == '@';
            const std::size_t hostIndex = marked ? 1 : 0;
            if (parts.size() < hostIndex + 3) continue;
            const std::string& hostField = parts[hostIndex];
            const bool matches = hostField.rfind("|1|", 0) == 0 ? hashedMatch(hostField, host)
                                                                 : patternListMatch(hostField, host);
            if (!matches) continue;
            // The marker is part of the entry, so marking a key changes the digest. The host field
            // and a trailing comment are left out, so hashing the names or editing the comment
            // doesn't.
            std::string entry = marked ? parts[0] + " " : std::string();
            entry += parts[hostIndex + 1] + " " + parts[hostIndex + 2];
            entries.insert(std::move(entry));
        }
    }
    if (entries.empty()) return fail(SFTPEditFailure(SFTPEditError::differentConnection));
    std::string joined;
    for (const std::string& entry : entries) {
        // No entry can contain the newline, because lines has split on it, so two different sets
        // never join to the same text.
        if (!joined.empty()) joined.push_back('\n');
        joined += entry;
    }
    return Crypto::sha256Hex(ByteView(reinterpret_cast<const std::uint8_t*>(joined.data()), joined.size()));
}

// Accepts an absolute path to something below the root: "/" itself fails on its trailing slash. A
// NUL is refused because C functions would end the path there.
bool validPath(std::string_view path)
{
    if (path.empty() || path.front() != '/' || path.back() == '/') return false;
    if (path.find('\0') != std::string_view::npos) return false;
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view component = path.substr(start, end - start);
        // Whole components are compared, so "/a/../b" fails while "/a/..b" passes.
        if (component == "." || component == "..") return false;
        start = end + 1;
    }
    return true;
}

} // namespace Kelvary::SFTPEditHostTrust
