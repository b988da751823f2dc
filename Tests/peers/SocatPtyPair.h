#pragma once

// A null-modem cable made of two pseudo-terminals joined by socat: what is written to one end comes out of
// the other. The ends are links in a private folder; `device` is the end a serial session opens, `peer` the
// far end a test reads and writes. socat holds both ends itself, so it is left out of `deviceHolders()`.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace TestPeers {

class SocatPtyPair {
public:
    // Starts socat and waits (up to `limit`) for both links; `ready()` tells whether they came.
    explicit SocatPtyPair(std::chrono::milliseconds limit = std::chrono::seconds(30));
    ~SocatPtyPair();
    SocatPtyPair(const SocatPtyPair&) = delete;
    SocatPtyPair& operator=(const SocatPtyPair&) = delete;

    bool ready() const { return ready_; }
    const std::string& device() const { return device_; }
    const std::string& peer() const { return peer_; }
    // The pseudo-terminal the device link points at, for example "/dev/pts/3".
    std::string deviceNode() const;

    // Writes all of `bytes` to the far end.
    bool writeToPeer(const std::string& bytes);
    // Reads from the far end until `expected` has arrived (true) or `limit` has passed; everything read so
    // far is kept in `peerInput()`.
    bool waitForPeerInput(const std::string& expected, std::chrono::milliseconds limit = std::chrono::seconds(30));
    const std::string& peerInput() const { return peerInput_; }

    // Processes other than socat with the device end open, found by scanning /proc/*/fd.
    std::vector<pid_t> deviceHolders() const;

private:
    std::string folder_;
    std::string device_;
    std::string peer_;
    pid_t socat_ = -1;
    int peerFd_ = -1;
    bool ready_ = false;
    std::string peerInput_;
};

} // namespace TestPeers
