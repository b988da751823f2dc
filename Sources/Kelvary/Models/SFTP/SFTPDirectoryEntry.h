#pragma once

// One entry of a remote directory listing, identified by its name. The long name is the server's own
// listing line, kept as received and never interpreted: sizes, kinds and times come from the attributes.

#include <string>

#include "Kelvary/Models/SFTP/SFTPFileAttributes.h"
#include "Kelvary/Models/SFTP/SFTPFileKind.h"

namespace Kelvary {

struct SFTPDirectoryEntry {
    std::string name; // within its directory, without any path
    std::string longName;
    SFTPFileAttributes attributes;

    const std::string& id() const { return name; }

    // Only a mode word whose type bits say directory makes one: a link to a folder is no directory here.
    bool isDirectory() const;
    SFTPFileKind kind() const { return remoteFileKind(attributes.permissions); }

    friend bool operator==(const SFTPDirectoryEntry&, const SFTPDirectoryEntry&) = default;
};

} // namespace Kelvary
