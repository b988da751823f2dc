// Test labels: ondrel
#include <gtest/gtest.h>

#include <regex>

#include "OndrelBuildInfo/OndrelBuildInfo.h"

// Checks how a version text is composed from a tag and a modified flag, and that the recorded
// build values have their expected forms and agree with that composition.
TEST(BuildInfo, VersionComposition) {
    EXPECT_EQ(OndrelBuildInfo::composeVersion("v1.2.3", true), "v1.2.3-modified");
    EXPECT_EQ(OndrelBuildInfo::composeVersion("v1.2.3", false), "v1.2.3");
    EXPECT_EQ(OndrelBuildInfo::composeVersion("v1.2.3", std::nullopt), "v1.2.3");
    // Without a tag the flag has no effect on the result.
    EXPECT_EQ(OndrelBuildInfo::composeVersion(std::nullopt, true), "unknown");
}

TEST(BuildInfo, RecordedValuesHaveTheirForms) {
    ASSERT_TRUE(OndrelBuildInfo::tag().has_value());
    EXPECT_TRUE(std::regex_match(*OndrelBuildInfo::tag(), std::regex(R"(v\d+\.\d+\.\d+)")));
    // A missing commit is accepted; a present one must be 40 lowercase hex digits.
    if (auto commit = OndrelBuildInfo::commit()) {
        EXPECT_TRUE(std::regex_match(*commit, std::regex("[0-9a-f]{40}")));
    }
    const std::string& first = OndrelBuildInfo::version();
    EXPECT_EQ(&first, &OndrelBuildInfo::version());
    EXPECT_EQ(first, OndrelBuildInfo::composeVersion(OndrelBuildInfo::tag(), OndrelBuildInfo::hasUncommittedChanges()));
}
