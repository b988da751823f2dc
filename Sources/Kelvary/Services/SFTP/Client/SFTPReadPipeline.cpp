/*
 * Turns overlapping READ requests into an ordered stream of bytes. Each call of next() first looks
 * for bytes waiting at the position; if there are none it tops up the requests, waits for the
 * oldest one and looks again. Replies land in a map keyed by offset, and the unanswered part of a
 * short one goes back in a queue. The held byte count ties these steps together, so each must
 * adjust it in turn.
 */
#include "Kelvary/Services/SFTP/Client/SFTPReadPipeline.h"

#include <algorithm>

#include "Kelvary/Services/SFTP/Client/SFTPClient.h"

namespace Kelvary {

SFTPReadPipeline::SFTPReadPipeline(SFTPClient& client, ByteView handle, std::optional<std::uint64_t> expectedSize)
    : client_(client),
      handle_(handle.begin(), handle.end()),
      expectedSize_(expectedSize),
      window_(expectedSize ? SFTPRequestWindow::initialCount : 1, SFTPClient::transferChunkSize)
{
}

SFTPReadPipeline::~SFTPReadPipeline()
{
    drain();
}

Result<std::optional<Bytes>, SFTPError> SFTPReadPipeline::next()
{
    while (true) {
        // An exact match is enough, because a re-asked piece starts right where the short reply
        // before it stopped.
        if (auto found = ahead_.find(position_); found != ahead_.end()) {
            Bytes data = std::move(found->second);
            ahead_.erase(found);
            position_ += data.size();
            held_ -= data.size();
            return std::optional<Bytes>(std::move(data));
        }
        if (end_ && position_ >= *end_) return std::optional<Bytes>();
        if (auto asked = fill(); !asked) return fail(asked.error());
        // Every byte before the end is asked for until it has come, so something is always on its way here.
        if (inFlight_.empty()) return fail(SFTPProtocolError::malformedPacket());
        if (auto taken = takeOldestReply(); !taken) return fail(taken.error());
    }
}

// Reads the expected size unchecked, so call it only when there is one.
bool SFTPReadPipeline::probing() const
{
    return std::any_of(inFlight_.begin(), inFlight_.end(),
                       [&](const Request& request) { return request.offset >= *expectedSize_; });
}

// With an expected size of 100,000 and a length of 40,000, new requests ask for 40,000, 40,000 and
// 20,000, then a single probe at 100,000, as far as window and budget allow.
Result<void, SFTPError> SFTPReadPipeline::fill()
{
    while (inFlight_.size() < window_.count()) {
        if (!missing_.empty()) {
            const auto [offset, length] = missing_.front();
            missing_.pop_front();
            // A piece at or past the known end would bring nothing; dropping it leaves the held
            // count alone, since only ask() adds to it.
            if (end_ && offset >= *end_) continue;
            if (auto asked = ask(offset, length); !asked) return asked;
            continue;
        }
        if (end_ && nextOffset_ >= *end_) break;
        std::uint32_t length = window_.length();
        if (expectedSize_) {
            if (nextOffset_ < *expectedSize_) {
                length = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, *expectedSize_ - nextOffset_));
            } else if (probing()) {
                break;
            }
        }
        // New ground only within the budget; what is held comes down as the position moves on.
        if (held_ + length > budget()) break;
        if (auto asked = ask(nextOffset_, length); !asked) return asked;
        nextOffset_ += length;
    }
    return {};
}

Result<void, SFTPError> SFTPReadPipeline::ask(std::uint64_t offset, std::uint32_t length)
{
    auto id = client_.sendRead(handle_, offset, length);
    if (!id) return fail(id.error());
    inFlight_.push_back(Request{*id, offset, length, client_.session().now()});
    held_ += length;
    return {};
}

std::uint64_t SFTPReadPipeline::budget() const
{
    return std::uint64_t(window_.count()) * SFTPClient::transferChunkSize;
}

Result<void, SFTPError> SFTPReadPipeline::noteAnswerAtPosition(const Request& request, std::size_t received)
{
    if (request.offset != position_) return {};
    // Both tests are needed: a tiny request at the tail of the file, answered in full, must not
    // count as starved.
    const bool starved = received < request.length && received < SFTPRequestWindow::minimumLength;
    if (!starved) {
        starvedAnswers_ = 0;
        return {};
    }
    if (++starvedAnswers_ >= maximumStarvedAnswers) return fail(SFTPProtocolError::starvedRead());
    return {};
}

Result<void, SFTPError> SFTPReadPipeline::takeOldestReply()
{
    const Request request = inFlight_.front();
    inFlight_.pop_front();
    auto reply = client_.awaitRead(request.id, request.length);
    // The whole request is released here and only the bytes that came are added back below, so the
    // missing part is counted again when re-asked.
    held_ -= request.length;
    if (!reply) return fail(reply.error());
    const double roundTrip = client_.session().now() - request.sentAt;
    if (!reply->has_value()) {
        // Later requests may meet end of file first, so the lowest offset wins: 500, then 300,
        // leaves 300.
        end_ = end_ ? std::min(*end_, request.offset) : request.offset;
        return {};
    }
    Bytes& data = **reply;
    if (auto counted = noteAnswerAtPosition(request, data.size()); !counted) return counted;
    if (data.size() < request.length) {
        // A server that answers fewer bytes than asked is asked for the rest, and for less at once.
        window_.shortReply(data.size(), roundTrip);
        // For 1,000 bytes asked at 5,000 and 300 received, this queues 700 at 5,300.
        missing_.emplace_back(request.offset + data.size(), static_cast<std::uint32_t>(request.length - data.size()));
    } else {
        window_.fullReply(roundTrip);
    }
    // Must come before the move below, which empties the buffer.
    held_ += data.size();
    ahead_.emplace(request.offset, std::move(data));
    return {};
}

void SFTPReadPipeline::drain()
{
    while (!inFlight_.empty()) {
        const Request request = inFlight_.front();
        // Removed before the wait, so the loop finishes even when replies fail.
        inFlight_.pop_front();
        (void)client_.awaitRead(request.id, request.length);
    }
    ahead_.clear();
    missing_.clear();
    held_ = 0;
}

} // namespace Kelvary
