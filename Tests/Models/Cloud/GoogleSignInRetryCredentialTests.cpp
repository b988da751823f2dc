// Test labels: cloud
// The retry credential's lifetime: at most 30 minutes on the continuous clock, never later than 30 seconds
// before the Google ID token expires, shortened by a wall clock set forward and not lengthened by one set back.

#include <gtest/gtest.h>

#include "Kelvary/Models/Cloud/GoogleSignInRetryCredential.h"

using namespace Kelvary;

namespace {

constexpr double wallStart = 1'800'000'000;
constexpr double bootStart = 5'000;

GoogleSignInRetryCredential credentialExpiringIn(double seconds)
{
    return GoogleSignInRetryCredential(QUrl("http://127.0.0.1:5555/oauth2/callback"), "google.id.token",
                                       "client.apps.googleusercontent.com", "corvane-sync",
                                       Date::fromTimeIntervalSince1970(wallStart + seconds),
                                       Date::fromTimeIntervalSince1970(wallStart), bootStart);
}

// Remaining lifetime after `elapsed` seconds of the continuous clock, with the wall clock moved by `wallShift`
// beyond that.
std::optional<double> remainingAfter(const GoogleSignInRetryCredential& credential, double elapsed, double wallShift = 0)
{
    return credential.remainingLifetime(Date::fromTimeIntervalSince1970(wallStart + elapsed + wallShift),
                                        bootStart + elapsed);
}

} // namespace

TEST(GoogleSignInRetryCredential, LifetimeIsBoundedByTheTokenAndByHalfAnHour)
{
    const struct {
        double expiresIn;
        double elapsed;
        double wallShift;
        std::optional<double> remaining;
    } cases[] = {
        {20, 0, 0, std::nullopt},          // expires too soon: the deadline is the construction instant
        {7200, 0, 0, 1800},                // two hours: half an hour at most
        {7200, 1799, 0, 1},
        {7200, 1801, 0, std::nullopt},
        {600, 0, 0, 570},                  // ten minutes: until 30 seconds before expiry
        {600, 569.5, 0, 0.5},
        {600, 570, 0, std::nullopt},
        {600, 10, 550, 10},                // the wall clock set forward ends it early
        {600, 10, 600, std::nullopt},
        {600, 100, -3600, 470},            // set back: still the continuous deadline
        {7200, 1800, -3600, std::nullopt},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(std::to_string(entry.expiresIn) + " " + std::to_string(entry.elapsed) + " " + std::to_string(entry.wallShift));
        const auto credential = credentialExpiringIn(entry.expiresIn);
        const auto remaining = remainingAfter(credential, entry.elapsed, entry.wallShift);
        ASSERT_EQ(remaining.has_value(), entry.remaining.has_value());
        if (remaining) {
            EXPECT_NEAR(*remaining, *entry.remaining, 1e-6);
        }
    }
    EXPECT_EQ(credentialExpiringIn(20).deadline(), bootStart);
}

TEST(GoogleSignInRetryCredential, MatchesOnlyItsConfigurationAndDescribesNothing)
{
    const auto credential = credentialExpiringIn(600);
    CloudConfiguration configuration;
    configuration.googleDesktopClientID = "client.apps.googleusercontent.com";
    configuration.firebaseProjectID = "corvane-sync";
    EXPECT_TRUE(credential.matches(configuration));
    configuration.firebaseProjectID = "corvane-other";
    EXPECT_FALSE(credential.matches(configuration));
    configuration.firebaseProjectID = "corvane-sync";
    configuration.googleDesktopClientID = "other.apps.googleusercontent.com";
    EXPECT_FALSE(credential.matches(configuration));

    EXPECT_EQ(credential.description(), "GoogleSignInRetryCredential(<redacted>)");
    EXPECT_NE(credential.id(), credentialExpiringIn(600).id());
    EXPECT_EQ(GoogleSignInRetryError{GoogleSignInRetryError::Kind::contextMismatch}.description(),
              "這次 Google 驗證已無法繼續使用，請重新登入。");
    // An expiry that is not a finite time is never usable.
    const GoogleSignInRetryCredential unbounded(QUrl(), "t", "c", "p", Date::fromTimeIntervalSince1970(1.0 / 0.0),
                                                Date::fromTimeIntervalSince1970(wallStart), bootStart);
    EXPECT_EQ(unbounded.remainingLifetime(Date::fromTimeIntervalSince1970(wallStart), bootStart), std::nullopt);
}
