/*
 * Sends the chunks of one upload without waiting for each to be acknowledged. A write first makes
 * room in the window, then queues its request; replies are taken from the front of that queue, and
 * each one resizes the window. A failure is kept and returned by later calls, while requests still
 * queued are left for the drain.
 */
#include "Kelvary/Services/SFTP/Client/SFTPWritePipeline.h"

#include <utility>

#include "Kelvary/Services/SFTP/Client/SFTPClient.h"

namespace Kelvary {

// The starting window from the first write: a WRITE's reply is a short status, so not even a full window of
// them can fill the pipe back while the writes wait to go out.
SFTPWritePipeline::SFTPWritePipeline(SFTPClient& client, ByteView handle,
                                     std::function<void(std::uint64_t)> acknowledged)
    : client_(client),
      handle_(handle.begin(), handle.end()),
      acknowledged_(std::move(acknowledged)),
      window_(SFTPRequestWindow::initialCount, SFTPClient::transferChunkSize)
{
}

SFTPWritePipeline::~SFTPWritePipeline()
{
    drain();
}

Result<void, SFTPError> SFTPWritePipeline::write(std::uint64_t offset, ByteView data)
{
    if (failure_) return fail(*failure_);
    // A slow reply can shrink the window: with 64 in flight and a count falling to 63, taking one
    // still leaves it full, so another is taken.
    while (inFlight_.size() >= window_.count()) {
        if (auto taken = takeOldestReply(); !taken) return taken;
    }
    auto id = client_.sendWrite(handle_, offset, data);
    if (!id) {
        failure_ = id.error();
        return fail(id.error());
    }
    inFlight_.push_back(Request{*id, data.size(), client_.session().now()});
    return {};
}

Result<void, SFTPError> SFTPWritePipeline::finish()
{
    while (!inFlight_.empty() && !failure_) {
        if (auto taken = takeOldestReply(); !taken) return taken;
    }
    if (failure_) return fail(*failure_);
    return {};
}

Result<void, SFTPError> SFTPWritePipeline::takeOldestReply()
{
    const Request request = inFlight_.front();
    // Removed before the wait, so that a failed reply is not waited for again by the drain.
    inFlight_.pop_front();
    auto written = client_.awaitWrite(request.id);
    if (!written) {
        failure_ = written.error();
        return written;
    }
    window_.fullReply(client_.session().now() - request.sentAt);
    if (acknowledged_) acknowledged_(request.length);
    return {};
}

void SFTPWritePipeline::drain()
{
    while (!inFlight_.empty()) {
        const Request request = inFlight_.front();
        inFlight_.pop_front();
        (void)client_.awaitWrite(request.id);
    }
}

} // namespace Kelvary
