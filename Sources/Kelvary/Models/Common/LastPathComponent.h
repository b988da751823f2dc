#pragma once

// The last component of a slash-separated path, local or remote, by the rule the file names of transfers and
// edits follow: trailing slashes do not count, a path of slashes alone is "/", and an empty path stays empty.

#include <string>
#include <string_view>

namespace Kelvary {

std::string lastPathComponent(std::string_view path);

} // namespace Kelvary
