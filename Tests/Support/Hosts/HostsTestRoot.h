#pragma once

// The application-support root of a hosts test executable: the data folder is a private temporary folder set
// before the root is first computed, and each test starts from an empty root.

#include "Kelvary/Services/Common/AppPaths.h"
#include "Support/TemporaryDirectory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace HostsTest {

inline const std::string& dataHome()
{
    // Kept alive past the static destructors so that the clean-up at exit can still read it.
    static const std::string* folder = [] {
        std::string pattern = "/tmp/corvane-hosts-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        ::setenv("XDG_DATA_HOME", pattern.c_str(), 1);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(dataHome(), ignored);
        });
        return new std::string(pattern);
    }();
    return *folder;
}

// Releases the root and removes it with everything in it; the next store or path operation creates it again.
inline void resetRoot()
{
    dataHome();
    Kelvary::AppPaths::releaseRoot();
    std::error_code ignored;
    std::filesystem::permissions(Kelvary::AppPaths::rootDirectory(), std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(Kelvary::AppPaths::rootDirectory(), ignored);
}

inline std::string rootFile(const std::string& name)
{
    return Kelvary::AppPaths::rootDirectory() + "/" + name;
}

using TestSupport::readFile;

inline void writeFile(const std::string& path, const std::string& contents)
{
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream << contents;
}

// Permission bits, or -1 when nothing is there; symbolic links are not followed.
inline int modeOf(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return -1;
    return static_cast<int>(info.st_mode & 07777);
}

} // namespace HostsTest
