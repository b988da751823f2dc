#include "Kelvary/Services/Workspace/LocalTerminalFileDrop.h"

#include "Kelvary/Models/Common/UnicodeText.h"

#include <QByteArray>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace Kelvary::LocalTerminalFileDrop {

namespace {

bool isLineBreak(UChar32 codePoint)
{
    return (codePoint >= 0x0A && codePoint <= 0x0D) || codePoint == 0x85 || codePoint == 0x2028 ||
           codePoint == 0x2029;
}

// Control (Cc) and format (Cf) characters would act on the line editor or hide what is typed.
bool holdsControlOrLineBreak(const std::string& text)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t offset = 0;
    while (offset < length) {
        UChar32 codePoint;
        U8_NEXT(bytes, offset, length, codePoint);
        const auto category = u_charType(codePoint);
        if (category == U_CONTROL_CHAR || category == U_FORMAT_CHAR || isLineBreak(codePoint)) return true;
    }
    return false;
}

// The percent-decoded path as bytes. Decoding the encoded form ourselves keeps a file name that is not
// UTF-8 recognisable, where a decoded QString would have replaced its bytes.
std::optional<std::string> localPath(const QUrl& url)
{
    if (!url.isValid() || url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) != 0) return std::nullopt;
    const QString host = url.host(QUrl::FullyDecoded);
    if (!host.isEmpty() && host != QLatin1String("localhost")) return std::nullopt;
    if (url.hasQuery() || url.hasFragment()) return std::nullopt;
    const QByteArray decoded = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    std::string path(decoded.constData(), static_cast<std::size_t>(decoded.size()));
    if (path.empty() || path.front() != '/' || !isValidUTF8(path) || holdsControlOrLineBreak(path)) {
        return std::nullopt;
    }
    return path;
}

// One shell word: inside single quotes nothing is special but the quote itself, written as '\''.
std::string shellQuoted(const std::string& path)
{
    std::string quoted = "'";
    for (char c : path) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted.push_back(c);
        }
    }
    quoted.push_back('\'');
    return quoted;
}

} // namespace

std::optional<std::string> text(const QList<QUrl>& urls)
{
    if (urls.isEmpty() || static_cast<std::size_t>(urls.size()) > maximumFileCount) return std::nullopt;
    std::string result;
    for (const QUrl& url : urls) {
        const std::optional<std::string> path = localPath(url);
        if (!path) return std::nullopt;
        const std::string quoted = shellQuoted(*path);
        const std::size_t separator = result.empty() ? 0 : 1;
        if (result.size() + separator + quoted.size() > maximumTextBytes) return std::nullopt;
        if (separator) result.push_back(' ');
        result += quoted;
    }
    return result;
}

} // namespace Kelvary::LocalTerminalFileDrop
