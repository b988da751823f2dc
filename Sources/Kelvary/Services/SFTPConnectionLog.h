#pragma once

// What an SFTP connection reads of its ssh child's verbose connection log: the path ssh writes the log to,
// the failure text the log explains a closed connection with, and the end of reading. The diagnostic
// stream of the ssh sessions provides it; a connection without one explains failures by ssh's error output
// alone. Every call may come from any thread.

#include <string>

namespace Kelvary {

class SFTPConnectionLog {
public:
    virtual ~SFTPConnectionLog() = default;

    // The file ssh is told to write its log into (-E).
    virtual std::string logPath() const = 0;
    // The log's explanation of a failure; empty when it has none.
    virtual std::string failureMessage() = 0;
    // Keeps no copy of the raw log from now on.
    virtual void stopRetainingBytes() = 0;
    // Stops reading and removes the log; later calls change nothing.
    virtual void close() = 0;
};

} // namespace Kelvary
