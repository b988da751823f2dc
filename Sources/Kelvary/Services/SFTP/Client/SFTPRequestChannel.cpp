#include "Kelvary/Services/SFTP/Client/SFTPRequestChannel.h"

#include <pthread.h>

#include <utility>

namespace Kelvary {

namespace {

// A reply is type byte, identifier, body: fewer than five bytes cannot say whose it is.
std::optional<std::uint32_t> replyIdentifier(ByteView packet)
{
    if (packet.size() < 5) return std::nullopt;
    return (std::uint32_t(packet[1]) << 24) | (std::uint32_t(packet[2]) << 16) | (std::uint32_t(packet[3]) << 8)
         | std::uint32_t(packet[4]);
}

} // namespace

SFTPRequestChannel::SFTPRequestChannel(std::shared_ptr<SFTPProcessSession> session) : session_(std::move(session))
{
    reader_ = std::thread([this] { readReplies(); });
}

SFTPRequestChannel::~SFTPRequestChannel()
{
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    // A reader inside a read notices the closed session within one poll slice.
    session_->close();
    if (reader_.joinable()) reader_.join();
}

std::uint32_t SFTPRequestChannel::nextRequestID() const
{
    std::lock_guard guard(lock_);
    return nextRequestID_;
}

Result<std::uint32_t, SFTPError> SFTPRequestChannel::send(std::uint8_t type,
                                                          const std::function<void(SFTPPacketWriter&)>& payload)
{
    std::lock_guard writing(writeLock_);
    std::uint32_t id = 0;
    {
        std::lock_guard guard(lock_);
        id = nextRequestID_;
        nextRequestID_ = id + 1; // wraps from 4,294,967,295 to 0
        // Nothing more goes out on a channel that has ended.
        if (broken_) return fail(endedFor(id));
        // Registered before it goes out: its reply may be read while the rest of the request is still going.
        outstanding_.insert(id);
    }
    changed_.notify_all();
    SFTPPacketWriter writer;
    writer.appendByte(type);
    writer.appendUInt32(id);
    payload(writer);
    if (auto written = session_->write(writer.framed()); !written) {
        std::lock_guard guard(lock_);
        outstanding_.erase(id);
        arrived_.erase(id);
        // Stopped by the close that ended the channel: the end says why, not the closed session.
        if (broken_) return fail(endedFor(id));
        return fail(written.error());
    }
    return id;
}

Result<SFTPResponse, SFTPError> SFTPRequestChannel::receive(std::uint32_t id)
{
    std::unique_lock lock(lock_);
    while (true) {
        if (auto found = arrived_.find(id); found != arrived_.end()) {
            Bytes packet = std::move(found->second);
            arrived_.erase(found);
            outstanding_.erase(id);
            lock.unlock();
            auto response = SFTPProtocolCodec::responseReader(std::move(packet), id);
            if (!response) return fail(response.error());
            return std::move(*response);
        }
        if (broken_) {
            outstanding_.erase(id);
            return fail(endedFor(id));
        }
        if (!outstanding_.contains(id)) return fail(SFTPProtocolError::malformedPacket());
        changed_.wait(lock);
    }
}

void SFTPRequestChannel::readReplies()
{
    ::pthread_setname_np(::pthread_self(), "Corvane.sftp-read");
    std::unique_lock lock(lock_);
    while (true) {
        changed_.wait(lock, [this] { return stopping_ || broken_ || replyOwed(); });
        if (stopping_ || broken_) return;
        lock.unlock();
        auto packet = session_->readPacket();
        lock.lock();
        if (!packet) {
            end(lock, packet.error());
            return;
        }
        if (!file(std::move(*packet), lock)) return;
    }
}

bool SFTPRequestChannel::file(Bytes packet, std::unique_lock<std::mutex>& lock)
{
    const auto owner = replyIdentifier(packet);
    if (!owner) {
        end(lock, SFTPProtocolError::malformedPacket());
        return false;
    }
    if (outstanding_.contains(*owner) && !arrived_.contains(*owner)) {
        arrived_.emplace(*owner, std::move(packet));
        changed_.notify_all();
        return true;
    }
    // A reply nobody asked for: the reply a request is owed may still be on its way, and every later one would
    // be read one behind.
    end(lock, SFTPProtocolError::malformedPacket(), *owner);
    return false;
}

void SFTPRequestChannel::end(std::unique_lock<std::mutex>& lock, SFTPError error,
                             std::optional<std::uint32_t> foreignReply)
{
    if (broken_) return;
    // Ended before the session is closed: a write the close stops fails with the end's reason, and no request
    // goes out once it has ended.
    broken_ = std::move(error);
    foreignReply_ = foreignReply;
    lock.unlock();
    session_->close();
    lock.lock();
    changed_.notify_all();
}

SFTPError SFTPRequestChannel::endedFor(std::uint32_t id) const
{
    if (foreignReply_) return SFTPProtocolError::mismatchedRequest(id, *foreignReply_);
    return *broken_;
}

} // namespace Kelvary
