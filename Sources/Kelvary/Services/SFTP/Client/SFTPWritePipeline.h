#pragma once

// WRITE requests of one open remote file with many on their way at once. Acknowledgements are taken in the
// order the writes went out, so each chunk is counted only once it and every chunk before it are on the
// server; the first refusal ends the pipeline, and nothing after it is sent or counted.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

#include "Kelvary/Platform/Formats/Bytes.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Services/SFTP/Client/SFTPError.h"
#include "Kelvary/Services/SFTP/Client/SFTPRequestWindow.h"

namespace Kelvary {

class SFTPClient;

class SFTPWritePipeline {
public:
    // `acknowledged` is told the length of each chunk the server has taken, in order. `handle` must stay open,
    // and the client alive, while the pipeline lives.
    SFTPWritePipeline(SFTPClient& client, ByteView handle, std::function<void(std::uint64_t)> acknowledged);
    // Drains what is still on its way.
    ~SFTPWritePipeline();
    SFTPWritePipeline(const SFTPWritePipeline&) = delete;
    SFTPWritePipeline& operator=(const SFTPWritePipeline&) = delete;

    // Sends `data` at `offset`, first taking the oldest acknowledgement while the window is full.
    Result<void, SFTPError> write(std::uint64_t offset, ByteView data);
    // Takes every acknowledgement still due; the first failure, if any.
    Result<void, SFTPError> finish();
    // Waits for every reply still on its way and drops it, so that none is left on the connection.
    void drain();

    std::size_t inFlight() const { return inFlight_.size(); }

private:
    struct Request {
        std::uint32_t id;
        std::uint64_t length;
        double sentAt;
    };

    Result<void, SFTPError> takeOldestReply();

    SFTPClient& client_;
    const Bytes handle_;
    const std::function<void(std::uint64_t)> acknowledged_;
    SFTPRequestWindow window_;
    std::deque<Request> inFlight_;
    std::optional<SFTPError> failure_;
};

} // namespace Kelvary
