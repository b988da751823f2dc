/*
 * Carries out one HTTP exchange with a loopback port over a raw socket. The request is sent with
 * Connection: close, so the reply is simply everything received until the server hangs up or the
 * time runs out. That raw text is then split at the first blank line into head and body, and a
 * chunked body is joined together by a helper. Failures come back as nullopt.
 */
#include "Support/Cloud/PlainHTTP.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace TestSupport {

namespace {

std::string lowercase(std::string text)
{
    // The character goes in as unsigned char because std::tolower is undefined for negative
    // values, which a plain char may hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// Walks the body chunk by chunk: a hexadecimal size line, that many bytes, then a line break. For
// "5\r\nhello\r\n0\r\n\r\n" the first size line ends at 1, the data starts at 3, the next size
// line at 10, and its zero returns "hello". A body that stops before the zero chunk gives nullopt,
// so a cut-off reply is not taken for a whole one.
std::optional<std::string> dechunked(const std::string& body)
{
    std::string out;
    std::size_t at = 0;
    for (;;) {
        const std::size_t lineEnd = body.find("\r\n", at);
        if (lineEnd == std::string::npos) return std::nullopt;
        const std::size_t size = std::stoul(body.substr(at, lineEnd - at), nullptr, 16);
        at = lineEnd + 2;
        if (size == 0) return out;
        if (at + size > body.size()) return std::nullopt;
        out.append(body, at, size);
        at += size + 2;
    }
}

} // namespace

std::optional<PlainHTTPReply> plainHTTP(std::uint16_t port, const std::string& method, const std::string& target,
                                        const std::vector<std::pair<std::string, std::string>>& headers,
                                        const std::string& body, int timeoutMilliseconds)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
    request += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    std::size_t sent = 0;
    while (sent < request.size()) {
        // MSG_NOSIGNAL turns a connection closed by the server into an error return; without it
        // SIGPIPE would end the test process.
        const ssize_t wrote = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (wrote <= 0) break;
        sent += std::size_t(wrote);
    }
    std::string raw;
    // One deadline covers the whole reply, so a server that trickles bytes cannot extend the wait
    // with each read.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    char chunk[16384];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, int(left.count())) <= 0) break;
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        raw.append(chunk, std::size_t(got));
    }
    ::close(fd);

    const std::size_t headEnd = raw.find("\r\n\r\n");
    if (raw.rfind("HTTP/1.", 0) != 0 || headEnd == std::string::npos) return std::nullopt;
    PlainHTTPReply reply;
    reply.raw = raw;
    // In "HTTP/1.1 200 OK" the version and the space take positions 0 to 8, so the code is the
    // three characters from 9.
    reply.status = std::stoi(raw.substr(9, 3));
    std::size_t at = raw.find("\r\n") + 2;
    bool chunked = false;
    // The last header's line break is the first half of the blank line found at headEnd, so
    // reading that header moves `at` past headEnd and ends the loop.
    while (at < headEnd) {
        const std::size_t end = raw.find("\r\n", at);
        const std::string line = raw.substr(at, end - at);
        at = end + 2;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        // For a value that is blank or empty the search gives npos, and the erase then clears it
        // all.
        value.erase(0, value.find_first_not_of(' '));
        reply.headers.emplace_back(line.substr(0, colon), value);
        if (lowercase(line.substr(0, colon)) == "transfer-encoding" && lowercase(value).find("chunked") != std::string::npos) {
            chunked = true;
        }
    }
    reply.body = raw.substr(headEnd + 4);
    if (chunked) {
        auto decoded = dechunked(reply.body);
        if (!decoded) return std::nullopt;
        reply.body = std::move(*decoded);
    }
    return reply;
}

} // namespace TestSupport
