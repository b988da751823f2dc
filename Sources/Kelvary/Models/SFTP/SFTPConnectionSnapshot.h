#pragma once

// What the SFTP window's remote store tells whoever opens a host in it, read at the moment of the decision:
// the connection open or being opened, the identity of that connection instance, whether work is running or
// pending on it, and how it is named to the user when switching away from it is confirmed. Never stored.

#include <optional>
#include <string>

#include "Kelvary/Models/SFTP/SFTPConnectionTarget.h"
#include "Kelvary/Platform/Formats/UUID.h"

namespace Kelvary {

struct SFTPConnectionSnapshot {
    // Absent when no connection is open or being opened.
    std::optional<SFTPConnectionTarget> target;
    // Two snapshots with the same generation describe the same connection instance.
    UUID generation;
    bool isBusy = false;
    std::string description;

    friend bool operator==(const SFTPConnectionSnapshot&, const SFTPConnectionSnapshot&) = default;
};

} // namespace Kelvary
