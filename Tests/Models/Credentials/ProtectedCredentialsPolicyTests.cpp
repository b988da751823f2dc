// Test labels: vault
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Kelvary/Models/Credentials/ProtectedCredentialIdentity.h"
#include "Kelvary/Models/Credentials/ProtectedCredentialsList.h"
#include "Kelvary/Models/Credentials/ProtectedCredentialsPolicy.h"

using namespace Kelvary;

namespace {

// Unlocks through the same two steps as a real sign-in: an attempt is begun, then completed under
// its own ID. The time is a plain number of seconds passed in, so the tests never wait on a clock.
ProtectedCredentialsPolicy unlockedAt(double time)
{
    ProtectedCredentialsPolicy policy;
    const UUID attempt = UUID::random();
    policy.beginAttempt(attempt);
    EXPECT_TRUE(policy.completeAuthentication(attempt, true, time));
    return policy;
}

HostProfile host(std::string name, std::string hostname, std::int64_t port = 22, std::string username = "admin")
{
    HostProfile profile;
    profile.name = std::move(name);
    profile.hostname = std::move(hostname);
    profile.port = port;
    profile.username = std::move(username);
    return profile;
}

// Puts title and address into one string, so a single comparison checks which hosts came back,
// their order, and the title shown for a blank name.
std::vector<std::string> titles(const std::vector<HostProfile>& hosts)
{
    std::vector<std::string> result;
    for (const auto& h : hosts) result.push_back(ProtectedCredentialsList::displayTitle(h) + "|" + h.addressDescription());
    return result;
}

} // namespace

// Access ends after 60 seconds without interaction or 300 seconds after authentication, whichever
// comes first, and the limit itself is already too late. With interactions every 30 seconds from
// 1000 the last one falls at 1290, so at 1300 only 10 seconds were idle and the absolute limit
// alone denies.
TEST(ProtectedCredentialsPolicy, IdleAndAbsoluteLimits)
{
    struct Case {
        double interactionEvery; // 0: none
        double at;
        bool permits;
    };
    const Case cases[] = {
        {0, 1059.9, true}, {0, 1060, false}, {30, 1299.9, true}, {30, 1300, false}, {0, 1000, true},
    };
    for (const auto& c : cases) {
        auto policy = unlockedAt(1000);
        // The guard is needed because a step of 0 would never advance t, and the loop would not
        // end.
        if (c.interactionEvery > 0)
            for (double t = 1000 + c.interactionEvery; t < c.at; t += c.interactionEvery) policy.recordInteraction(t);
        EXPECT_EQ(policy.permitsAccess(c.at), c.permits) << "at " << c.at << " every " << c.interactionEvery;
    }
}

TEST(ProtectedCredentialsPolicy, DoubtfulClockReadingsDeny)
{
    auto policy = unlockedAt(1000);
    // Moves the last interaction past the unlock time, so that 1005 lies after authentication yet
    // before the interaction. Each lower bound is thus tested by itself.
    policy.recordInteraction(1010);
    EXPECT_FALSE(policy.permitsAccess(999)) << "before authenticatedAt";
    EXPECT_FALSE(policy.permitsAccess(1005)) << "before lastInteractionAt";
    EXPECT_FALSE(policy.permitsAccess(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(policy.permitsAccess(std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(ProtectedCredentialsPolicy().permitsAccess(1000));
}

TEST(ProtectedCredentialsPolicy, OnlyThePendingAttemptCompletes)
{
    ProtectedCredentialsPolicy policy;
    const UUID attempt = UUID::random();
    policy.beginAttempt(attempt);
    // A result under another ID is refused without touching the pending attempt, so a late answer
    // to an older prompt cannot cancel the current one.
    EXPECT_FALSE(policy.completeAuthentication(UUID::random(), true, 1000));
    EXPECT_EQ(policy.attemptID, attempt) << "a foreign result leaves the attempt pending";

    // A failed result under the right ID uses the attempt up. A success reported later for the
    // same ID must then grant nothing.
    EXPECT_FALSE(policy.completeAuthentication(attempt, false, 1000));
    EXPECT_FALSE(policy.attemptID.has_value());
    EXPECT_FALSE(policy.completeAuthentication(attempt, true, 1000)) << "used up";
    EXPECT_EQ(policy, ProtectedCredentialsPolicy());

    // With a time that is not finite the limits could not be measured, so even a successful result
    // grants nothing and still consumes the attempt.
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        ProtectedCredentialsPolicy other;
        other.beginAttempt(attempt);
        EXPECT_FALSE(other.completeAuthentication(attempt, true, bad));
        EXPECT_EQ(other, ProtectedCredentialsPolicy()) << "nothing granted, attempt used up";
    }
}

TEST(ProtectedCredentialsPolicy, InteractionNeverRevivesAndAttemptsWithdraw)
{
    auto policy = unlockedAt(1000);
    // At 1061 the 60 idle seconds have passed. Recording the interaction must clear the policy
    // instead of moving the last interaction forward, or a late key press would reopen access.
    policy.recordInteraction(1061);
    EXPECT_EQ(policy, ProtectedCredentialsPolicy()) << "61 s idle empties the policy";

    auto unlocked = unlockedAt(1000);
    const UUID next = UUID::random();
    // Beginning a new attempt withdraws the access already held, before its outcome is known.
    // Without that, 1001 would still be well inside both limits.
    unlocked.beginAttempt(next);
    EXPECT_FALSE(unlocked.permitsAccess(1001));
    EXPECT_FALSE(unlocked.authorizationID.has_value());
    EXPECT_EQ(unlocked.attemptID, next);
    EXPECT_TRUE(unlocked.completeAuthentication(next, true, 1002));
    EXPECT_TRUE(unlocked.permitsAccess(1002));
}

// Host name, port, user name and authentication method make up the identity. Name, notes and, for
// this host, the key path may change without affecting it.
TEST(ProtectedCredentialIdentity, OnlyWhereAndAsWhomCount)
{
    const HostProfile base = host("Web", "web.example", 22, "admin");
    const auto identity = ProtectedCredentialIdentity::of(base);

    HostProfile renamed = base;
    renamed.name = "Renamed";
    renamed.notes = "other";
    renamed.privateKeyPath = "/tmp/key";
    EXPECT_EQ(ProtectedCredentialIdentity::of(renamed), identity);

    HostProfile decomposed = base;
    // The two spellings of é differ in bytes but are canonically equivalent in Unicode, so they
    // must give one identity.
    decomposed.username = "jose\xCC\x81"; // e + combining acute
    HostProfile precomposed = base;
    precomposed.username = "jos\xC3\xA9";
    EXPECT_EQ(ProtectedCredentialIdentity::of(decomposed), ProtectedCredentialIdentity::of(precomposed));

    // Each copy differs from the base in one field only, so a field dropped from the identity
    // fails on its own row.
    std::vector<HostProfile> changed(4, base);
    changed[0].port = 2222;
    changed[1].username = "root";
    changed[2].hostname = "other.example";
    changed[3].authenticationMethod = AuthenticationMethod::privateKey;
    for (const auto& other : changed) EXPECT_FALSE(ProtectedCredentialIdentity::of(other) == identity);
}

// The query is trimmed, case is ignored and a match may be partial. "22" finds Alpha by port 22,
// Beta by port 2200, Gamma by login, Delta by host name and Epsilon22 by title, but not Zeta on
// port 21. Matches come back sorted by title, so Gamma moves behind Epsilon22.
TEST(ProtectedCredentialsList, FiltersByTitleAddressLoginAndPort)
{
    const std::vector<HostProfile> hosts = {
        host("Alpha", "a.example", 22, "alice"),    host("Beta", "b.example", 2200, "bob"),
        host("Gamma", "g.example", 443, "carol22"), host("Delta", "d22.example", 80, "dave"),
        host("Epsilon22", "e.example", 8080, "eve"), host("Zeta", "z.example", 21, "ZED"),
    };
    EXPECT_EQ(ProtectedCredentialsList::filtered(hosts, "   ").size(), hosts.size());
    EXPECT_EQ(titles(ProtectedCredentialsList::filtered(hosts, "22")),
              (std::vector<std::string>{"Alpha|alice@a.example:22", "Beta|bob@b.example:2200",
                                        "Delta|dave@d22.example:80", "Epsilon22|eve@e.example:8080",
                                        "Gamma|carol22@g.example:443"}));
    EXPECT_EQ(titles(ProtectedCredentialsList::filtered(hosts, " zed\n")),
              std::vector<std::string>{"Zeta|ZED@z.example:21"});
    EXPECT_EQ(titles(ProtectedCredentialsList::filtered(hosts, "BETA")),
              std::vector<std::string>{"Beta|bob@b.example:2200"});
    EXPECT_TRUE(ProtectedCredentialsList::filtered(hosts, "nothing").empty());
}

// Digits in titles compare as numbers, so host2 precedes host10. A blank name is titled and sorted
// by its host name. "Same" and "same" tie because case is ignored, and the address decides:
// a.example comes first.
TEST(ProtectedCredentialsList, OrdersByTitleThenAddressThenIdentifier)
{
    HostProfile ten = host("host10", "x.example");
    HostProfile two = host("host2", "y.example");
    HostProfile blank = host("  ", "alpha.example");
    HostProfile sameB = host("same", "b.example");
    HostProfile sameA = host("Same", "a.example");
    HostProfile twinLow = host("twin", "t.example");
    HostProfile twinHigh = twinLow;
    twinLow.id = *UUID::parse("00000000-0000-4000-8000-000000000001");
    twinHigh.id = *UUID::parse("F0000000-0000-4000-8000-000000000001");
    // The twins go in with the higher identifier first, so a sort that merely kept equal entries
    // in place would fail.
    const std::vector<HostProfile> hosts = {twinHigh, ten, sameB, two, twinLow, blank, sameA};

    const auto ordered = ProtectedCredentialsList::filtered(hosts, "");
    EXPECT_EQ(titles(ordered), (std::vector<std::string>{
                                   "alpha.example|admin@alpha.example:22", "host2|admin@y.example:22",
                                   "host10|admin@x.example:22", "Same|admin@a.example:22", "same|admin@b.example:22",
                                   "twin|admin@t.example:22", "twin|admin@t.example:22"}));
    // The twins look alike in the titles above, so only their identifiers can show which came
    // first.
    EXPECT_EQ(ordered[5].id, twinLow.id);
    EXPECT_EQ(ordered[6].id, twinHigh.id);
}
