/*
 * Numbers sessions that share a base name and keeps track of which have unread output.
 * Registration fixes a session's ordinal, while whether the number is shown is decided anew at
 * each lookup from how many registered sessions share the name. The unread index reports whether a
 * call changed it, so a caller can tell when there is nothing new to publish.
 */
#include "Kelvary/Models/Workspace/TerminalSessionPresentation.h"

#include <algorithm>

namespace Kelvary {

std::size_t TerminalSessionPresentationNameRegistry::countOf(const std::string& baseName) const
{
    return static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(), [&](const auto& entry) {
        return entry.second.baseName == baseName;
    }));
}

void TerminalSessionPresentationNameRegistry::registerSession(const UUID& sessionID, const std::string& baseName)
{
    if (entries_.contains(sessionID)) return;
    std::int64_t ordinal = 1;
    std::int64_t largest = 0;
    Entry* onlyOther = nullptr;
    std::size_t sharing = 0;
    for (auto& [id, entry] : entries_) {
        if (entry.baseName != baseName) continue;
        ++sharing;
        // Holds the last match, so it means "the only other" just when `sharing` is 1.
        onlyOther = &entry;
        largest = std::max(largest, entry.ordinal);
    }
    if (sharing == 1) {
        // The one survivor of a name was shown without a number; from now on it is the first of two.
        onlyOther->ordinal = 1;
        ordinal = 2;
    } else if (sharing >= 2) {
        // The largest is taken over sessions still registered: with (1) and (3) left, the next is
        // (4).
        ordinal = largest + 1;
    }
    entries_.emplace(sessionID, Entry{baseName, ordinal});
}

void TerminalSessionPresentationNameRegistry::remove(const UUID& sessionID)
{
    entries_.erase(sessionID);
}

std::string TerminalSessionPresentationNameRegistry::presentationName(const UUID& sessionID,
                                                                      const std::string& baseName) const
{
    // The count includes the session itself, so a lone session shows no number, whatever ordinal
    // it holds.
    if (countOf(baseName) <= 1) return baseName;
    const auto found = entries_.find(sessionID);
    if (found == entries_.end() || found->second.baseName != baseName) return baseName;
    return baseName + " (" + std::to_string(found->second.ordinal) + ")";
}

bool TerminalOutputActivityIndex::markViewed(std::span<const UUID> sessionIDs)
{
    if (unreadSessionIDs.empty() || sessionIDs.empty()) return false;
    const std::size_t before = unreadSessionIDs.size();
    for (const UUID& id : sessionIDs) unreadSessionIDs.erase(id);
    // Identifiers that were not unread erase nothing, so comparing sizes is enough to detect a
    // change.
    return unreadSessionIDs.size() != before;
}

bool TerminalOutputActivityIndex::remove(const UUID& sessionID)
{
    return unreadSessionIDs.erase(sessionID) > 0;
}

bool TerminalOutputActivityIndex::containsUnread(std::span<const UUID> sessionIDs) const
{
    return std::any_of(sessionIDs.begin(), sessionIDs.end(),
                       [&](const UUID& id) { return unreadSessionIDs.contains(id); });
}

} // namespace Kelvary
