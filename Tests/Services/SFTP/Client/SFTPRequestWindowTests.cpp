// Test labels: sftp
// The window of one transfer's requests: it grows while replies come about as fast as the fastest, stops
// where they slow down, gives requests back where they only queue up on the link, and cuts the length of a
// request to what a server that answers less gives.

#include <gtest/gtest.h>

#include <vector>

#include "Kelvary/Services/SFTP/Client/SFTPRequestWindow.h"

using Kelvary::SFTPRequestWindow;

namespace {

constexpr std::uint32_t chunk = 65536;

// The count after replies of these round trips, each carrying all it was asked for.
std::size_t countAfter(std::size_t initial, const std::vector<double>& roundTrips)
{
    SFTPRequestWindow window(initial, chunk);
    for (const double roundTrip : roundTrips) window.fullReply(roundTrip);
    return window.count();
}

} // namespace

TEST(SFTPRequestWindow, TheCountFollowsTheRoundTripsOfTheReplies)
{
    const struct {
        const char* what;
        std::size_t initial;
        std::vector<double> roundTrips;
        std::size_t count;
    } cases[] = {
        {"steady replies add one each", 64, {0.1, 0.1, 0.1}, 67},
        {"within twice the fastest and the slack", 64, {0.1, 0.21}, 66},
        {"slower than that, not yet four times: held", 64, {0.1, 0.3, 0.4}, 65},
        {"four times the fastest and more: one less each", 64, {0.1, 0.5, 0.5}, 63},
        {"a floor of four", 5, {0.1, 1.0, 1.0, 1.0, 1.0}, 4},
        {"a transfer that starts at one can only grow", 1, {0.1, 1.0}, 2},
        {"a loopback's microseconds count as the fastest", 64, {0.0001, 0.009}, 66},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(countAfter(c.initial, c.roundTrips), c.count);
    }
    std::vector<double> many(400, 0.05);
    EXPECT_EQ(countAfter(64, many), SFTPRequestWindow::maximumCount);
}

TEST(SFTPRequestWindow, AShortReplyCutsTheLengthAndFullOnesDoubleItBack)
{
    SFTPRequestWindow window(64, chunk);
    EXPECT_EQ(window.length(), chunk);
    window.shortReply(20000, 0.1);
    EXPECT_EQ(window.length(), 20000u);
    window.shortReply(10, 0.1);
    EXPECT_EQ(window.length(), SFTPRequestWindow::minimumLength);
    for (int i = 0; i < 6; ++i) window.fullReply(0.1);
    EXPECT_EQ(window.length(), SFTPRequestWindow::minimumLength << 6);
    for (int i = 0; i < 4; ++i) window.fullReply(0.1);
    EXPECT_EQ(window.length(), chunk) << "never past the transfer's chunk";
}
