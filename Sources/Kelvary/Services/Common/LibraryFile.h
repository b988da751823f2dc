#pragma once

// The file handling the snippet and bookmark libraries share: each library is one private JSON document of
// at most 16 MiB that is read whole and replaced whole. A file that is there but cannot be taken as a
// document (a link, a FIFO, too large, not JSON) is reported as unreadable so that the store keeps it and
// refuses to write over it.

#include "Kelvary/Platform/Formats/Bytes.h"
#include "Kelvary/Platform/Files/PrivateFile.h"
#include "Kelvary/Platform/Result.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace Kelvary::LibraryFile {

inline constexpr std::size_t maximumBytes = 16777216;

struct Content {
    enum class Status {
        absent,     // nothing at the path, a link to nothing included
        unreadable, // something is there that must be kept as it is
        loaded,
    };
    Status status = Status::absent;
    nlohmann::json document;
    // The top-level "schemaVersion", read before anything else; absent when it is missing or no integer.
    std::optional<std::int64_t> schemaVersion;
};

Content read(const std::string& path);

// The stores' default writer: creates the folder (0700, also when it existed), then replaces the file with a
// synced 0600 file in one rename.
Result<void, FileError> writePrivate(ByteView bytes, const std::string& path);

} // namespace Kelvary::LibraryFile
