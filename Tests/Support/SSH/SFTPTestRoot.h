#pragma once

// The application-support root of the SFTP test executable, in a private temporary folder whose name holds a
// space: the ssh command lines built here name their known-hosts files and connection logs under it. Set
// before the root is first computed; removed when the process ends.

#include "Kelvary/Services/Common/AppPaths.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace SFTPTest {

inline const std::string& root()
{
    // Kept alive past the static destructors so that the clean-up at exit can still read it.
    static const std::string* folder = [] {
        std::string pattern = "/tmp/corvane-sftp-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        static const std::string base = pattern;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(base, ignored);
        });
        const std::string home = pattern + "/Data Home";
        std::filesystem::create_directories(home);
        ::setenv("XDG_DATA_HOME", home.c_str(), 1);
        return new std::string(Kelvary::AppPaths::rootDirectory());
    }();
    return *folder;
}

inline std::string knownHostsFile()
{
    return root() + "/known_hosts";
}

} // namespace SFTPTest
