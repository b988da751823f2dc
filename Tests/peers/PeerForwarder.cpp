/*
 * One thread, `run()`, owns the connections and moves their bytes with poll(); callers only set
 * flags and write to an eventfd that ends the wait. A client's bytes pass through `toUpstream` and
 * the peer's through `toClient`, each with its own bounded buffer and its own end. The listener
 * and the eventfd must exist before the thread starts, since its first turn uses both.
 */
#include "peers/PeerForwarder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <string>
#include <vector>

namespace TestPeers {

namespace {

// Bytes held for one direction of one connection before its sender is read no more.
constexpr std::size_t directionCapacity = 256 * 1024;

sockaddr_in loopback(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// A connection to the peer, or -1 when it refused it. Loopback connects complete at once, so this blocks no
// longer than the kernel takes.
int connectUpstream(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const sockaddr_in address = loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// The bytes going one way: read from `from`, held, written to `to`; the end of `from` is passed on as a
// shutdown of `to` once everything before it went out.
struct Direction {
    std::string pending;
    bool ended = false;
    bool shutDown = false;

    bool wantsRead() const { return !ended && pending.size() < directionCapacity; }
    bool wantsWrite() const { return !pending.empty(); }
};

// Stays in place in a std::list node from accept to removal: its destructor closes both
// descriptors, so destroying a copy would close those of the original. The two slots are indexes
// into the current turn's poll array.
struct Connection {
    int client = -1;
    int upstream = -1;
    Direction toUpstream;
    Direction toClient;
    bool failed = false;
    std::size_t clientSlot = 0;
    std::size_t upstreamSlot = 0;

    ~Connection()
    {
        if (client >= 0) ::close(client);
        if (upstream >= 0) ::close(upstream);
    }

    bool finished() const { return failed || (toUpstream.shutDown && toClient.shutDown); }
};

// False when the connection broke.
bool readInto(int fd, Direction& direction)
{
    char chunk[64 * 1024];
    // Needs wantsRead() to hold: with no room, recv() would be asked for 0 bytes and its 0 would
    // pass for the end of the stream. With 250 KiB pending the room is 6 KiB, which bounds the
    // read although `chunk` holds 64 KiB.
    const std::size_t room = directionCapacity - direction.pending.size();
    const ssize_t n = ::recv(fd, chunk, std::min(room, sizeof chunk), 0);
    if (n > 0) {
        direction.pending.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
    if (n == 0) {
        direction.ended = true;
        return true;
    }
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

// Sends what the socket takes and keeps the rest, in order, for a later POLLOUT. MSG_NOSIGNAL
// makes a write to a closed connection fail with EPIPE instead of raising SIGPIPE.
bool writeFrom(int fd, Direction& direction)
{
    const ssize_t n = ::send(fd, direction.pending.data(), direction.pending.size(), MSG_NOSIGNAL);
    if (n >= 0) {
        direction.pending.erase(0, static_cast<std::size_t>(n));
        return true;
    }
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

void passOnEnd(int to, Direction& direction)
{
    if (!direction.ended || !direction.pending.empty() || direction.shutDown) return;
    ::shutdown(to, SHUT_WR);
    direction.shutDown = true;
}

// `incoming` is the direction this socket feeds, `outgoing` the one written to it. A full buffer
// takes POLLIN away, so TCP itself holds the sender back until the other side has taken some
// bytes.
short interest(const Direction& incoming, const Direction& outgoing)
{
    short events = 0;
    if (incoming.wantsRead()) events |= POLLIN;
    if (outgoing.wantsWrite()) events |= POLLOUT;
    return events;
}

// A socket with nothing to do is left out of the wait: one that is shut both ways would otherwise report a
// hang-up on every turn.
pollfd watched(int fd, short events)
{
    return pollfd{events == 0 ? -1 : fd, events, 0};
}

} // namespace

std::unique_ptr<PeerForwarder> PeerForwarder::start(std::uint16_t upstreamPort, std::string* failure)
{
    std::unique_ptr<PeerForwarder> forwarder(new PeerForwarder());
    forwarder->upstreamPort_ = upstreamPort;
    forwarder->listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // Port 0 lets the kernel pick a free port; getsockname() then writes the chosen one into
    // `address`.
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (forwarder->listener_ < 0 || ::bind(forwarder->listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(forwarder->listener_, SOMAXCONN) != 0
        || ::getsockname(forwarder->listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (failure) *failure = "cannot listen on 127.0.0.1: " + std::string(std::strerror(errno));
        if (forwarder->listener_ >= 0) ::close(forwarder->listener_);
        return nullptr;
    }
    forwarder->port_ = ntohs(address.sin_port);
    forwarder->wakeup_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (forwarder->wakeup_ < 0) {
        if (failure) *failure = "no eventfd: " + std::string(std::strerror(errno));
        ::close(forwarder->listener_);
        return nullptr;
    }
    forwarder->thread_ = std::thread([raw = forwarder.get()] { raw->run(); });
    return forwarder;
}

PeerForwarder::~PeerForwarder()
{
    // Set before the wake-up, so the loop finds it once poll() returns. Leaving run() destroys its
    // list and thereby closes the connections; the join must come before the closes below, because
    // the thread polls those descriptors.
    stopping_ = true;
    wake();
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
    if (wakeup_ >= 0) ::close(wakeup_);
}

// The loop can acknowledge only after wait() has released the mutex, so the notification cannot be
// missed. It does so at the top of a turn, when the transfers of the turn before are done, and
// hence nothing moves once the wait is over.
void PeerForwarder::freeze()
{
    std::unique_lock lock(mutex_);
    if (frozen_) return;
    stillAcknowledged_ = false;
    frozen_ = true;
    wake();
    still_.wait(lock, [this] { return stillAcknowledged_; });
}

void PeerForwarder::thaw()
{
    std::lock_guard lock(mutex_);
    frozen_ = false;
    stillAcknowledged_ = false;
    // A frozen loop waits on the eventfd alone and without a timeout, so it would not notice the
    // cleared flag without this.
    wake();
}

void PeerForwarder::wake() const
{
    const std::uint64_t one = 1;
    (void)!::write(wakeup_, &one, sizeof one);
}

void PeerForwarder::run()
{
    std::list<Connection> connections;
    std::vector<pollfd> slots;
    while (!stopping_) {
        const bool still = frozen_;
        if (still) {
            std::lock_guard lock(mutex_);
            stillAcknowledged_ = true;
            still_.notify_all();
        }
        // Slot 0 is always the eventfd. A still turn adds no other slot, so it must end after the
        // wait even when thaw() has already cleared `frozen_`: slots[1] does not exist then.
        slots.assign(1, pollfd{wakeup_, POLLIN, 0});
        if (!still) {
            slots.push_back(pollfd{listener_, POLLIN, 0});
            for (Connection& connection : connections) {
                connection.clientSlot = slots.size();
                slots.push_back(watched(connection.client, interest(connection.toUpstream, connection.toClient)));
                connection.upstreamSlot = slots.size();
                slots.push_back(watched(connection.upstream, interest(connection.toClient, connection.toUpstream)));
            }
        }
        if (::poll(slots.data(), slots.size(), -1) < 0 && errno != EINTR) return;
        // The counter has to be emptied, or poll() would return at once on every later turn.
        std::uint64_t count = 0;
        while (::read(wakeup_, &count, sizeof count) > 0) {
        }
        // A freeze that came during the wait holds everything from here on.
        if (still || frozen_) continue;

        if (slots[1].revents & POLLIN) {
            for (;;) {
                const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (client < 0) break;
                const int upstream = connectUpstream(upstreamPort_);
                if (upstream < 0) {
                    // The shared peer is gone: the client sees its connection closed, as with a peer that died.
                    ::close(client);
                    continue;
                }
                Connection& added = connections.emplace_back();
                added.client = client;
                added.upstream = upstream;
                added.clientSlot = added.upstreamSlot = 0;
            }
        }

        for (Connection& connection : connections) {
            // Accepted in this turn: not polled yet.
            if (connection.clientSlot == 0) continue;
            const short clientEvents = slots[connection.clientSlot].revents;
            const short upstreamEvents = slots[connection.upstreamSlot].revents;
            // poll() reports errors and hang-ups unasked; taking them as readable lets recv() tell
            // an end of stream from a broken connection.
            constexpr short readable = POLLIN | POLLHUP | POLLERR;
            bool ok = true;
            // `ok` skips this turn's later transfers after the first failure. Bytes read now into
            // an empty buffer go out on a later turn, since POLLOUT was not asked for when this
            // wait began.
            if ((clientEvents & readable) && connection.toUpstream.wantsRead()) ok = ok && readInto(connection.client, connection.toUpstream);
            if ((upstreamEvents & readable) && connection.toClient.wantsRead()) ok = ok && readInto(connection.upstream, connection.toClient);
            if ((upstreamEvents & POLLOUT) && connection.toUpstream.wantsWrite()) ok = ok && writeFrom(connection.upstream, connection.toUpstream);
            if ((clientEvents & POLLOUT) && connection.toClient.wantsWrite()) ok = ok && writeFrom(connection.client, connection.toClient);
            // Comes after the writes, so that an end can follow its last bytes in the same turn.
            passOnEnd(connection.upstream, connection.toUpstream);
            passOnEnd(connection.client, connection.toClient);
            connection.failed = connection.failed || !ok;
        }
        connections.remove_if([](const Connection& connection) { return connection.finished(); });
    }
}

} // namespace TestPeers
