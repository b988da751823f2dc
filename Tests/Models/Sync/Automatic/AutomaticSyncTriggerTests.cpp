// Test labels: sync
#include <gtest/gtest.h>

#include "Kelvary/Models/Sync/Automatic/AutomaticSyncTrigger.h"

using namespace Kelvary;

// Checks that the enumeration, its raw strings and its JSON form agree in both directions. The
// first test walks its table beside allAutomaticSyncTriggers by index, which fixes the order as
// well as the spelling. The second feeds near misses and JSON of other types, which must give no
// trigger.
TEST(AutomaticSyncTrigger, EveryRawValueEqualsItsNameAndCodesAsOneString)
{
    const struct {
        AutomaticSyncTrigger trigger;
        const char* raw;
    } cases[] = {
        {AutomaticSyncTrigger::launch, "launch"},
        {AutomaticSyncTrigger::foreground, "foreground"},
        {AutomaticSyncTrigger::periodic, "periodic"},
        {AutomaticSyncTrigger::localChange, "localChange"},
        {AutomaticSyncTrigger::logsOpened, "logsOpened"},
        {AutomaticSyncTrigger::manual, "manual"},
        {AutomaticSyncTrigger::confirmedRecentOverwrite, "confirmedRecentOverwrite"},
        {AutomaticSyncTrigger::retry, "retry"},
        {AutomaticSyncTrigger::wake, "wake"},
        {AutomaticSyncTrigger::availability, "availability"},
    };
    // Guards the indexing below against running past the shorter list, and makes a trigger added
    // to the list fail here until the table has it too.
    ASSERT_EQ(std::size(cases), allAutomaticSyncTriggers.size());
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        const auto& entry = cases[index];
        SCOPED_TRACE(entry.raw);
        EXPECT_EQ(allAutomaticSyncTriggers[index], entry.trigger);
        EXPECT_EQ(rawValue(entry.trigger), entry.raw);
        EXPECT_EQ(automaticSyncTriggerFromRawValue(entry.raw), entry.trigger);
        EXPECT_EQ(encodeJSON(entry.trigger), nlohmann::json(entry.raw));
        auto decoded = decodeAutomaticSyncTrigger(nlohmann::json(entry.raw));
        ASSERT_TRUE(decoded.ok());
        EXPECT_EQ(decoded.value(), entry.trigger);
    }
}

TEST(AutomaticSyncTrigger, AnythingButAnExactRawValueGivesNoTrigger)
{
    // Matching is exact, with no trimming and no case folding: a blank at either end, a trailing
    // newline or "local_change" for "localChange" is enough to refuse the text.
    for (const char* raw : {"Retry", "RETRY", "retry ", " retry", "", "local_change", "launch\n"}) {
        SCOPED_TRACE(raw);
        EXPECT_EQ(automaticSyncTriggerFromRawValue(raw), std::nullopt);
        EXPECT_FALSE(decodeAutomaticSyncTrigger(nlohmann::json(raw)).ok());
    }
    // A valid raw value inside an array or an object is still refused, as the decoder accepts a
    // bare string and does not look inside containers. It must return an error here; an exception
    // would fail the test.
    for (const nlohmann::json& value : {nlohmann::json(nullptr), nlohmann::json(7), nlohmann::json::array({"retry"}),
                                        nlohmann::json{{"trigger", "retry"}}}) {
        SCOPED_TRACE(value.dump());
        EXPECT_FALSE(decodeAutomaticSyncTrigger(value).ok());
    }
}
