#pragma once

// A stand-in HTTP/1.1 server on 127.0.0.1, written for the tests independently of the client: it answers each
// request through a handler the test gives (a built reply, raw bytes, or silence) and records what it was
// sent. For replies no real peer gives here (a silent server, a dropped connection, oversized or malformed
// bodies, a 5xx) and for passing requests on to a real peer while counting them.
//
// Every connection has a thread of its own and is closed after one reply, unless the server is told to keep
// connections open: then a reply that says where it ends (its length, or chunks) leaves the connection open
// for the client's next request, as a real server does, and the server counts the connections it accepted.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace TestSupport {

struct StandInRequest {
    std::string method;
    // The request target as sent: path and query.
    std::string target;
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
    // The target up to its query.
    std::string path() const;
};

struct StandInReply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Sent exactly as given in place of a built reply, then the connection closes.
    std::optional<std::string> raw;
    // Sends nothing and holds the connection open until the server stops.
    bool silent = false;
    // Sent after the reply (or the raw bytes), each piece after its pause, before the connection closes.
    std::vector<std::pair<std::chrono::milliseconds, std::string>> paced;
    // Sent last: the piece this many times over, as fast as the client takes it (a body far larger than the
    // server should hold); the client closing ends it early.
    std::optional<std::pair<std::string, std::size_t>> repeated;

    static StandInReply json(int status, std::string body);
    static StandInReply rawBytes(std::string bytes,
                                 std::vector<std::pair<std::chrono::milliseconds, std::string>> paced = {});
    static StandInReply silence();
};

class LoopbackHTTPServer {
public:
    using Handler = std::function<StandInReply(const StandInRequest&)>;

    explicit LoopbackHTTPServer(Handler handler);
    ~LoopbackHTTPServer();
    LoopbackHTTPServer(const LoopbackHTTPServer&) = delete;
    LoopbackHTTPServer& operator=(const LoopbackHTTPServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>"
    std::string baseURL() const;

    void setHandler(Handler handler);
    std::vector<StandInRequest> requests() const;
    std::size_t requestCount() const;

    // From now on, for connections accepted later.
    void keepConnectionsOpen();
    // The connections accepted so far.
    std::size_t connectionCount() const;

    // Closes the listening socket and every open connection; later connects are refused.
    void stop();

private:
    void acceptLoop();
    void serve(int fd);

    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    Handler handler_;
    std::vector<StandInRequest> requests_;
    std::vector<int> connections_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    bool stopping_ = false;
    bool keepsConnectionsOpen_ = false;
    std::size_t accepted_ = 0;
};

// A reply that a real server sends for `request` at `baseURL` (http://127.0.0.1:PORT), for a stand-in that
// passes requests on; the connection to it is closed after the reply.
StandInReply forwardRequest(const std::string& baseURL, const StandInRequest& request);

} // namespace TestSupport
