#pragma once

// The cancel token of one SFTP transfer, shared by the main thread (which cancels) and the worker that runs
// the transfer (which tests it). Just before its one irreversible step the worker switches the token to
// committing, after which cancelling is refused: a transfer either stops cleanly before that step or runs it
// to the end. A token is never reset or reused.

#include <mutex>

#include "Kelvary/Platform/Result.h"
#include "Kelvary/Services/SFTP/Connection/SFTPConnectionError.h"

namespace Kelvary {

class SFTPTransferCancellation {
public:
    SFTPTransferCancellation() = default;
    SFTPTransferCancellation(const SFTPTransferCancellation&) = delete;
    SFTPTransferCancellation& operator=(const SFTPTransferCancellation&) = delete;

    // True when the transfer is now cancelled; false once it is committing (nothing changes then).
    bool cancel();
    // A transfer that finds this true stops with SFTPConnectionError::cancelled().
    bool isCancelled() const;
    // Fails with SFTPConnectionError::cancelled() on a cancelled token, changing nothing; otherwise the
    // token is committing from now on.
    Result<void, SFTPConnectionError> beginCommitting();

private:
    mutable std::mutex mutex_;
    bool cancelled_ = false;
    bool committing_ = false;
};

} // namespace Kelvary
