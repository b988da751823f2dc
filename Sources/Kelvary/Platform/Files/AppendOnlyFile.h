#pragma once

// A private file that only ever grows, for a journal whose every record must survive a crash once it is
// appended: each append goes to the end in one write call on a 0600 file opened without following a symbolic
// link, and returns only when the data is on the disk (and, for a file the append created, its name too). A
// crash during an append can leave at most that append's bytes in part, at the end.

#include <string>

#include "Kelvary/Platform/Files/PrivateFile.h"
#include "Kelvary/Platform/Formats/Bytes.h"
#include "Kelvary/Platform/Result.h"

namespace Kelvary::AppendOnlyFile {

// Creates the file when it is missing; its folder must exist.
Result<void, FileError> append(const std::string& path, ByteView bytes);

} // namespace Kelvary::AppendOnlyFile
