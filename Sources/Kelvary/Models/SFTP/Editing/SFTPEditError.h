#pragma once

// Why an external edit of a remote file stopped: another operation is running, the remote file is no longer
// the agreed version, its ownership or special bits cannot be kept, the local copy is unsettled, or the
// connection is not the one the edit was made on. Each case carries the text the user reads.

#include <string>

namespace Kelvary {

enum class SFTPEditError {
    operationInProgress,
    conflict,
    unsupportedMetadata,
    unstableFile,
    differentConnection,
};

std::string errorDescription(SFTPEditError error);

} // namespace Kelvary
