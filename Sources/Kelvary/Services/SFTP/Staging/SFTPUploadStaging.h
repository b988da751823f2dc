#pragma once

// What an upload tells about the hidden folder it stages in on the server: just before it asks for the
// folder, and once the folder is known gone (removed, or refused by the server). A folder told about and
// never reported gone is one an upload left behind: ended by a crash or a kill, by a lost connection, or
// with an outcome the user was asked to look at.

#include <string>

#include "Kelvary/Platform/Result.h"
#include "Kelvary/Services/SFTP/Client/SFTPError.h"

namespace Kelvary {

class SFTPUploadStaging {
public:
    virtual ~SFTPUploadStaging() = default;

    // Before the folder is asked for, with the name and local path of the item it stages; a failure stops the
    // upload before anything is made on the server.
    virtual Result<void, SFTPError> willCreate(const std::string& folder, const std::string& name,
                                               const std::string& localPath) = 0;
    virtual void removed(const std::string& folder) = 0;
    // The upload ended with the folder perhaps still there, and its error, which the user is shown, says so:
    // the folder stays known, but the upload is not one the user was never told about.
    virtual void reported(const std::string& folder) = 0;
};

} // namespace Kelvary
