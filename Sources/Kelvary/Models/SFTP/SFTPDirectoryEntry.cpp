/*
 * Decides from the mode word alone: 0040755 masks to 0040000, a directory.
 */
#include "Kelvary/Models/SFTP/SFTPDirectoryEntry.h"

namespace Kelvary {

bool SFTPDirectoryEntry::isDirectory() const
{
    return attributes.permissions.has_value() && (*attributes.permissions & fileTypeMask) == directoryTypeBits;
}

} // namespace Kelvary
