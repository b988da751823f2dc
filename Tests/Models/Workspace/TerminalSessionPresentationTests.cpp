// Test labels: workspace
// Shown session names through sequences of registrations and removals, and the unread-output set.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Kelvary/Models/Workspace/TerminalSessionPresentation.h"

using namespace Kelvary;

namespace {

// The same number gives the same identifier each time, so a step can refer back to an earlier
// session. Only the low byte of n is kept: use 0 to 255, as 257 would be session 1 again.
UUID sessionNumber(int n)
{
    UUID::Storage bytes{};
    bytes[0] = 0x5E;
    bytes[15] = static_cast<std::uint8_t>(n);
    return UUID(bytes);
}

// One step of a sequence: register session n under a base name, or remove it ("" as the name).
struct Step {
    int session;
    std::string baseName;
};

// The names shown afterwards for each session still registered, by number.
using Shown = std::map<int, std::string>;

struct Sequence {
    const char* what;
    std::vector<Step> steps;
    Shown shown;
};

} // namespace

TEST(TerminalSessionPresentationNameRegistry, SequencesOfRegistrationsAndRemovals)
{
    // While several sessions share a name, a number stays with its session and new ones count on:
    // after 1, 2, 3 and the removal of 2, the next is (4). Once a single session is left, it loses
    // its number and counting restarts, so the survivor becomes (1) and the newcomer (2).
    const std::vector<Sequence> sequences = {
        {"one session", {{1, "web"}}, {{1, "web"}}},
        {"two of a name", {{1, "web"}, {2, "web"}}, {{1, "web (1)"}, {2, "web (2)"}}},
        {"names are compared exactly", {{1, "web"}, {2, "Web"}, {3, "web "}}, {{1, "web"}, {2, "Web"}, {3, "web "}}},
        {"registering twice keeps the first entry",
         {{1, "web"}, {2, "web"}, {2, "db"}, {1, "web"}},
         {{1, "web (1)"}, {2, "web (2)"}}},
        {"a gap is never filled",
         {{1, "db"}, {2, "db"}, {3, "db"}, {2, ""}, {4, "db"}},
         {{1, "db (1)"}, {3, "db (3)"}, {4, "db (4)"}}},
        {"the survivor is shown alone", {{1, "db"}, {2, "db"}, {1, ""}}, {{2, "db"}}},
        {"the survivor becomes (1) when another arrives",
         {{1, "db"}, {2, "db"}, {1, ""}, {3, "db"}},
         {{2, "db (1)"}, {3, "db (2)"}}},
        {"a survivor of many is renumbered too",
         {{1, "db"}, {2, "db"}, {3, "db"}, {1, ""}, {2, ""}, {4, "db"}},
         {{3, "db (1)"}, {4, "db (2)"}}},
        {"names count apart",
         {{1, "web"}, {2, "db"}, {3, "web"}, {4, "db"}, {5, "db"}, {3, ""}},
         {{1, "web"}, {2, "db (1)"}, {4, "db (2)"}, {5, "db (3)"}}},
        {"removing an unknown session changes nothing", {{1, "web"}, {2, "web"}, {9, ""}},
         {{1, "web (1)"}, {2, "web (2)"}}},
        {"a session registered again after removal is new",
         {{1, "web"}, {2, "web"}, {3, "web"}, {1, ""}, {1, "web"}},
         {{1, "web (4)"}, {2, "web (2)"}, {3, "web (3)"}}},
        {"all removed, then one again", {{1, "web"}, {2, "web"}, {1, ""}, {2, ""}, {3, "web"}}, {{3, "web"}}},
    };
    for (const Sequence& sequence : sequences) {
        // A new registry for each sequence, so that no numbers carry over from the one before.
        TerminalSessionPresentationNameRegistry registry;
        std::map<int, std::string> names;
        for (const Step& step : sequence.steps) {
            // The empty name marks a removal, so these sequences can't register a session under an
            // empty name.
            if (step.baseName.empty()) {
                registry.remove(sessionNumber(step.session));
                names.erase(step.session);
            } else {
                registry.registerSession(sessionNumber(step.session), step.baseName);
                // emplace keeps an existing entry, just as the registry does. If {2, "db"}
                // overwrote "web" here, the lookup below would ask for "db" and get it back
                // without a number, as for a renamed session.
                names.emplace(step.session, step.baseName);
            }
        }
        Shown shown;
        for (const auto& [session, name] : names) {
            // Names are read only after the last step, because a later registration or removal can
            // change how an earlier session is shown.
            shown[session] = registry.presentationName(sessionNumber(session), name);
        }
        EXPECT_EQ(shown, sequence.shown) << sequence.what;
    }
}

TEST(TerminalSessionPresentationNameRegistry, TheCurrentDisplayNameDecides)
{
    TerminalSessionPresentationNameRegistry registry;
    registry.registerSession(sessionNumber(1), "web");
    registry.registerSession(sessionNumber(2), "web");
    EXPECT_EQ(registry.presentationName(sessionNumber(7), "web"), "web") << "never registered";
    // A name other than the registered one comes back as given, without a number. Session 1 stays
    // registered under "web" all the same, which is why session 2 is still shown as "web (2)".
    EXPECT_EQ(registry.presentationName(sessionNumber(1), "web-renamed"), "web-renamed") << "renamed since";
    EXPECT_EQ(registry.presentationName(sessionNumber(2), "web"), "web (2)");
    EXPECT_EQ(registry.presentationName(sessionNumber(2), ""), "");
}

TEST(TerminalOutputActivityIndex, MarkingViewedAndRemovingReportChanges)
{
    const UUID a = sessionNumber(1);
    const UUID b = sessionNumber(2);
    const UUID c = sessionNumber(3);
    TerminalOutputActivityIndex index;
    // The returned flag tells whether the set changed, so a call that removes nothing must give
    // false.
    EXPECT_FALSE(index.markViewed(std::vector<UUID>{a})) << "empty set";
    EXPECT_FALSE(index.containsUnread(std::vector<UUID>{a}));
    index.unreadSessionIDs = {a, b};
    // A copy to compare with, showing that calls returning false leave the index untouched.
    const auto before = index;
    EXPECT_FALSE(index.markViewed({})) << "empty list";
    EXPECT_FALSE(index.markViewed(std::vector<UUID>{c})) << "none of them unread";
    EXPECT_EQ(index, before);
    EXPECT_FALSE(index.containsUnread({}));
    EXPECT_FALSE(index.containsUnread(std::vector<UUID>{c}));
    EXPECT_TRUE(index.containsUnread(std::vector<UUID>{c, b}));

    // One unread session in the list is enough for true. The unknown c is ignored, and b stays
    // unread because it wasn't listed.
    EXPECT_TRUE(index.markViewed(std::vector<UUID>{c, a}));
    EXPECT_EQ(index.unreadSessionIDs, (std::unordered_set<UUID>{b}));
    // Viewing a has already taken it out, so removing it changes nothing; b is still in the set
    // and gives true once.
    EXPECT_FALSE(index.remove(a)) << "no longer unread";
    EXPECT_TRUE(index.remove(b));
    EXPECT_TRUE(index.unreadSessionIDs.empty());
    EXPECT_FALSE(index.remove(b));
}
