#pragma once

// A frozen, hashed copy of an edit work's local file, taken once a save has settled: the copy's path, the
// SHA-256 of its bytes and their count. Each snapshot owns the folder of its own that holds the copy; whoever
// holds one it no longer needs calls `remove()`. Uploads read the snapshot, never the editor's file, so a
// later save cannot change bytes in flight.

#include <cstdint>
#include <string>

namespace Kelvary {

struct SFTPEditSnapshot {
    std::string url;    // <snapshot root>/<UUID>/<file name>
    std::string digest; // 64 lower-case hexadecimal characters
    std::uint64_t size = 0;

    // Removes the copy's folder with everything in it; a failure is ignored.
    void remove() const;
};

} // namespace Kelvary
