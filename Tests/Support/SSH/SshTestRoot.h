#pragma once

// The application-support root of the ssh test executable. Its data folder holds spaces, double quotes and
// backslashes, so every command line built in these tests names its known-hosts files through a path
// that ssh would split or misread if the quoting were wrong. Set before the root is first computed.

#include "Kelvary/Services/Common/AppPaths.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace SshTest {

inline const std::string& dataHome()
{
    // Kept alive past the static destructors so that the clean-up at exit can still read it.
    static const std::string* folder = [] {
        std::string pattern = "/tmp/corvane-ssh-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        auto* home = new std::string(pattern);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(std::filesystem::path(dataHome()).parent_path(), ignored);
        });
        // ssh reads a backslash as an escape only before a quote or another backslash: both stand here.
        *home = pattern + "/Data \"Home\" \\\"Folder\\\\";
        std::filesystem::create_directories(*home);
        ::setenv("XDG_DATA_HOME", home->c_str(), 1);
        return home;
    }();
    return *folder;
}

inline const std::string& root()
{
    dataHome();
    return Kelvary::AppPaths::rootDirectory();
}

inline void removeRoot()
{
    std::error_code ignored;
    std::filesystem::remove_all(root(), ignored);
}

} // namespace SshTest
