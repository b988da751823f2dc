#include "Kelvary/Models/SFTP/Editing/SFTPEditSnapshot.h"

#include <filesystem>

namespace Kelvary {

void SFTPEditSnapshot::remove() const
{
    const std::filesystem::path folder = std::filesystem::path(url).parent_path();
    if (folder.empty()) return;
    std::error_code ignored;
    // remove_all removes a symbolic link itself, never what it points to.
    std::filesystem::remove_all(folder, ignored);
}

} // namespace Kelvary
