#pragma once

// The pane a snippet is typed into: the session and that session's input attempt when the user chose it, so
// a reconnection in place makes an earlier choice stale. The selection holds the application's one target
// and shows it only while its session is the selected one.

#include "Kelvary/Platform/Formats/UUID.h"

#include <optional>

namespace Kelvary {

struct SnippetTargetIdentity {
    UUID sessionID;
    UUID attemptID;

    friend bool operator==(const SnippetTargetIdentity&, const SnippetTargetIdentity&) = default;
};

struct SnippetTargetSelection {
    std::optional<SnippetTargetIdentity> target;

    // Drops the target when it belongs to that session (closed, or retried in place).
    void invalidate(const UUID& sessionID);
    // The target while its session is the selected one. The attempt is compared later, against the live session.
    std::optional<SnippetTargetIdentity> visibleTarget(const std::optional<UUID>& currentSessionID) const;

    friend bool operator==(const SnippetTargetSelection&, const SnippetTargetSelection&) = default;
};

} // namespace Kelvary
