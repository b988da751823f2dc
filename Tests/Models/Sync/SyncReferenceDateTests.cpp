// Test labels: sync
// Which clock a sync step goes by: the cloud's `Date` while it lies within a day of this computer's clock,
// this computer's otherwise, with how far off the cloud's was.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "Kelvary/Models/Sync/SyncReferenceDate.h"

using namespace Kelvary;
using Source = SyncReferenceDate::Source;

// Runs a table of cloud dates against one fixed local clock through choose and compares the date,
// its source and the reported skew. The day's limit is inclusive both ways: 86,400 seconds off
// still yields the cloud's date, while 86,401 falls back to the local one. A skew is reported only
// for a date refused as too far off; an absent date and a NaN both count as missing and carry
// none.
TEST(SyncReferenceDate, TrustsTheCloudsDateOnlyWithinADayOfThisComputersClock)
{
    const Date local = Date::fromTimeIntervalSince1970(1'700'000'000);
    // A positive offset puts the cloud ahead of this computer, the same sign the expected skew
    // has: two days behind gives -172'800.
    const auto at = [&](double offset) { return std::optional(local.addingSeconds(offset)); };
    struct Case {
        const char* name;
        std::optional<Date> server;
        SyncReferenceDate expected;
    };
    const Case cases[] = {
        {"no Date header", std::nullopt, {local, Source::missingServerDate, std::nullopt}},
        {"a Date that is not a number", Date::fromTimeIntervalSince1970(std::numeric_limits<double>::quiet_NaN()),
         {local, Source::missingServerDate, std::nullopt}},
        {"the same moment", at(0), {*at(0), Source::server, std::nullopt}},
        {"a day ahead exactly", at(86'400), {*at(86'400), Source::server, std::nullopt}},
        {"a day behind exactly", at(-86'400), {*at(-86'400), Source::server, std::nullopt}},
        {"a second more than a day ahead", at(86'401), {local, Source::distantServerDate, 86'401}},
        {"ten years ahead", at(315'360'000), {local, Source::distantServerDate, 315'360'000}},
        {"two days behind", at(-172'800), {local, Source::distantServerDate, -172'800}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SyncReferenceDate chosen = SyncReferenceDate::choose(c.server, local);
        EXPECT_EQ(chosen.source, c.expected.source);
        EXPECT_EQ(chosen.date, c.expected.date);
        EXPECT_EQ(chosen.skewSeconds, c.expected.skewSeconds);
        // Both fallback sources, missing and distant, have to count as local.
        EXPECT_EQ(chosen.isLocal(), c.expected.source != Source::server);
    }
}
