#pragma once

// How much of one transfer may be on its way at once: a number of requests, each for up to a number of
// bytes, set by what the replies show. A transfer starts with OpenSSH's 64 requests (or one, where it cannot
// tell how much there is to ask for). A reply that came about as fast as the fastest one adds a request, so
// the count about doubles each round trip, up to 256 (16 MiB of 64 KiB chunks, what OpenSSH keeps in flight
// with the larger requests sftp-server allows it); one that took four times as long as the fastest means the
// requests only queue up on the link, ahead of everything else the connection asks, and takes one away (not
// below 4). A reply that carried less than asked cuts the length to what it brought (not below 512 bytes),
// for a server that answers less; a full one doubles it again, up to the transfer's chunk.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace Kelvary {

class SFTPRequestWindow {
public:
    static constexpr std::size_t initialCount = 64;
    static constexpr std::size_t minimumCount = 4;
    static constexpr std::size_t maximumCount = 256;
    static constexpr std::uint32_t minimumLength = 512;
    // Round trips this much longer than the fastest count as the fastest: scheduling and the server's own
    // work, not a queue.
    static constexpr double roundTripSlack = 0.010;

    SFTPRequestWindow(std::size_t initialCount, std::uint32_t maximumLength)
        : count_(std::clamp<std::size_t>(initialCount, 1, maximumCount)),
          length_(maximumLength),
          maximumLength_(maximumLength)
    {
    }

    std::size_t count() const { return count_; }
    std::uint32_t length() const { return length_; }

    // A reply that carried all it was asked for, `roundTrip` seconds after its request went out.
    void fullReply(double roundTrip)
    {
        length_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t(length_) * 2, maximumLength_));
        pace(roundTrip);
    }
    void shortReply(std::size_t received, double roundTrip)
    {
        length_ = static_cast<std::uint32_t>(
            std::clamp<std::uint64_t>(received, std::min(minimumLength, maximumLength_), maximumLength_));
        pace(roundTrip);
    }

private:
    void pace(double roundTrip)
    {
        fastest_ = std::min(fastest_, roundTrip);
        if (roundTrip <= 2 * fastest_ + roundTripSlack) {
            count_ = std::min(count_ + 1, maximumCount);
        } else if (roundTrip > 4 * fastest_ + roundTripSlack) {
            count_ = std::max(count_ - 1, std::min(minimumCount, count_));
        }
    }

    std::size_t count_;
    std::uint32_t length_;
    const std::uint32_t maximumLength_;
    double fastest_ = std::numeric_limits<double>::infinity();
};

} // namespace Kelvary
