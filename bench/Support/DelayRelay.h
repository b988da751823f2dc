#pragma once

// A TCP relay on 127.0.0.1 for the benchmarks that put a slow link in front of a local peer: every connection
// made to it is joined to a new connection to the peer, and the bytes of each direction are handed on unchanged
// `oneWayDelay` after they arrived (no bandwidth limit, no loss); a new connection's first request waits one
// round trip more, for the handshake a real connection would make first (TLS is not modelled). It knows nothing
// of the protocol; it counts connections, bytes, and exchanges: the turns at which the client speaks again after
// the peer has spoken (or for the first time), which is one per request on a connection that sends one request
// at a time.
//
// Each connection runs four threads of its own (a reader and a delayed writer per direction); the destructor
// shuts every connection down and joins them.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace BenchSupport {

struct RelayTally;

class DelayRelay {
public:
    struct Counts {
        std::size_t connections = 0;
        std::size_t exchanges = 0;
        std::size_t bytesToPeer = 0;
        std::size_t bytesFromPeer = 0;
    };

    // Relays to 127.0.0.1:`peerPort`. Aborts when no listening socket can be had.
    DelayRelay(std::uint16_t peerPort, std::chrono::milliseconds oneWayDelay);
    ~DelayRelay();
    DelayRelay(const DelayRelay&) = delete;
    DelayRelay& operator=(const DelayRelay&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>"
    std::string baseURL() const;

    Counts counts() const;
    void resetCounts();

private:
    class Link;

    void acceptLoop();
    void reapFinishedLinks();

    std::uint16_t peerPort_;
    std::chrono::milliseconds delay_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::shared_ptr<RelayTally> tally_;
    std::mutex linksMutex_;
    std::list<std::unique_ptr<Link>> links_;
    bool stopping_ = false;
    std::thread acceptor_;
};

} // namespace BenchSupport
