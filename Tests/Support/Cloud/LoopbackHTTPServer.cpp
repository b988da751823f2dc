/*
 * Runs a small HTTP server on plain sockets and threads. An acceptor thread takes connections and
 * gives each a worker, which reads a request, records it, asks the handler for a reply and sends
 * that, then closes or waits for the next request. One mutex guards the handler, the recorded
 * requests, the lists of connections and workers, and the flags; it is not held while a handler
 * runs or data is sent. stop() wakes the blocked threads, and the destructor joins them.
 * forwardRequest is the client side, which a handler can call to pass its request to another
 * server on loopback.
 */
#include "Support/Cloud/LoopbackHTTPServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace TestSupport {

namespace {

bool sameIgnoringCase(std::string_view a, std::string_view b)
{
    // Given both ends, std::equal finds texts of different length unequal. The unsigned char
    // parameters keep bytes above 127 from reaching tolower as negative numbers, which is
    // undefined.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

std::string trimmed(std::string_view text)
{
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return {};
    const auto end = text.find_last_not_of(" \t");
    return std::string(text.substr(begin, end - begin + 1));
}

bool sendAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into an error; without it SIGPIPE would end the whole test program.
        const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data.remove_prefix(std::size_t(sent));
    }
    return true;
}

const char* reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Reads one request: the head up to the empty line, then a body of its Content-Length. Nothing when the
// peer closed or sent something that is not a request.
std::optional<StandInRequest> readRequest(int fd, std::string& buffer)
{
    std::size_t headEnd = std::string::npos;
    char chunk[16384];
    // The buffer is searched before anything is received, because the previous call may have left
    // the start of this request, or all of it, in there.
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR) continue;
        // Gives up on a head that has still not ended after more than 8 MiB (8 << 20 = 8,388,608
        // bytes).
        if (got <= 0 || buffer.size() > (8u << 20)) return std::nullopt;
        buffer.append(chunk, std::size_t(got));
    }
    StandInRequest request;
    const std::string head = buffer.substr(0, headEnd);
    buffer.erase(0, headEnd + 4);
    std::size_t lineEnd = head.find("\r\n");
    const std::string first = head.substr(0, lineEnd);
    // The first and the last space part the line, so "GET /a b HTTP/1.1" keeps "/a b" as its
    // target. With a single space both searches find the same one, and the line is refused.
    const auto space1 = first.find(' ');
    const auto space2 = first.rfind(' ');
    if (space1 == std::string::npos || space2 == space1) return std::nullopt;
    request.method = first.substr(0, space1);
    request.target = first.substr(space1 + 1, space2 - space1 - 1);
    request.version = first.substr(space2 + 1);
    // `head` was cut before the empty line, so its last header has no line break after it:
    // `lineEnd` becomes npos there, and the loop ends once that header is stored.
    while (lineEnd != std::string::npos) {
        const std::size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        request.headers.emplace_back(line.substr(0, colon), trimmed(std::string_view(line).substr(colon + 1)));
    }
    std::size_t length = 0;
    if (auto value = request.header("Content-Length")) length = std::stoul(*value);
    while (buffer.size() < length) {
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        buffer.append(chunk, std::size_t(got));
    }
    // A body cut short yields no request, so the server neither records it nor calls the handler.
    if (buffer.size() < length) return std::nullopt;
    request.body = buffer.substr(0, length);
    // Bytes after the body belong to the next request and stay in the buffer for the next call.
    buffer.erase(0, length);
    return request;
}

std::string builtReply(const StandInReply& reply, bool keepOpen = false)
{
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
    bool hasLength = false;
    for (const auto& [name, value] : reply.headers) {
        // A length or transfer coding set by the test goes out unchanged and suppresses the
        // computed one, so a reply can announce a length its body does not have.
        if (sameIgnoringCase(name, "Content-Length") || sameIgnoringCase(name, "Transfer-Encoding")) hasLength = true;
        out += name + ": " + value + "\r\n";
    }
    if (!hasLength) out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    out += keepOpen ? "\r\n" : "Connection: close\r\n\r\n";
    out += reply.body;
    return out;
}

// A raw reply with its "Connection" headers left out, when its head says where it ends (a length, or chunks);
// nothing for one that ends only when the connection closes.
std::optional<std::string> keptOpen(const std::string& raw)
{
    const std::size_t headEnd = raw.find("\r\n\r\n");
    const std::size_t statusEnd = raw.find("\r\n");
    if (headEnd == std::string::npos || statusEnd == std::string::npos) return std::nullopt;
    std::string result = raw.substr(0, statusEnd + 2);
    bool framed = false;
    // The bound is headEnd + 2 because the last header's line break is the first half of the
    // "\r\n\r\n" found above. With no headers `line` starts at that bound, and the loop does not
    // run.
    for (std::size_t line = statusEnd + 2; line < headEnd + 2;) {
        const std::size_t end = raw.find("\r\n", line);
        const std::string_view header(raw.data() + line, end - line);
        line = end + 2;
        const std::size_t colon = header.find(':');
        const std::string_view name = header.substr(0, colon);
        if (sameIgnoringCase(name, "Connection")) continue;
        if (sameIgnoringCase(name, "Content-Length")) framed = true;
        if (sameIgnoringCase(name, "Transfer-Encoding")
            && header.find("chunked") != std::string_view::npos) {
            framed = true;
        }
        result.append(header).append("\r\n");
    }
    if (!framed) return std::nullopt;
    // Copies from the second half of that "\r\n\r\n", which closes the new head, and then the body
    // unchanged.
    result.append(raw, headEnd + 2);
    return result;
}

// Whether `received` holds a whole reply: its head, then the body its Content-Length announces or the last
// chunk of a chunked body. A reply with neither ends when the peer closes.
bool replyComplete(const std::string& received)
{
    const std::size_t headEnd = received.find("\r\n\r\n");
    if (headEnd == std::string::npos) return false;
    std::string head = received.substr(0, headEnd + 2);
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    const std::size_t length = head.find("\r\ncontent-length:");
    if (length != std::string::npos) {
        // 17 is the length of "\r\ncontent-length:". The line break in the pattern ties it to the
        // start of a line, so "x-content-length:" does not match; stoul skips the blank and stops
        // at the line's end.
        const std::size_t size = std::stoul(head.substr(length + 17));
        return received.size() >= headEnd + 4 + size;
    }
    if (head.find("\r\ntransfer-encoding: chunked") != std::string::npos) {
        // The newline before the 0 makes it a whole line: a chunk size of 10 also ends in "0\r\n"
        // but does not match. In an empty chunked body that newline is the head's last byte, and
        // only the 5 bytes "0\r\n\r\n" follow the head.
        return received.size() >= headEnd + 4 + 5 && received.compare(received.size() - 6, 6, "\n0\r\n\r\n") == 0;
    }
    return false;
}

} // namespace

std::optional<std::string> StandInRequest::header(std::string_view name) const
{
    for (const auto& [key, value] : headers) {
        if (sameIgnoringCase(key, name)) return value;
    }
    return std::nullopt;
}

std::string StandInRequest::path() const
{
    // Without a query, find gives npos and substr returns the whole target.
    return target.substr(0, target.find('?'));
}

StandInReply StandInReply::json(int status, std::string body)
{
    StandInReply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", "application/json; charset=UTF-8"}};
    reply.body = std::move(body);
    return reply;
}

StandInReply StandInReply::rawBytes(std::string bytes,
                                    std::vector<std::pair<std::chrono::milliseconds, std::string>> paced)
{
    StandInReply reply;
    reply.raw = std::move(bytes);
    reply.paced = std::move(paced);
    return reply;
}

StandInReply StandInReply::silence()
{
    StandInReply reply;
    reply.silent = true;
    return reply;
}

LoopbackHTTPServer::LoopbackHTTPServer(Handler handler) : handler_(std::move(handler))
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port was left at 0, so the system picks a free one, and getsockname reads back which.
    // Servers in parallel tests thus do not collide.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(listener_);
        // The destructor does not run for an object whose constructor throws, so the socket is
        // closed by hand first.
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    // Started last, since the new thread uses `listener_` at once.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

LoopbackHTTPServer::~LoopbackHTTPServer()
{
    stop();
    // The acceptor must have ended before the workers are taken, or it could still add one that
    // nobody joins.
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
    }
    // Joined without the lock, because each worker needs the mutex to finish. The listener is
    // closed after the joins, when no thread can still use its number.
    for (auto& worker : workers) worker.join();
    if (listener_ >= 0) ::close(listener_);
}

std::string LoopbackHTTPServer::baseURL() const
{
    return "http://127.0.0.1:" + std::to_string(port_);
}

void LoopbackHTTPServer::setHandler(Handler handler)
{
    std::lock_guard lock(mutex_);
    // Takes effect with the next request, even on a connection already open; a call in progress
    // goes on with its own copy.
    handler_ = std::move(handler);
}

std::vector<StandInRequest> LoopbackHTTPServer::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t LoopbackHTTPServer::requestCount() const
{
    std::lock_guard lock(mutex_);
    return requests_.size();
}

void LoopbackHTTPServer::keepConnectionsOpen()
{
    std::lock_guard lock(mutex_);
    keepsConnectionsOpen_ = true;
}

std::size_t LoopbackHTTPServer::connectionCount() const
{
    std::lock_guard lock(mutex_);
    return accepted_;
}

void LoopbackHTTPServer::stop()
{
    std::lock_guard lock(mutex_);
    // Makes a second call harmless, such as the destructor's after a test's own.
    if (stopping_) return;
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    // Shutting down wakes threads blocked in accept, recv or send, but keeps the descriptors open.
    // The workers and the destructor close them, so a number is not reused while a thread still
    // holds it.
    for (const int fd : connections_) ::shutdown(fd, SHUT_RDWR);
    stopped_.notify_all();
}

void LoopbackHTTPServer::acceptLoop()
{
    for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        std::lock_guard lock(mutex_);
        // A connection may arrive just as the server stops; it is closed here, since stop() has
        // already gone through the list.
        if (stopping_) {
            if (fd >= 0) ::close(fd);
            return;
        }
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        // Listed under the same lock that checked `stopping_`, so a later stop() finds this
        // connection. The worker's first step needs that lock too and waits until the entry is
        // complete.
        connections_.push_back(fd);
        ++accepted_;
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

void LoopbackHTTPServer::serve(int fd)
{
    bool keepOpen = false;
    {
        std::lock_guard lock(mutex_);
        keepOpen = keepsConnectionsOpen_;
    }
    std::string buffer;
    for (std::optional<StandInRequest> request = readRequest(fd, buffer); request; request = readRequest(fd, buffer)) {
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            // Recorded before the handler runs, so a handler that asks requestCount() during the
            // first request gets 1.
            requests_.push_back(*request);
            handler = handler_;
        }
        // Called on a copy and without the lock, so the handler may use the server's own methods.
        // Connections have separate threads, so handlers can run at the same time and must guard
        // what they share. An empty handler gives a 200 with no body.
        const StandInReply reply = handler ? handler(*request) : StandInReply{};
        // Kept open, the connection serves the next request once a plain reply has said where it ends.
        const bool plain = !reply.silent && reply.paced.empty() && !reply.repeated;
        // Without a value here, the reply takes the closing path below. That includes a raw reply
        // whose head does not say where it ends, even when connections are kept open.
        const std::optional<std::string> kept =
            !keepOpen || !plain ? std::nullopt : reply.raw ? keptOpen(*reply.raw) : std::optional(builtReply(reply, true));
        if (kept) {
            if (!sendAll(fd, *kept)) break;
            continue;
        }
        if (reply.silent) {
            std::unique_lock lock(mutex_);
            stopped_.wait(lock, [this] { return stopping_; });
        } else {
            sendAll(fd, reply.raw ? *reply.raw : builtReply(reply));
            for (const auto& [pause, piece] : reply.paced) {
                std::unique_lock lock(mutex_);
                // Waiting on the condition instead of sleeping lets stop() cut a pause short.
                if (stopped_.wait_for(lock, pause, [this] { return stopping_; })) break;
                // Released before sending, since a client that reads slowly can block the send
                // while other threads need the mutex.
                lock.unlock();
                sendAll(fd, piece);
            }
            if (reply.repeated) {
                for (std::size_t count = 0; count < reply.repeated->second; ++count) {
                    if (!sendAll(fd, reply.repeated->first)) break;
                    std::lock_guard lock(mutex_);
                    if (stopping_) break;
                }
            }
            ::shutdown(fd, SHUT_WR);
            // Let the client read the whole reply before the socket goes away under it.
            pollfd entry{fd, POLLIN, 0};
            char sink[4096];
            // Closing a socket with unread input can reset the connection and lose reply bytes
            // still on their way. So input is read and dropped until the client closes or sends
            // nothing for 2 seconds.
            while (::poll(&entry, 1, 2000) > 0 && ::recv(fd, sink, sizeof sink, 0) > 0) {
            }
        }
        break;
    }
    // Taking the number off the list and closing it happen under one lock; otherwise stop() could
    // shut down a new socket that had been given the same number.
    std::lock_guard lock(mutex_);
    connections_.erase(std::remove(connections_.begin(), connections_.end(), fd), connections_.end());
    ::close(fd);
}

StandInReply forwardRequest(const std::string& baseURL, const StandInRequest& request)
{
    const std::string prefix = "http://127.0.0.1:";
    if (baseURL.rfind(prefix, 0) != 0) throw std::runtime_error("forwarding only to http://127.0.0.1");
    const std::string rest = baseURL.substr(prefix.size());
    const int port = std::stoi(rest.substr(0, rest.find('/')));
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(std::uint16_t(port));
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) ::close(fd);
        StandInReply refused;
        // An empty raw reply still counts as one: nothing is sent and the connection closes, so
        // the client sees a dropped connection rather than a 200.
        refused.raw = std::string();
        return refused;
    }
    std::string out = request.method + " " + request.target + " HTTP/1.1\r\n";
    for (const auto& [name, value] : request.headers) {
        // These headers are replaced or dropped: Host and Connection apply to this new connection,
        // and the length is computed from the body. Without Accept-Encoding the peer has no
        // request to compress its reply.
        if (sameIgnoringCase(name, "Connection") || sameIgnoringCase(name, "Host") ||
            sameIgnoringCase(name, "Accept-Encoding") || sameIgnoringCase(name, "Content-Length")) {
            continue;
        }
        out += name + ": " + value + "\r\n";
    }
    out += "Host: 127.0.0.1:" + std::to_string(port) + "\r\nContent-Length: " + std::to_string(request.body.size()) +
           "\r\nConnection: close\r\n\r\n" + request.body;
    // A peer that keeps the connection open despite "Connection: close" (the Firestore emulator does) must not
    // hold the test: the reply ends where its head says, and a silent peer after two minutes.
    timeval patience{120, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    sendAll(fd, out);
    std::string received;
    char chunk[16384];
    while (!replyComplete(received)) {
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR) continue;
        // Covers a close, an error and the receive timeout alike; whatever has arrived by then is
        // passed on as it is, even if incomplete.
        if (got <= 0) break;
        received.append(chunk, std::size_t(got));
    }
    ::close(fd);
    StandInReply reply;
    reply.raw = received;
    return reply;
}

} // namespace TestSupport
