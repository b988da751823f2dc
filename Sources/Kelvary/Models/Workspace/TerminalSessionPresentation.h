#pragma once

// The names under which open sessions are shown, and the sessions with output the user has not seen. The
// session manager keeps one of each beside its workspace collection; neither is persisted.

#include "Kelvary/Platform/Formats/UUID.h"

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace Kelvary {

// A session is shown by its base name (its display name) alone while no other registered session has that
// name; while two or more do, each is shown as "<base name> (<ordinal>)". Ordinals count up per base name and
// gaps left by closed sessions are never filled: a, b, c are (1), (2), (3); with b closed a new one is (4).
// When only one session of a name is left and another arrives, the survivor becomes (1) and the newcomer (2).
class TerminalSessionPresentationNameRegistry {
public:
    // Records a new session once, with the next ordinal for its base name; a session already registered keeps
    // its first name and ordinal.
    void registerSession(const UUID& sessionID, const std::string& baseName);
    // Forgets a closed session; no other entry changes.
    void remove(const UUID& sessionID);

    // The name to show for a session whose display name is now `baseName`. A session that is not registered,
    // or whose display name changed since it was registered, is shown by `baseName` alone.
    std::string presentationName(const UUID& sessionID, const std::string& baseName) const;

private:
    struct Entry {
        std::string baseName;
        std::int64_t ordinal = 1;
    };

    std::size_t countOf(const std::string& baseName) const;

    std::unordered_map<UUID, Entry> entries_;
};

// The sessions that produced output the user has not seen yet. The session manager inserts a session when
// output arrives while its workspace is not the selected one, and republishes the set after each change.
struct TerminalOutputActivityIndex {
    std::unordered_set<UUID> unreadSessionIDs;

    // Removes the listed sessions; true when the set changed.
    bool markViewed(std::span<const UUID> sessionIDs);
    // Removes a closed session; true when it was unread.
    bool remove(const UUID& sessionID);
    // Whether any listed session is unread, for the dot on a tab.
    bool containsUnread(std::span<const UUID> sessionIDs) const;

    friend bool operator==(const TerminalOutputActivityIndex&, const TerminalOutputActivityIndex&) = default;
};

} // namespace Kelvary
