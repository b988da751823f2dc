// Test labels: ondrel
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "Ondrel/Parser/EscapeSequenceParser.h"
#include "Ondrel/Parser/ParserProfile.h"
#include "Support/FileEnvironment.h"

using namespace Ondrel;

namespace {

// The switch is read once, on first use, so it has to be in place before any test runs; only this file's
// cases may see it.
class ProfilingSwitchedOn : public ::testing::Environment {
public:
    void SetUp() override { setenv("ONDREL_PROFILE", "1", 1); }
};
// The initializer runs during static initialization, before main starts the tests, so the
// environment is registered in time for its SetUp to set the variable.
const auto* parserProfileProfiling = OndrelTest::addFileEnvironment(__FILE__, new ProfilingSwitchedOn);

// Holds its own copies of the name and category, so the checks made after parsing do not depend on
// how long an interval's text lives.
struct Recorded {
    ParserProfile::Phase phase;
    std::string name;
    std::string category;
    uint64_t id;
    size_t bytes;
};

}  // namespace

TEST(ParserProfile, OnlyTheValueOneSwitchesItOn) {
    EXPECT_TRUE(ParserProfile::enabledFor("1"));
    // "1 " and "01" would pass if the value were trimmed or read as a number, so they pin an exact
    // match.
    for (const char* value : {"", "0", "true", "yes", "1 ", "01"}) {
        EXPECT_FALSE(ParserProfile::enabledFor(value)) << value;
    }
    // getenv returns null for an unset variable, which has to count as off.
    EXPECT_FALSE(ParserProfile::enabledFor(nullptr));
}

TEST(ParserProfile, EveryParseCallIsOneInterval) {
    ASSERT_TRUE(ParserProfile::enabled());
    std::vector<Recorded> recorded;
    ParserProfile::setSink([&](ParserProfile::Phase phase, const ParserProfile::Interval& interval) {
        recorded.push_back({phase, interval.name, interval.category, interval.id, interval.bytes});
    });
    EscapeSequenceParser parser;
    parser.parse(std::string("hello"));
    parser.parse(std::string("\x1b[1m"));
    // The sink holds a reference to the local vector, so it is removed before the checks, where a
    // failed ASSERT could leave the test early.
    ParserProfile::setSink(nullptr);

    // Two calls give begin and end each, so records 0 and 1 belong to "hello" and 2 and 3 to the
    // escape sequence, whose four bytes are ESC, [, 1 and m.
    ASSERT_EQ(recorded.size(), 4u);
    EXPECT_EQ(recorded[0].phase, ParserProfile::Phase::begin);
    EXPECT_EQ(recorded[1].phase, ParserProfile::Phase::end);
    EXPECT_EQ(recorded[0].id, recorded[1].id);
    EXPECT_NE(recorded[0].id, recorded[2].id);
    EXPECT_EQ(recorded[0].bytes, 5u);
    EXPECT_EQ(recorded[2].bytes, 4u);
    for (const Recorded& r : recorded) {
        EXPECT_EQ(r.name, "Parser.Parse");
        EXPECT_EQ(r.category, "ParserProfile");
    }
}

TEST(ParserProfile, TheDefaultSinkPrintsOneLinePerCall) {
    EscapeSequenceParser parser;
    testing::internal::CaptureStdout();
    parser.parse(std::string("abc"));
    std::string output = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(output.rfind("ParserProfile: Parser.Parse #", 0) == 0) << output;
    EXPECT_NE(output.find(" 3 bytes "), std::string::npos) << output;
    EXPECT_EQ(output.back(), '\n');
    // Together with the check on the last character, a count of one rules out a second line for
    // the begin phase.
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1);
}
