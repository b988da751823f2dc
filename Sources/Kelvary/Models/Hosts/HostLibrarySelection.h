#pragma once

// What the host library page shows: every host, one group of the group tree, the hosts without a group, the
// imported known hosts or the connection log. The main window keeps it; the page changes it as the user
// navigates.

#include "Kelvary/Platform/Formats/UUID.h"

#include <cstddef>
#include <functional>
#include <optional>

namespace Kelvary {

class HostLibrarySelection {
public:
    enum class Kind { all, group, ungrouped, knownHosts, logs };

    static HostLibrarySelection all() { return HostLibrarySelection(Kind::all, std::nullopt); }
    static HostLibrarySelection group(const UUID& groupID) { return HostLibrarySelection(Kind::group, groupID); }
    static HostLibrarySelection ungrouped() { return HostLibrarySelection(Kind::ungrouped, std::nullopt); }
    static HostLibrarySelection knownHosts() { return HostLibrarySelection(Kind::knownHosts, std::nullopt); }
    static HostLibrarySelection logs() { return HostLibrarySelection(Kind::logs, std::nullopt); }

    HostLibrarySelection() = default;

    Kind kind() const { return kind_; }
    // The group a `group` selection carries; none for every other kind.
    const std::optional<UUID>& currentGroup() const { return groupID_; }
    // The three kinds that show the card grid rather than a page of their own.
    bool showsLibrary() const { return kind_ == Kind::all || kind_ == Kind::group || kind_ == Kind::ungrouped; }

    friend bool operator==(const HostLibrarySelection&, const HostLibrarySelection&) = default;

private:
    HostLibrarySelection(Kind kind, std::optional<UUID> groupID) : kind_(kind), groupID_(std::move(groupID)) {}

    Kind kind_ = Kind::all;
    std::optional<UUID> groupID_;
};

} // namespace Kelvary

template <>
struct std::hash<Kelvary::HostLibrarySelection> {
    std::size_t operator()(const Kelvary::HostLibrarySelection& selection) const noexcept
    {
        std::size_t seed = static_cast<std::size_t>(selection.kind());
        if (const auto& group = selection.currentGroup()) seed = seed * 31 + std::hash<Kelvary::UUID>()(*group);
        return seed;
    }
};
