/*
 * Matches a stored snippet target against a session identifier, either to drop it for good or to
 * hide it; a hidden target stays stored and shows again once its session is reselected.
 */
#include "Kelvary/Models/Snippets/SnippetTargetSelection.h"

namespace Kelvary {

void SnippetTargetSelection::invalidate(const UUID& sessionID)
{
    if (target && target->sessionID == sessionID) target.reset();
}

std::optional<SnippetTargetIdentity> SnippetTargetSelection::visibleTarget(const std::optional<UUID>& currentSessionID) const
{
    if (!target || !currentSessionID || target->sessionID != *currentSessionID) return std::nullopt;
    return target;
}

} // namespace Kelvary
