#pragma once

// The reader of one ssh child's verbose log. It replaces a fresh private log file under "Authentication Logs"
// with a FIFO that ssh is told to write into (-E), reads it without blocking on a thread of its own as ssh
// writes, and keeps behind one mutex what its owner polls for: the raw log bytes since the last snapshot, the
// negotiated key-exchange protection, the last technical lines of the log (ssh's refusal of a requested
// subsystem among them) and a failure summary. Closing it (or letting it go) stops the reading and removes
// the FIFO.
//
// A second, write-only descriptor of the FIFO (the anchor) stays open until the first data arrives, so that
// the reader sees "nothing yet" rather than end of file before ssh has opened the log; after that, end of
// file means ssh has closed it.

#include "Kelvary/Platform/Formats/Bytes.h"
#include "Kelvary/Platform/Files/FileDescriptor.h"
#include "Kelvary/Platform/Files/PrivateFile.h"
#include "Kelvary/Platform/Threads/ReadSource.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Services/SSH/SSHConnectionLogParser.h"
#include "Kelvary/Services/SSH/SSHNegotiatedProtection.h"
#include "Kelvary/Services/SSH/SSHProtectionParser.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Kelvary {

class SSHDiagnosticStream {
public:
    static constexpr std::string_view queueLabel = "Corvane.ssh-diagnostic-stream";
    static constexpr std::size_t readBufferSize = 4096;
    static constexpr int readsPerDrain = 16;
    static constexpr std::size_t retainedByteLimit = 65536;
    static constexpr std::size_t errorLineCount = 12;
    static constexpr std::size_t errorLineLength = 1024;

    struct Snapshot {
        // What arrived since the previous snapshot; empty once bytes are no longer retained.
        Bytes bytes;
        SSHNegotiatedProtection protection;
        // The post-quantum summary of a key-exchange failure, else the last technical lines, one per line.
        std::string failureMessage;
    };

    // Gives the path of a new, empty private file in a private folder, which the stream replaces with its FIFO.
    using LogFileFactory = std::function<Result<std::string, FileError>()>;

    // Makes the FIFO and starts reading. Fails with the log file's error, or with EIO when the FIFO could not
    // be made or opened; nothing stays open and nothing is left at the path then. `requiresPostQuantum`
    // selects the post-quantum summary of a key-exchange failure.
    static Result<std::unique_ptr<SSHDiagnosticStream>, FileError> create(bool requiresPostQuantum);
    static Result<std::unique_ptr<SSHDiagnosticStream>, FileError> create(bool requiresPostQuantum,
                                                                          const LogFileFactory& logFile);
    // Closes the stream.
    ~SSHDiagnosticStream();
    SSHDiagnosticStream(const SSHDiagnosticStream&) = delete;
    SSHDiagnosticStream& operator=(const SSHDiagnosticStream&) = delete;

    // The FIFO, for ssh's -E option.
    const std::string& url() const { return url_; }
    bool requiresPostQuantum() const { return requiresPostQuantum_; }

    // Reads what is readable now, then hands over the bytes since the last snapshot. Any thread.
    Snapshot snapshot();
    // From now on snapshots carry no bytes; retained bytes and error lines are dropped. Any thread.
    void stopRetainingBytes();
    // Stops reading, closes every descriptor and removes the FIFO; later calls change nothing. Any thread.
    // Error lines, the failure summary and the protection stay readable in snapshots.
    void close();

private:
    struct State {
        std::unique_ptr<ReadSource> source;
        FileDescriptor readEnd;
        FileDescriptor anchor;
        bool stopped = false;
        bool retainBytes = true;
        Bytes bytes;
        SSHProtectionParser protection;
        SSHConnectionLogParser diagnostic{false};
        std::vector<std::string> errorLines;
        std::optional<std::string> failureSummary;
    };

    SSHDiagnosticStream(bool requiresPostQuantum, std::string url, FileDescriptor readEnd, FileDescriptor anchor);
    bool startReading();
    void drain();
    void take(ByteView chunk);
    void endOfStream();

    const bool requiresPostQuantum_;
    const std::string url_;
    const int fd_;
    // Every field of the state is read and written only under this mutex.
    std::mutex mutex_;
    State state_;
};

} // namespace Kelvary
