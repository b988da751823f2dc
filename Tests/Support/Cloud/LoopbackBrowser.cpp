/*
 * Plays the browser's part in a sign-in: it sends a GET, reads the Location of a 3xx reply and
 * goes on from there, one blocking request after another, until a reply leads no further.
 */
#include "Support/Cloud/LoopbackBrowser.h"

#include "Support/Cloud/PlainHTTP.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

namespace TestSupport {

namespace {

bool sameName(std::string a, std::string b)
{
    const auto lower = [](std::string& text) {
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    };
    lower(a);
    lower(b);
    return a == b;
}

} // namespace

bool visitFollowingRedirects(const QUrl& address, int maximumHops)
{
    QUrl next = address;
    for (int hop = 0; hop < maximumHops; ++hop) {
        if (next.scheme() != QStringLiteral("http") || next.host() != QStringLiteral("127.0.0.1") || next.port() <= 0) {
            std::fprintf(stderr, "the tests' browser opens only http://127.0.0.1:PORT/ addresses, not %s\n",
                         next.toString().toUtf8().constData());
            return false;
        }
        const std::string target = next.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment |
                                                  QUrl::FullyEncoded).toStdString();
        const auto reply = plainHTTP(std::uint16_t(next.port()), "GET", target.empty() ? "/" : target);
        if (!reply) return false;
        if (reply->status < 300 || reply->status > 399) return true;
        const auto location = std::find_if(reply->headers.begin(), reply->headers.end(),
                                           [](const auto& header) { return sameName(header.first, "Location"); });
        if (location == reply->headers.end()) return true;
        next = next.resolved(QUrl::fromEncoded(QByteArray::fromStdString(location->second)));
    }
    // The hops ran out on a redirect: with `maximumHops` 1, a first reply that has a Location ends
    // here, unfollowed.
    return false;
}

} // namespace TestSupport
