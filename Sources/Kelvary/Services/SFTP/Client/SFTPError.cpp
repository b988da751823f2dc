/*
 * Tells callers which family and kind of failure an SFTPError holds, and turns it into text. The
 * three checks go through as<>(), which gives null when another family is held, so a mismatch
 * answers false instead of throwing. The text comes from visiting the stored reason, which none of
 * this changes.
 */
#include "Kelvary/Services/SFTP/Client/SFTPError.h"

namespace Kelvary {

bool SFTPError::is(SFTPConnectionError::Kind kind) const
{
    const auto* error = as<SFTPConnectionError>();
    return error != nullptr && error->kind() == kind;
}

bool SFTPError::is(SFTPProtocolError::Kind kind) const
{
    const auto* error = as<SFTPProtocolError>();
    return error != nullptr && error->kind() == kind;
}

bool SFTPError::is(SFTPEditError error) const
{
    const auto* edit = as<SFTPEditError>();
    return edit != nullptr && *edit == error;
}

std::string SFTPError::localizedDescription() const
{
    // One overload per alternative of Reason: std::visit must be able to call it with each, so a
    // family without a match fails to compile.
    struct Describe {
        std::string operator()(const SFTPConnectionError& error) const { return error.errorDescription(); }
        std::string operator()(const SFTPProtocolError& error) const { return error.errorDescription(); }
        std::string operator()(const SFTPFileOperationError& error) const { return error.errorDescription(); }
        std::string operator()(const SFTPTransferError& error) const { return error.errorDescription(); }
        std::string operator()(const SSHArgumentError& error) const { return error.localizedDescription(); }
        std::string operator()(const SecretStoreError& error) const { return error.description(); }
        std::string operator()(const FileError& error) const { return error.description(); }
        std::string operator()(SFTPEditError error) const { return errorDescription(error); }
    };
    return std::visit(Describe{}, reason);
}

} // namespace Kelvary
