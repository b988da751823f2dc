#pragma once

// The pending question whether a held-back transfer may replace the items that already exist at its
// destination. Every request has a fresh identifier, so a sheet bound to it is shown once per request.

#include <string>
#include <vector>

#include "Kelvary/Platform/Formats/UUID.h"

namespace Kelvary {

struct SFTPOverwriteRequest {
    enum class Direction {
        upload,   // remote items would be replaced
        download, // local items would be replaced
    };

    SFTPOverwriteRequest(Direction direction, std::vector<std::string> names)
        : id(UUID::random()), direction(direction), names(std::move(names))
    {
    }

    UUID id;
    Direction direction;
    // The existing names, in localized standard order (the owner sorts them).
    std::vector<std::string> names;

    friend bool operator==(const SFTPOverwriteRequest&, const SFTPOverwriteRequest&) = default;
};

} // namespace Kelvary
