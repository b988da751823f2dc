#pragma once

// The bytes of one open remote file, in order, read with many READ requests on their way at once, so that a
// file moves at the link's rate rather than one chunk per round trip. Replies may come in any order and
// carry fewer bytes than asked: what is missing is asked for again, and what came ahead of the position waits
// until the bytes before it are there. The file ends at the lowest offset the server answered with end of
// file, as it would for a reader that asked one chunk at a time.
//
// With the size the file is expected to have, the requests cover exactly that much and go past it one at a
// time, so a file of that size costs no more requests than reading it chunk by chunk, and the window starts
// at its full count; without one it starts at one request and grows with the replies.
//
// What is held ahead of the position, asked for or arrived, stays within the window's budget (a full window
// of full-length requests): a server that answers short only at the position cannot make the pipeline ask
// for, and keep, the rest of the file meanwhile. The rest of a short reply is always asked for again, so the
// position is never left without a request. A server that answers the request at the position with next to
// nothing (less than the least a request asks for) `maximumStarvedAnswers` times in a row ends the transfer.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <utility>

#include "Kelvary/Platform/Formats/Bytes.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Services/SFTP/Client/SFTPError.h"
#include "Kelvary/Services/SFTP/Client/SFTPRequestWindow.h"

namespace Kelvary {

class SFTPClient;

class SFTPReadPipeline {
public:
    static constexpr int maximumStarvedAnswers = 64;

    // `handle` must stay open, and the client alive, while the pipeline lives.
    SFTPReadPipeline(SFTPClient& client, ByteView handle, std::optional<std::uint64_t> expectedSize);
    // Drains what is still on its way.
    ~SFTPReadPipeline();
    SFTPReadPipeline(const SFTPReadPipeline&) = delete;
    SFTPReadPipeline& operator=(const SFTPReadPipeline&) = delete;

    // The bytes at the position (at most one chunk, as one reply brought them); nothing at end of file. After
    // a failure the pipeline is done: drain it before the handle is closed.
    Result<std::optional<Bytes>, SFTPError> next();
    // Waits for every reply still on its way and drops it, so that none is left on the connection.
    void drain();

    std::size_t inFlight() const { return inFlight_.size(); }
    // The bytes asked for and not yet handed out: on their way, or arrived ahead of the position.
    std::uint64_t held() const { return held_; }
    std::uint64_t budget() const;

private:
    struct Request {
        std::uint32_t id;
        std::uint64_t offset;
        std::uint32_t length;
        double sentAt;
    };

    Result<void, SFTPError> fill();
    Result<void, SFTPError> ask(std::uint64_t offset, std::uint32_t length);
    // Counts an answer to the request at the position that brought next to nothing.
    Result<void, SFTPError> noteAnswerAtPosition(const Request& request, std::size_t received);
    Result<void, SFTPError> takeOldestReply();
    bool probing() const;

    SFTPClient& client_;
    const Bytes handle_;
    const std::optional<std::uint64_t> expectedSize_;
    SFTPRequestWindow window_;
    std::deque<Request> inFlight_;
    // The rest of ranges that came back short, asked for again before anything new.
    std::deque<std::pair<std::uint64_t, std::uint32_t>> missing_;
    // Bytes that came ahead of the position, by offset.
    std::map<std::uint64_t, Bytes> ahead_;
    std::uint64_t position_ = 0;
    std::uint64_t nextOffset_ = 0;
    std::optional<std::uint64_t> end_;
    std::uint64_t held_ = 0;
    int starvedAnswers_ = 0;
};

} // namespace Kelvary
