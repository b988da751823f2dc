#pragma once

// The requests and replies of one SFTP connection, shared by every thread that uses it. Each request is
// framed and written whole under an identifier of its own; each reply goes to the thread that waits for its
// identifier. So a transfer keeps many requests in flight while a listing asked for on another thread is
// answered between them.
//
// One reader thread takes every reply off the pipe and files it for its waiter, and it reads whenever a reply
// is owed, whoever is writing: a thread that waits for the child to take a long request never keeps the
// replies of another thread's requests in the pipe, where a server that stops reading while its output is
// full would leave both waiting. Nothing is read while every reply owed has come, so an idle connection
// waits on no deadline. A reply for an identifier nobody is waiting for, a frame that names nobody, or a pipe
// that fails ends the channel for every waiter at once: the stream can no longer be read in step. Every
// identifier sent must be received once, so that no reply is left for a later request to trip over.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "Kelvary/Platform/Formats/Bytes.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Services/SFTP/Client/SFTPError.h"
#include "Kelvary/Services/SFTP/Protocol/SFTPPacketWriter.h"
#include "Kelvary/Services/SFTP/Connection/SFTPProcessSession.h"
#include "Kelvary/Services/SFTP/Protocol/SFTPProtocolCodec.h"

namespace Kelvary {

class SFTPRequestChannel {
public:
    // Starts the reader; the session's handshake must be done.
    explicit SFTPRequestChannel(std::shared_ptr<SFTPProcessSession> session);
    // Closes the session and waits for the reader to end.
    ~SFTPRequestChannel();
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
    void readReplies();
    // Files one packet the reader took; false once the channel has ended.
    bool file(Bytes packet, std::unique_lock<std::mutex>& lock);
    // Ends the channel for every waiter (with `lock` held); a channel ends once.
    void end(std::unique_lock<std::mutex>& lock, SFTPError error, std::optional<std::uint32_t> foreignReply = std::nullopt);
    // What the waiter of `id` fails with once the channel has ended.
    SFTPError endedFor(std::uint32_t id) const;
    bool replyOwed() const { return outstanding_.size() > arrived_.size(); }

    const std::shared_ptr<SFTPProcessSession> session_;
    // One request on the pipe at a time; taken before `lock_`, never while waiting for a reply.
    std::mutex writeLock_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::uint32_t nextRequestID_ = 1;
    // Sent and not yet received.
    std::set<std::uint32_t> outstanding_;
    // Read for a waiter that has not collected it yet; always a part of `outstanding_`.
    std::map<std::uint32_t, Bytes> arrived_;
    std::optional<SFTPError> broken_;
    // The identifier of a reply nobody asked for, which ended the channel: each waiter is told it was not its own.
    std::optional<std::uint32_t> foreignReply_;
    bool stopping_ = false;
    std::thread reader_;
};

} // namespace Kelvary
