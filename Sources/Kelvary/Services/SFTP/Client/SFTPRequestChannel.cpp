#include "Kelvary/Services/SFTP/Client/SFTPRequestChannel.h"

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
        // Registered before it goes out: its reply may be read by another thread before this one returns.
        outstanding_.insert(id);
    }
    SFTPPacketWriter writer;
    writer.appendByte(type);
    writer.appendUInt32(id);
    payload(writer);
    if (auto written = session_->write(writer.framed()); !written) {
        std::lock_guard guard(lock_);
        outstanding_.erase(id);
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
            auto response = SFTPProtocolCodec::responseReader(std::move(packet), id);
            if (!response) return fail(response.error());
            return std::move(*response);
        }
        if (broken_) {
            outstanding_.erase(id);
            return fail(*broken_);
        }
        if (!outstanding_.contains(id)) return fail(SFTPProtocolError::malformedPacket());
        if (reading_) {
            changed_.wait(lock);
            continue;
        }
        if (auto settled = readOne(lock, id)) return std::move(*settled);
    }
}

std::optional<Result<SFTPResponse, SFTPError>> SFTPRequestChannel::readOne(std::unique_lock<std::mutex>& lock,
                                                                            std::uint32_t id)
{
    reading_ = true;
    lock.unlock();
    auto packet = session_->readPacket();
    lock.lock();
    reading_ = false;
    // Whatever happens next, another waiter may now read or find its reply.
    changed_.notify_all();

    if (!packet) {
        // A zero length is a frame in step that names nobody: it fails the reader alone.
        if (packet.error().is(SFTPProtocolError::Kind::malformedPacket)) {
            outstanding_.erase(id);
            return Result<SFTPResponse, SFTPError>(fail(packet.error()));
        }
        broken_ = packet.error();
        outstanding_.erase(id);
        return Result<SFTPResponse, SFTPError>(fail(packet.error()));
    }
    const auto owner = replyIdentifier(*packet);
    if (!owner) {
        outstanding_.erase(id);
        return Result<SFTPResponse, SFTPError>(fail(SFTPProtocolError::malformedPacket()));
    }
    if (*owner == id) {
        outstanding_.erase(id);
        auto response = SFTPProtocolCodec::responseReader(std::move(*packet), id);
        if (!response) return Result<SFTPResponse, SFTPError>(fail(response.error()));
        return Result<SFTPResponse, SFTPError>(std::move(*response));
    }
    if (outstanding_.contains(*owner) && !arrived_.contains(*owner)) {
        arrived_.emplace(*owner, std::move(*packet));
        return std::nullopt;
    }
    // A reply nobody asked for: the reply this request is owed may still be on its way, and every later one
    // would be read one behind. Nothing more goes out.
    const SFTPError mismatch(SFTPProtocolError::mismatchedRequest(id, *owner));
    broken_ = mismatch;
    outstanding_.erase(id);
    lock.unlock();
    session_->close();
    lock.lock();
    return Result<SFTPResponse, SFTPError>(fail(mismatch));
}

} // namespace Kelvary
