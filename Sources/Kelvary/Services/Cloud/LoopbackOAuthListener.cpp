/*
 * Serves a loopback HTTP socket on its own thread until one outcome exists, then hands it to a
 * coroutine on the thread that made the listener. `start` binds the port and the constructor
 * launches `run`, which polls, collects request heads and has `judge` decide on them.
 * Cancellation, the time-out and the destructor go through `requestFinish`, which only wakes that
 * thread, so `run` alone produces the result. Both sides meet in `Shared`, whose mutex guards the
 * outcome fields, and a queued `resumeWaiter` brings control back.
 */
#include "Kelvary/Services/Cloud/LoopbackOAuthListener.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <coroutine>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "Kelvary/Models/Cloud/OAuthSecurity.h"
#include "Kelvary/Models/Common/UnicodeCharacters.h"
#include "Kelvary/Models/Common/UnicodeText.h"

namespace Kelvary {

namespace {

using Clock = std::chrono::steady_clock;
using Outcome = Result<OAuthCallback, CloudError>;

std::string systemReason(int error)
{
    return std::strerror(error);
}

// Gives up at the first failed write, a full send buffer included: the sockets are non-blocking,
// and one slow peer must not hold up the thread that serves them all.
void sendAll(int fd, const std::string& data)
{
    std::size_t sent = 0;
    while (sent < data.size()) {
        // The browser may have gone: a failed write, not a SIGPIPE that ends the process.
        const ssize_t written = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (written < 1) return;
        sent += std::size_t(written);
    }
}

bool equalsIgnoringASCIICase(std::string_view a, std::string_view b)
{
    // The four-iterator form also compares the lengths. The characters are taken as unsigned
    // because std::tolower is undefined for negative values.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// Splits at CRLF and yields at least one element, so `front()` is valid even for empty text. The
// views point into `text`, which must outlive them.
std::vector<std::string_view> lines(std::string_view text)
{
    std::vector<std::string_view> result;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string_view::npos) {
            result.push_back(text.substr(start));
            return result;
        }
        result.push_back(text.substr(start, end - start));
        start = end + 2;
    }
}

// Splits at spaces and drops empty pieces, so doubled spaces do not count: "GET  /x HTTP/1.1"
// still gives three pieces. Without a further space, npos is cut down to the line's length and the
// last piece ends there.
std::vector<std::string_view> requestLinePieces(std::string_view line)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start < line.size()) {
        const std::size_t end = std::min(line.find(' ', start), line.size());
        if (end > start) pieces.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

// What one complete request head means: answer it and close only this connection, or answer it and end the
// wait with this outcome.
struct Verdict {
    // Picks the page only. False does not mean that the wait goes on: a redirect with the right
    // state but an error in it sets false together with an outcome.
    bool success = false;
    std::optional<Outcome> outcome;
};

// One accepted socket and the bytes read from it so far. The descriptor has no owner here, so
// erasing an entry without closing it would leak the socket.
struct Connection {
    int fd = -1;
    std::string data;
    // The whole request's, and the request line's (far shorter): a silent peer holds a place only briefly.
    Clock::time_point deadline;
    Clock::time_point requestLineDeadline;

    bool hasRequestLine() const { return data.find("\r\n") != std::string::npos; }
    Clock::time_point due() const { return hasRequestLine() ? deadline : std::min(deadline, requestLineDeadline); }
};

} // namespace

// What the serving thread and the listener's own thread share. The fields up to `wakeFD` are set
// before the thread starts and are read without the lock afterwards.
struct LoopbackOAuthListener::Shared {
    std::uint16_t port = 0;
    std::string expectedState;
    Options options;
    int listenFD = -1;
    // An eventfd that gets `run` out of its poll. It is closed only after the thread has been
    // joined.
    int wakeFD = -1;

    // Guards `finished`, `taken`, `requested` and `result`.
    std::mutex mutex;
    bool finished = false;
    bool taken = false;
    // Why the wait should end, as asked from outside; `run` turns it into the result unless a
    // redirect settles the outcome first.
    std::optional<CloudError> requested;
    std::optional<Outcome> result;

    // On the GUI thread only.
    std::unique_ptr<QObject> context;
    // Room for one handle, so only one wait may be suspended at a time.
    std::coroutine_handle<> waiter;

    std::thread thread;

    // The first request wins, and one that comes after the end is dropped; a time-out followed by
    // the destructor's cancellation therefore stays a time-out. The reason is stored before the
    // wake-up, under the lock, so `run` finds it when it wakes.
    void requestFinish(CloudError error)
    {
        std::lock_guard lock(mutex);
        if (finished || requested) return;
        requested = std::move(error);
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto ignored = ::write(wakeFD, &one, sizeof one);
    }

    // Does nothing when the result came before anyone waited; `await_ready` then sees `finished`
    // and never suspends. The handle is cleared before resuming, because the resumed coroutine may
    // run to its end inside this call.
    void resumeWaiter()
    {
        if (!waiter) return;
        auto handle = waiter;
        waiter = {};
        handle.resume();
    }

    Verdict judge(const std::string& data) const;
    void run();
};

// Expects data that holds the blank line ending the head. Each early `return reject` means the 400
// page for this connection while the listener keeps waiting.
Verdict LoopbackOAuthListener::Shared::judge(const std::string& data) const
{
    const Verdict reject;
    if (!isWellFormedUTF8(data)) return reject;
    const auto head = std::string_view(data).substr(0, data.find("\r\n\r\n"));
    const auto all = lines(head);

    const std::string expectedHost = "127.0.0.1:" + std::to_string(port);
    const auto host = std::find_if(all.begin(), all.end(), [](std::string_view line) {
        return line.size() >= 5 && equalsIgnoringASCIICase(line.substr(0, 5), "host:");
    });
    if (host == all.end() || !equalsIgnoringASCIICase(trimmed(host->substr(5)), expectedHost)) return reject;

    // A target with a raw space gives four pieces and is refused. The seven-character prefix
    // admits HTTP/1.0 and HTTP/1.1 alike.
    const auto pieces = requestLinePieces(all.front());
    if (pieces.size() != 3 || pieces[0] != "GET" || pieces[2].substr(0, 7) != "HTTP/1.") return reject;

    // Only a redirect carrying this attempt's state may end the wait; anything else (another local process,
    // a favicon request, a stale tab) is answered and forgotten.
    const std::string_view target = pieces[1];
    const auto state = OAuthCallback::redirectState(target);
    if (!state || !OAuthConstantTime::equal(*state, expectedState)) return reject;

    // The state has matched by now, so a parse error is this attempt's real answer and ends the
    // wait instead of being ignored.
    auto parsed = OAuthCallback::parse(target);
    if (!parsed) return Verdict{false, Outcome(fail(CloudError(parsed.error())))};
    return Verdict{true, Outcome(std::move(parsed.value()))};
}

// Each round handles the wake-up first, then the open connections, then a newcomer, then the
// deadlines. A cancellation seen in the same round as a redirect therefore wins.
void LoopbackOAuthListener::Shared::run()
{
    std::list<Connection> connections;
    std::optional<Outcome> outcome;

    // Returns the next entry, so loops can erase while they walk the list.
    const auto closeConnection = [&](std::list<Connection>::iterator it) {
        ::close(it->fd);
        return connections.erase(it);
    };
    // Sends the page, ends the sending side and drops the connection; `it` is invalid afterwards
    // and the returned iterator takes its place.
    const auto answer = [&](std::list<Connection>::iterator it, bool success) {
        sendAll(it->fd, responsePage(success));
        ::shutdown(it->fd, SHUT_WR);
        return closeConnection(it);
    };

    // When every place is taken, the oldest connection that has not even sent its request line makes room;
    // connections that have are read to their end.
    const auto evictable = [&] {
        return std::find_if(connections.begin(), connections.end(),
                            [](const Connection& connection) { return !connection.hasRequestLine(); });
    };

    while (!outcome) {
        std::vector<pollfd> polled;
        polled.push_back({wakeFD, POLLIN, 0});
        for (const auto& connection : connections) polled.push_back({connection.fd, POLLIN, 0});
        // With every place taken by connections that have sent their request line, the listening
        // socket stays out of the poll. Otherwise a pending newcomer would make each poll return
        // at once and the loop would spin.
        const bool accepting = connections.size() < options.maximumConnections || evictable() != connections.end();
        if (accepting) polled.push_back({listenFD, POLLIN, 0});

        // Stays -1, which waits without limit, while no connection is open; otherwise it becomes
        // the time to the nearest deadline.
        int waitMilliseconds = -1;
        const auto now = Clock::now();
        for (const auto& connection : connections) {
            // Rounded up: with 2.3 ms left, poll waits 3 ms and the deadline has passed on waking,
            // where 2 ms would wake too early and lead to zero-length polls. A deadline already
            // past is clamped to 0.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(connection.due() - now).count();
            const int bounded = int(std::clamp<long long>(left, 0, 60'000));
            waitMilliseconds = waitMilliseconds < 0 ? bounded : std::min(waitMilliseconds, bounded);
        }
        const int ready = ::poll(polled.data(), polled.size(), waitMilliseconds);
        // An interrupted poll goes on with every `revents` still zero, so that round only checks
        // the deadlines.
        if (ready < 0 && errno != EINTR) {
            outcome = Outcome(fail(CloudError(LoopbackOAuthError::failedToStart(systemReason(errno)))));
            break;
        }

        if (polled[0].revents != 0) {
            std::uint64_t count = 0;
            // Resets the counter, which would otherwise keep the descriptor readable.
            [[maybe_unused]] const auto ignored = ::read(wakeFD, &count, sizeof count);
            std::lock_guard lock(mutex);
            if (requested) {
                outcome = Outcome(fail(*requested));
                break;
            }
        }

        // Connections first, so that one whose request has arrived is read before a newcomer may push it out.
        std::size_t index = 1;
        // Taken before any connection is closed, because the listening socket's place in `polled`
        // follows from it. With three connections polled it is entry 4, even if two of them close
        // below.
        const std::size_t polledConnections = connections.size();
        auto it = connections.begin();
        // `index` and `it` move on together, also when an entry is erased, which keeps each
        // `revents` with its own connection.
        for (; index <= polledConnections && it != connections.end() && !outcome; ++index) {
            if (polled[index].revents == 0) {
                ++it;
                continue;
            }
            char chunk[readChunk];
            const ssize_t got = ::recv(it->fd, chunk, sizeof chunk, 0);
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
                ++it;
                continue;
            }
            // Zero means that the peer closed its side before the head was complete; there is no
            // request to answer.
            if (got <= 0) {
                it = closeConnection(it);
                continue;
            }
            it->data.append(chunk, std::size_t(got));
            // Checked after appending, so `data` can reach 32,768 + 4,096 = 36,864 bytes before it
            // is refused. It comes before the search for the blank line, so a complete but
            // oversized head is refused too.
            if (it->data.size() > requestLimit) {
                it = answer(it, false);
                continue;
            }
            if (it->data.find("\r\n\r\n") == std::string::npos) {
                ++it;
                continue;
            }
            Verdict verdict = judge(it->data);
            it = answer(it, verdict.success);
            // Set after the page was sent. The loop then stops, and the other connections are
            // closed without an answer.
            if (verdict.outcome) outcome = std::move(verdict.outcome);
        }
        if (outcome) break;

        // `accepting` must be tested first: without it `polled` has no entry at this index.
        if (accepting && polled[1 + polledConnections].revents != 0) {
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            const int fd = ::accept4(listenFD, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                if (peer.sin_family == AF_INET && peer.sin_addr.s_addr == htonl(INADDR_LOOPBACK)) {
                    // Counted again, because the reads above may have freed a place, or the
                    // connection that could have made room may have sent its request line
                    // meanwhile.
                    if (connections.size() >= options.maximumConnections) {
                        const auto oldest = evictable();
                        if (oldest != connections.end()) closeConnection(oldest);
                    }
                    if (connections.size() < options.maximumConnections) {
                        const auto accepted = Clock::now();
                        connections.push_back(
                            {fd, {}, accepted + options.connectionTimeout, accepted + options.requestLineTimeout});
                    } else {
                        ::close(fd);
                    }
                } else {
                    ::close(fd);
                }
            } else if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) {
                outcome = Outcome(fail(CloudError(LoopbackOAuthError::failedToStart(systemReason(errno)))));
                break;
            }
        }

        // Read anew, since time has passed since the poll. Expired connections are closed without
        // a page.
        const auto later = Clock::now();
        for (auto open = connections.begin(); open != connections.end();) {
            open = open->due() <= later ? closeConnection(open) : std::next(open);
        }
    }

    // All sockets are closed before the result is published, so whoever sees the result finds the
    // port already released.
    for (auto& connection : connections) ::close(connection.fd);
    ::close(listenFD);
    listenFD = -1;
    {
        std::lock_guard lock(mutex);
        finished = true;
        result = std::move(outcome);
    }
    // The context lives until the thread has been joined; an event still queued when it goes is dropped.
    QMetaObject::invokeMethod(
        context.get(), [this] { resumeWaiter(); }, Qt::QueuedConnection);
}

// Nothing from the request enters the page, so nothing needs escaping. Content-Length counts the
// UTF-8 bytes, not the characters.
std::string LoopbackOAuthListener::responsePage(bool success)
{
    const std::string heading = success ? "已收到 Google 回應" : "登入驗證失敗";
    const std::string message = success ? "請回到 Corvane 查看登入結果。此頁可以關閉。" : "請關閉此頁，回到 Corvane 後重新嘗試。";
    const std::string body =
        "<!doctype html><html lang=\"zh-Hant\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
        "content=\"width=device-width\"><title>Corvane</title></head><body "
        "style=\"font-family:-apple-system;margin:48px\"><h1>" +
        heading + "</h1><p>" + message + "</p></body></html>";
    const std::string status = success ? "HTTP/1.1 200 OK" : "HTTP/1.1 400 Bad Request";
    return status + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
}

Result<std::unique_ptr<LoopbackOAuthListener>, LoopbackOAuthError> LoopbackOAuthListener::start(std::string expectedState,
                                                                                               Options options)
{
    // Non-blocking, so that an accept whose connection has gone since the poll returns instead of
    // stalling the serving thread.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return fail(LoopbackOAuthError::failedToStart(systemReason(errno)));
    const int reuse = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Zero lets the system choose a free port; `getsockname` below writes the chosen one back into
    // `address`.
    address.sin_port = 0;
    if (::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr) != 1) {
        ::close(fd);
        return fail(LoopbackOAuthError::failedToStart("無法解析 127.0.0.1"));
    }
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, int(std::max<std::size_t>(options.maximumConnections, 1))) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // Saved first, because `close` may overwrite errno.
        const int error = errno;
        ::close(fd);
        return fail(LoopbackOAuthError::failedToStart(systemReason(error)));
    }
    return std::unique_ptr<LoopbackOAuthListener>(
        new LoopbackOAuthListener(fd, ntohs(address.sin_port), std::move(expectedState), options));
}

LoopbackOAuthListener::LoopbackOAuthListener(int listenFD, std::uint16_t port, std::string expectedState,
                                             Options options)
    : port_(port), shared_(std::make_shared<Shared>())
{
    shared_->port = port;
    shared_->expectedState = std::move(expectedState);
    shared_->options = options;
    shared_->listenFD = listenFD;
    shared_->wakeFD = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    shared_->context = std::make_unique<QObject>();
    // Started last, since the thread reads the fields above without a lock. It holds a plain
    // pointer, which stays valid because the destructor joins it.
    shared_->thread = std::thread([shared = shared_.get()] { shared->run(); });
}

// The order matters: the thread uses `wakeFD` and `context` until it ends, so both go only after
// the join.
LoopbackOAuthListener::~LoopbackOAuthListener()
{
    shared_->requestFinish(CloudError(TaskCancelled{}));
    if (shared_->thread.joinable()) shared_->thread.join();
    ::close(shared_->wakeFD);
    // A waiter still suspended here would never be resumed: the listener outlives its wait by contract.
    shared_->context.reset();
}

// Uses the literal address, not "localhost", so that the browser's Host header matches the one
// `judge` expects.
std::optional<QUrl> LoopbackOAuthListener::redirectURI() const
{
    QUrl url(QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(QString::fromLatin1(OAuthCallback::path.data(),
                                                                                      OAuthCallback::path.size())));
    if (!url.isValid()) return std::nullopt;
    return url;
}

// Returns at once; the serving thread closes the sockets when it wakes.
void LoopbackOAuthListener::cancel()
{
    shared_->requestFinish(CloudError(TaskCancelled{}));
}

// The time-out counts from this call, not from `start`. Must run on the thread that made the
// listener, with an event loop, because the timer and the resumption both depend on it.
QCoro::Task<Result<OAuthCallback, CloudError>> LoopbackOAuthListener::waitForCallback(std::chrono::milliseconds timeout,
                                                                                     CancellationToken cancellation)
{
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->taken) co_return fail(CloudError(LoopbackOAuthError::of(LoopbackOAuthError::Kind::stoppedBeforeReady)));
    }
    Shared* shared = shared_.get();
    CancellationRegistration registration =
        cancellation.onCancel([shared] { shared->requestFinish(CloudError(TaskCancelled{})); });
    QTimer timer;
    timer.setSingleShot(true);
    // Only asks for the end; the coroutine resumes once `run` has closed its sockets and published
    // the result.
    QObject::connect(&timer, &QTimer::timeout, shared->context.get(), [shared] {
        shared->requestFinish(CloudError(LoopbackOAuthError::of(LoopbackOAuthError::Kind::timedOut)));
    });
    timer.start(timeout);

    struct Finished {
        Shared* shared;
        bool await_ready() const
        {
            std::lock_guard lock(shared->mutex);
            return shared->finished;
        }
        // No wake-up is lost between `await_ready` and here: `resumeWaiter` is queued to this same
        // thread and cannot run until control returns to the event loop.
        void await_suspend(std::coroutine_handle<> handle) { shared->waiter = handle; }
        void await_resume() const {}
    };
    // Named: g++ 12 destroys temporaries of a co_await expression twice.
    Finished finished{shared};
    co_await finished;
    timer.stop();
    registration.reset();

    std::lock_guard lock(shared->mutex);
    if (shared->taken || !shared->result) {
        co_return fail(CloudError(LoopbackOAuthError::of(LoopbackOAuthError::Kind::stoppedBeforeReady)));
    }
    // The result is moved out, so the flag keeps a later call from reading the emptied value.
    shared->taken = true;
    co_return std::move(*shared->result);
}

} // namespace Kelvary
