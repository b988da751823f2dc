/*
 * Listens on a loopback port, joins each accepted connection to a new one to the peer port, and
 * hands the bytes across after a fixed delay. The accept thread makes one `Link` per connection.
 * In each direction of a link a reader stamps what it receives with a due time and queues it, and
 * a writer sleeps until the front chunk is due, then sends it. The end of a stream travels through
 * the same queue, so it cannot overtake data. All links add to one shared tally, and `linksMutex_`
 * guards both the list of links and the stop flag.
 */
#include "DelayRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace BenchSupport {

// Shared by the relay and its links, whose reader threads add to it at the same time, hence the
// atomics.
struct RelayTally {
    std::atomic<std::size_t> connections{0};
    std::atomic<std::size_t> exchanges{0};
    std::atomic<std::size_t> bytesToPeer{0};
    std::atomic<std::size_t> bytesFromPeer{0};
};

namespace {

using Clock = std::chrono::steady_clock;

enum class Speaker { nobody, client, peer };

// Without this, Nagle's algorithm could hold small writes back until earlier ones are
// acknowledged, adding a wait on top of the configured delay.
void setNoDelay(int fd)
{
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

sockaddr_in loopback(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

int connectToPeer(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const sockaddr_in address = loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    setNoDelay(fd);
    return fd;
}

// `send` may take only part of the bytes, so the loop goes on from where it stopped. MSG_NOSIGNAL
// makes a closed far side an error return here instead of a SIGPIPE that would end the process.
bool sendAll(int fd, const std::vector<char>& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t count = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        sent += static_cast<std::size_t>(count);
    }
    return true;
}

} // namespace

// One relayed connection: the bytes of each direction are read as they come and written once they are due.
class DelayRelay::Link {
public:
    // Takes over both descriptors; the destructor closes them. The threads start in the body, when
    // every member they use has been initialised.
    Link(int client, int peer, std::chrono::milliseconds delay, std::shared_ptr<RelayTally> tally)
        : client_(client), peer_(peer), delay_(delay), tally_(std::move(tally)),
          toPeer_{client, peer, Speaker::client}, toClient_{peer, client, Speaker::peer}
    {
        start(toPeer_);
        start(toClient_);
    }

    ~Link()
    {
        // Wakes threads blocked in `recv`, `send` or a wait, so the joins below can return. The
        // descriptors are closed only after the joins, since a closed number could be reused while
        // a thread still works with it.
        abort();
        for (Direction* direction : {&toPeer_, &toClient_}) {
            direction->reader.join();
            direction->writer.join();
        }
        ::close(client_);
        ::close(peer_);
    }

    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // True once both writers have ended. Each ends after its reader's end marker or after an
    // abort, so destroying a finished link does not wait for more traffic.
    bool finished() const { return toPeer_.done && toClient_.done; }

    void abort()
    {
        for (Direction* direction : {&toPeer_, &toClient_}) {
            // The flag changes under the mutex, so a writer that has just tested it and is about
            // to sleep cannot miss the notification.
            std::lock_guard lock(direction->mutex);
            direction->aborted = true;
            direction->changed.notify_all();
        }
        ::shutdown(client_, SHUT_RDWR);
        ::shutdown(peer_, SHUT_RDWR);
    }

private:
    struct Chunk {
        Clock::time_point due;
        // None marks the end of the stream.
        std::optional<std::vector<char>> bytes;
    };

    // `mutex` guards `queue` and `aborted`. `done` is atomic because the accept thread reads it
    // without the lock.
    struct Direction {
        Direction(int fromFD, int toFD, Speaker who) : from(fromFD), to(toFD), speaker(who) {}
        int from;
        int to;
        Speaker speaker;
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<Chunk> queue;
        bool aborted = false;
        std::atomic<bool> done{false};
        std::thread reader;
        std::thread writer;
    };

    void start(Direction& direction)
    {
        direction.reader = std::thread([this, &direction] { read(direction); });
        direction.writer = std::thread([this, &direction] { write(direction); });
    }

    // A new connection's first bytes reach the peer a round trip later still, as the handshake of a real
    // connection would have held them back.
    Clock::time_point dueFor(const Direction& direction, bool first) const
    {
        // With a delay of 50 ms the client's first chunk is due 150 ms after it arrived, later
        // ones after 50 ms. A second chunk arriving at 20 ms is due at 70 ms but still leaves
        // after the first, because the writer looks only at the front of the queue.
        const auto extra = first && direction.speaker == Speaker::client ? 2 * delay_ : std::chrono::milliseconds(0);
        return Clock::now() + delay_ + extra;
    }

    void count(const Direction& direction, std::size_t bytes)
    {
        if (direction.speaker == Speaker::client) {
            tally_->bytesToPeer += bytes;
            // Only a change of speaker counts: client, client, peer, client makes two exchanges,
            // so a request split over several reads is one.
            if (lastSpeaker_.exchange(Speaker::client) != Speaker::client) ++tally_->exchanges;
            return;
        }
        tally_->bytesFromPeer += bytes;
        lastSpeaker_.store(Speaker::peer);
    }

    void read(Direction& direction)
    {
        bool first = true;
        std::vector<char> buffer(65'536);
        for (;;) {
            const ssize_t count = ::recv(direction.from, buffer.data(), buffer.size(), 0);
            if (count < 0 && errno == EINTR) continue;
            // A close (0) or an error leaves `bytes` empty, which queues the end marker with the
            // usual delay; the reader returns after pushing it.
            Chunk chunk{dueFor(direction, first), std::nullopt};
            first = false;
            if (count > 0) {
                this->count(direction, static_cast<std::size_t>(count));
                chunk.bytes.emplace(buffer.begin(), buffer.begin() + count);
            }
            {
                std::lock_guard lock(direction.mutex);
                direction.queue.push_back(std::move(chunk));
            }
            direction.changed.notify_all();
            if (count <= 0) return;
        }
    }

    // The next chunk once it is due; none when the relay is shutting down.
    std::optional<Chunk> nextDue(Direction& direction)
    {
        std::unique_lock lock(direction.mutex);
        direction.changed.wait(lock, [&] { return direction.aborted || !direction.queue.empty(); });
        if (direction.aborted) return std::nullopt;
        const Clock::time_point due = direction.queue.front().due;
        // The predicate tests only `aborted`, so newly queued chunks do not cut the wait short.
        // The front chunk stays the same meanwhile, as this writer alone removes chunks.
        if (direction.changed.wait_until(lock, due, [&] { return direction.aborted; })) return std::nullopt;
        Chunk chunk = std::move(direction.queue.front());
        direction.queue.pop_front();
        return chunk;
    }

    void write(Direction& direction)
    {
        bool broken = false;
        for (;;) {
            std::optional<Chunk> chunk = nextDue(direction);
            if (!chunk) break;
            // Only the sending half is closed, so the other direction can still deliver its
            // remaining bytes.
            if (!chunk->bytes) {
                ::shutdown(direction.to, SHUT_WR);
                break;
            }
            // Once the far side is gone the rest is dropped, and the reader is stopped so that its end comes.
            if (!broken && !sendAll(direction.to, *chunk->bytes)) {
                broken = true;
                ::shutdown(direction.from, SHUT_RD);
            }
        }
        direction.done = true;
    }

    int client_;
    int peer_;
    std::chrono::milliseconds delay_;
    std::shared_ptr<RelayTally> tally_;
    std::atomic<Speaker> lastSpeaker_{Speaker::nobody};
    Direction toPeer_;
    Direction toClient_;
};

DelayRelay::DelayRelay(std::uint16_t peerPort, std::chrono::milliseconds oneWayDelay)
    : peerPort_(peerPort), delay_(oneWayDelay), tally_(std::make_shared<RelayTally>())
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel pick a free port, which `getsockname` reads back below.
    const sockaddr_in address = loopback(0);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener_, 64) != 0) {
        std::perror("delay relay");
        std::abort();
    }
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &length);
    port_ = ntohs(bound.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

DelayRelay::~DelayRelay()
{
    {
        std::lock_guard lock(linksMutex_);
        // Set before the shutdown, so the accept loop finds it true when its `accept` returns.
        stopping_ = true;
    }
    // Wakes the blocked accept.
    ::shutdown(listener_, SHUT_RDWR);
    // After this join no new link can be added to the list.
    acceptor_.join();
    ::close(listener_);
    std::lock_guard lock(linksMutex_);
    // Aborting all links first lets them wind down together, rather than one after another as
    // `clear` destroys them.
    for (auto& link : links_) link->abort();
    links_.clear();
}

std::string DelayRelay::baseURL() const
{
    return "http://127.0.0.1:" + std::to_string(port_);
}

DelayRelay::Counts DelayRelay::counts() const
{
    return {tally_->connections.load(), tally_->exchanges.load(), tally_->bytesToPeer.load(), tally_->bytesFromPeer.load()};
}

// Open links keep their last speaker: if the client spoke last before the reset, its next bytes
// start no new exchange until the peer has spoken.
void DelayRelay::resetCounts()
{
    tally_->connections = 0;
    tally_->exchanges = 0;
    tally_->bytesToPeer = 0;
    tally_->bytesFromPeer = 0;
}

void DelayRelay::acceptLoop()
{
    for (;;) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0 && errno == EINTR) continue;
        std::lock_guard lock(linksMutex_);
        if (stopping_) {
            if (client >= 0) ::close(client);
            return;
        }
        if (client < 0) continue;
        setNoDelay(client);
        const int peer = connectToPeer(peerPort_);
        // When the peer cannot be reached the client is simply closed, and the connection is not
        // counted.
        if (peer < 0) {
            ::close(client);
            continue;
        }
        ++tally_->connections;
        // Finished links are removed only here, when a new connection comes; until then they keep
        // their descriptors.
        reapFinishedLinks();
        links_.push_back(std::make_unique<Link>(client, peer, delay_, tally_));
    }
}

void DelayRelay::reapFinishedLinks()
{
    links_.remove_if([](const std::unique_ptr<Link>& link) { return link->finished(); });
}

} // namespace BenchSupport
