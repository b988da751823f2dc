#pragma once

// How much of one transfer may be on its way at once: a number of requests, each for up to a number of
// bytes. A transfer starts with OpenSSH's 64 requests (or one, where it cannot tell how much there is to
// ask for); every reply that carried all it was asked for adds a request, so the count about doubles each
// round trip, up to 256 (16 MiB of 64 KiB chunks: what OpenSSH keeps in flight with the larger requests
// sftp-server allows it), and doubles the length again after a cut, up to the transfer's chunk. A reply
// that carried less cuts the length to what it brought (not below 512 bytes), for a server that answers
// less than asked.

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace Kelvary {

class SFTPRequestWindow {
public:
    static constexpr std::size_t initialCount = 64;
    static constexpr std::size_t maximumCount = 256;
    static constexpr std::uint32_t minimumLength = 512;

    SFTPRequestWindow(std::size_t initialCount, std::uint32_t maximumLength)
        : count_(std::clamp<std::size_t>(initialCount, 1, maximumCount)),
          length_(maximumLength),
          maximumLength_(maximumLength)
    {
    }

    std::size_t count() const { return count_; }
    std::uint32_t length() const { return length_; }

    void fullReply()
    {
        count_ = std::min(count_ + 1, maximumCount);
        length_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t(length_) * 2, maximumLength_));
    }
    void shortReply(std::size_t received)
    {
        length_ = static_cast<std::uint32_t>(
            std::clamp<std::uint64_t>(received, std::min(minimumLength, maximumLength_), maximumLength_));
    }

private:
    std::size_t count_;
    std::uint32_t length_;
    const std::uint32_t maximumLength_;
};

} // namespace Kelvary
