#pragma once

// Any failure of an SFTP client operation, kept as the family that raised it so that callers can tell them
// apart: the connection (closing, cancellation, time-outs, the connect step), the protocol and the server's
// refusals, refused file operations, transfers, external edits, the ssh command line, the saved-password store, and files
// or system calls. Each family carries the text the SFTP window shows.

#include <string>
#include <variant>

#include "Kelvary/Models/SFTP/Editing/SFTPEditError.h"
#include "Kelvary/Platform/Files/PrivateFile.h"
#include "Kelvary/Services/Credentials/LocalSecretVaultError.h"
#include "Kelvary/Services/SFTP/Connection/SFTPConnectionError.h"
#include "Kelvary/Services/SFTP/Browser/SFTPFileOperationError.h"
#include "Kelvary/Services/SFTP/Protocol/SFTPProtocolError.h"
#include "Kelvary/Services/SFTP/Browser/SFTPTransferError.h"
#include "Kelvary/Services/SSH/SSHArgumentBuilder.h"

namespace Kelvary {

struct SFTPError {
    using Reason = std::variant<SFTPConnectionError, SFTPProtocolError, SFTPFileOperationError, SFTPTransferError,
                                SSHArgumentError, SecretStoreError, FileError, SFTPEditError>;

    Reason reason;

    SFTPError() = default;
    SFTPError(SFTPConnectionError error) : reason(std::move(error)) {}
    SFTPError(SFTPProtocolError error) : reason(std::move(error)) {}
    SFTPError(SFTPFileOperationError error) : reason(std::move(error)) {}
    SFTPError(SFTPTransferError error) : reason(std::move(error)) {}
    SFTPError(SSHArgumentError error) : reason(std::move(error)) {}
    SFTPError(SecretStoreError error) : reason(std::move(error)) {}
    SFTPError(FileError error) : reason(std::move(error)) {}
    SFTPError(SFTPEditError error) : reason(error) {}

    template <typename Family>
    const Family* as() const
    {
        return std::get_if<Family>(&reason);
    }

    // Whether this is the connection error of that kind (cancelled, timed out, ...).
    bool is(SFTPConnectionError::Kind kind) const;
    bool is(SFTPProtocolError::Kind kind) const;
    bool is(SFTPEditError error) const;

    std::string localizedDescription() const;
};

} // namespace Kelvary
