// Test labels: platform
#include <gtest/gtest.h>

#include <unordered_set>

#include "Kelvary/Platform/Formats/UUID.h"

using namespace Kelvary;

TEST(UUID, TextForms)
{
    auto uuid = UUID::parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    ASSERT_TRUE(uuid.has_value());
    EXPECT_EQ(uuid->uuidString(), "6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
    EXPECT_EQ(uuid->lowercaseString(), "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    // Bytes stand in the order of the text: the first pair of digits is byte 0, the last is byte
    // 15.
    EXPECT_EQ(uuid->bytes()[0], 0x6b);
    EXPECT_EQ(uuid->bytes()[15], 0xc8);
    EXPECT_EQ(UUID::parse("6BA7B810-9dad-11D1-80b4-00C04FD430C8"), uuid);
    EXPECT_EQ(UUID::fromBytes(uuid->bytes()), uuid);
    EXPECT_TRUE(UUID().isNil());
    EXPECT_EQ(UUID().uuidString(), "00000000-0000-0000-0000-000000000000");
}

TEST(UUID, ParsingIsStrict)
{
    // The misplaced hyphen keeps the length at 36, so the length alone does not decide. The
    // leading plus and blank are there because C number parsing such as strtoul would accept them.
    for (const std::string text : {
             "6ba7b810-9dad-11d1-80b4-00c04fd430c",    // short
             "6ba7b810-9dad-11d1-80b4-00c04fd430c8a",  // long
             "6ba7b8109dad11d180b400c04fd430c8",       // no hyphens
             "{6ba7b810-9dad-11d1-80b4-00c04fd430c8}", // braces
             "6ba7b810-9dad-11d1-80b4-00c04fd430cg",   // not hexadecimal
             "6ba7b81-09dad-11d1-80b4-00c04fd430c8",   // hyphen misplaced
             " 6ba7b810-9dad-11d1-80b4-00c04fd430c8",  // blank
             "6ba7b810-9dad-11d1-80b4-00c04fd430c8 ",  //
             "6ba7b810_9dad_11d1_80b4_00c04fd430c8",   // other separator
             "+ba7b810-9dad-11d1-80b4-00c04fd430c8",   //
         }) {
        EXPECT_FALSE(UUID::parse(text).has_value()) << text;
    }
    // An identifier is 16 bytes; 15 are refused, not filled up with a zero.
    EXPECT_FALSE(UUID::fromBytes(Bytes(15, 0)).has_value());
}

TEST(UUID, RandomIdentifiersAreVersion4AndDistinct)
{
    std::unordered_set<UUID> seen;
    for (int i = 0; i < 1000; ++i) {
        UUID uuid = UUID::random();
        std::string text = uuid.uuidString();
        // Position 14 opens the third group and holds the version. Position 19 opens the fourth,
        // where the top two bits must be 10, which leaves 8, 9, A or B, in upper case as
        // uuidString writes them.
        EXPECT_EQ(text[14], '4');
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos);
        EXPECT_EQ(UUID::parse(text), uuid);
        seen.insert(uuid);
    }
    // Version 4 leaves 122 random bits, so a repeat among 1000 would point to a broken generator,
    // not to chance.
    EXPECT_EQ(seen.size(), 1000u);
}
