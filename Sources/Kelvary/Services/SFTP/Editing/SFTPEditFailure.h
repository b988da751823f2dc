#pragma once

// What can stop a step of external editing on the local side: an edit error with its own text, a cancelled
// SFTP operation, or a file the system refused to read, create or change. The caller shows `description`.

#include <string>
#include <variant>

#include "Kelvary/Models/SFTP/Editing/SFTPEditError.h"
#include "Kelvary/Platform/Files/PrivateFile.h"
#include "Kelvary/Services/SFTP/Connection/SFTPConnectionError.h"

namespace Kelvary {

using SFTPEditFailure = std::variant<SFTPEditError, SFTPConnectionError, FileError>;

std::string description(const SFTPEditFailure& failure);

inline bool isEditError(const SFTPEditFailure& failure, SFTPEditError error)
{
    const auto* edit = std::get_if<SFTPEditError>(&failure);
    return edit != nullptr && *edit == error;
}

} // namespace Kelvary
