#pragma once

// The requests and replies of one SFTP connection, shared by every thread that uses it. Each request is
// framed and written whole under an identifier of its own; each reply goes to the thread that waits for its
// identifier, whichever thread read it off the pipe. So a transfer keeps many requests in flight while a
// listing asked for on another thread is answered between them.
//
// A thread that waits while nobody reads becomes the reader until its own reply has come, keeping the
// replies for others until they collect them. A reply for an identifier nobody is waiting for, or a pipe
// that fails, ends the channel for every waiter at once: the stream can no longer be read in step. Every
// identifier sent must be received once, so that no reply is left for a later request to trip over.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "Kelvary/Platform/Formats/Bytes.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Services/SFTP/Client/SFTPError.h"
#include "Kelvary/Services/SFTP/Protocol/SFTPPacketWriter.h"
#include "Kelvary/Services/SFTP/Connection/SFTPProcessSession.h"
#include "Kelvary/Services/SFTP/Protocol/SFTPProtocolCodec.h"

namespace Kelvary {

class SFTPRequestChannel {
public:
    explicit SFTPRequestChannel(std::shared_ptr<SFTPProcessSession> session);
    SFTPRequestChannel(const SFTPRequestChannel&) = delete;
    SFTPRequestChannel& operator=(const SFTPRequestChannel&) = delete;

    // Writes one request of `type` with the payload after its identifier, and answers that identifier. The
    // identifier is used up even when the write fails; the first is 1, and the one after 4,294,967,295 is 0.
    Result<std::uint32_t, SFTPError> send(std::uint8_t type, const std::function<void(SFTPPacketWriter&)>& payload);
    // The reply to the request `id` sent here.
    Result<SFTPResponse, SFTPError> receive(std::uint32_t id);

    // The identifier the next request will carry.
    std::uint32_t nextRequestID() const;
    SFTPProcessSession& session() const { return *session_; }

private:
    // Reads one packet as the reader, with `lock` released meanwhile: what `id` ends with when this packet
    // settles it (its reply, or a failure of the stream), nothing when it was another waiter's reply.
    std::optional<Result<SFTPResponse, SFTPError>> readOne(std::unique_lock<std::mutex>& lock, std::uint32_t id);

    const std::shared_ptr<SFTPProcessSession> session_;
    // One request on the pipe at a time; taken before `lock_`, never while waiting for a reply.
    std::mutex writeLock_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::uint32_t nextRequestID_ = 1;
    // Sent and not yet received.
    std::set<std::uint32_t> outstanding_;
    // Read by another thread for a waiter that has not collected it yet.
    std::map<std::uint32_t, Bytes> arrived_;
    bool reading_ = false;
    std::optional<SFTPError> broken_;
};

} // namespace Kelvary
