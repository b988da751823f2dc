#pragma once

// What an SFTP connection reads of its ssh child's verbose connection log: the path ssh writes the log to,
// the failure text the log explains a closed connection with, the negotiated key-exchange protection, and
// the end of reading. The SSH diagnostic stream provides it (`diagnosticStream`); tests hand in their own.
// Every call may come from any thread.

#include <memory>
#include <string>

#include "Kelvary/Platform/Files/PrivateFile.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Services/SSH/SSHNegotiatedProtection.h"

namespace Kelvary {

class SFTPConnectionLog {
public:
    virtual ~SFTPConnectionLog() = default;

    // The file ssh is told to write its log into (-E).
    virtual std::string logPath() const = 0;
    // The log's explanation of a failure; empty when it has none.
    virtual std::string failureMessage() = 0;
    virtual SSHNegotiatedProtection protection() = 0;
    // Keeps no copy of the raw log from now on.
    virtual void stopRetainingBytes() = 0;
    // Stops reading and removes the log; later calls change nothing.
    virtual void close() = 0;

    // A new SSH diagnostic stream (a FIFO under "Authentication Logs") for one ssh child.
    static Result<std::shared_ptr<SFTPConnectionLog>, FileError> diagnosticStream(bool requiresPostQuantum);
};

} // namespace Kelvary
