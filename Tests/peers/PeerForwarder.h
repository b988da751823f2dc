#pragma once

// A test program's own way in to a peer that the whole test run shares (Tests/peers/SharedCloudEmulators.h): a
// TCP forwarder on a free port of 127.0.0.1 that passes every byte of every connection on to the peer and
// back, unchanged. `freeze()` makes the peer look stopped to this program alone, as SIGSTOP on a peer of its
// own would: new connections are still accepted by the kernel, and nothing on any connection moves until
// `thaw()`. The other programs that share the peer see nothing of it.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace TestPeers {

class PeerForwarder {
public:
    // Listens on a free loopback port; nothing, and why in `failure`, when that failed.
    static std::unique_ptr<PeerForwarder> start(std::uint16_t upstreamPort, std::string* failure = nullptr);
    // Closes every connection it passes on.
    ~PeerForwarder();
    PeerForwarder(const PeerForwarder&) = delete;
    PeerForwarder& operator=(const PeerForwarder&) = delete;

    std::uint16_t port() const { return port_; }
    std::uint16_t upstreamPort() const { return upstreamPort_; }

    // Returns once no byte moves any more.
    void freeze();
    void thaw();
    bool frozen() const { return frozen_; }

private:
    PeerForwarder() = default;
    void run();
    void wake() const;

    std::uint16_t port_ = 0;
    std::uint16_t upstreamPort_ = 0;
    int listener_ = -1;
    int wakeup_ = -1;
    std::atomic<bool> frozen_{false};
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable still_;
    // Whether the loop has seen the latest freeze and moves nothing.
    bool stillAcknowledged_ = false;
    std::thread thread_;
};

} // namespace TestPeers
