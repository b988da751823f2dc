#pragma once

// The JSON document the data transfer page exchanges with files: the exact bytes of an export to save, or
// of a file chosen for import. Reading takes only a regular file's contents, links followed (a folder, a
// device or a FIFO is a malformed file, and nothing waits on one), and at most the import limit (one byte
// more is a file too large). Writing makes a private file (0600) beside the target and renames it over it:
// an export holds addresses, login names and notes.

#include "Kelvary/Models/Transfer/HostTransferError.h"
#include "Kelvary/Platform/Formats/Bytes.h"
#include "Kelvary/Platform/Files/PrivateFile.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Formats/UUID.h"
#include "Kelvary/Models/Transfer/HostImportPayload.h"

#include <string>
#include <variant>

namespace Kelvary {

struct TransferJSONFileError {
    std::variant<HostTransferError, FileError> reason;

    std::string localizedDescription() const;
};

struct TransferJSONFile {
    Bytes data;

    static Result<TransferJSONFile, TransferJSONFileError> read(const std::string& path);
    Result<void, FileError> write(const std::string& path) const;
};

// One decoded file waiting for its preview; a new identifier for every decoding, so choosing the same file
// twice opens the preview twice.
struct PendingHostImport {
    UUID id = UUID::random();
    HostImportPayload payload;
};

} // namespace Kelvary
