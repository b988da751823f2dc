#pragma once

// Opening a local file in an application the user chose: the application is its `.desktop` entry, which
// `gio launch` starts on the file. The request is started detached and its outcome is neither waited for
// nor reported.

#include <filesystem>

namespace Kelvary::SFTPApplicationPicker {

void open(const std::filesystem::path& file, const std::filesystem::path& application);

} // namespace Kelvary::SFTPApplicationPicker
